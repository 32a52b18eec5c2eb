/*
 * Checks which catalog entries a Filter keeps and when a mask that found nothing is reported. The
 * first tests fill Settings by hand and pass single records, built in memory, to the filter
 * through Keeps. The fixture tests write a whole catalog and run kxfind through Find, reading the
 * names back from its CSV output or the notes from stderr. A Filter also remembers which masks
 * have found something, so the notes are right only after the entries have gone through it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "catalog/find_filter.h"
#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "kxfind/command_line.h"
#include "kxfind/kxfind_testing.h"

namespace kxp::kxfind {

using namespace ::kxp::find;  // the shared selection kxfind is built on
namespace {

using kxp::testing::Dta;
using kxp::testing::DtaFields;
using kxp::testing::ImageBytes;

// Builds one record image and gives the filter its bytes; the image stays alive until Keep
// returns. The call leaves a trace in the filter despite the const: it marks the masks that found
// an entry, which Found reports later.
bool Keeps(const Filter& filter, const std::string& name, const std::string& label,
           const DtaFields& f = {}) {
  const std::string image = ImageBytes(Dta(name, label, f));
  return filter.Keep(reinterpret_cast<const uint8_t*>(image.data()));
}

TEST(KxfindFilter, MasksMatchTheNameWithoutItsBlanks) {
  Settings s;
  s.masks = {"*.DOC", "REPORT?.TXT"};
  const Filter filter(s);
  // The blanks that pad the name before its dot are dropped, so this matches as A.DOC.
  EXPECT_TRUE(Keeps(filter, "A       .DOC", "T"));
  EXPECT_TRUE(Keeps(filter, "report1.txt", "T"));
  EXPECT_FALSE(Keeps(filter, "REPORT12.TXT", "T"));
  EXPECT_FALSE(Keeps(filter, "A.TXT", "T"));
  EXPECT_TRUE(Keeps(Filter(Settings{}), "ANY.THING", "T"));  // no mask: every entry
}

// A label's padding, blanks or bytes 0 as cataloguers write it, is no part
// of it: --label and the restore hint (which passes the label) select it.
TEST(KxfindFilter, LabelsMatchWithoutTheirPadding) {
  Settings s;
  s.labels = {"DISK1"};
  const Filter filter(s);
  // The explicit length 11 keeps the bytes 0, at which a string made from the literal alone would
  // end.
  for (const std::string& label :
       {std::string("disk1"), std::string("disk1      "), std::string("disk1\0\0\0\0\0\0", 11),
        std::string("disk1 \0\0 \0\0", 11)}) {
    EXPECT_TRUE(Keeps(filter, "A", label)) << label.size();
  }
  // Only trailing blanks and bytes 0 are padding. Here text follows the 0, so the label is not
  // DISK1.
  EXPECT_FALSE(Keeps(filter, "A", std::string("disk1\0xy", 8)));
}

TEST(KxfindFilter, DirectoryLabelDateAndSize) {
  Settings s;
  s.dirs = {"\\DOC*"};
  s.labels = {"TAPE?"};
  s.newer = 100;
  s.older = 200;
  s.min_size = 10;
  s.max_size = 20;
  const Filter filter(s);
  // Passes every test at once: \docs matches \DOC* without its blanks and whatever its case, 150
  // lies between 100 and 200, and 15 between 10 and 20. Each case below spoils one value, so
  // nothing else can explain the refusal.
  const DtaFields ok{.dir = "\\docs  ", .size = 15, .stamp = 150};
  EXPECT_TRUE(Keeps(filter, "A", "tape1  ", ok));
  EXPECT_FALSE(Keeps(filter, "A", "DISK1", ok));
  DtaFields f = ok;
  f.dir = "\\OLD";
  EXPECT_FALSE(Keeps(filter, "A", "TAPE1", f));
  for (int32_t stamp : {100, 200}) {  // both bounds are exclusive
    f = ok;
    f.stamp = stamp;
    EXPECT_FALSE(Keeps(filter, "A", "TAPE1", f)) << stamp;
  }
  // One outside each bound. Unlike the dates, sizes include their bounds: in the Filters test
  // --min-size 2K and --max-size 2048 both keep B.TXT with its 2048 bytes.
  for (int32_t size : {9, 21}) {
    f = ok;
    f.size = size;
    EXPECT_FALSE(Keeps(filter, "A", "TAPE1", f)) << size;
  }
}

TEST(KxfindFilter, MasksThatFoundNothingWithoutADotAreNoted) {
  Settings s;
  s.masks = {"README", "NOTES", "=TAX", "*.X"};
  s.typed_masks = {"readme", "notes", "=tax", "*.x"};
  const Filter filter(s);
  // This call is what marks mask 0 as found; NOTES.TXT in the next one does not match NOTES, so
  // mask 1 stays unmarked.
  EXPECT_TRUE(Keeps(filter, "README", "T"));
  EXPECT_FALSE(Keeps(filter, "NOTES.TXT", "T"));
  EXPECT_TRUE(filter.Found(0));
  EXPECT_FALSE(filter.Found(1));
  std::ostringstream err;
  // Two more masks found nothing but get no note: =TAX looks for text anywhere in the name, and
  // *.X has a dot. The note quotes typed_masks, hence 'notes' and not NOTES.
  NoteMasksWithoutDot(s, filter, err);
  EXPECT_EQ(err.str(),
            "kxfind: 'notes' found nothing: a DOS mask without '.' matches only names without an "
            "extension; 'notes.*' matches names with one too\n");
}

// Through a whole run of kxfind.

TEST_F(KxfindTest, MaskForms) {
  WriteDtaFile(Path("CAT.DTA"), {{"README.TXT", "D1"},
                                 {"REPORT1.TXT", "D1"},
                                 {"REPORT12.TXT", "D1"},
                                 {"TAXES93.DOC", "D1"},
                                 {"MYTAX.XLS", "D1"},
                                 {"MAKEFILE", "D1"},
                                 {"lower.txt", "D1"}});
  WriteSumFile(Path("CAT.SUM"), {});
  using Names = std::multiset<std::string>;
  struct Case {
    std::vector<std::string> masks;
    Names names;
  } cases[] = {
      {{"*.TXT"}, {"README.TXT", "REPORT1.TXT", "REPORT12.TXT", "lower.txt"}},
      {{"report?.txt"}, {"REPORT1.TXT"}},
      {{"=TAX"}, {"TAXES93.DOC", "MYTAX.XLS"}},
      {{"=tax"}, {"TAXES93.DOC", "MYTAX.XLS"}},
      {{"*.*"},
       {"README.TXT", "REPORT1.TXT", "REPORT12.TXT", "TAXES93.DOC", "MYTAX.XLS", "MAKEFILE",
        "lower.txt"}},
      {{"MAKEFILE"}, {"MAKEFILE"}},
      {{"*"}, {"MAKEFILE"}},
      {{"README"}, {}},  // README.* and README do not match README.TXT
      {{"*.DOC", "*.XLS", "=DOC"}, {"TAXES93.DOC", "MYTAX.XLS"}},  // each entry once
      {{"REPORT*.TXT"}, {"REPORT1.TXT", "REPORT12.TXT"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--csv", Path("CAT"), "--"};
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    Output o = Find(args);
    EXPECT_EQ(o.code, c.names.empty() ? kExitNothing : kExitFound) << c.masks[0] << o.err;
    EXPECT_EQ(Column(o, "FileName"), c.names) << c.masks[0];
  }
}

TEST_F(KxfindTest, Filters) {
  WriteDtaFile(Path("CAT.DTA"),
               {{"A.TXT", "TAPE_1", "\\", 10, EncodeStamp(1990, 1, 1, 0, 0, 0)},
                {"B.TXT", "TAPE_1", "~UTIL", 2048, EncodeStamp(1995, 3, 31, 12, 0, 0)},
                {"C.TXT", "TAPE_2", "\\DOS", 4096, EncodeStamp(2030, 7, 4, 8, 15, 0)},
                {"D.TXT", "DISK01", "~SRC", 1 << 20, EncodeStamp(2065, 12, 31, 23, 59, 59)}});
  using Names = std::multiset<std::string>;
  struct Case {
    std::vector<std::string> options;
    Names names;
  } cases[] = {
      {{"--dir", "~*"}, {"B.TXT", "D.TXT"}},
      {{"--dir=\\dos"}, {"C.TXT"}},
      {{"--dir", "\\", "--dir", "=SRC"}, {"A.TXT", "D.TXT"}},
      {{"--label", "TAPE*"}, {"A.TXT", "B.TXT", "C.TXT"}},
      {{"--label", "=K0"}, {"D.TXT"}},
      {{"--older", "1995-03-31 12:00"}, {"A.TXT"}},
      {{"--older", "1995-03-31T12:00:01"}, {"A.TXT", "B.TXT"}},
      // Dates after 2022 are stored as negative int32 and still compare right.
      {{"--newer", "2023-01-01"}, {"C.TXT", "D.TXT"}},
      {{"--newer", "2030-07-04 08:15:00", "--older", "2065-12-31"}, {}},
      {{"--newer", "1990-01-01", "--older", "2031-01-01"}, {"B.TXT", "C.TXT"}},
      {{"--min-size", "2K"}, {"B.TXT", "C.TXT", "D.TXT"}},
      {{"--max-size", "2048"}, {"A.TXT", "B.TXT"}},
      {{"--min-size", "2049", "--max-size", "1m"}, {"C.TXT", "D.TXT"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--csv", Path("CAT")});
    Output o = Find(args);
    EXPECT_EQ(o.code, c.names.empty() ? kExitNothing : kExitFound) << c.options[1] << o.err;
    EXPECT_EQ(Column(o, "FileName"), c.names) << c.options[1];
  }
}

TEST_F(KxfindTest, MaskWithoutADotThatFindsNothingSaysHowToMatchExtensions) {
  WriteDtaFile(Path("C.DTA"), {{"BIG.IMG", "D1"}, {"LETTER~1.TXT", "D1"}, {"MAKEFILE", "D1"}});
  WriteSumFile(Path("C.SUM"), {});
  auto note = [](const std::string& mask) {
    return "kxfind: '" + mask +
           "' found nothing: a DOS mask without '.' matches only names without an extension; '" +
           mask + ".*' matches names with one too\n";
  };
  struct Case {
    std::vector<std::string> masks;
    int code;
    std::string err;
  } cases[] = {
      {{"big*"}, kExitNothing, note("big*")},
      {{"letter*"}, kExitNothing, note("letter*")},
      {{"big*.*"}, kExitFound, ""},
      {{"make*"}, kExitFound, ""},
      {{"big*", "make*"}, kExitFound, note("big*")},
      {{"=NONE"}, kExitNothing, ""},
      {{"*.DOC"}, kExitNothing, ""},
  };
  // Notes go by mask, not by run: with big* and make* the run finds MAKEFILE and ends with
  // kExitFound, yet it still reports big*.
  for (const Case& c : cases) {
    std::vector<std::string> args = {Path("C"), "--"};
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    Output o = Find(args);
    EXPECT_EQ(o.code, c.code) << c.masks[0];
    EXPECT_EQ(o.err, c.err) << c.masks[0];
  }
  // Every match kept out by another filter: the mask found nothing either.
  Output labelled = Find({"--label", "D2", Path("C"), "make*"});
  // MAKEFILE matches make*, but its label D1 does not match D2; a mask counts as found only when
  // the entry is kept.
  EXPECT_EQ(labelled.err, note("make*"));
}

}  // namespace
}  // namespace kxp::kxfind
