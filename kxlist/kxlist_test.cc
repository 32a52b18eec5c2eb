/*
 * Runs the lister in-process on a small database in a temporary directory and compares its exit
 * code, standard output and standard error with what is expected. The fixture writes a fresh DTA
 * and SUM file before each test, and a test that needs an index beside them adds it itself. Such
 * an index is joined to the database by a stamp: its rows count only while their medium's stamp
 * equals the one in the SUM record, 670737800. Damage, an old schema and foreign databases are
 * made by cutting files or by plain SQLite calls, since the index's own writer is not used for
 * them.
 */
#include "kxlist/kxlist.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "catalog/catalog_index.h"
#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "platform/sha256.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxlist {
namespace {

using kxp::testing::Dta;
using kxp::testing::ImageBytes;
using kxp::testing::Sum;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

struct Output {
  int code;
  std::string out, err;
};

// Calls Run directly, with no process started, so args holds only the arguments and no program
// name.
Output List(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = Run(args, out, err);
  return {code, out.str(), err.str()};
}

// The bytes of one DTA record on medium DISK1 with size 1234. Records lie back to back in the
// file, so adding two results gives a database of two records.
std::string DtaBytes(const char* name, const char* description, int32_t stamp) {
  return ImageBytes(Dta(name, "DISK1", {.size = 1234, .stamp = stamp, .description = description}));
}

class KxlistTest : public ::testing::Test {
 protected:
  // Also called by hand in the --check test to restore the files, so it must stay repeatable. It
  // writes no index; whoever needs BASE.KXI adds it afterwards.
  void SetUp() override {
    // The first description holds a CP437 byte (0x82, e acute), a comma and quotes, so that each
    // output format has something to convert or escape. The second record has an empty description
    // and an odd second in its time.
    WriteFile(dir_ / "BASE.DTA", DtaBytes("README  .TXT", "Caf\x82, \"A\"", 670737800) +
                                     DtaBytes("B", "", EncodeStamp(2026, 12, 20, 14, 5, 9)));
    // 0xB0 is a shade block in CP437 and must come out as U+2591.
    SumRecord s = Sum("DISK1", "Box \xb0");
    // An index written beside this file must carry the same stamp, or its rows are stale. Change
    // it here and each test that writes 670737800 for its medium changes with it.
    s.CatalogStamp = 670737800;
    s.UsedBytes = 10;
    s.FreeBytes = 20;
    s.TotalBytes = 30;
    s.VolumeCount = 2;
    WriteFile(dir_ / "BASE.SUM", ImageBytes(s));
  }
  TempDir dir_;
};

// Alignment is tested by offsets: a column's title and its value in the first row must start at
// the same byte. That holds for columns left of the description, whose accented letter takes two
// bytes in UTF-8.
TEST_F(KxlistTest, TableIsAlignedWithDecodedValues) {
  Output o = List({dir_ / "BASE"});
  EXPECT_EQ(o.code, 0) << o.err;
  std::istringstream lines(o.out);
  std::string header, first, second, tail;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, tail);
  EXPECT_EQ(header.find("FileStamp"), first.find("1993-06-15 10:30:00"));
  // The space after the backslash is the column's padding, so this finds the directory and not
  // some other backslash.
  EXPECT_EQ(header.find("DirName"), first.find("\\ "));
  // The table puts quotes around a description but leaves those inside it alone, unlike CSV.
  EXPECT_NE(first.find("\"Caf\u00e9, \"A\"\""), std::string::npos) << first;
  EXPECT_NE(second.find("2026-12-20 14:05:09"), std::string::npos) << second;
  EXPECT_EQ(tail, "(2 records)");
}

