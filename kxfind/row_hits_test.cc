#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <set>
#include <string>

#include "catalog/find_row_hits.h"
#include "kxfind/command_line.h"
#include "kxfind/kxfind_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxfind {

using namespace ::kxp::find;  // the shared selection kxfind is built on
namespace {

constexpr int32_t kTapeStamp = 670737800;
constexpr int32_t kSaturated = 2147483647;

// A tape and a diskette with rows, and a diskette without: the records as
// kxp-tape and kxp-shelver make them, the rows as they keep them.
class RowHitsTest : public KxfindTest {
 protected:
  void SetUp() override {
    const Entry letter("LETTERTO.TXT", "TAPE1", "~DOCS", 120, kTapeStamp, "VOL__001");
    const Entry tax("RETURN.PDF", "TAPE1", "~2023", 4000, kTapeStamp, "VOL__002");
    const Entry big("DISK.IMG", "TAPE1", "~IMAGES", kSaturated, kTapeStamp, "VOL__003");
    // Two names without a glyph in code page 437 (Greek, Cyrillic): one
    // short name, the same size and date.
    const Entry alpha("___.TXT", "TAPE1", "~NOTES", 10, kTapeStamp, "VOL__001");
    const Entry ascii("README.TXT", "DISK1", "\\", 50);
    const Entry old("LETTERTO.TXT", "DISK2", "\\", 70);
    WriteDtaFile(Path("CAT.DTA"), {letter, tax, big, alpha, alpha, ascii, old});
    WriteSumFile(Path("CAT.SUM"), {{"TAPE1", "Backup", kTapeStamp},
                                   {"DISK1", "Letters", EncodeStamp(2026, 1, 2, 3, 4, 5)},
                                   {"DISK2", "Old", EncodeStamp(2026, 1, 2, 3, 4, 6)}});
    WriteIndexRows(Path("CAT.KXI"), "TAPE1", kTapeStamp,
                   {{letter, "home/ann/Documents/letter to bob.txt", 120, 1},
                    {tax, "home/ann/Documents/Tax returns/2023/return.pdf", 4000, 2},
                    {big, "srv/images/disk.img", 5368709120ull, 3},
                    {alpha, "home/ann/notes/\xce\xb1\xce\xbb.txt", 10, 1},
                    {alpha, "home/ann/notes/\xd0\xb4\xd0\xb0.txt", 10, 1}});
    WriteIndexRows(Path("CAT.KXI"), "DISK1", EncodeStamp(2026, 1, 2, 3, 4, 5),
                   {{ascii, "Read Me First.txt", 50}});
    // Rows of an earlier catalogue of DISK2: stale.
    WriteIndexRows(Path("CAT.KXI"), "DISK2", EncodeStamp(2025, 1, 2, 3, 4, 6),
                   {{old, "letter to bob.txt", 70}});
  }

  std::multiset<std::string> Paths(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"--csv", Path("CAT")};
    a.insert(a.end(), args.begin(), args.end());
    const Output o = Find(a);
    EXPECT_EQ(o.err, "") << o.err;
    return Column(o, "path");
  }
};

