/*
 * Checks how an argument list becomes Settings and which lists are refused, with what message. The
 * first tests call Parse in process and read the fields it fills or, through FaultOf, the text of
 * the UsageFault it throws. The fixture tests go through Find, where a refused list shows as an
 * exit code and text on stderr. Splitting the operands depends on the catalogs that exist, so a
 * test that needs one writes it before it parses.
 */
#include "kxfind/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/records.h"
#include "kxfind/kxfind_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxfind {

using namespace ::kxp::find;  // the shared selection kxfind is built on
namespace {

using kxp::testing::ScopedCwd;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

// Turns the UsageFault thrown by Parse into its message, so that a refused list can be checked
// with one comparison. An accepted list gives an empty string; an exception of another type is not
// caught here and fails the test.
std::string FaultOf(const std::vector<std::string>& args) {
  try {
    Parse(args);
  } catch (const UsageFault& f) {
    return f.message;
  }
  return "";
}

TEST(KxfindOptions, TheCopyCountIsABoundOnEitherSide) {
  // With neither option given, copies_below holds its 0 for "not asked" and copies_above is empty,
  // so there is no bound to apply.
  EXPECT_FALSE(Parse({"CAT"}).copies());
  const std::optional<find::CopyBound> below = Parse({"--copies-below", "2", "CAT"}).copies();
  ASSERT_TRUE(below);
  EXPECT_TRUE(below->Keeps(1));
  EXPECT_FALSE(below->Keeps(2));
  const std::optional<find::CopyBound> above = Parse({"--copies-above=2", "CAT"}).copies();
  ASSERT_TRUE(above);
  EXPECT_FALSE(above->Keeps(2));
  EXPECT_TRUE(above->Keeps(3));
  // Zero is a real bound on this side and must not be taken for "not asked": the optional
  // copies_above tells the two apart, where copies_below uses 0. More than 0 media keeps a file
  // that is on one.
  const std::optional<find::CopyBound> any = Parse({"--copies-above", "0", "CAT"}).copies();
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->Keeps(1));
}

TEST(KxfindOptions, ValuesAreCheckedAndKept) {
  const Settings s = Parse({"--csv", "--dir=\\doc*", "--label", "t?", "--newer", "1993-06-15",
                            "--older=1993-06-15T10:30", "--min-size", "2K", "--max-size=1M",
                            "--copies-below", "3", "CAT", "*.txt"});
  EXPECT_EQ(s.format, Format::kCsv);
  EXPECT_EQ(s.dirs, std::vector<std::string>{"\\DOC*"});
  EXPECT_EQ(s.labels, std::vector<std::string>{"T?"});
  // A date without a time means midnight. The cast is needed because EncodeStamp gives a signed
  // value, negative for dates after 2022, while the bounds are held unsigned so that such dates
  // still sort last.
  EXPECT_EQ(s.newer, static_cast<uint32_t>(EncodeStamp(1993, 6, 15, 0, 0, 0)));
  EXPECT_EQ(s.older, static_cast<uint32_t>(EncodeStamp(1993, 6, 15, 10, 30, 0)));
  EXPECT_EQ(s.min_size, 2048);
  EXPECT_EQ(s.max_size, 1 << 20);
  EXPECT_EQ(s.copies_below, 3u);
  EXPECT_EQ(s.catalogs, std::vector<std::string>{"CAT"});
  EXPECT_EQ(s.masks, std::vector<std::string>{"*.TXT"});
  // The spelling as typed is kept beside the upper-case mask, since the note about a mask that
  // found nothing quotes the user's own text.
  EXPECT_EQ(s.typed_masks, std::vector<std::string>{"*.txt"});
}

TEST(KxfindOptions, TheSelectionIsGivenBackAsArguments) {
  // kxrestore's hint: the same selection on one catalog and one label.
  const Settings s =
      Parse({"--dir=\\doc*", "--dir", "caf\u00e9", "--label", "t?", "--path", "Tax */*.pdf",
             "--newer", "1993-06-15", "--older=2001-02-03T04:05:06", "--min-size", "2K",
             "--max-size=7", "--json", "A", "B", "=tax", "*.txt"});
  // The catalogs and labels passed in replace those of s: A and B give way to B.DTA, and t? to
  // DISK 1. The rest of the selection is carried over.
  const std::vector<std::string> args = SelectionArgs(s, {"B.DTA"}, {"DISK 1"});
  const Settings back = Parse(args);
  EXPECT_EQ(back.dirs, s.dirs);
  EXPECT_EQ(back.labels, std::vector<std::string>{"DISK 1"});
  EXPECT_EQ(back.paths, s.paths);
  EXPECT_EQ(back.newer, s.newer);
  EXPECT_EQ(back.older, s.older);
  EXPECT_EQ(back.min_size, s.min_size);
  EXPECT_EQ(back.max_size, s.max_size);
  EXPECT_EQ(back.catalogs, std::vector<std::string>{"B.DTA"});
  EXPECT_EQ(back.masks, s.masks);
  EXPECT_EQ(back.typed_masks, s.typed_masks);
  // kxfind's own options are not the selection's.
  EXPECT_EQ(back.format, Format::kTable);
  // No masks, no "--"; but a catalog that looks like a mask is one only
  // before it.
  const Settings none = Parse({"CAT"});
  EXPECT_EQ(SelectionArgs(none, {"CAT.DTA"}, {}), std::vector<std::string>{"CAT.DTA"});
  EXPECT_EQ(Parse(SelectionArgs(none, {"=odd"}, {})).catalogs, std::vector<std::string>{"=odd"});
}