TEST_F(KxlistTest, CsvQuotesStrings) {
  Output o = List({"--csv", dir_ / "BASE.DTA"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out.substr(0, o.out.find('\n')),
            "FileName,DirName,VolumeLabel,ArchiveName,FileSize,FileStamp,Attribute,DescLength,"
            "Description");
  // Strings are quoted with inner quotes doubled, and numbers stand bare. DescLength is 9 because
  // it counts the stored CP437 bytes: four for the word, then comma, space, quote, A, quote. In
  // the UTF-8 output the same text is one byte longer.
  EXPECT_NE(o.out.find("\"README  .TXT\",\"\\\",\"DISK1\",\"........\",1234,\"1993-06-15 "
                       "10:30:00\",0,9,\"Caf\u00e9, \"\"A\"\"\"\n"),
            std::string::npos)
      << o.out;
}

TEST_F(KxlistTest, JsonLinesOfTheSumFile) {
  Output o = List({"--sum", "--json", dir_ / "BASE.DTA"});  // the extension is replaced
  EXPECT_EQ(o.code, 0) << o.err;
  // Compared whole, so the SUM listing must be this one line, with its fields in this order and
  // nothing after it.
  EXPECT_EQ(o.out,
            "{\"VolumeLabel\":\"DISK1\",\"CatalogStamp\":\"1993-06-15 10:30:00\",\"TotalBytes\":30,"
            "\"UsedBytes\":10,\"VolumeCount\":2,\"FreeBytes\":20,\"Comment\":\"Box \u2591\"}\n");
}

TEST_F(KxlistTest, JsonEscapes) {
  WriteFile(dir_ / "Q.DTA", DtaBytes("Q", "back\\slash \"q\"", 0));
  Output o = List({"--json", dir_ / "Q"});
  // With the C++ escapes taken off, the output must hold back\\slash \"q\": a backslash and a
  // quote each get one backslash before them.
  EXPECT_NE(o.out.find("\"Description\":\"back\\\\slash \\\"q\\\"\""), std::string::npos) << o.out;
  // A zero stamp is listed with month and day 0 and is not refused as an invalid date.
  EXPECT_NE(o.out.find("\"FileStamp\":\"1980-00-00 00:00:00\""), std::string::npos);
}

// Exit code 1 stands for a database that cannot be read in full, 2 for wrong arguments.
TEST_F(KxlistTest, Errors) {
  // One whole record and three bytes more. The whole record must still be listed before the error
  // is reported, which is why this case expects ONE in the output.
  WriteFile(dir_ / "P.DTA", DtaBytes("ONE", "", 0) + "xyz");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_part;
    std::string out_part;
  } cases[] = {
      {{dir_ / "MISSING"}, 1, "MISSING.DTA: no such database file", ""},
      {{dir_ / "P"}, 1, "partial record after 1 whole records", "ONE"},
      {{}, 2, "missing DATABASE", ""},
      {{"--xml", "B"}, 2, "unrecognized option '--xml'", ""},
      {{"--csv", "--json", "B"}, 2, "cannot be used together", ""},
      {{"A", "B"}, 2, "only one DATABASE", ""},
      {{dir_.path()}, 1, dir_.path() + ": is a directory, not a database", ""},
      {{dir_.path() + "/"}, 1, ": is a directory, not a database", ""},
  };
  // The directory is given both with and without a closing slash, since adding an extension to the
  // latter would otherwise make a different name of it.
  for (const Case& c : cases) {
    Output o = List(c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE(o.err.find(c.err_part), std::string::npos) << o.err;
    // An empty out_part is found in any string, so the cases that leave it empty say nothing about
    // the output.
    EXPECT_NE(o.out.find(c.out_part), std::string::npos) << o.out;
  }
}

// The index beside BASE: DISK1's README with a row, B without.
// The damaged indexes a writer kept aside in `dir`.
std::vector<std::string> KeptAside(const std::string& dir) {
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // Matches the mark anywhere in the file name, so the index's own name before it and whatever
    // follows it do not matter.
    if (e.path().filename().string().find(".damaged-") != std::string::npos) {
      kept.push_back(e.path().string());
    }
  }
  return kept;
}