TEST_F(RowHitsTest, MasksMatchLongNamesAndPatternsWholePaths) {
  using Set = std::multiset<std::string>;
  const std::string letter = "home/ann/Documents/letter to bob.txt";
  const std::string tax = "home/ann/Documents/Tax returns/2023/return.pdf";
  struct Case {
    std::vector<std::string> args;
    Set paths;
  } cases[] = {
      // The long name, with its blanks, in any case; DISK2's stale row is
      // not used, so its record is found by its own name only.
      {{"--", "letter to bob.txt"}, {letter}},
      {{"LETTER*.TXT"}, {letter, ""}},
      {{"LETTER T*.TXT"}, {letter}},
      {{"=TO BOB"}, {letter}},
      {{"LETTERTO.TXT"}, {letter, ""}},
      // The catalogued name still matches, and the hit shows its path.
      {{"RETURN.PDF"}, {tax}},
      {{"read me first.txt"}, {"Read Me First.txt"}},
      // --path: the whole path, '*' across '/', case ignored.
      {{"--path", "*tax*/2023/*"}, {tax}},
      {{"--path", "home/*.txt"},
       {letter, "home/ann/notes/\xce\xb1\xce\xbb.txt", "home/ann/notes/\xd0\xb4\xd0\xb0.txt"}},
      {{"--path", "home/*.txt", "--", "*.PDF"}, {}},
      {{"--path", "home/*", "--", "*.PDF"}, {tax}},
      {{"--path", "*/notes/??.txt"},
       {"home/ann/notes/\xce\xb1\xce\xbb.txt", "home/ann/notes/\xd0\xb4\xd0\xb0.txt"}},
      {{"--path", "*/notes/\xd0\xb4?.txt"}, {"home/ann/notes/\xd0\xb4\xd0\xb0.txt"}},
      {{"--path", "*[Rr]eturns*"}, {tax}},
      // Two records of one short name, size and date take their rows in
      // order: each hit its own path.
      {{"___.TXT"}, {"home/ann/notes/\xce\xb1\xce\xbb.txt", "home/ann/notes/\xd0\xb4\xd0\xb0.txt"}},
      // Exact sizes: the 5 GiB file is above 2G and not below 3G.
      {{"--min-size", "2G"}, {"srv/images/disk.img"}},
      {{"--min-size", "4G", "--max-size", "6G"}, {"srv/images/disk.img"}},
      {{"--max-size", "3G", "--", "*.IMG"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Paths(c.args), c.paths);
  }
}

TEST_F(RowHitsTest, HitsShowThePathTheExactSizeAndTheTapeFile) {
  Output o = Find({Path("CAT"), "*.IMG"});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_NE(o.out.find("  ~IMAGES        DISK.IMG      VOL__003   5368709120  1993-06-15 "
                       "10:30:00\n    srv/images/disk.img  (tape file 3)\n"),
            std::string::npos)
      << o.out;
  o = Find({"--json", Path("CAT"), "return.pdf"});
  const auto obj = JsonObject(o.out.substr(0, o.out.find('\n')));
  EXPECT_EQ(obj.at("path"), "home/ann/Documents/Tax returns/2023/return.pdf");
  EXPECT_EQ(obj.at("bytes"), "4000");
  EXPECT_EQ(obj.at("tape_file"), "2");
  // A record without a row: null.
  o = Find({"--json", Path("CAT"), "--label", "DISK2"});
  const auto none = JsonObject(o.out.substr(0, o.out.find('\n')));
  EXPECT_EQ(none.at("path"), "<null>");
  EXPECT_EQ(none.at("bytes"), "<null>");
  // --media counts exact bytes.
  o = Find({"--csv", "--media", Path("CAT"), "--label", "TAPE1"});
  EXPECT_EQ(CsvRows(o.out).at(0).at("Bytes"), std::to_string(120 + 4000 + 5368709120ull + 20));
}

TEST_F(RowHitsTest, ADamagedIndexIsWarnedOfAndTheRecordsAreUsedAlone) {
  std::string bytes = kxp::testing::ReadFile(Path("CAT.KXI"));
  ASSERT_GT(bytes.size(), 4096u);
  bytes.replace(100, 4000, std::string(4000, '\xA5'));  // the header and the schema
  kxp::testing::WriteFile(Path("CAT.KXI"), bytes);
  Output o = Find({"--csv", Path("CAT"), "LETTERTO.TXT"});
  EXPECT_EQ(o.code, kExitFound);
  EXPECT_EQ(o.err.rfind("kxfind: index damaged: " + Path("CAT.KXI") + ": ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("; listing without full names\n"), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(CsvRows(o.out).size(), 2u);
  // The long name is no longer known.
  o = Find({Path("CAT"), "--", "letter to bob.txt"});
  EXPECT_EQ(o.code, kExitNothing);
}

TEST_F(RowHitsTest, ACatalogWithoutAnIndexHasNoPaths) {
  std::remove(Path("CAT.KXI").c_str());
  Output o = Find({"--csv", Path("CAT"), "LETTERTO.TXT"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(CsvRows(o.out).size(), 2u);
  EXPECT_EQ(o.out.find("path"), std::string::npos);  // no index, the fields of before
  EXPECT_EQ(Find({Path("CAT"), "--path", "*"}).code, kExitNothing);
}

TEST_F(KxfindTest, CopiesAreToldApartByTheirFullPaths) {
  // One short name for two files of one directory on TAPE1, and a copy on
  // TAPE2, whose index rows are stale.
  const Entry a("___.TXT", "TAPE1", "~NOTES", 10, kTapeStamp, "VOL__001");
  const Entry b("___.TXT", "TAPE2", "~NOTES", 10, kTapeStamp, "VOL__004");
  WriteDtaFile(Path("C.DTA"), {a, a, b, VolumeEntry(1, "TAPE1")});
  WriteSumFile(Path("C.SUM"), {{"TAPE1", "", kTapeStamp}, {"TAPE2", "", kTapeStamp}});
  WriteIndexRows(Path("C.KXI"), "TAPE1", kTapeStamp,
                 {{a, "notes/\xce\xb1.txt", 10, 1}, {a, "notes/\xd0\xb4.txt", 10, 1}});
  WriteIndexRows(Path("C.KXI"), "TAPE2", kTapeStamp - 1, {{b, "notes/\xce\xb1.txt", 10, 4}});
  // The copy on TAPE2 may be either: it counts for both.
  Output o = Find({"--csv", "--copies-below", "3", Path("C")});
  EXPECT_EQ(o.err, "");
  std::multiset<std::string> files;
  for (const auto& row : CsvRows(o.out)) files.insert(row.at("path") + " " + row.at("Copies"));
  EXPECT_EQ(files, (std::multiset<std::string>{"notes/\xce\xb1.txt 2", "notes/\xd0\xb4.txt 2", " 2",
                                               " 2"}));
  EXPECT_EQ(Find({"--copies-below", "2", Path("C")}).code, kExitNothing);
  // The same files above: each is on two media, on no more.
  o = Find({"--csv", "--copies-above", "1", Path("C")});
  std::multiset<std::string> above;
  for (const auto& row : CsvRows(o.out)) above.insert(row.at("path") + " " + row.at("Copies"));
  EXPECT_EQ(above, files);
  EXPECT_EQ(Find({"--copies-above", "2", Path("C")}).code, kExitNothing);
  // Without the index they are one file on two media.
  std::remove(Path("C.KXI").c_str());
  o = Find({"--copies-below", "3", Path("C")});
  EXPECT_NE(o.out.find("(1 file on fewer than 3 media)"), std::string::npos) << o.out;
}

// One medium, one identity (KXE's normalized label): a label padded with
// bytes 0, as an old cataloguer stored it, is the medium its blank-padded
// or upper-case spelling names, in the records, the SUM file and the
// index alike; its copies count once.
TEST_F(KxfindTest, LabelsAreToldApartAsKxeTellsThem) {
  const std::string zeros("disk1\0\0\0\0\0\0", 11);
  const Entry a("A.TXT", zeros, "\\", 10);
  const Entry b("A.TXT", "DISK1", "\\", 10);
  const Entry other("A.TXT", "DISK2", "\\", 10);
  const int32_t stamp = EncodeStamp(2026, 1, 2, 3, 4, 5);
  WriteDtaFile(Path("C.DTA"), {a, b, other});
  WriteSumFile(Path("C.SUM"), {{zeros, "Letters", stamp}, {"DISK2", "", stamp}});
  WriteIndexRows(Path("C.KXI"), "DISK1", stamp, {{b, "letter to bob.txt", 10}});
  Output o = Find({"--media", Path("C"), "A.TXT"});
  EXPECT_NE(o.out.find("(3 hits on 2 media)"), std::string::npos) << o.out;
  // A.TXT lies on DISK1 (twice catalogued) and DISK2: two media, not three.
  o = Find({"--copies-below", "3", Path("C")});
  EXPECT_NE(o.out.find("on 2 media:"), std::string::npos) << o.out;
  EXPECT_EQ(Find({"--copies-below", "2", Path("C")}).code, kExitNothing);
  EXPECT_EQ(Find({"--copies-above", "2", Path("C")}).code, kExitNothing);
  o = Find({"--copies-above", "1", Path("C")});
  EXPECT_NE(o.out.find("(1 file on more than 1 medium)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("on 2 media: DISK2, disk1"), std::string::npos) << o.out;
  // The index's rows of DISK1 are current for the zero-padded SUM record.
  o = Find({"--csv", Path("C"), "A.TXT"});
  EXPECT_EQ(Column(o, "path"), (std::multiset<std::string>{"letter to bob.txt", "", ""})) << o.out;
}

// "YYYY-MM-DD HH:MM:SS" of `stamp` plus `seconds` (within its day).
std::string DateOf(uint32_t stamp, int seconds) {
  const StampParts p = DecodeStamp(static_cast<int32_t>(stamp + seconds));
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", int{p.year}, int{p.month},
                int{p.day}, int{p.hour}, int{p.minute}, int{p.second});
  return text;
}

// A tape dates its files to the minute, its rows to the second: the date
// bounds take the rows' times where the index has them, the records' alone
// where not (never widened there).
TEST_F(KxfindTest, DateBoundsAreToTheSecondOfTheRows) {
  // 2023-11-14 22:13:20 UTC: a time whose seconds are 20 in every zone.
  constexpr int64_t kMtime = 1700000000;
  const uint32_t exact = ExactStamp(kMtime);
  ASSERT_EQ(exact % 100000 % 60, 20u);
  const int32_t minute = static_cast<int32_t>(exact - 20);
  const Entry tape("REPORT.TXT", "TAPE1", "\\", 10, minute, "VOL__001");
  const Entry bare("REPORT.TXT", "TAPE2", "\\", 10, minute, "VOL__001");
  WriteDtaFile(Path("C.DTA"), {tape, bare});
  WriteSumFile(Path("C.SUM"), {{"TAPE1", "", kTapeStamp}, {"TAPE2", "", kTapeStamp}});
  WriteIndexRows(Path("C.KXI"), "TAPE1", kTapeStamp, {{tape, "./docs/report.txt", 10, 1, kMtime}});
  struct Case {
    std::string option;
    int seconds;  // the bound, from the minute's start
    std::multiset<std::string> labels;
  } cases[] = {
      {"--newer", 10, {"TAPE1"}},  // the record alone says 0, before the bound
      {"--newer", 19, {"TAPE1"}},
      {"--newer", 20, {}},
      {"--newer", -1, {"TAPE1", "TAPE2"}},
      {"--older", 21, {"TAPE1", "TAPE2"}},
      {"--older", 20, {"TAPE2"}},
      {"--older", 10, {"TAPE2"}},  // the record alone says 0, before the bound
      {"--older", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + std::to_string(c.seconds));
    const Output o = Find({"--csv", c.option, DateOf(static_cast<uint32_t>(minute), c.seconds),
                           Path("C"), "REPORT.TXT"});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Column(o, "VolumeLabel"), c.labels);
    // --media counts the same hits.
    const Output media = Find({"--csv", "--media", c.option,
                               DateOf(static_cast<uint32_t>(minute), c.seconds), Path("C")});
    EXPECT_EQ(Column(media, "VolumeLabel"), c.labels);
  }
}

// A file is its full name where the index has one: the path without a
// leading "./" or "/", the exact size and the time to the second, whatever
// its records say (a tape's stamp holds no seconds, kxp-tape keeps the
// archive's case, a short name may be numbered otherwise).
TEST_F(KxfindTest, CopiesOnATapeAndADisketteAreOneFileByTheirFullName) {
  constexpr int64_t kMtime = 1700000000;
  const int32_t exact = static_cast<int32_t>(ExactStamp(kMtime));
  const Entry tape("b.txt", "TAPE1", "\\a", 10, exact - 20, "VOL__001");
  const Entry disk("B.TXT", "DISK1", "\\A", 10, exact);
  const Entry other("B~1.TXT", "DISK2", "\\A", 10, exact);  // renumbered there
  const Entry bigger("B.TXT", "DISK3", "\\A", 11, exact);
  const Entry later("B.TXT", "DISK4", "\\A", 10, exact + 1);
  const Entry bare("B.TXT", "DISK5", "\\A", 10, exact);  // no rows
  WriteDtaFile(Path("C.DTA"), {tape, disk, other, bigger, later, bare});
  WriteSumFile(Path("C.SUM"), {{"TAPE1", "", kTapeStamp},
                               {"DISK1", "", kTapeStamp},
                               {"DISK2", "", kTapeStamp},
                               {"DISK3", "", kTapeStamp},
                               {"DISK4", "", kTapeStamp},
                               {"DISK5", "", kTapeStamp}});
  WriteIndexRows(Path("C.KXI"), "TAPE1", kTapeStamp, {{tape, "./a/b.txt", 10, 1, kMtime}});
  WriteIndexRows(Path("C.KXI"), "DISK1", kTapeStamp, {{disk, "a/b.txt", 10, {}, kMtime}});
  WriteIndexRows(Path("C.KXI"), "DISK2", kTapeStamp, {{other, "/a/b.txt", 10, {}, kMtime}});
  WriteIndexRows(Path("C.KXI"), "DISK3", kTapeStamp, {{bigger, "a/b.txt", 11, {}, kMtime}});
  WriteIndexRows(Path("C.KXI"), "DISK4", kTapeStamp, {{later, "a/b.txt", 10, {}, kMtime + 1}});
  const Output o = Find({"--csv", "--copies-below", "9", Path("C")});
  EXPECT_EQ(o.err, "");
  std::multiset<std::string> copies;
  for (const auto& row : CsvRows(o.out))
    copies.insert(row.at("VolumeLabel") + " " + row.at("Copies"));
  // DISK5's record may be the copy of DISK1 (the same record): it counts
  // there; it is no copy of DISK2's renumbered or DISK3's and DISK4's files.
  EXPECT_EQ(copies, (std::multiset<std::string>{"TAPE1 4", "DISK1 4", "DISK2 4", "DISK5 4",
                                                "DISK3 1", "DISK4 1"}));
  const Output table = Find({"--copies-below", "5", Path("C")});
  EXPECT_NE(
      table.out.find("on 4 media: DISK1, DISK2, DISK5, TAPE1\n    ./a/b.txt  (tape file 1)\n"),
      std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("(3 files on fewer than 5 media)"), std::string::npos) << table.out;
  // --media of the files below 2 copies: the two media of the lone files.
  const Output media = Find({"--csv", "--media", "--copies-below", "2", Path("C")});
  EXPECT_EQ(Column(media, "VolumeLabel"), (std::multiset<std::string>{"DISK3", "DISK4"}));
}

// Names, directories and their masks fold by code page 437's case pairs,
// as the media name files (CAFÉ.TXT for café.txt); labels stay ASCII.
TEST_F(KxfindTest, NamesFoldByCodePage437sCasePairs) {
  const Entry upper("CAF\x90.TXT", "DISK1", "\\\x90T\x90");
  const Entry lower("CAF\x82.TXT", "DISK2");  // catalogued before the rule
  const Entry plain("CAFE.TXT", "DISK2");
  const Entry long_name("LONGCA~1.TXT", "DISK3");
  WriteDtaFile(Path("C.DTA"), {upper, lower, plain, long_name});
  WriteSumFile(Path("C.SUM"), {{"DISK3", "", kTapeStamp}});
  WriteIndexRows(Path("C.KXI"), "DISK3", kTapeStamp, {{long_name, "Long caf\u00e9.txt", 100}});
  using Set = std::multiset<std::string>;
  struct Case {
    std::vector<std::string> args;
    Set labels;
  } cases[] = {
      {{"--", "caf\u00e9.txt"}, {"DISK1", "DISK2"}},
      {{"--", "CAF\u00c9.TXT"}, {"DISK1", "DISK2"}},
      {{"--", "CAF?.TXT"}, {"DISK1", "DISK2", "DISK2"}},
      {{"--dir", "\\\u00e9t\u00e9"}, {"DISK1"}},
      {{"--", "long CAF\u00c9.txt"}, {"DISK3"}},
      {{"--", "LONG*.TXT"}, {"DISK3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--csv", Path("C")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output o = Find(args);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Column(o, "VolumeLabel"), c.labels);
  }
}

TEST_F(KxfindTest, BytesThatAreNoUtf8AreOneCharacterAndShownEscaped) {
  const Entry e("BAD_NAME.TXT", "DISK1", "\\", 9);
  WriteDtaFile(Path("B.DTA"), {e});
  WriteSumFile(Path("B.SUM"), {{"DISK1", "", 5}});
  WriteIndexRows(Path("B.KXI"), "DISK1", 5, {{e, "old/bad\xffname.txt", 9}});
  Output o = Find({"--csv", Path("B"), "--path", "old/bad?name.TXT"});
  EXPECT_EQ(Column(o, "path"), (std::multiset<std::string>{"old/bad\\xffname.txt"})) << o.err;
  // As a long name the byte is a character without a glyph: '_'.
  EXPECT_EQ(Find({Path("B"), "BAD_NAME.TXT"}).code, kExitFound);
  EXPECT_EQ(Column(Find({"--csv", Path("B"), "--", "bad_name.txt"}), "path").size(), 1u);
}

// An index in the rollback mode (one whose change to the log has not been
// made yet) that another program holds locked.
TEST_F(RowHitsTest, ALockedIndexIsWarnedOfAndTheRecordsAreUsedAlone) {
  // Not waited for: the lock lasts until after the run.
  kxp::testing::ScopedEnv no_wait("KXP_INDEX_WAIT_MS", "0");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path("CAT.KXI").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Output o = Find({"--csv", Path("CAT"), "RETURN.PDF"});
  sqlite3_close(db);
  EXPECT_EQ(o.code, kExitFound);
  EXPECT_EQ(o.err, "kxfind: index " + Path("CAT.KXI") + ": database is locked\n");
  EXPECT_EQ(Column(o, "FileName"), (std::multiset<std::string>{"RETURN.PDF"}));
  EXPECT_EQ(o.out.find("path"), std::string::npos);
}

// The index as its writers leave it keeps a log: a program holding it
// locked for its writing keeps no reader waiting, and the rows of the last
// commit are used.
TEST_F(RowHitsTest, AnIndexLockedByAWriterIsReadAsItsLastCommit) {
  kxp::testing::ScopedEnv no_wait("KXP_INDEX_WAIT_MS", "0");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path("CAT.KXI").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE; DELETE FROM entries", nullptr, nullptr, nullptr),
            SQLITE_OK);
  Output o = Find({"--csv", Path("CAT"), "RETURN.PDF"});
  sqlite3_close(db);
  EXPECT_EQ(o.code, kExitFound);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(Column(o, "path"),
            (std::multiset<std::string>{"home/ann/Documents/Tax returns/2023/return.pdf"}));
}

TEST(NameScan, CandidatesAreThePathsThatMatch) {
  Settings s;
  s.masks = {"*.PDF", "=BOB"};
  const NameScan scan(s);
  // Long enough that the 16-byte steps and the tail both see matches.
  std::string paths;
  const std::vector<std::string> list = {
      "a/x.pdf",   "bob/x.txt", "c/LETTER TO BOB.TXT", std::string(40, 'q') + "/y.PdF", "z",
      "pdf/q.doc", "k.pdf"};
  for (const std::string& p : list) paths += p + '\0';
  std::vector<uint32_t> seqs;
  scan.Candidates(paths, seqs);
  EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 2, 3, 6}));
  s.masks = {"*.*"};
  const NameScan all(s);
  seqs.clear();
  all.Candidates(paths, seqs);
  EXPECT_EQ(seqs.size(), list.size());
}

}  // namespace
}  // namespace kxp::kxfind