TEST(KxfindOptions, OperandsSplitByFormAndByTheCatalogsThatExist) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // An empty file is enough here: DISKS is taken for a catalog because DISKS.DTA exists in the
  // current directory, which ScopedCwd has made the temporary one.
  WriteFile(dir / "DISKS.DTA", "");
  // Neither name has a catalog on disk, yet TAPES is taken as the catalog and only the last
  // operand as a mask.
  EXPECT_EQ(Parse({"TAPES", "README.TXT"}).masks, std::vector<std::string>{"README.TXT"});
  EXPECT_EQ(Parse({"TAPES", "DISKS"}).catalogs, (std::vector<std::string>{"TAPES", "DISKS"}));
  // A mask in front does not make a mask of TAPES: it is still the catalog, without which Parse
  // would fault.
  EXPECT_EQ(Parse({"=tax", "TAPES"}).masks, std::vector<std::string>{"=TAX"});
  // After "--" every operand is a mask, even B, which has no wildcard and is not the last.
  const Settings s = Parse({"A", "--", "B", "C"});
  EXPECT_EQ(s.catalogs, std::vector<std::string>{"A"});
  EXPECT_EQ(s.masks, (std::vector<std::string>{"B", "C"}));
}

TEST(KxfindOptions, BadValuesAreUsageFaults) {
  EXPECT_EQ(FaultOf({}), "missing CATALOG");
  EXPECT_EQ(FaultOf({"--xml", "A"}), "unrecognized option '--xml'");
  EXPECT_EQ(FaultOf({"A", "--dir"}), "option '--dir' requires an argument");
  EXPECT_EQ(FaultOf({"--csv", "--json", "A"}), "--csv and --json cannot be used together");
  EXPECT_EQ(FaultOf({"--min-size", "2X", "A"}), "invalid size for --min-size: '2X'");
  EXPECT_EQ(FaultOf({"--newer", "1979-12-31", "A"}),
            "invalid date for --newer: '1979-12-31' (YYYY-MM-DD [HH:MM[:SS]], 1980 to 2065)");
  EXPECT_NE(FaultOf({"--older", "1993-02-29", "A"}), "");  // not a leap year
  // 0 is refused here but accepted by --copies-above: no file is on fewer than 0 media, and 0 in
  // copies_below already stands for "not asked".
  EXPECT_EQ(FaultOf({"--copies-below", "0", "A"}), "invalid count for --copies-below: '0'");
  EXPECT_EQ(FaultOf({"A", "--", ""}), "a mask may not be empty");
  EXPECT_EQ(FaultOf({"--path", "", "A"}), "a --path pattern may not be empty");
  EXPECT_EQ(FaultOf({"--path", "*", "--copies-below", "2", "A"}),
            "--path and --copies-below cannot be used together");
  EXPECT_EQ(FaultOf({"--copies-above", "x", "A"}), "invalid count for --copies-above: 'x'");
  EXPECT_EQ(FaultOf({"--copies-above", "-1", "A"}), "invalid count for --copies-above: '-1'");
  EXPECT_EQ(FaultOf({"--copies-above", "1", "--copies-below", "3", "A"}),
            "--copies-below and --copies-above cannot be used together");
  EXPECT_EQ(FaultOf({"--path", "*", "--copies-above", "2", "A"}),
            "--path and --copies-above cannot be used together");
  // --help does not stop the scan of the options: an unknown one after it is still a fault.
  EXPECT_EQ(FaultOf({"--help", "--xml"}), "unrecognized option '--xml'");
  // Without --help this pair is a fault, and so is the lack of a catalog; help skips both checks.
  EXPECT_TRUE(Parse({"--help", "--csv", "--json"}).help);  // nothing else is checked
}