// Writes DISK1's index with one row, for the README record. The caller picks the medium's stamp:
// 670737800 makes the row current, any other value makes it stale. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void WriteIndex(const std::string& path, int32_t stamp) {
  catalog_index::MediumRows rows;
  rows.label = Text("DISK1");
  rows.catalog_stamp = stamp;
  catalog_index::FileRow r;
  // These five fields repeat the README record of the DTA file, and the row is joined to its
  // record by them. When one differs, as record_size does in a --check case, the row names no
  // record.
  r.file_name = "README  .TXT";
  r.dir_name = "\\";
  r.archive_name = std::string(kNoArchive);
  r.record_size = 1234;
  r.record_stamp = 670737800;
  // UTF-8 here, unlike the DTA file's CP437 text; the listing must show it unchanged.
  r.path = "docs/read me \xc3\xa9.txt";
  r.size = 1234;
  r.tape_file = 7;
  rows.files.push_back(r);
  ASSERT_EQ(catalog_index::ReplaceMedium(path, rows), "");
}

// WriteIndex's row in an index of schema version 1, as the writers of that
// schema left it.
void WriteVersion1Index(const std::string& path, int32_t stamp) {
  // The tables are made by hand because ReplaceMedium writes the present schema.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE media(label TEXT PRIMARY KEY NOT NULL, catalog_stamp INTEGER NOT NULL,"
      " file_count INTEGER NOT NULL, paths BLOB NOT NULL, full_label TEXT);"
      "CREATE TABLE files(label TEXT NOT NULL, seq INTEGER NOT NULL, file_name TEXT NOT NULL,"
      " dir_name TEXT NOT NULL, archive_name TEXT NOT NULL, record_size INTEGER NOT NULL,"
      " record_stamp INTEGER NOT NULL, path BLOB NOT NULL, path_text TEXT NOT NULL,"
      " size INTEGER NOT NULL, mtime INTEGER NOT NULL, tape_file INTEGER,"
      " PRIMARY KEY(label, seq)) WITHOUT ROWID;"
      "CREATE TABLE replacing(label TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID;"
      "INSERT INTO media VALUES('DISK1', " +
      std::to_string(stamp) +
      ", 1, CAST('docs/read me \xc3\xa9.txt' || char(0) AS BLOB), NULL);"
      "INSERT INTO files VALUES('DISK1', 0, 'README  .TXT', '\\', '" +
      std::string(kNoArchive) +
      "', 1234, 670737800, CAST('docs/read me \xc3\xa9.txt' AS BLOB),"
      " 'docs/read me \xc3\xa9.txt', 1234, 0, 7);"
      "PRAGMA application_id = 1264077105; PRAGMA user_version = 1;";
  // Runs the statements one after another and stops at the first that fails, so one check covers
  // the whole text.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A catalog whose index is of schema version 1: kxlist lists it as it is
// (a reader first), and after a writer moved it to this schema (a writer
// first) the listing is the same, the check too.
TEST_F(KxlistTest, AnIndexOfVersion1IsListedBeforeAndAfterItsMigration) {
  const std::string index = dir_ / "BASE.KXI";
  // An index of the present schema gives the listing that both later ones are compared with.
  WriteIndex(index, 670737800);
  const Output today = List({"--csv", dir_ / "BASE"});
  ASSERT_EQ(today.err, "");
  // The version 1 tables need a new file: the present schema already has a media table, and
  // creating it again would fail.
  std::filesystem::remove(index);
  WriteVersion1Index(index, 670737800);
  // Reader first: the listing must be the same with the index still in the old schema.
  Output o = List({"--csv", dir_ / "BASE"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, today.out);
  EXPECT_EQ(List({"--check", dir_ / "BASE"}).code, kExitOk);
  // Any write moves the index to the present schema. Marking another medium does so while DISK1's
  // rows stay current; marking DISK1 itself would make --check complain.
  ASSERT_EQ(catalog_index::MarkReplacing(index, {Text("OTHER")}), "");
  o = List({"--csv", dir_ / "BASE"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, today.out);
  o = List({"--check", dir_ / "BASE"});
  EXPECT_EQ(o.code, kExitOk) << o.out;
  // Asks SQLite for the version directly. Equal listings alone would not show that the migration
  // took place. The read-only open makes sure that the question itself changes nothing.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), catalog_index::kSchemaVersion);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST_F(KxlistTest, FullPathsAndExactSizesFromTheIndex) {
  WriteIndex(dir_ / "BASE.KXI", 670737800);
  Output o = List({"--csv", dir_ / "BASE"});
  EXPECT_EQ(o.err, "");
  std::vector<std::string> lines = kxp::testing::SplitLines(o.out);
  // The header and the two records.
  ASSERT_EQ(lines.size(), 3u) << o.out;
  EXPECT_EQ(lines[0].substr(lines[0].size() - 21), ",bytes,tape_file,path") << lines[0];
  // The record's FileSize is 1234 too and also follows a quote, so the search runs from the end to
  // reach the exact size after the description.
  EXPECT_EQ(lines[1].substr(lines[1].rfind("\",1234,")), "\",1234,7,\"docs/read me \u00e9.txt\"");
  // B has no row in the index, so its three added fields are empty, and in JSON they are null.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 3), ",,,") << lines[2];

  o = List({"--json", dir_ / "BASE"});
  EXPECT_NE(o.out.find(",\"bytes\":1234,\"tape_file\":7,\"path\":\"docs/read me \u00e9.txt\"}\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find(",\"bytes\":null,\"tape_file\":null,\"path\":null}\n"), std::string::npos);

  o = List({dir_ / "BASE"});
  lines = kxp::testing::SplitLines(o.out);
  EXPECT_NE(lines[0].find("bytes  tape_file  path"), std::string::npos) << lines[0];
  // The numbers are set flush right under their titles, and the path, as the last column, flush
  // left.
  const std::string tail = "  1234          7  docs/read me \u00e9.txt";
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail) << lines[1];

  // Rows of another catalogue of DISK1 are stale: the fields stay empty.
  WriteIndex(dir_ / "BASE.KXI", 670737801);
  // WriteIndex has replaced DISK1's rows with ones stamped one higher than the SUM record.
  o = List({"--csv", dir_ / "BASE"});
  lines = kxp::testing::SplitLines(o.out);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), ",,,") << lines[1];
}

