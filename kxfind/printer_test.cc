/*
 * Runs kxfind end to end on small catalogs and checks what it prints. Each test writes CAT.DTA and
 * CAT.SUM first, then calls Find with the arguments of a command line and compares the output,
 * either as exact table text or parsed back from CSV and JSON. No index file is written here, so
 * the sizes are those of the records and the path fields are absent.
 */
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
  // The entries are in neither label nor name order, so the expected order cannot come from the
  // file itself. OTHER.DOC fits no mask, which leaves 4 hits from 5 records.
  WriteDtaFile(Path("CAT.DTA"),
               {{"SETUP.EXE", "WEEKLY_2   ", "\\", 5000, EncodeStamp(1994, 2, 3, 4, 5, 6),
                 "VOL__001", "Installer"},
                {"REPORT.TXT", "DISK1", "~DOCS", 1234},
                {"ZED.TXT", "WEEKLY_2   ", "\\", 7, EncodeStamp(1994, 2, 3, 4, 5, 6), "VOL__002"},
                {"ABC.TXT", "WEEKLY_2   ", "\\", 8, EncodeStamp(1994, 2, 3, 4, 5, 6), "VOL__002"},
                {"OTHER.DOC", "DISK1"}});
  // Byte 0x82 is é in code page 437 and must come out as UTF-8.
  WriteSumFile(Path("CAT.SUM"),
               {{"DISK1", "Letters \x82t\x82", EncodeStamp(2026, 12, 20, 14, 5, 9)},
                {"WEEKLY_2   ", "Second backup", 670737800}});
  Output o = Find({Path("CAT"), "*.TXT", "SETUP.EXE"});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_EQ(o.err, "");
  // The whole output is compared, so column widths count: REPORT.TXT has no archive and keeps that
  // column blank, and a line without a description must end right after its stamp.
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
  // TAPE_B holds two matching files, 100 + 3 = 103 bytes. TAPE_C holds only a .TXT, so it must not
  // be listed although it has a SUM record.
  WriteDtaFile(Path("CAT.DTA"), {{"A.DOC", "TAPE_B", "\\", 100},
                                 {"B.DOC", "TAPE_A", "\\", 20},
                                 {"C.DOC", "TAPE_B", "\\", 3},
                                 {"D.TXT", "TAPE_C", "\\", 1}});
  // TAPE_B gets no record here: its stamp and comment are blank in the table and null in JSON.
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
  // JSON has neither a header nor a count line, so two media make exactly two lines.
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
  // Quotes, a comma, a backslash, a byte outside ASCII and a negative size: values that do not
  // survive the round trip if quoting, escaping or conversion is left out.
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
  // The mask is typed in lower-case UTF-8 and still finds the upper-case name whose é is stored as
  // byte 0x82.
  Output csv = Find({"--csv", Path("CAT"), "caf\u00e9.*"});
  EXPECT_EQ(csv.code, kExitFound) << csv.err;
  std::vector<std::map<std::string, std::string>> rows = CsvRows(csv.out);
  ASSERT_EQ(rows.size(), 1u);
  // The whole map is compared, so an additional column, such as the index's "path", would fail as
  // well.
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