TEST(KxfindOptions, HelpTextBeginsWithTheUsage) {
  EXPECT_EQ(HelpText().rfind("Usage: kxfind [OPTION]... CATALOG...", 0), 0u);
}

// Through a whole run of kxfind.

TEST_F(KxfindTest, ExitCodesAndUsage) {
  WriteDtaFile(Path("CAT.DTA"), {{"A.TXT", "DISK1"}});
  WriteSumFile(Path("CAT.SUM"), {});
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_part;
  } cases[] = {
      {{Path("CAT"), "A.TXT"}, kExitFound, ""},
      {{Path("CAT")}, kExitFound, ""},  // no mask: every entry
      {{Path("CAT"), Path("CAT"), "--"}, kExitFound, ""},
      {{Path("CAT"), "B.TXT"}, kExitNothing, ""},
      {{"--csv", Path("CAT"), "B.TXT"}, kExitNothing, ""},
      {{Path("MISSING"), "*.*"}, kExitTrouble, "MISSING.DTA: no such database file"},
      {{dir_.path(), "*.*"}, kExitTrouble, ": is a directory, not a database"},
      {{}, kExitTrouble, "missing CATALOG"},
      {{"*.TXT"}, kExitTrouble, "missing CATALOG"},
      {{"--", "*.TXT"}, kExitTrouble, "missing CATALOG"},
      {{"--xml", Path("CAT")}, kExitTrouble, "unrecognized option '--xml'"},
      {{"--csv", "--json", Path("CAT")}, kExitTrouble, "cannot be used together"},
      {{Path("CAT"), "--dir"}, kExitTrouble, "option '--dir' requires an argument"},
      {{"--older", "1993-02-30", Path("CAT")}, kExitTrouble, "invalid date for --older"},
      {{"--newer", "2066-01-01", Path("CAT")}, kExitTrouble, "invalid date for --newer"},
      {{"--newer", "1993-1-1", Path("CAT")}, kExitTrouble, "invalid date"},
      {{"--min-size", "12Q", Path("CAT")}, kExitTrouble, "invalid size for --min-size"},
      {{"--max-size", "-1", Path("CAT")}, kExitTrouble, "invalid size"},
      {{"--copies-below", "0", Path("CAT")}, kExitTrouble, "invalid count"},
      {{Path("CAT"), "--", ""}, kExitTrouble, "a mask may not be empty"},
      {{Path("CAT"), "\u20ac.TXT"}, kExitTrouble, "code page 437 lacks"},
  };
  for (const Case& c : cases) {
    Output o = Find(c.args);
    EXPECT_EQ(o.code, c.code) << (c.args.empty() ? "" : c.args[0]) << " " << o.err;
    EXPECT_NE(o.err.find(c.err_part), std::string::npos) << o.err;
    // A run that ends in trouble must print nothing on stdout; its message goes to stderr.
    if (c.code == kExitTrouble) {
      EXPECT_EQ(o.out, "");
    }
  }
}

TEST_F(KxfindTest, OperandsSplitIntoCatalogsAndMasks) {
  // Each catalog holds one entry with a name of its own, so the names found tell which catalogs
  // were read and which masks applied.
  WriteDtaFile(Path("A.DTA"), {{"A.TXT", "LA"}});
  WriteDtaFile(Path("B.DTA"), {{"B.TXT", "LB"}});
  WriteSumFile(Path("A.SUM"), {});
  WriteSumFile(Path("B.SUM"), {});
  using Names = std::multiset<std::string>;
  struct Case {
    std::vector<std::string> operands;
    Names names;
  } cases[] = {
      {{Path("A"), Path("B"), "*.TXT"}, {"A.TXT", "B.TXT"}},
      {{Path("A"), Path("B"), "B.TXT"}, {"B.TXT"}},  // the last one is the mask
      {{Path("A"), "=A", "B.TXT"}, {"A.TXT"}},       // masks from the first mask on
      {{Path("A"), Path("B"), "--", "B.TXT", "A.TXT"}, {"A.TXT", "B.TXT"}},
      {{Path("B")}, {"B.TXT"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--csv"};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    EXPECT_EQ(Column(Find(args), "FileName"), c.names) << c.operands.back();
  }
}

TEST_F(KxfindTest, Help) {
  Output o = Find({"--help"});
  // Help succeeds without a catalog, though an empty argument list ends in trouble.
  EXPECT_EQ(o.code, kExitFound);
  EXPECT_EQ(o.out.rfind("Usage: kxfind [OPTION]... CATALOG... [--] [MASK]...\n", 0), 0u);
}

}  // namespace
}  // namespace kxp::kxfind