// --sha256sums: a line per hashed row of the current media (a row without
// a hash is counted on stderr), which `sha256sum -c` accepts in a tree of
// those files, also for names with a backslash or a line feed; a changed
// byte fails the check. --label keeps the media whose label matches.
TEST_F(KxlistTest, Sha256sumsAreCheckedBySha256sum) {
  struct File {
    std::string path, bytes;
  };
  // The names cover the characters that sha256sum escapes, a backslash and a line feed, as well as
  // a space and nested directories. The last file is empty, which still has a hash.
  const std::vector<File> files = {
      {"docs/read me.txt", "hello"}, {"back\\slash", "b"}, {"line\nfeed", "l"}, {"a/b/c", ""}};
  std::vector<catalog_index::FileRow> rows;
  for (const File& f : files) {
    catalog_index::FileRow r;
    // No record in BASE.DTA is called X: the sums are taken from the index's rows and need no
    // matching record.
    r.file_name = "X";
    r.dir_name = "\\";
    r.path = f.path;
    r.size = f.bytes.size();
    r.sha256 = Sha256Of(f.bytes);
    rows.push_back(r);
    // WriteFile gets a path whose directories exist. A backslash is an ordinary character in a
    // host name, so back\slash is one file in tree itself.
    std::filesystem::create_directories(
        std::filesystem::path(dir_ / ("tree/" + f.path)).parent_path());
    WriteFile(dir_ / ("tree/" + f.path), f.bytes);
  }
  // Has no sha256, so it must be left out of the sums and counted on standard error.
  catalog_index::FileRow unhashed;
  unhashed.file_name = "Y";
  unhashed.path = "not hashed.txt";
  rows.push_back(unhashed);
  catalog_index::MediumRows m;
  m.label = Text("DISK1");
  // Equal to the SUM record's stamp, since only current media are listed.
  m.catalog_stamp = 670737800;
  m.files = rows;
  ASSERT_EQ(catalog_index::ReplaceMedium(dir_ / "BASE.KXI", m), "");

  Output o = List({"--sha256sums", dir_ / "BASE"});
  ASSERT_EQ(o.code, kExitOk) << o.err;
  EXPECT_EQ(o.err, "kxlist: DISK1: 1 file not hashed\n");
  // One line per file even though a path holds a line feed: it must be written escaped, or this
  // count would be 5.
  EXPECT_EQ(kxp::testing::SplitLines(o.out).size(), files.size()) << o.out;
  WriteFile(dir_ / "sums", o.out);
  kxp::testing::RunOptions opt;
  // The sums name their files relative to the root of the medium, so the check has to run there.
  opt.cwd = dir_ / "tree";
  kxp::testing::RunResult c = kxp::testing::Run({"/usr/bin/sha256sum", "-c", dir_ / "sums"}, opt);
  EXPECT_EQ(c.exit_code, 0) << o.out << c.out << c.err;
  // Same length, one letter changed: only the hash can tell the difference.
  WriteFile(dir_ / "tree/docs/read me.txt", "hellO");
  c = kxp::testing::Run({"/usr/bin/sha256sum", "-c", dir_ / "sums"}, opt);
  EXPECT_EQ(c.exit_code, 1) << c.out;

  // The mask is in small letters and still matches DISK1.
  EXPECT_EQ(List({"--sha256sums", "--label", "dis*", dir_ / "BASE"}).out, o.out);
  // A mask that matches no medium is not an error; the output is just empty.
  o = List({"--sha256sums", "--label=TAPE*", dir_ / "BASE"});
  EXPECT_EQ(o.code, kExitOk);
  EXPECT_EQ(o.out, "");
  // --label needs a mode that works per medium, and the plain listing is not one.
  EXPECT_EQ(List({"--label", "X", dir_ / "BASE"}).code, kExitUsage);
  EXPECT_EQ(List({"--sha256sums", "--csv", dir_ / "BASE"}).code, kExitUsage);
}