// A label comes out as kxlist shows it, without the padding of its 11-byte
// field (blanks or bytes 0), in every form: the copies line, the restore
// command, CSV and JSON of the hits and of --media.
TEST_F(KxfindTest, LabelsLoseTheirPadding) {
  // Each stored label is 11 bytes long. Those with bytes 0 pass the length explicitly, since a
  // string made from the bare literal would end at the first 0.
  struct Case {
    const char* name;
    std::string stored;
    std::string shown;
  } cases[] = {
      {"bytes 0", std::string("disk1\0\0\0\0\0\0", 11), "disk1"},
      {"blanks", "DISK3      ", "DISK3"},
      {"blanks and bytes 0", std::string("DISK4\0 \0 \0 ", 11), "DISK4"},
      {"a blank inside", std::string("MY DISK\0\0\0\0", 11), "MY DISK"},
      {"all 11 characters", "ABCDEFGHIJK", "ABCDEFGHIJK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A.TXT lies on two media, so --copies-above 1 finds it and the other forms print two records.
    WriteDtaFile(Path("CAT.DTA"), {{"A.TXT", "DISK2"}, {"A.TXT", c.stored}});
    WriteSumFile(Path("CAT.SUM"), {{c.stored, "Comment", EncodeStamp(2001, 2, 3, 4, 5, 6)}});
    // A label with a blank must be quoted for the shell: 'MY DISK'.
    const std::string word = c.shown.find(' ') == std::string::npos ? c.shown : "'" + c.shown + "'";

    const Output copies = Find({"--copies-above", "1", Path("CAT"), "A.TXT"});
    EXPECT_EQ(copies.code, kExitFound) << copies.err;
    const std::vector<std::string> lines = SplitLines(copies.out);
    ASSERT_EQ(lines.size(), 2u);
    // Labels sort by byte value: ABCDEFGHIJK comes before DISK2, and disk1 after it because lower
    // case follows upper case. Padding left behind the last label would make ends_with fail.
    const std::string on =
        "on 2 media: " + (c.shown < "DISK2" ? c.shown + ", DISK2" : "DISK2, " + c.shown);
    EXPECT_TRUE(lines[0].ends_with(on)) << lines[0];

    const Output table = Find({Path("CAT"), "A.TXT"});
    EXPECT_NE(table.out.find("  restore: kxrestore --label " + word + " " + Path("CAT.DTA") +
                             " -- A.TXT\n"),
              std::string::npos)
        << table.out;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--csv"}, std::vector<std::string>{"--csv", "--media"}}) {
      std::vector<std::string> all = args;
      all.insert(all.end(), {Path("CAT"), "A.TXT"});
      const std::vector<std::map<std::string, std::string>> rows = CsvRows(Find(all).out);
      ASSERT_EQ(rows.size(), 2u);
      // Which row comes first depends on how the label sorts against DISK2, so the row that is not
      // DISK2 is the one checked.
      EXPECT_EQ(rows[0].at("VolumeLabel") == "DISK2" ? rows[1].at("VolumeLabel")
                                                     : rows[0].at("VolumeLabel"),
                c.shown);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json"}, std::vector<std::string>{"--json", "--media"}}) {
      std::vector<std::string> all = args;
      all.insert(all.end(), {Path("CAT"), "A.TXT"});
      const std::vector<std::string> objects = SplitLines(Find(all).out);
      ASSERT_EQ(objects.size(), 2u);
      std::map<std::string, std::string> o = JsonObject(objects[0]);
      if (o["VolumeLabel"] == "DISK2") o = JsonObject(objects[1]);
      EXPECT_EQ(o["VolumeLabel"], c.shown);
      // Checked in JSON only, as the CSV forms have no restore field.
      EXPECT_EQ(o["restore"], "kxrestore --label " + word + " " + Path("CAT.DTA") + " -- A.TXT");
    }
  }
  // Nothing but padding is no label: no restore command for it.
  WriteDtaFile(Path("CAT.DTA"), {{"A.TXT", std::string(11, '\0')}});
  // The hit itself must still be found and listed; just the command is left out.
  const Output none = Find({Path("CAT"), "A.TXT"});
  EXPECT_EQ(none.code, kExitFound) << none.err;
  EXPECT_EQ(none.out.find("restore:"), std::string::npos) << none.out;
  const std::vector<std::string> json = SplitLines(Find({"--json", Path("CAT"), "A.TXT"}).out);
  ASSERT_EQ(json.size(), 1u);
  // A missing key would read as an empty string here, so this also shows that the field is present
  // and null.
  EXPECT_EQ(JsonObject(json[0])["restore"], "<null>");
}

}  // namespace
}  // namespace kxp::kxfind
