#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/find_copy_counter.h"
#include "catalog/find_fields.h"
#include "catalog/find_label_table.h"
#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "kxfind/command_line.h"
#include "kxfind/kxfind_testing.h"

namespace kxp::kxfind {

using namespace ::kxp::find;  // the shared selection kxfind is built on
namespace {

using kxp::testing::SplitLines;

using kxp::testing::Dta;
using kxp::testing::DtaFields;
using kxp::testing::ImageBytes;

// Hands the records of one catalog to `counter` as one block.
void Count(Found& found, CopyCounter& counter, const std::vector<std::string>& images) {
  const size_t catalog = found.catalogs.size();
  found.catalogs.emplace_back();
  LabelTable labels(found, catalog);
  for (const std::string& image : images) {
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(image.data());
    counter.Add(rec, labels.MediumOf(rec));
  }
  counter.EndBlock();
}

std::string NameOf(const Found& found, const FileCopies& f) {
  return std::string(
      TrimBlanksRight(Field(found.hits[f.hits[0]].image, dta::kFileName, dta::kFileNameMax)));
}

TEST(KxfindCopyCounter, OnlyTheFilesOnTooFewMediaAreKept) {
  Found found;
  found.catalogs.reserve(1);
  CopyCounter counter(found, CopyBound::Below(2), /*several=*/false);
  const DtaFields f{.size = 5};
  DtaFields newer = f;
  newer.stamp = 9;
  Count(found, counter,
        {ImageBytes(Dta("A.TXT", "T1", f)), ImageBytes(Dta("A.TXT", "T2", f)),
         ImageBytes(Dta("B.TXT", "T1", f)), ImageBytes(Dta("B.TXT", "T1", newer)),
         ImageBytes(Dta("B.TXT", "T2", newer))});
  counter.Flush();
  EXPECT_FALSE(counter.MustRestart());
  // A.TXT is on two media and settled at once; of B.TXT, the older one is on one.
  ASSERT_EQ(found.hits.size(), 1u);
  const std::vector<FileCopies> files = FilesByCopies(found, CopyBound::Below(2), counter);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(NameOf(found, files[0]), "B.TXT");
  EXPECT_EQ(files[0].media, 1u);
}

TEST(KxfindCopyCounter, ALoneCatalogOutOfNameOrderMustBeReadAgain) {
  Found found;
  found.catalogs.reserve(1);
  CopyCounter counter(found, CopyBound::Below(2), /*several=*/false);
  Count(found, counter,
        {ImageBytes(Dta("B.TXT", "T1")), ImageBytes(Dta("B.TXT", "T2")),
         ImageBytes(Dta("A.TXT", "T1"))});
  EXPECT_TRUE(counter.split());
  EXPECT_TRUE(counter.MustRestart());
  counter.Restart();
  EXPECT_FALSE(counter.MustRestart());
}

TEST(KxfindCopyCounter, AFileSplitOverCatalogsIsCountedTogether) {
  Found found;
  found.catalogs.reserve(3);
  CopyCounter counter(found, CopyBound::Below(2), /*several=*/true);
  // A.TXT on T1 and T2 in the first catalog, settled; on T3 in the second,
  // where it is a candidate of its run that FilesByCopies drops.
  Count(found, counter, {ImageBytes(Dta("A.TXT", "T1")), ImageBytes(Dta("A.TXT", "T2"))});
  counter.Flush();
  Count(found, counter, {ImageBytes(Dta("A.TXT", "T3")), ImageBytes(Dta("C.TXT", "T3"))});
  counter.Flush();
  // C.TXT on T3 here and on T4 in a third catalog: two media in all.
  Count(found, counter, {ImageBytes(Dta("C.TXT", "T4"))});
  counter.Flush();
  EXPECT_EQ(counter.settled().size(), 1u);
  EXPECT_TRUE(FilesByCopies(found, CopyBound::Below(2), counter).empty());
  const std::vector<FileCopies> below3 = FilesByCopies(found, CopyBound::Below(3), counter);
  ASSERT_EQ(below3.size(), 1u);  // A.TXT stays settled
  EXPECT_EQ(NameOf(found, below3[0]), "C.TXT");
  EXPECT_EQ(below3[0].media, 2u);
}

// Through a whole run of kxfind.

TEST_F(KxfindTest, CopiesBelow) {
  const int32_t day = EncodeStamp(1999, 9, 9, 9, 9, 0);
  WriteDtaFile(Path("A.DTA"), {
                                  {"ONE.TXT", "T1", "\\", 10, day},
                                  {"TWO.TXT", "T1", "\\", 20, day, "VOL__001"},
                                  {"TWO.TXT", "T2", "\\", 20, day, "VOL__003"},
                                  {"THREE.TXT", "T1", "\\", 30, day},
                                  {"THREE.TXT", "T2", "\\", 30, day},
                                  {"THREE.TXT", "T3", "\\", 30, day},
                                  // Not the same file: another directory, size or date.
                                  {"SAME.TXT", "T1", "\\", 40, day},
                                  {"SAME.TXT", "T2", "~X", 40, day},
                                  {"SAME.TXT", "T3", "\\", 41, day},
                                  {"SAME.TXT", "T4", "\\", 40, day + 1},
                                  // Twice on one medium is one copy.
                                  {"TWICE.TXT", "T1", "\\", 50, day, "VOL__001"},
                                  {"TWICE.TXT", "T1", "\\", 50, day, "VOL__002"},
                              });
  // The same tape catalogued in another database is the same medium.
  WriteDtaFile(Path("B.DTA"), {{"ONE.TXT", "T1 ", "\\", 10, day}, {"BONLY.TXT", "T9"}});
  WriteSumFile(Path("A.SUM"), {});
  WriteSumFile(Path("B.SUM"), {});

  Output o = Find({"--copies-below", "2", Path("A"), Path("B")});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_EQ(o.out,
            "\\              BONLY.TXT             100  1993-06-15 10:30:00  on 1 medium: T9\n"
            "\\              ONE.TXT                10  1999-09-09 09:09:00  on 1 medium: T1\n"
            "\\              SAME.TXT               40  1999-09-09 09:09:00  on 1 medium: T1\n"
            "\\              SAME.TXT               41  1999-09-09 09:09:00  on 1 medium: T3\n"
            "\\              SAME.TXT               40  1999-09-09 09:09:01  on 1 medium: T4\n"
            "\\              TWICE.TXT              50  1999-09-09 09:09:00  on 1 medium: T1\n"
            "~X             SAME.TXT               40  1999-09-09 09:09:00  on 1 medium: T2\n"
            "(7 files on fewer than 2 media)\n");

  Output three = Find({"--copies-below=3", "--csv", Path("A"), "T*.TXT"});
  EXPECT_EQ(three.code, kExitFound);
  std::vector<std::map<std::string, std::string>> rows = CsvRows(three.out);
  ASSERT_EQ(rows.size(), 4u) << three.out;  // TWO twice, TWICE twice; THREE has three
  EXPECT_EQ(rows[0].at("FileName"), "TWICE.TXT");
  EXPECT_EQ(rows[0].at("Copies"), "1");
  EXPECT_EQ(rows[0].at("ArchiveName"), "VOL__001");
  EXPECT_EQ(rows[2].at("FileName"), "TWO.TXT");
  EXPECT_EQ(rows[2].at("VolumeLabel"), "T1");
  EXPECT_EQ(rows[3].at("VolumeLabel"), "T2");
  EXPECT_EQ(rows[3].at("Copies"), "2");

  Output media = Find({"--copies-below", "3", "--media", Path("A"), "T*.TXT"});
  EXPECT_EQ(SplitLines(media.out).back(), "(4 hits on 2 media)");

  EXPECT_EQ(Find({"--copies-below", "4", Path("A"), "THREE.TXT"}).code, kExitFound);
  EXPECT_EQ(Find({"--copies-below", "3", Path("A"), "THREE.TXT"}).code, kExitNothing);
}

// A tape's volume entries are the tape's own records, not files: they are
// neither counted nor listed by --copies-below (a search finds them).
TEST_F(KxfindTest, CopiesBelowCountsOnlyFiles) {
  Entry diskette_file("VOL__001.TAP", "DISK1");
  diskette_file.attribute = 0x20;
  WriteDtaFile(Path("T.DTA"), {{"A.TXT", "T1"},
                               {"A.TXT", "T2"},
                               {"B.TXT", "T1"},
                               VolumeEntry(1, "T1"),
                               VolumeEntry(1, "T2"),
                               VolumeEntry(2, "T1"),
                               diskette_file});
  WriteSumFile(Path("T.SUM"), {});
  Output o = Find({"--copies-below", "2", Path("T")});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_EQ(o.out,
            "\\              B.TXT                 100  1993-06-15 10:30:00  on 1 medium: T1\n"
            "\\              VOL__001.TAP          100  1993-06-15 10:30:00  on 1 medium: DISK1\n"
            "(2 files on fewer than 2 media)\n");
  EXPECT_EQ(Find({"--copies-below", "2", Path("T"), "VOL__002.TAP"}).code, kExitNothing);
  EXPECT_EQ(
      Column(Find({"--csv", Path("T"), "*.TAP"}), "FileName"),
      (std::multiset<std::string>{"VOL__001.TAP", "VOL__001.TAP", "VOL__001.TAP", "VOL__002.TAP"}));
}

// A DOS mask without '.' matches only names without an extension ('big*'
// misses BIG.IMG, 'letter*' the shortened LETTER~1.TXT): where such a mask
// finds nothing, kxfind says how to write it.
TEST_F(KxfindTest, CopiesOfAFileOutOfNameOrderAreCountedTogether) {
  // X is settled with two media in its first run and comes again after Y.
  WriteDtaFile(Path("U.DTA"), {{"X.TXT", "T1"}, {"X.TXT", "T2"}, {"Y.TXT", "T1"}, {"X.TXT", "T3"}});
  WriteSumFile(Path("U.SUM"), {});
  Output two = Find({"--copies-below", "2", "--csv", Path("U")});
  EXPECT_EQ(Column(two, "FileName"), std::multiset<std::string>{"Y.TXT"});
  Output four = Find({"--copies-below", "4", Path("U"), "X.TXT"});
  EXPECT_EQ(
      SplitLines(four.out).at(0),
      "\\              X.TXT                 100  1993-06-15 10:30:00  on 3 media: T1, T2, T3");
}

TEST_F(KxfindTest, CopiesOfAFileAcrossReadBlocks) {
  // The two copies of X lie on both sides of the reader's first block.
  std::vector<Entry> entries;
  for (size_t i = 0; i + 1 < kRecordBlock; ++i) entries.push_back({"A.TXT", "T1", "\\", 1});
  entries.push_back({"X.TXT", "T1"});
  entries.push_back({"X.TXT", "T2"});
  entries.push_back({"Z.TXT", "T2"});
  // The second block overwrites the first in the reader's buffer.
  for (size_t i = 0; i < kRecordBlock; ++i) entries.push_back({"ZZ.TXT", "T3", "\\", 2});
  WriteDtaFile(Path("B.DTA"), entries);
  WriteSumFile(Path("B.SUM"), {});
  Output o = Find({"--copies-below", "2", "--csv", Path("B"), "--", "X.TXT", "Z.TXT"});
  EXPECT_EQ(Column(o, "FileName"), std::multiset<std::string>{"Z.TXT"});
  Output three = Find({"--copies-below", "3", "--csv", Path("B"), "X.TXT"});
  EXPECT_EQ(Column(three, "VolumeLabel"), (std::multiset<std::string>{"T1", "T2"}));
}

// --copies-above: the other side of the same count, over the same files.
TEST_F(KxfindTest, CopiesAbove) {
  const int32_t day = EncodeStamp(1999, 9, 9, 9, 9, 0);
  WriteDtaFile(Path("A.DTA"), {
                                  {"ONE.TXT", "T1", "\\", 10, day},
                                  {"THREE.TXT", "T1", "\\", 30, day},
                                  {"THREE.TXT", "T2", "\\", 30, day},
                                  {"THREE.TXT", "T3", "\\", 30, day},
                                  {"TWO.TXT", "T1", "\\", 20, day, "VOL__001"},
                                  {"TWO.TXT", "T2", "\\", 20, day, "VOL__003"},
                                  // Not the same file: another directory or size.
                                  {"SAME.TXT", "T1", "\\", 40, day},
                                  {"SAME.TXT", "T2", "~X", 40, day},
                                  {"SAME.TXT", "T3", "\\", 41, day},
                                  // Twice on one medium is one copy.
                                  {"TWICE.TXT", "T1", "\\", 50, day, "VOL__001"},
                                  {"TWICE.TXT", "T1", "\\", 50, day, "VOL__002"},
                              });
  // The same tape in another catalog is the same medium; T4 is another.
  WriteDtaFile(Path("B.DTA"),
               {{"TWO.TXT", "T1 ", "\\", 20, day}, {"ONE.TXT", "T4", "\\", 10, day}});
  WriteSumFile(Path("A.SUM"), {});
  WriteSumFile(Path("B.SUM"), {});

  Output o = Find({"--copies-above", "1", Path("A"), Path("B")});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_EQ(
      o.out,
      "\\              ONE.TXT                10  1999-09-09 09:09:00  on 2 media: T1, T4\n"
      "\\              THREE.TXT              30  1999-09-09 09:09:00  on 3 media: T1, T2, T3\n"
      "\\              TWO.TXT                20  1999-09-09 09:09:00  on 2 media: T1, T2\n"
      "(3 files on more than 1 medium)\n");
  const struct {
    const char* above;
    std::multiset<std::string> names;  // CSV lines: one per copy
  } kCases[] = {
      {"0",
       {"ONE.TXT", "THREE.TXT", "THREE.TXT", "THREE.TXT", "TWO.TXT", "TWO.TXT", "SAME.TXT",
        "SAME.TXT", "SAME.TXT", "TWICE.TXT", "TWICE.TXT"}},
      {"1", {"THREE.TXT", "THREE.TXT", "THREE.TXT", "TWO.TXT", "TWO.TXT"}},
      {"2", {"THREE.TXT", "THREE.TXT", "THREE.TXT"}},
      {"3", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.above);
    const Output csv = Find({"--copies-above", c.above, "--csv", Path("A")});
    EXPECT_EQ(csv.code, c.names.empty() ? kExitNothing : kExitFound) << csv.err;
    if (!c.names.empty()) {
      EXPECT_EQ(Column(csv, "FileName"), c.names);
    }
  }
  std::vector<std::map<std::string, std::string>> rows =
      CsvRows(Find({"--copies-above=2", "--csv", Path("A")}).out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("Copies"), "3");
  // A file whose copies lie in both catalogs is counted over both.
  EXPECT_EQ(Find({"--copies-above", "1", Path("A"), Path("B"), "ONE.TXT"}).code, kExitFound);
  EXPECT_EQ(Find({"--copies-above", "1", Path("A"), "ONE.TXT"}).code, kExitNothing);
}

// Out of name order (a catalog not in KXT's order), every copy still counts.
TEST_F(KxfindTest, CopiesAboveOutOfNameOrder) {
  WriteDtaFile(
      Path("U.DTA"),
      {{"X.TXT", "T1"}, {"Y.TXT", "T1"}, {"X.TXT", "T2"}, {"Y.TXT", "T2"}, {"X.TXT", "T3"}});
  WriteSumFile(Path("U.SUM"), {});
  Output o = Find({"--copies-above", "2", Path("U")});
  EXPECT_EQ(
      SplitLines(o.out).at(0),
      "\\              X.TXT                 100  1993-06-15 10:30:00  on 3 media: T1, T2, T3");
  EXPECT_EQ(SplitLines(o.out).size(), 2u) << o.out;
}

}  // namespace
}  // namespace kxp::kxfind