TEST_F(KxlistTest, ADamagedIndexIsWarnedOfAndTheRecordsListedAlone) {
  WriteIndex(dir_ / "BASE.KXI", 670737800);
  std::string bytes = kxp::testing::ReadFile(dir_ / "BASE.KXI");
  // SQLite's file header alone is 100 bytes long, so 50 bytes cannot be opened as a database.
  kxp::testing::WriteFile(dir_ / "BASE.KXI", bytes.substr(0, 50));  // cut short
  Output o = List({"--csv", dir_ / "BASE"});
  EXPECT_EQ(o.code, kExitOk);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(o.err.rfind("kxlist: index damaged: " + (dir_ / "BASE.KXI") + ": ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("; listing without full names\n"), std::string::npos) << o.err;
  // One line in all: the damage must not be reported again for each record or medium.
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  // The header lacks bytes, tape_file and path: without a usable index the columns are left out,
  // not listed empty.
  EXPECT_EQ(o.out.substr(0, o.out.find('\n')),
            "FileName,DirName,VolumeLabel,ArchiveName,FileSize,FileStamp,Attribute,DescLength,"
            "Description");
  // An empty file is no index yet: nothing said.
  kxp::testing::WriteFile(dir_ / "BASE.KXI", "");
  o = List({"--csv", dir_ / "BASE"});
  EXPECT_EQ(o.err, "");
  // Another program's SQLite database is left alone, with its reason.
  std::remove((dir_ / "BASE.KXI").c_str());
  // A sound database with a foreign table gets a message of its own, without the word damaged.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "BASE.KXI").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  o = List({"--csv", dir_ / "BASE"});
  EXPECT_EQ(o.code, kExitOk);
  EXPECT_EQ(o.err,
            "kxlist: index " + (dir_ / "BASE.KXI") + ": not an index of catalog full names\n");
}

// --check answers a script: 0 and one line when DTA, SUM and KXI agree,
// else each problem and 1.
TEST_F(KxlistTest, CheckSaysWhetherTheFilesAgree) {
  const std::string db = dir_ / "BASE";
  // A missing index is no disagreement; the line just says that there is none.
  Output o = List({"--check", db});
  EXPECT_EQ(o.code, kExitOk) << o.out;
  EXPECT_EQ(o.out, db + ": DTA and SUM agree (no index)\n");
  WriteIndex(dir_ / "BASE.KXI", 670737800);
  o = List({"--check", db});
  EXPECT_EQ(o.code, kExitOk) << o.out;
  EXPECT_EQ(o.out, db + ": DTA, SUM and KXI agree\n");
  EXPECT_EQ(o.err, "");
  // Kept as bytes so that each case below starts from the same sound files.
  const std::string good = kxp::testing::ReadFile(dir_ / "BASE.KXI");
  const std::string dta = kxp::testing::ReadFile(dir_ / "BASE.DTA");
  // Each case spoils one file in one way and names a part of the line that --check must print for
  // it. The damaged index is cut at 5000 bytes, so unlike the 50-byte one above it keeps its
  // SQLite header.
  const struct {
    const char* what;
    std::function<void()> damage;
    std::string line;
  } cases[] = {
      {"stale rows", [&] { WriteIndex(dir_ / "BASE.KXI", 670737801); },
       "medium 'DISK1': rows of another catalogue"},
      {"a cut-off catalogue",
       [&] { catalog_index::MarkReplacing(dir_ / "BASE.KXI", {Text("DISK1")}); },
       "a catalogue of it was cut off"},
      {"a damaged index", [&] { kxp::testing::WriteFile(dir_ / "BASE.KXI", good.substr(0, 5000)); },
       "damaged"},
      {"a count that lies",
       [&] {
         // Set through SQLite so that the medium claims two rows while WriteIndex stored one.
         sqlite3* h = nullptr;
         sqlite3_open((dir_ / "BASE.KXI").c_str(), &h);
         sqlite3_exec(h, "UPDATE media SET file_count = 2", nullptr, nullptr, nullptr);
         sqlite3_close(h);
       },
       "1 rows, but file_count 2"},
      {"a row of no record",
       [&] {
         // The record's size is 1234, so a row with 99 no longer finds its record.
         sqlite3* h = nullptr;
         sqlite3_open((dir_ / "BASE.KXI").c_str(), &h);
         sqlite3_exec(h, "UPDATE entries SET record_size = 99", nullptr, nullptr, nullptr);
         sqlite3_close(h);
       },
       "1 rows that name no record"},
      {"a partial DTA record", [&] { kxp::testing::WriteFile(dir_ / "BASE.DTA", dta + "x"); },
       "ends in a partial record"},
      {"a medium without its SUM record", [&] { kxp::testing::WriteFile(dir_ / "BASE.SUM", ""); },
       "records of medium 'DISK1' without a SUM record"},
  };
  for (const auto& c : cases) {
    kxp::testing::WriteFile(dir_ / "BASE.KXI", good);
    kxp::testing::WriteFile(dir_ / "BASE.DTA", dta);
    // Brings back the SUM file too, of which no copy is kept here. It does not touch the index,
    // which is written again before the damage is done.
    SetUp();
    kxp::testing::WriteFile(dir_ / "BASE.KXI", good);
    c.damage();
    o = List({"--check", db});
    EXPECT_EQ(o.code, kExitError) << c.what << "\n" << o.out;
    // The problem and the closing verdict both go to standard output, as the good result does, so
    // a script reads one stream.
    EXPECT_NE(o.out.find(c.line), std::string::npos) << c.what << "\n" << o.out;
    EXPECT_NE(o.out.find(db + ": DTA, SUM and KXI do not agree\n"), std::string::npos) << o.out;
    // A check writes nothing: a damaged index is still there as it was.
    EXPECT_TRUE(KeptAside(dir_.path()).empty()) << c.what;
  }
  EXPECT_EQ(List({"--check", "--csv", db}).code, kExitUsage);
}

TEST_F(KxlistTest, OutputThatCannotBeWrittenIsAnError) {
  // A stream without a buffer is in a failed state from the start, so Run has to look at the
  // stream's state to notice.
  std::ostream out(nullptr);  // fails every write, like a full disk
  std::ostringstream err;
  EXPECT_EQ(kxlist::Run({dir_ / "BASE"}, out, err), kExitError);
  EXPECT_EQ(err.str(), "kxlist: cannot write the listing\n");
}

TEST_F(KxlistTest, Help) {
  Output o = List({"--help"});
  EXPECT_EQ(o.code, 0);
  // Run answers --help itself, so this holds without main.
  EXPECT_EQ(o.out.rfind("Usage: kxlist [--csv|--json] [--sum] DATABASE\n", 0), 0u);
  EXPECT_EQ(o.err, "");
}

// A DTA file of no bytes is a valid database of no records, and the listing does not need a SUM
// file beside it.
TEST_F(KxlistTest, EmptyDatabase) {
  WriteFile(dir_ / "E.DTA", "");
  Output o = List({"--csv", dir_ / "E"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);  // the header alone
}

// --tree over the fixture's DISK1 and two more media: the table per
// medium, the JSON lines per directory, --label by DOS mask.
TEST_F(KxlistTest, TreeShowsEachMediumsDirectories) {
  // The third record spells its medium tape7 and its directory without a leading backslash, yet it
  // must appear under TAPE7 and as /~SRC. The SUM records are not in label order, while the output
  // is.
  WriteFile(dir_ / "T.DTA", ImageBytes(Dta("A.TXT", "DISK1", {.dir = "\\DOCS", .size = 10})) +
                                ImageBytes(Dta("B.TXT", "DISK1", {.dir = "\\", .size = 5})) +
                                ImageBytes(Dta("C.TXT", "tape7", {.dir = "~SRC", .size = 3})) +
                                ImageBytes(Dta("D.TXT", "OTHER", {.size = 1})));
  WriteFile(dir_ / "T.SUM",
            ImageBytes(Sum("DISK1")) + ImageBytes(Sum("TAPE7")) + ImageBytes(Sum("OTHER")));
  Output o = List({"--tree", dir_ / "T"});
  EXPECT_EQ(o.code, kExitOk) << o.err;
  // The first two columns count a directory's own files, the next two add those below it: DISK1's
  // root has 5 bytes of its own and 5 + 10 = 15 in all. TAPE7's root is shown although it holds no
  // file itself. The last line adds up the media: 15 + 1 + 3 = 19 bytes. There is no index here,
  // hence "records only".
  EXPECT_EQ(o.out,
            "Medium DISK1 (records only): 2 files, 15 bytes\n"
            "    files            bytes   all files        all bytes  directory\n"
            "        1                5           2               15  /\n"
            "        1               10           1               10  /DOCS\n"
            "\n"
            "Medium OTHER (records only): 1 file, 1 byte\n"
            "    files            bytes   all files        all bytes  directory\n"
            "        1                1           1                1  /\n"
            "\n"
            "Medium TAPE7 (records only): 1 file, 3 bytes\n"
            "    files            bytes   all files        all bytes  directory\n"
            "        0                0           1                3  /\n"
            "        1                3           1                3  /~SRC\n"
            "\n"
            "(3 media, 4 files, 19 bytes)\n");
  // Masks without regard to case, any of several.
  o = List({"--tree", "--json", "--label", "d*", "--label=t?pe7", dir_ / "T"});
  EXPECT_EQ(o.code, kExitOk) << o.err;
  // OTHER matches neither mask and is left out. With sizes taken from the records alone, exact is
  // false.
  EXPECT_EQ(o.out,
            "{\"VolumeLabel\":\"DISK1\",\"path\":\"/\",\"depth\":0,\"files\":1,\"bytes\":5,"
            "\"total_files\":2,\"total_bytes\":15,\"exact\":false}\n"
            "{\"VolumeLabel\":\"DISK1\",\"path\":\"/DOCS\",\"depth\":1,\"files\":1,\"bytes\":10,"
            "\"total_files\":1,\"total_bytes\":10,\"exact\":false}\n"
            "{\"VolumeLabel\":\"TAPE7\",\"path\":\"/\",\"depth\":0,\"files\":0,\"bytes\":0,"
            "\"total_files\":1,\"total_bytes\":3,\"exact\":false}\n"
            "{\"VolumeLabel\":\"TAPE7\",\"path\":\"/~SRC\",\"depth\":1,\"files\":1,\"bytes\":3,"
            "\"total_files\":1,\"total_bytes\":3,\"exact\":false}\n");
  o = List({"--tree", "--csv", "--label", "OTHER", dir_ / "T"});
  EXPECT_EQ(o.out,
            "VolumeLabel,path,depth,files,bytes,total_files,total_bytes,exact\n"
            "\"OTHER\",\"/\",0,1,1,1,1,false\n");
  // No medium left after the mask still gives the closing line, with zeros.
  EXPECT_EQ(List({"--tree", "--label", "NONE", dir_ / "T"}).out, "(0 media, 0 files, 0 bytes)\n");
}

TEST_F(KxlistTest, TreeOptionsAndErrors) {
  // X is no database the test makes, so a usage code also shows that the arguments are judged
  // before the file is looked for.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } kCases[] = {
      {{"--tree", "--sum", "X"}, "--tree cannot be used with --check or --sum"},
      {{"--tree", "--check", "X"}, "--tree cannot be used with --check or --sum"},
      {{"--label", "A", "X"}, "--label goes with --tree"},
      {{"--tree", "X", "--label"}, "option '--label' requires an argument"},
      {{"--tree", "--label=", "X"}, "invalid mask for --label: ''"},
      {{"--tree", "--csv", "--json", "X"}, "--csv and --json cannot be used together"},
  };
  for (const auto& c : kCases) {
    const Output o = List(c.args);
    EXPECT_EQ(o.code, kExitUsage) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  const Output missing = List({"--tree", dir_ / "NONE"});
  EXPECT_EQ(missing.code, kExitError);
  EXPECT_NE(missing.err.find("NONE.DTA: no such database file"), std::string::npos) << missing.err;
  // The tree is written by another path than the plain listing and must notice a failed stream
  // just the same.
  std::ostream out(nullptr);
  std::ostringstream err;
  EXPECT_EQ(kxlist::Run({"--tree", dir_ / "BASE"}, out, err), kExitError);
  EXPECT_EQ(err.str(), "kxlist: cannot write the listing\n");
}

// A directory name holding control characters reaches no terminal as it
// is: escaped in the table, JSON-escaped in JSON.
TEST_F(KxlistTest, TreeEscapesControlCharactersInNames) {
  catalog_index::MediumRows rows;
  rows.label = Text("DISK1");
  rows.catalog_stamp = 670737800;
  catalog_index::FileRow r;
  // Down to record_stamp the row repeats the README record, so its path and size are used in place
  // of the record's.
  r.file_name = "README  .TXT";
  r.dir_name = "\\";
  r.archive_name = std::string(kNoArchive);
  r.record_size = 1234;
  r.record_stamp = 670737800;
  r.path = "evil\x1b[2J\nname/x.txt";
  // More than 32 bits can hold, so the sums have to be 64 bits wide.
  r.size = 5000000000u;
  rows.files.push_back(r);
  ASSERT_EQ(catalog_index::ReplaceMedium(dir_ / "BASE.KXI", rows), "");
  Output o = List({"--tree", dir_ / "BASE"});
  EXPECT_EQ(o.code, kExitOk) << o.err;
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
  // The root's total adds B, which has no row and counts with its record's size: 5000000000 +
  // 1234.
  EXPECT_NE(o.out.find("5000001234  /\n"), std::string::npos) << o.out;
  // The line feed must be escaped as well, or the name would break the table into two lines.
  EXPECT_NE(o.out.find("5000000000  /evil\\x1b[2J\\nname\n"), std::string::npos) << o.out;
  o = List({"--tree", "--json", dir_ / "BASE"});
  EXPECT_NE(o.out.find("\"path\":\"/evil\\u001b[2J\\u000aname\""), std::string::npos) << o.out;
}

}  // namespace
}  // namespace kxp::kxlist
