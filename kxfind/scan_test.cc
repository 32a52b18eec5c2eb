#include <gtest/gtest.h>

#include <string>

#include "catalog/find_scan.h"
#include "kxfind/command_line.h"
#include "kxfind/kxfind_testing.h"

namespace kxp::kxfind {

using namespace ::kxp::find;  // the shared selection kxfind is built on
namespace {

using kxp::testing::SplitLines;

// Through a whole run of kxfind.

TEST_F(KxfindTest, SeveralCatalogsAreSearchedAsOneAndEachHitNamesItsCatalog) {
  WriteDtaFile(Path("A.DTA"), {{"X.TXT", "ZZ"}, {"Y.TXT", "MM"}});
  WriteDtaFile(Path("B.DTA"), {{"X.TXT", "MM"}});
  WriteSumFile(Path("A.SUM"), {});
  WriteSumFile(Path("B.SUM"), {});
  Output o = Find({Path("A"), Path("B.DTA"), "X.TXT"});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  std::vector<std::string> lines = SplitLines(o.out);
  ASSERT_EQ(lines.size(), 8u) << o.out;
  EXPECT_EQ(lines[0], "MM  in " + Path("B.DTA"));
  // Each medium's kxrestore names its own catalog only.
  EXPECT_EQ(lines[2], "  restore: kxrestore --label MM " + Path("B.DTA") + " -- X.TXT");
  EXPECT_EQ(lines[4], "ZZ  in " + Path("A.DTA"));
  EXPECT_EQ(lines[6], "  restore: kxrestore --label ZZ " + Path("A.DTA") + " -- X.TXT");

  Output csv = Find({"--csv", Path("A"), Path("B"), "--"});
  std::vector<std::map<std::string, std::string>> rows = CsvRows(csv.out);
  ASSERT_EQ(rows.size(), 3u);
  // Label order first, then the catalogs in the order given.
  EXPECT_EQ(rows[0].at("Catalog"), Path("A.DTA"));
  EXPECT_EQ(rows[0].at("FileName"), "Y.TXT");
  EXPECT_EQ(rows[1].at("Catalog"), Path("B.DTA"));
  EXPECT_EQ(rows[2].at("VolumeLabel"), "ZZ");

  // --media: the Catalog column lines up under its heading, whatever the
  // comment's length (and with no SUM record at all).
  WriteSumFile(Path("B.SUM"), {{"MM", "Monday", 0}});
  Output media = Find({"--media", Path("A"), Path("B"), "--"});
  lines = SplitLines(media.out);
  ASSERT_EQ(lines.size(), 5u) << media.out;
  const size_t column = lines[0].find("Catalog", lines[0].find("Comment"));
  ASSERT_NE(column, std::string::npos);
  EXPECT_EQ(lines[1].find(Path("A.DTA")), column) << media.out;
  EXPECT_EQ(lines[2].find(Path("B.DTA")), column) << media.out;
  EXPECT_EQ(lines[3].find(Path("A.DTA")), column) << media.out;
}

TEST_F(KxfindTest, MissingSumOnlyDropsTheComments) {
  WriteDtaFile(Path("CAT.DTA"), {{"A.TXT", "DISK1"}});
  Output o = Find({Path("CAT"), "A.TXT"});
  EXPECT_EQ(o.code, kExitFound);
  // The missing file is reported, yet the exit code stays that of a successful search.
  EXPECT_EQ(o.err, "kxfind: " + Path("CAT.SUM") +
                       ": no such file; media shown without comment and date\n");
  // With no comment or date the heading is the bare label, without trailing blanks.
  EXPECT_EQ(SplitLines(o.out)[0], "DISK1");
  Output csv = Find({"--csv", Path("CAT"), "A.TXT"});
  EXPECT_EQ(CsvRows(csv.out).at(0).at("Comment"), "");
}

}  // namespace
}  // namespace kxp::kxfind
