#include "kxfind/printer.h"

#include <gtest/gtest.h>

#include <string>

#include "kxfind/command_line.h"
#include "kxfind/kxfind_testing.h"

namespace kxp::kxfind {

using namespace ::kxp::find;  // the shared selection kxfind is built on
namespace {

using kxp::testing::SplitLines;

// Through a whole run of kxfind.

TEST_F(KxfindTest, HitsGroupedByMediumInLabelOrder) {
  WriteDtaFile(Path("CAT.DTA"),
               {{"SETUP.EXE", "WEEKLY_2   ", "\\", 5000, EncodeStamp(1994, 2, 3, 4, 5, 6),
                 "VOL__001", "Installer"},
                {"REPORT.TXT", "DISK1", "~DOCS", 1234},
                {"ZED.TXT", "WEEKLY_2   ", "\\", 7, EncodeStamp(1994, 2, 3, 4, 5, 6), "VOL__002"},
                {"ABC.TXT", "WEEKLY_2   ", "\\", 8, EncodeStamp(1994, 2, 3, 4, 5, 6), "VOL__002"},
                {"OTHER.DOC", "DISK1"}});
  WriteSumFile(Path("CAT.SUM"),
               {{"DISK1", "Letters \x82t\x82", EncodeStamp(2026, 12, 20, 14, 5, 9)},
                {"WEEKLY_2   ", "Second backup", 670737800}});
  Output o = Find({Path("CAT"), "*.TXT", "SETUP.EXE"});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "DISK1        Letters \u00e9t\u00e9                               catalogued "
            "2026-12-20 14:05:09\n"
            "  ~DOCS          REPORT.TXT                     1234  1993-06-15 10:30:00\n"
            "  restore: kxrestore --label DISK1 " +
                Path("CAT.DTA") +
                " -- '*.TXT' SETUP.EXE\n"
                "\n"
                "WEEKLY_2     Second backup                             catalogued 1993-06-15 "
                "10:30:00\n"
                "  \\              ABC.TXT       VOL__002            8  1994-02-03 04:05:06\n"
                "  \\              SETUP.EXE     VOL__001         5000  1994-02-03 04:05:06  "
                "Installer\n"
                "  \\              ZED.TXT       VOL__002            7  1994-02-03 04:05:06\n"
                "  restore: kxrestore --label WEEKLY_2 " +
                Path("CAT.DTA") +
                " -- '*.TXT' SETUP.EXE\n"
                "(4 hits on 2 media)\n");
}

TEST_F(KxfindTest, MediaToFetch) {
  WriteDtaFile(Path("CAT.DTA"), {{"A.DOC", "TAPE_B", "\\", 100},
                                 {"B.DOC", "TAPE_A", "\\", 20},
                                 {"C.DOC", "TAPE_B", "\\", 3},
                                 {"D.TXT", "TAPE_C", "\\", 1}});
  WriteSumFile(Path("CAT.SUM"),
               {{"TAPE_A", "Monday", EncodeStamp(2001, 2, 3, 4, 5, 6)}, {"TAPE_C", "x", 0}});
  Output o = Find({"--media", Path("CAT"), "*.DOC"});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_EQ(o.out,
            "Label            Hits           Bytes  Catalogued           Comment\n"
            "TAPE_A              1              20  2001-02-03 04:05:06  Monday\n"
            "TAPE_B              2             103\n"
            "(3 hits on 2 media)\n");

  Output json = Find({"--media", "--json", Path("CAT"), "*.DOC"});
  std::vector<std::string> lines = SplitLines(json.out);
  ASSERT_EQ(lines.size(), 2u);
  std::map<std::string, std::string> a = JsonObject(lines[0]);
  EXPECT_EQ(a["VolumeLabel"], "TAPE_A");
  EXPECT_EQ(a["Comment"], "Monday");
  EXPECT_EQ(a["Hits"], "1");
  EXPECT_EQ(a["Bytes"], "20");
  EXPECT_EQ(a["restore"], "kxrestore --label TAPE_A " + Path("CAT.DTA") + " -- '*.DOC'");
  std::map<std::string, std::string> b = JsonObject(lines[1]);
  EXPECT_EQ(b["Comment"], "<null>");
  EXPECT_EQ(b["CatalogStamp"], "<null>");
  EXPECT_EQ(b["Bytes"], "103");
}

TEST_F(KxfindTest, CsvAndJsonParseBack) {
  WriteDtaFile(Path("CAT.DTA"),
               {{"CAF\x82.TXT", "DISK\"1", "\\DOS", -5, EncodeStamp(2040, 2, 29, 1, 2, 3),
                 "VOL__007", "say \"hi\", back\\slash"}});
  WriteSumFile(Path("CAT.SUM"), {{"DISK\"1", "comma, quote \"", 670737800}});
  const std::map<std::string, std::string> want = {
      {"Catalog", Path("CAT.DTA")},
      {"VolumeLabel", "DISK\"1"},
      {"Comment", "comma, quote \""},
      {"CatalogStamp", "1993-06-15 10:30:00"},
      {"DirName", "\\DOS"},
      {"FileName", "CAF\u00e9.TXT"},
      {"ArchiveName", "VOL__007"},
      {"FileSize", "-5"},
      {"FileStamp", "2040-02-29 01:02:03"},
      {"Description", "say \"hi\", back\\slash"},
  };
  Output csv = Find({"--csv", Path("CAT"), "caf\u00e9.*"});
  EXPECT_EQ(csv.code, kExitFound) << csv.err;
  std::vector<std::map<std::string, std::string>> rows = CsvRows(csv.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], want);

  Output json = Find({"--json", Path("CAT"), "CAF\u00e9.TXT"});
  EXPECT_EQ(json.code, kExitFound) << json.err;
  std::vector<std::string> lines = SplitLines(json.out);
  ASSERT_EQ(lines.size(), 1u);
  std::map<std::string, std::string> with_hint = want;
  // The label's quote is the shell's business, the JSON's escapes are undone.
  with_hint["restore"] = "kxrestore --label 'DISK\"1' " + Path("CAT.DTA") + " -- 'CAF\u00e9.TXT'";
  EXPECT_EQ(JsonObject(lines[0]), with_hint);
}

}  // namespace
}  // namespace kxp::kxfind
