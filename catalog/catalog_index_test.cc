#include "catalog/catalog_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::catalog_index {
namespace {

FileRow Row(const std::string& name, const std::string& path, uint64_t size,
            std::optional<int> tape_file = std::nullopt) {
  FileRow r;
  r.file_name = name;
  r.dir_name = "\\";
  r.record_size = static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size);
  r.record_stamp = 123;
  r.path = path;
  r.size = size;
  r.mtime = 1700000000;
  r.tape_file = tape_file;
  return r;
}

MediumRows Medium(const std::string& label, int32_t stamp, std::vector<FileRow> files) {
  MediumRows m;
  m.label = Text(label);
  m.catalog_stamp = stamp;
  m.files = std::move(files);
  return m;
}

struct Read {
  std::vector<IndexedMedium> media;
  std::vector<std::string> paths;  // copies of each medium's blob
  std::vector<std::vector<FileRow>> rows;
};

Read ReadAll(const std::string& path) {
  Read out;
  std::string warning;
  std::unique_ptr<IndexReader> r = IndexReader::Open(path, &warning);
  EXPECT_TRUE(r) << warning;
  if (!r) return out;
  EXPECT_TRUE(r->ForEachMedium(
      [&](const IndexedMedium& m) {
        out.media.push_back(m);
        out.paths.emplace_back(m.paths);
        out.media.back().paths = {};
      },
      &warning));
  for (const IndexedMedium& m : out.media) {
    out.rows.emplace_back();
    EXPECT_TRUE(r->ForEachRow(
        m.label, 0,
        [&](const FileRow& f) {
          out.rows.back().push_back(f);
          return true;
        },
        &warning));
  }
  return out;
}

TEST(CatalogIndex, IndexPathIsBesideTheDtaFile) {
  EXPECT_EQ(IndexPathFor("/data/TAPES.DTA"), "/data/TAPES.KXI");
  EXPECT_EQ(IndexPathFor("/v1.0/B"), "/v1.0/B.KXI");
}

TEST(CatalogIndex, ReplacingAMediumKeepsTheOthersAndReadsBackExactly) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  ASSERT_EQ(
      ReplaceMedium(
          index, Medium("TAPE1      ", 10,
                        {Row("RETURN.PDF", "Documents/Tax returns/2023/return.pdf", 5ull << 30, 2),
                         Row("LETTER~1.TXT", "letter to bob.txt", 12, 1)})),
      "");
  ASSERT_EQ(ReplaceMedium(index, Medium("DISK2", 20, {Row("A.TXT", "sub/a\xff.txt", 3)})), "");
  // The tape again, with one file fewer.
  ASSERT_EQ(
      ReplaceMedium(index, Medium("TAPE1", 11, {Row("LETTER~1.TXT", "letter to bob.txt", 12, 1)})),
      "");
  const Read r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 2u);
  EXPECT_EQ(r.media[0].label, "DISK2");
  EXPECT_EQ(r.media[1].label, "TAPE1");
  EXPECT_EQ(r.media[1].catalog_stamp, 11);
  EXPECT_EQ(r.media[1].file_count, 1);
  EXPECT_EQ(r.paths[1], std::string("letter to bob.txt\0", 18));
  ASSERT_EQ(r.rows[1].size(), 1u);
  EXPECT_EQ(r.rows[1][0].tape_file, 1);
  ASSERT_EQ(r.rows[0].size(), 1u);
  EXPECT_EQ(r.rows[0][0].path, "sub/a\xff.txt");  // bytes kept
  EXPECT_EQ(r.rows[0][0].tape_file, std::nullopt);
  EXPECT_EQ(r.rows[0][0].file_name, "A.TXT");
}

TEST(CatalogIndex, ExactSizesAndTheUsersView) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  ASSERT_EQ(ReplaceMedium(index, Medium("TAPE1", 10,
                                        {Row("BIG.BIN", "big.bin", 5ull << 30, 1),
                                         Row("CAF\x82.TXT", "caf\xc3\xa9/x\xe9.txt", 1, 1)})),
            "");
  const Read r = ReadAll(index);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0].size, 5ull << 30);
  EXPECT_EQ(r.rows[0][1].file_name, "CAF\x82.TXT");  // code page 437 round trip
  // What a user sees in the sqlite3 shell: text columns in UTF-8.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT file_name, path_text FROM files ORDER BY seq", -1, &s,
                               nullptr),
            SQLITE_OK);
  std::vector<std::string> seen;
  while (sqlite3_step(s) == SQLITE_ROW) {
    seen.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + " " +
                   reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  EXPECT_EQ(seen, (std::vector<std::string>{"BIG.BIN big.bin",
                                            "CAF\xc3\xa9.TXT caf\xc3\xa9/x\\xe9.txt"}));
}

// A medium's names are kept in chunks: rows on either side of a chunk's
// end, and a last chunk not full, read back whole by every reader.
TEST(CatalogIndex, NamesAcrossChunksReadBackByEveryReader) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  std::vector<FileRow> files;
  std::string joined;
  for (int i = 0; i < 70; ++i) {
    const std::string name = std::string(static_cast<size_t>(i % 7), 'n') + std::to_string(i);
    files.push_back(Row("F" + std::to_string(i), "d" + std::to_string(i % 3) + "/" + name,
                        static_cast<uint64_t>(i)));
    joined += name + '\0';
  }
  files.push_back(Row("ROOT", "", 0));  // a path with no name at all
  joined += '\0';
  ASSERT_EQ(ReplaceMedium(index, Medium("DISK1", 1, files)), "");
  const Read r = ReadAll(index);
  ASSERT_EQ(r.rows.size(), 1u);
  ASSERT_EQ(r.rows[0].size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(r.rows[0][i].path, files[i].path) << i;
    EXPECT_EQ(r.rows[0][i].file_name, files[i].file_name) << i;
  }
  std::string warning;
  std::unique_ptr<IndexReader> reader = IndexReader::Open(index, &warning);
  ASSERT_TRUE(reader) << warning;
  std::string names;
  EXPECT_TRUE(reader->ForEachMedium([&](const IndexedMedium& m) { names = m.names; }, &warning,
                                    MediumText::kNames));
  EXPECT_EQ(names, joined);
  for (const int first : {0, 1, 31, 32, 33, 70, 71}) {
    std::vector<std::string> paths;
    EXPECT_TRUE(reader->ForEachRow(
        "DISK1", first,
        [&](const FileRow& f) {
          paths.push_back(f.path);
          return true;
        },
        &warning))
        << warning;
    ASSERT_EQ(paths.size(), files.size() - static_cast<size_t>(first)) << first;
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(paths[i], files[static_cast<size_t>(first) + i].path) << first << " " << i;
    }
  }
  for (const int seq : {0, 31, 32, 33, 63, 64, 69, 70}) {
    FileRow row;
    ASSERT_TRUE(reader->RowAt("DISK1", seq, row, /*keys=*/false, &warning)) << seq;
    EXPECT_EQ(row.path, files[static_cast<size_t>(seq)].path) << seq;
  }
  // Rows side by side, far apart, across chunks, and one past the last.
  const std::vector<int64_t> seqs = {0, 1, 2, 5, 31, 32, 40, 63, 64, 69, 70, 75};
  std::vector<size_t> handed;
  EXPECT_TRUE(reader->RowsAt(
      "DISK1", seqs,
      [&](size_t at, const FileRow& f) {
        handed.push_back(at);
        const FileRow& want = files[static_cast<size_t>(seqs[at])];
        EXPECT_EQ(f.path, want.path) << seqs[at];
        EXPECT_EQ(f.size, want.size) << seqs[at];
        EXPECT_EQ(f.mtime, want.mtime) << seqs[at];
      },
      &warning))
      << warning;
  EXPECT_EQ(handed, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  handed.clear();
  EXPECT_TRUE(reader->RowsAt(
      "DISK2", {0, 1}, [&](size_t at, const FileRow&) { handed.push_back(at); }, &warning));
  EXPECT_TRUE(handed.empty());
  std::vector<FileRow> keyed;
  EXPECT_TRUE(reader->ForEachRowKey(
      "DISK1", [&](const FileRow& f) { keyed.push_back(f); }, &warning));
  ASSERT_EQ(keyed.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(keyed[i].path.empty()) << i;
    EXPECT_EQ(keyed[i].file_name, files[i].file_name) << i;
    EXPECT_EQ(keyed[i].dir_name, files[i].dir_name) << i;
    EXPECT_EQ(keyed[i].archive_name, files[i].archive_name) << i;
    EXPECT_EQ(keyed[i].record_size, files[i].record_size) << i;
    EXPECT_EQ(keyed[i].record_stamp, files[i].record_stamp) << i;
  }
  reader.reset();
  EXPECT_TRUE(CheckIndexFile(index).problems.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT path_text FROM files ORDER BY seq", -1, &s, nullptr),
            SQLITE_OK);
  std::vector<std::string> seen;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    seen.emplace_back(t ? reinterpret_cast<const char*>(t) : "(null)");
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  ASSERT_EQ(seen.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(seen[i], files[i].path) << i;
}

TEST(CatalogIndex, PathText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain/name.txt", "plain/name.txt"}, {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"lat\xe9n1", "lat\\xe9n1"},          {"\xc3", "\\xc3"},  // cut sequence
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                      // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(PathText(c.in), c.out) << c.in;
}

TEST(CatalogIndex, NamingARecord) {
  FileRow row = Row("LETTER~1.TXT", "letter to bob.txt", 12);
  DtaRecord rec;
  rec.FileName = Text("LETTER~1.TXT");
  rec.DirName = Text("\\");
  rec.FileSize = 12;
  rec.FileStamp = 123;
  EXPECT_TRUE(RowNamesRecord(row, rec));
  rec.FileName = Text("LETTER~1.TXT  ");  // blanks do not count
  EXPECT_TRUE(RowNamesRecord(row, rec));
  rec.FileStamp = 124;
  EXPECT_FALSE(RowNamesRecord(row, rec));
}

TEST(CatalogIndex, TwoCataloguesInOneSecondGetDistinctStamps) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  const int32_t stamp = EncodeStamp(2024, 5, 6, 7, 8, 9);
  EXPECT_EQ(DistinctStamp(index, Text("T"), stamp), stamp);  // no index yet
  ASSERT_EQ(ReplaceMedium(index, Medium("T", stamp, {})), "");
  EXPECT_NE(DistinctStamp(index, Text("T"), stamp), stamp);
  EXPECT_EQ(DistinctStamp(index, Text("OTHER"), stamp), stamp);
  const int32_t last = EncodeStamp(2024, 5, 6, 23, 59, 59);
  ASSERT_EQ(ReplaceMedium(index, Medium("T", last, {})), "");
  EXPECT_EQ(DistinctStamp(index, Text("T"), last), last - 1);  // stays within the day
}

// The media table as the first files of schema version 1 hold it: no
// full_label column.
void WriteVersion1WithoutWholeLabels(const std::string& index) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE media(label TEXT PRIMARY KEY NOT NULL, catalog_stamp INTEGER NOT NULL,"
      " file_count INTEGER NOT NULL, paths BLOB NOT NULL);"
      "CREATE TABLE files(label TEXT NOT NULL, seq INTEGER NOT NULL, file_name TEXT NOT NULL,"
      " dir_name TEXT NOT NULL, archive_name TEXT NOT NULL, record_size INTEGER NOT NULL,"
      " record_stamp INTEGER NOT NULL, path BLOB NOT NULL, path_text TEXT NOT NULL,"
      " size INTEGER NOT NULL, mtime INTEGER NOT NULL, tape_file INTEGER,"
      " PRIMARY KEY(label, seq)) WITHOUT ROWID;"
      "INSERT INTO media VALUES('OLD', 7, 1, CAST('a.txt' || char(0) AS BLOB));"
      "INSERT INTO files VALUES('OLD', 0, 'A.TXT', '\\', '', 1, 123, CAST('a.txt' AS BLOB),"
      " 'a.txt', 1, 1700000000, NULL);"
      "PRAGMA application_id = 1264077105; PRAGMA user_version = 1;";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// An index as the writers of schema version 1 left it, in the last form of
// that schema (whole labels, marks): a diskette whose path holds a byte
// that is no UTF-8, a tape whose rows name their tape files, a mark.
void WriteVersion1(const std::string& index) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE media(label TEXT PRIMARY KEY NOT NULL, catalog_stamp INTEGER NOT NULL,"
      " file_count INTEGER NOT NULL, paths BLOB NOT NULL, full_label TEXT);"
      "CREATE TABLE files(label TEXT NOT NULL, seq INTEGER NOT NULL, file_name TEXT NOT NULL,"
      " dir_name TEXT NOT NULL, archive_name TEXT NOT NULL, record_size INTEGER NOT NULL,"
      " record_stamp INTEGER NOT NULL, path BLOB NOT NULL, path_text TEXT NOT NULL,"
      " size INTEGER NOT NULL, mtime INTEGER NOT NULL, tape_file INTEGER,"
      " PRIMARY KEY(label, seq)) WITHOUT ROWID;"
      "CREATE TABLE replacing(label TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID;"
      "INSERT INTO media VALUES('DISK1', 7, 2, CAST('docs/a' || x'ff' || '.txt' || char(0)"
      " || 'b.txt' || char(0) AS BLOB), 'DISK1 SPRING');"
      "INSERT INTO files VALUES('DISK1', 0, 'A_.TXT', '\\DOCS', '', 5, 123,"
      " CAST('docs/a' || x'ff' || '.txt' AS BLOB), 'docs/a\\xff.txt', 5, 1700000000, NULL);"
      "INSERT INTO files VALUES('DISK1', 1, 'B.TXT', '\\', '', 1, 124, CAST('b.txt' AS BLOB),"
      " 'b.txt', 6000000000, 1700000001, NULL);"
      "INSERT INTO media VALUES('TAPE1', 9, 1, CAST('./x/y.tar' || char(0) AS BLOB), NULL);"
      "INSERT INTO files VALUES('TAPE1', 0, 'Y.TAR', '~X', 'VOL__002', 10, 125,"
      " CAST('./x/y.tar' AS BLOB), './x/y.tar', 10, 1700000002, 2);"
      "INSERT INTO replacing VALUES('TAPE1');"
      "PRAGMA application_id = 1264077105; PRAGMA user_version = 1;";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The same rows as WriteVersion1's in an index as the writers of schema
// version 2 left it: each name in its row of `entries`.
void WriteVersion2(const std::string& index) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  const char* sql =
      "PRAGMA journal_mode = WAL;"
      "CREATE TABLE media(id INTEGER PRIMARY KEY, label TEXT NOT NULL UNIQUE,"
      " catalog_stamp INTEGER NOT NULL, file_count INTEGER NOT NULL, full_label TEXT);"
      "CREATE TABLE dirs(id INTEGER PRIMARY KEY, path BLOB NOT NULL, dir_name TEXT NOT NULL,"
      " path_text TEXT);"
      "CREATE TABLE archives(id INTEGER PRIMARY KEY, archive_name TEXT NOT NULL);"
      "CREATE TABLE entries(id INTEGER PRIMARY KEY, dir INTEGER NOT NULL, name BLOB NOT NULL,"
      " file_name TEXT NOT NULL, archive INTEGER NOT NULL, record_size INTEGER,"
      " record_stamp INTEGER NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL,"
      " tape_file INTEGER, name_text TEXT, sha256 BLOB);"
      "CREATE TABLE IF NOT EXISTS replacing(label TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID;"
      "CREATE VIEW files AS SELECT m.label AS label, e.id % 4294967296 AS seq,"
      " e.file_name AS file_name, d.dir_name AS dir_name, a.archive_name AS archive_name,"
      " coalesce(e.record_size, e.size) AS record_size, e.record_stamp AS record_stamp,"
      " CAST(d.path || e.name AS BLOB) AS path,"
      " coalesce(d.path_text, CAST(d.path AS TEXT)) || coalesce(e.name_text, CAST(e.name AS TEXT))"
      " AS path_text,"
      " e.size AS size, e.mtime AS mtime, e.tape_file AS tape_file, e.sha256 AS sha256"
      " FROM entries e JOIN media m ON m.id = e.id / 4294967296"
      " JOIN dirs d ON d.id = m.id * 4294967296 + e.dir"
      " JOIN archives a ON a.id = m.id * 4294967296 + e.archive;"
      "INSERT INTO media VALUES(1, 'DISK1', 7, 2, 'DISK1 SPRING');"
      "INSERT INTO dirs VALUES(4294967296, CAST('docs/' AS BLOB), '\\DOCS', NULL);"
      "INSERT INTO dirs VALUES(4294967297, x'', '\\', NULL);"
      "INSERT INTO archives VALUES(4294967296, '');"
      "INSERT INTO entries VALUES(4294967296, 0, CAST('a' || x'ff' || '.txt' AS BLOB), 'A_.TXT',"
      " 0, NULL, 123, 5, 1700000000, NULL, 'a\\xff.txt', NULL);"
      "INSERT INTO entries VALUES(4294967297, 1, CAST('b.txt' AS BLOB), 'B.TXT', 0, 1, 124,"
      " 6000000000, 1700000001, NULL, NULL, NULL);"
      "INSERT INTO media VALUES(2, 'TAPE1', 9, 1, NULL);"
      "INSERT INTO dirs VALUES(8589934592, CAST('./x/' AS BLOB), '~X', NULL);"
      "INSERT INTO archives VALUES(8589934592, 'VOL__002');"
      "INSERT INTO entries VALUES(8589934592, 0, CAST('y.tar' AS BLOB), 'Y.TAR', 0, NULL, 125,"
      " 10, 1700000002, 2, NULL, NULL);"
      "INSERT INTO replacing VALUES('TAPE1');"
      "PRAGMA application_id = 1264077105; PRAGMA user_version = 2;";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// What ReadAll gives of WriteVersion1's file, whatever its schema now.
void ExpectVersion1Rows(const Read& r) {
  ASSERT_EQ(r.media.size(), 2u);
  EXPECT_EQ(r.media[0].label, "DISK1");
  EXPECT_EQ(r.media[0].full_label, "DISK1 SPRING");
  EXPECT_EQ(r.media[0].catalog_stamp, 7);
  EXPECT_EQ(r.media[0].file_count, 2);
  EXPECT_FALSE(r.media[0].replacing);
  EXPECT_EQ(r.paths[0], std::string("docs/a\xff.txt\0b.txt\0", 18));
  EXPECT_EQ(r.media[1].label, "TAPE1");
  EXPECT_EQ(r.media[1].full_label, std::nullopt);
  EXPECT_TRUE(r.media[1].replacing);
  ASSERT_EQ(r.rows.size(), 2u);
  ASSERT_EQ(r.rows[0].size(), 2u);
  EXPECT_EQ(r.rows[0][0].file_name, "A_.TXT");
  EXPECT_EQ(r.rows[0][0].dir_name, "\\DOCS");
  EXPECT_EQ(r.rows[0][0].path, "docs/a\xff.txt");
  EXPECT_EQ(r.rows[0][0].record_stamp, 123);
  EXPECT_EQ(r.rows[0][1].size, 6000000000u);
  EXPECT_EQ(r.rows[0][1].record_size, 1);
  EXPECT_EQ(r.rows[0][1].mtime, 1700000001);
  EXPECT_EQ(r.rows[0][1].sha256, std::nullopt);
  ASSERT_EQ(r.rows[1].size(), 1u);
  EXPECT_EQ(r.rows[1][0].archive_name, "VOL__002");
  EXPECT_EQ(r.rows[1][0].path, "./x/y.tar");
  EXPECT_EQ(r.rows[1][0].tape_file, 2);
}

int64_t UserVersion(const std::string& index) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    v = sqlite3_column_int64(s, 0);
  }
  if (v < 0) ADD_FAILURE() << sqlite3_errmsg(db);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return v;
}

// A user meets an index of version 1 through a reader first: it is read
// as it is, every row and mark, and left as it was.
TEST(CatalogIndex, AVersion1IndexIsReadAsItIsByAReaderFirst) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  WriteVersion1(index);
  const std::string bytes = testing::ReadFile(index);
  ExpectVersion1Rows(ReadAll(index));
  std::string warning;
  std::unique_ptr<IndexReader> reader = IndexReader::Open(index, &warning);
  ASSERT_TRUE(reader) << warning;
  std::vector<std::string> names;
  EXPECT_TRUE(reader->ForEachMedium([&](const IndexedMedium& m) { names.emplace_back(m.names); },
                                    &warning, MediumText::kNames));
  EXPECT_EQ(names.at(0), std::string("docs/a\xff.txt\0b.txt\0", 18));  // the names are in there
  reader.reset();
  EXPECT_TRUE(CheckIndexFile(index).problems.empty());
  EXPECT_EQ(testing::ReadFile(index), bytes);
  EXPECT_EQ(UserVersion(index), 1);
}

// An index of version 2 through a reader first: read as it is, and left
// as it was.
TEST(CatalogIndex, AVersion2IndexIsReadAsItIsByAReaderFirst) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  WriteVersion2(index);
  const std::string bytes = testing::ReadFile(index);
  ExpectVersion1Rows(ReadAll(index));
  std::string warning;
  std::unique_ptr<IndexReader> reader = IndexReader::Open(index, &warning);
  ASSERT_TRUE(reader) << warning;
  std::vector<std::string> names;
  EXPECT_TRUE(reader->ForEachMedium([&](const IndexedMedium& m) { names.emplace_back(m.names); },
                                    &warning, MediumText::kNames));
  EXPECT_EQ(names.at(0), std::string("a\xff.txt\0b.txt\0", 13));
  FileRow row;
  ASSERT_TRUE(reader->RowAt("DISK1", 1, row, /*keys=*/true, &warning)) << warning;
  EXPECT_EQ(row.path, "b.txt");
  EXPECT_EQ(row.file_name, "B.TXT");
  std::vector<std::string> paths;
  EXPECT_TRUE(reader->RowsAt(
      "DISK1", {0, 1, 2}, [&](size_t, const FileRow& f) { paths.push_back(f.path); }, &warning));
  EXPECT_EQ(paths, (std::vector<std::string>{"docs/a\xff.txt", "b.txt"}));
  std::vector<std::string> keyed;
  EXPECT_TRUE(reader->ForEachRowKey(
      "DISK1", [&](const FileRow& f) { keyed.push_back(f.file_name); }, &warning));
  EXPECT_EQ(keyed, (std::vector<std::string>{"A_.TXT", "B.TXT"}));
  reader.reset();
  EXPECT_TRUE(CheckIndexFile(index).problems.empty());
  EXPECT_EQ(testing::ReadFile(index), bytes);
  EXPECT_EQ(UserVersion(index), 2);
}

// Through a writer first: the file moves to this schema in the writer's
// transaction, every row and mark kept, the names in their chunks, the
// users' view as it was.
TEST(CatalogIndex, AVersion2IndexIsMigratedByItsFirstWriter) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  WriteVersion2(index);
  std::vector<Text> marked;
  ASSERT_EQ(MarkReplacing(index, {Text("OTHER")}, &marked), "");
  EXPECT_EQ(UserVersion(index), kSchemaVersion);
  ExpectVersion1Rows(ReadAll(index));
  std::string warning;
  std::unique_ptr<IndexReader> reader = IndexReader::Open(index, &warning);
  ASSERT_TRUE(reader) << warning;
  std::vector<std::string> names;
  EXPECT_TRUE(reader->ForEachMedium([&](const IndexedMedium& m) { names.emplace_back(m.names); },
                                    &warning, MediumText::kNames));
  EXPECT_EQ(names, (std::vector<std::string>{std::string("a\xff.txt\0b.txt\0", 13),
                                             std::string("y.tar\0", 6)}));
  FileRow row;
  ASSERT_TRUE(reader->RowAt("DISK1", 0, row, /*keys=*/true, &warning)) << warning;
  EXPECT_EQ(row.path, "docs/a\xff.txt");
  EXPECT_EQ(row.dir_name, "\\DOCS");
  reader.reset();
  EXPECT_TRUE(CheckIndexFile(index).problems.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT group_concat(name, ' ') FROM (SELECT name FROM "
                               "sqlite_schema WHERE type IN ('table', 'view') ORDER BY name)",
                               -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
            "archives dirs entries files media names replacing");
  sqlite3_finalize(s);
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT group_concat(label || ':' || path_text || ':' || "
                               "hex(path), ' ') FROM (SELECT * FROM files ORDER BY label, seq)",
                               -1, &s, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
            "DISK1:docs/a\\xff.txt:646F63732F61FF2E747874 DISK1:b.txt:622E747874 "
            "TAPE1:./x/y.tar:2E2F782F792E746172");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// Through a writer first: its open moves the file to this schema in its
// own transaction, every row and mark kept, each path once; the old
// tables are gone.
TEST(CatalogIndex, AVersion1IndexIsMigratedByItsFirstWriter) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  WriteVersion1(index);
  std::vector<Text> marked;
  ASSERT_EQ(MarkReplacing(index, {Text("OTHER")}, &marked), "");
  EXPECT_EQ(UserVersion(index), kSchemaVersion);
  const Read r = ReadAll(index);
  ExpectVersion1Rows(r);
  std::string warning;
  std::unique_ptr<IndexReader> reader = IndexReader::Open(index, &warning);
  ASSERT_TRUE(reader) << warning;
  std::vector<std::string> names;
  EXPECT_TRUE(reader->ForEachMedium([&](const IndexedMedium& m) { names.emplace_back(m.names); },
                                    &warning, MediumText::kNames));
  EXPECT_EQ(names.at(0), std::string("a\xff.txt\0b.txt\0", 13));
  reader.reset();
  EXPECT_TRUE(CheckIndexFile(index).problems.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT group_concat(name, ' ') FROM (SELECT name FROM "
                               "sqlite_schema WHERE type IN ('table', 'view') ORDER BY name)",
                               -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
            "archives dirs entries files media names replacing");
  sqlite3_finalize(s);
  // The users' view holds the text as version 1's path_text column did.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT path_text FROM files WHERE label = 'DISK1' AND seq = 0",
                               -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
            "docs/a\\xff.txt");
  sqlite3_finalize(s);
  sqlite3_close(db);
  // Written on as any index of this schema.
  ASSERT_EQ(ReplaceMedium(index, Medium("TAPE1", 10, {Row("Z", "z", 1)})), "");
  const Read again = ReadAll(index);
  ASSERT_EQ(again.rows.size(), 2u);
  EXPECT_EQ(again.rows[0].size(), 2u);
  EXPECT_FALSE(again.media[1].replacing);
}

// A migration that cannot finish (the disk full under it, as a kill would
// cut it off) changes nothing: the file is of version 1 still and reads
// as before, and the next writer migrates it.
TEST(CatalogIndex, AMigrationCutOffLeavesTheVersion1Index) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  WriteVersion1(index);
  for (int nth = 1; nth <= 3; ++nth) {
    std::string warning;
    {
      hostfs::ScopedFaults faults({{hostfs::FaultOp::kWrite, "CAT.KXI", nth, true}});
      warning = ReplaceMedium(index, Medium("NEW", 1, {Row("N", "n/n", 1)}));
      EXPECT_GT(faults.Fired(0), 0) << nth;
    }
    EXPECT_NE(warning, "") << nth;
    // A reader rolls back what the writer left (its journal, a cut-off
    // log); the file is as before.
    ExpectVersion1Rows(ReadAll(index));
    EXPECT_EQ(UserVersion(index), 1) << nth;
  }
  ASSERT_EQ(ReplaceMedium(index, Medium("NEW", 1, {Row("N", "n/n", 1)})), "");
  EXPECT_EQ(UserVersion(index), kSchemaVersion);
  EXPECT_EQ(ReadAll(index).media.size(), 3u);
}

// The whole label is kept beside the cut one; a file written before the
// column is read as it is (no whole labels) and gets the column from the
// next writer, its old rows kept.
TEST(CatalogIndex, WholeLabelsAndFilesWithoutTheirColumn) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  WriteVersion1WithoutWholeLabels(index);
  Read r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 1u);
  EXPECT_EQ(r.media[0].label, "OLD");
  EXPECT_EQ(r.media[0].full_label, std::nullopt);
  ASSERT_EQ(r.rows[0].size(), 1u);
  EXPECT_EQ(r.rows[0][0].path, "a.txt");

  MediumRows jan = Medium("BACKUP 2023", 10, {Row("JAN.TXT", "jan.txt", 3)});
  jan.full_label = "BACKUP 2023 JAN";
  ASSERT_EQ(ReplaceMedium(index, jan), "");
  ASSERT_EQ(ReplaceMedium(index, Medium("TAPE1", 11, {})), "");  // as KXT writes one
  r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 3u);
  EXPECT_EQ(r.media[0].label, "BACKUP 2023");
  EXPECT_EQ(r.media[0].full_label, "BACKUP 2023 JAN");
  EXPECT_EQ(r.media[1].label, "OLD");
  EXPECT_EQ(r.media[1].full_label, std::nullopt);
  EXPECT_EQ(r.rows[1].size(), 1u);
  EXPECT_EQ(r.media[2].full_label, std::nullopt);
  // The writer moved the file to this schema; a user's query of the rows
  // by their whole paths reads them as before.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT (SELECT user_version FROM pragma_user_version), "
                               "group_concat(label || ':' || path_text, ' ') FROM "
                               "(SELECT * FROM files ORDER BY label, seq)",
                               -1, &s, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), kSchemaVersion);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))),
            "BACKUP 2023:jan.txt OLD:a.txt");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// A row's hash is kept as its 32 bytes and a row without one reads as not
// hashed; a file written before the column reads as not hashed and gets the
// column from the next writer, its old rows kept.
TEST(CatalogIndex, HashesAndFilesWithoutTheirColumn) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  WriteVersion1WithoutWholeLabels(index);
  Read r = ReadAll(index);
  ASSERT_EQ(r.rows.size(), 1u);
  ASSERT_EQ(r.rows[0].size(), 1u);
  EXPECT_EQ(r.rows[0][0].sha256, std::nullopt);

  std::string hash(32, '\0');
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<char>(0xF0 + i);
  FileRow hashed = Row("A.TXT", "a.txt", 3);
  hashed.sha256 = hash;
  ASSERT_EQ(ReplaceMedium(index, Medium("NEW", 10, {hashed, Row("B.TXT", "b.txt", 4)})), "");
  r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 2u);
  ASSERT_EQ(r.rows[0].size(), 2u);
  EXPECT_EQ(r.rows[0][0].sha256, hash);
  EXPECT_EQ(r.rows[0][1].sha256, std::nullopt);
  ASSERT_EQ(r.rows[1].size(), 1u);  // OLD, from before the column
  EXPECT_EQ(r.rows[1][0].sha256, std::nullopt);
  EXPECT_EQ(r.rows[1][0].path, "a.txt");
}

// A medium catalogued as kxp-shelver replaces one: the rows of every
// spelling of its label's identity go ("disk1" is DISK1); as KXT replaces
// a tape, only its own spelling's. A second catalogue within one second
// gets another stamp whichever spelling the earlier one had.
TEST(CatalogIndex, ReplacingByTheLabelsIdentity) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  ASSERT_EQ(ReplaceMedium(index, Medium("disk1", 10, {Row("A.TXT", "a.txt", 1)})), "");
  ASSERT_EQ(ReplaceMedium(index, Medium("DISK2", 10, {Row("B.TXT", "b.txt", 1)})), "");
  EXPECT_NE(DistinctStamp(index, Text("DISK1"), 10), 10);
  ASSERT_EQ(ReplaceMedium(index, Medium("DISK1", 11, {Row("C.TXT", "c.txt", 1)})), "");
  Read r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 3u);  // byte for byte: both spellings
  MediumRows again = Medium("Disk1", 12, {Row("D.TXT", "d.txt", 1)});
  again.replaces_identity = true;
  ASSERT_EQ(ReplaceMedium(index, again), "");
  r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 2u);
  EXPECT_EQ(r.media[0].label, "DISK2");
  EXPECT_EQ(r.media[1].label, "Disk1");
  ASSERT_EQ(r.rows[1].size(), 1u);
  EXPECT_EQ(r.rows[1][0].path, "d.txt");
  // No row of the other spellings is left behind.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM files", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 2);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// The files beside `index` that a writer moved a damaged index aside to.
std::vector<std::string> KeptAside(const std::string& dir, const std::string& index_name) {
  std::vector<std::string> kept;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(index_name + ".damaged-", 0) == 0) kept.push_back(e.path().string());
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

void RunSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_free(error);
  sqlite3_close(db);
}

// A damaged index is never rebuilt in place nor left to warn for ever: the
// next writer keeps it aside under a dated name and starts a new one with
// its own rows; a reader says once that it lists without full names.
TEST(CatalogIndex, ADamagedIndexIsKeptAsideAndANewOneStarted) {
  testing::TempDir dir;
  const std::string good = dir.path() + "/GOOD.KXI";
  std::vector<FileRow> many;
  for (int i = 0; i < 400; ++i)
    many.push_back(Row("F" + std::to_string(i), std::string(300, 'p'), 1));
  ASSERT_EQ(ReplaceMedium(good, Medium("OLD", 1, many)), "");
  std::string corrupt = testing::ReadFile(good);
  ASSERT_GT(corrupt.size(), 8192u);
  // Every b-tree page after the schema's of no known kind: the file opens,
  // its rows cannot be read.
  const size_t page = 4096;
  ASSERT_EQ(corrupt.size() % page, 0u);
  for (size_t at = 2 * page; at < corrupt.size(); at += page) corrupt[at] = '\x7f';
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string(5000, 'x')},
      {"truncated", std::string("SQLite format 3\0", 16)},
      {"corrupt", corrupt},
  };
  for (const auto& c : cases) {
    const std::string index = dir.path() + "/" + c.what + ".KXI";
    testing::WriteFile(index, c.bytes);
    std::string read_warning;
    std::unique_ptr<IndexReader> reader = IndexReader::Open(index, &read_warning);
    if (reader) {
      // Damage met on the rows' pages only.
      std::vector<FileRow> rows;
      EXPECT_FALSE(reader->ForEachRow(
          "OLD", 0,
          [&](const FileRow& f) {
            rows.push_back(f);
            return true;
          },
          &read_warning))
          << c.what;
      reader.reset();
    }
    EXPECT_EQ(read_warning.rfind("index damaged: " + index + ": ", 0), 0u) << read_warning;
    EXPECT_NE(read_warning.find("; listing without full names"), std::string::npos) << read_warning;

    const std::string warning = ReplaceMedium(index, Medium("T", 1, {Row("A", "a", 1)}));
    const std::vector<std::string> kept = KeptAside(dir.path(), std::string(c.what) + ".KXI");
    ASSERT_EQ(kept.size(), 1u) << c.what << ": " << warning;
    EXPECT_EQ(warning.rfind("index " + index + ": damaged (", 0), 0u) << warning;
    EXPECT_NE(warning.find("); kept as " + kept[0] + ", a new index started"), std::string::npos)
        << warning;
    EXPECT_EQ(testing::ReadFile(kept[0]), c.bytes) << c.what;
    const Read r = ReadAll(index);
    ASSERT_EQ(r.media.size(), 1u) << c.what;
    EXPECT_EQ(r.media[0].label, "T");
    // The new index is whole: the next writer says nothing.
    EXPECT_EQ(ReplaceMedium(index, Medium("U", 2, {})), "") << c.what;
    EXPECT_EQ(KeptAside(dir.path(), std::string(c.what) + ".KXI").size(), 1u);
  }
}

// The mark before the renames meets the damage first: the index goes aside
// then, so that nothing is left to pass for current, and the rows after the
// renames begin the new one without another word.
TEST(CatalogIndex, AMarkOnADamagedIndexKeepsItAside) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  testing::WriteFile(index, std::string(3000, 'j'));
  std::vector<Text> marked;
  const std::string warning = MarkReplacing(index, {Text("T")}, &marked);
  EXPECT_NE(warning.find("damaged (file is not a database); kept as "), std::string::npos)
      << warning;
  EXPECT_TRUE(marked.empty());
  EXPECT_FALSE(testing::Exists(index));
  EXPECT_EQ(KeptAside(dir.path(), "CAT.KXI").size(), 1u);
  // No journal of the old file is left to be rolled back into the new one.
  EXPECT_FALSE(testing::Exists(index + "-journal"));
  EXPECT_EQ(ReplaceMedium(index, Medium("T", 1, {Row("A", "a", 1)})), "");
  EXPECT_EQ(ReadAll(index).media.size(), 1u);
}

// Tables of another shape under this schema's id: SQLite's own reason,
// never "not an error", and a path's control characters escaped.
TEST(CatalogIndex, AWrongShapeIsNamedWithSqlitesReason) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT\x1b[2J.KXI";
  const std::string shown = dir.path() + "/CAT\\x1b[2J.KXI";
  ASSERT_EQ(ReplaceMedium(index, Medium("T", 1, {Row("A", "a", 1)})), "");
  RunSql(index, "DROP TABLE entries; CREATE TABLE entries(medium INTEGER, seq INTEGER, odd TEXT)");
  std::string warning;
  EXPECT_FALSE(IndexReader::Open(index, &warning));
  EXPECT_EQ(warning.rfind("index damaged: " + shown + ": no such column: ", 0), 0u) << warning;
  EXPECT_EQ(warning.find("not an error"), std::string::npos);
  EXPECT_EQ(warning.find('\x1b'), std::string::npos);
  warning = ReplaceMedium(index, Medium("T", 2, {}));
  EXPECT_NE(warning.find(": damaged (no such column: "), std::string::npos) << warning;
  EXPECT_EQ(warning.find('\x1b'), std::string::npos);
  EXPECT_EQ(ReadAll(index).media.at(0).catalog_stamp, 2);
}

// A chunk of names gone from a damaged file: the rows that need it are
// not handed out without their names, and a check names the row.
TEST(CatalogIndex, ARowWhoseChunkOfNamesIsGoneIsAFault) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  std::vector<FileRow> files;
  for (int i = 0; i < 40; ++i) files.push_back(Row("F", "n" + std::to_string(i), 1));
  ASSERT_EQ(ReplaceMedium(index, Medium("DISK1", 1, files)), "");
  RunSql(index, "DELETE FROM names WHERE id % 4294967296 = 1");
  std::string warning;
  std::unique_ptr<IndexReader> reader = IndexReader::Open(index, &warning);
  ASSERT_TRUE(reader) << warning;
  size_t handed = 0;
  EXPECT_FALSE(reader->ForEachRow(
      "DISK1", 0,
      [&](const FileRow& f) {
        EXPECT_EQ(f.path, "n" + std::to_string(handed));
        ++handed;
        return true;
      },
      &warning));
  EXPECT_EQ(handed, 32u);
  EXPECT_NE(warning.find("a row's name is missing"), std::string::npos) << warning;
  warning.clear();
  handed = 0;
  EXPECT_FALSE(reader->RowsAt(
      "DISK1", {31, 32}, [&](size_t, const FileRow&) { ++handed; }, &warning));
  EXPECT_EQ(handed, 1u);
  EXPECT_NE(warning.find("a row's name is missing"), std::string::npos) << warning;
  reader.reset();
  const IndexFileCheck check = CheckIndexFile(index);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_NE(check.problems[0].find("row 32 without its directory, archive or file name"),
            std::string::npos)
      << check.problems[0];
}

// What is not damage is left as it is: another program's SQLite file, an
// index of another version, one that is locked.
TEST(CatalogIndex, AFileThatIsNoIndexIsLeftAloneWithAWarning) {
  testing::TempDir dir;
  const std::string other = dir.path() + "/OTHER.KXI";
  RunSql(other, "CREATE TABLE t(x)");
  const std::string bytes = testing::ReadFile(other);
  EXPECT_NE(ReplaceMedium(other, Medium("T", 1, {})).find("not an index"), std::string::npos);
  std::string warning;
  EXPECT_FALSE(IndexReader::Open(other, &warning));
  EXPECT_EQ(warning, "index " + other + ": not an index of catalog full names");
  const std::string newer = dir.path() + "/NEWER.KXI";
  ASSERT_EQ(ReplaceMedium(newer, Medium("T", 1, {})), "");
  RunSql(newer, "PRAGMA user_version = 4");
  EXPECT_NE(ReplaceMedium(newer, Medium("T", 2, {})).find("schema version 4 is not 3"),
            std::string::npos);
  EXPECT_EQ(testing::ReadFile(other), bytes);
  EXPECT_TRUE(KeptAside(dir.path(), "OTHER.KXI").empty());
  EXPECT_TRUE(KeptAside(dir.path(), "NEWER.KXI").empty());
}

// SQLite's own file calls ask the fault seam: each failure of the index or
// its log (whose writes are the index's: a fault of the index is one of its
// log too) before the commit is a warning that names the index, never
// taken for damage, and the index keeps the rows it held; one after the
// commit (the log's removal) loses nothing: the log keeps the new rows for
// the next reader.
TEST(CatalogIndex, TheFaultSeamReachesTheIndexsFileCalls) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  using hostfs::FaultOp;
  const struct {
    FaultOp op;
    const char* pattern;
    bool committed;
  } cases[] = {
      {FaultOp::kOpen, "CAT.KXI", false},       {FaultOp::kRead, "CAT.KXI", false},
      {FaultOp::kCreate, "CAT.KXI-wal", false}, {FaultOp::kWrite, "CAT.KXI-wal", false},
      {FaultOp::kSync, "CAT.KXI-wal", false},   {FaultOp::kWrite, "CAT.KXI", false},
      {FaultOp::kSync, "CAT.KXI", false},       {FaultOp::kRemove, "CAT.KXI-wal", true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string index = dir.path() + "/CAT.KXI";
    ASSERT_EQ(ReplaceMedium(index, Medium("T", 1, {Row("A", "a", 1)})), "");
    std::string warning;
    {
      hostfs::ScopedFaults faults({{c.op, c.pattern, 1, true}});
      warning = ReplaceMedium(index, Medium("T", 2, {Row("B", "b", 2)}));
      EXPECT_GT(faults.Fired(0), 0) << c.pattern;
    }
    if (c.committed) {
      EXPECT_EQ(warning, "") << c.pattern;
    } else {
      EXPECT_EQ(warning.rfind("index " + index + ": ", 0), 0u) << c.pattern << ": " << warning;
    }
    EXPECT_EQ(warning.find("damaged"), std::string::npos) << warning;
    EXPECT_TRUE(KeptAside(dir.path(), "CAT.KXI").empty()) << c.pattern;
    const Read r = ReadAll(index);
    ASSERT_EQ(r.media.size(), 1u) << c.pattern;
    EXPECT_EQ(r.media[0].catalog_stamp, c.committed ? 2 : 1) << c.pattern;
    ASSERT_EQ(r.rows.at(0).size(), 1u);
    EXPECT_EQ(r.rows[0][0].path, c.committed ? "b" : "a");
  }
  // A reader's failed read is a warning too, not damage.
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  ASSERT_EQ(ReplaceMedium(index, Medium("T", 1, {Row("A", "a", 1)})), "");
  hostfs::ScopedFaults faults({{FaultOp::kRead, "CAT.KXI", 1, true}});
  std::string warning;
  EXPECT_FALSE(IndexReader::Open(index, &warning));
  EXPECT_EQ(warning.rfind("index " + index + ": ", 0), 0u) << warning;
}

// A reader rolls a cut-off transaction back only into an index it may
// write by its mode bits: root may write a mode-0444 file, but must not.
TEST(CatalogIndex, AReadOnlyIndexIsNotRolledBackByAReader) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  std::vector<FileRow> many;
  for (int i = 0; i < 300; ++i)
    many.push_back(Row("F" + std::to_string(i), std::string(200, 'p'), 1));
  ASSERT_EQ(ReplaceMedium(index, Medium("T", 1, many)), "");
  // A transaction cut off after its pages reached the file: the file and
  // its hot journal as a kill would leave them (a file in the rollback
  // mode: one whose change to the log failed, or of an older writer).
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1; BEGIN; "
                         "DELETE FROM entries; UPDATE media SET "
                         "catalog_stamp = 9",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string hot = dir.path() + "/HOT.KXI";
  std::filesystem::copy_file(index, hot);
  std::filesystem::copy_file(index + "-journal", hot + "-journal");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string bytes = testing::ReadFile(hot);
  ASSERT_NE(bytes, testing::ReadFile(index));  // the cut-off change is in the file
  ASSERT_EQ(::chmod(hot.c_str(), 0444), 0);
  std::string warning;
  std::unique_ptr<IndexReader> reader = IndexReader::Open(hot, &warning);
  if (reader) reader->ForEachMedium([](const IndexedMedium&) {}, &warning);
  reader.reset();
  EXPECT_EQ(testing::ReadFile(hot), bytes);
  EXPECT_TRUE(testing::Exists(hot + "-journal"));
  // Writable again, the next reader rolls it back: the rows of before.
  ASSERT_EQ(::chmod(hot.c_str(), 0644), 0);
  const Read r = ReadAll(hot);
  ASSERT_EQ(r.media.size(), 1u);
  EXPECT_EQ(r.media[0].catalog_stamp, 1);
  EXPECT_EQ(r.rows[0].size(), 300u);
}

TEST(CatalogIndex, NoIndexIsNoWarning) {
  testing::TempDir dir;
  std::string warning;
  EXPECT_FALSE(IndexReader::Open(dir.path() + "/NONE.KXI", &warning));
  EXPECT_EQ(warning, "");
}

TEST(CatalogIndex, ALockedIndexIsAWarningAndKeepsItsRows) {
  testing::TempDir dir;
  // Not waited for: the lock lasts until after the call.
  testing::ScopedEnv no_wait("KXP_INDEX_WAIT_MS", "0");
  const std::string index = dir.path() + "/CAT.KXI";
  ASSERT_EQ(ReplaceMedium(index, Medium("T", 1, {Row("A", "a", 1)})), "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_NE(ReplaceMedium(index, Medium("T", 2, {})).find("locked"), std::string::npos);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const Read r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 1u);
  EXPECT_EQ(r.media[0].catalog_stamp, 1);
  EXPECT_TRUE(KeptAside(dir.path(), "CAT.KXI").empty());
}

// The wait for an index another program holds locked: KXP_INDEX_WAIT_MS
// milliseconds; unset, or anything but a count up to the limit, is the
// default.
TEST(CatalogIndex, TheWaitForALockedIndexIsTheSetting) {
  const struct {
    const char* value;
    int wait;
  } cases[] = {
      {nullptr, kDefaultWaitMilliseconds},
      {"", kDefaultWaitMilliseconds},
      {"0", 0},
      {"250", 250},
      {"600000", kMaxWaitMilliseconds},
      {"600001", kDefaultWaitMilliseconds},
      {"-1", kDefaultWaitMilliseconds},
      {"+5", kDefaultWaitMilliseconds},
      {"5s", kDefaultWaitMilliseconds},
      {" 5", kDefaultWaitMilliseconds},
      {"99999999999999999999", kDefaultWaitMilliseconds},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env("KXP_INDEX_WAIT_MS", c.value);
    EXPECT_EQ(WaitMilliseconds(), c.wait) << (c.value ? c.value : "unset");
  }
}

// Writers and readers wait for a lock as long as the setting says, and no
// longer: a lock that another program lets go of a moment later is a
// warning at once without a wait, and is waited out with a long one.
TEST(CatalogIndex, ALockIsWaitedForAsLongAsTheSettingSays) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  ASSERT_EQ(ReplaceMedium(index, Medium("T", 1, {Row("A", "a", 1)})), "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread holder([db] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  {
    testing::ScopedEnv no_wait("KXP_INDEX_WAIT_MS", "0");
    EXPECT_NE(ReplaceMedium(index, Medium("T", 2, {})).find("locked"), std::string::npos);
    // A reader does not wait: it reads the last commit.
    std::string warning;
    std::unique_ptr<IndexReader> reader = IndexReader::Open(index, &warning);
    ASSERT_TRUE(reader) << warning;
    EXPECT_EQ(reader->StampOf("T"), 1);
  }
  {
    testing::ScopedEnv long_wait("KXP_INDEX_WAIT_MS", "600000");
    EXPECT_EQ(ReplaceMedium(index, Medium("T", 3, {})), "");
  }
  holder.join();
  sqlite3_close(db);
  const Read r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 1u);
  EXPECT_EQ(r.media[0].catalog_stamp, 3);
}

// Readers never wait for a writer: while another program's transaction
// has changed the index (its pages past what its cache holds), a reader
// sees the rows of the last commit at once, and after the commit the new
// ones.
TEST(CatalogIndex, AReaderReadsTheLastCommitWhileAWriterWorks) {
  testing::TempDir dir;
  testing::ScopedEnv no_wait("KXP_INDEX_WAIT_MS", "0");
  const std::string index = dir.path() + "/CAT.KXI";
  std::vector<FileRow> many;
  for (int i = 0; i < 300; ++i)
    many.push_back(Row("F" + std::to_string(i), "d/" + std::string(200, 'p'), 1));
  ASSERT_EQ(ReplaceMedium(index, Medium("T", 1, many)), "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA cache_size = 1; BEGIN IMMEDIATE; DELETE FROM entries; "
                         "UPDATE media SET catalog_stamp = 9, file_count = 0",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  Read r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 1u);
  EXPECT_EQ(r.media[0].catalog_stamp, 1);
  EXPECT_EQ(r.rows.at(0).size(), 300u);
  // The writer's own wait is bounded and said.
  EXPECT_NE(ReplaceMedium(index, Medium("U", 2, {})).find("locked"), std::string::npos);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 1u);
  EXPECT_EQ(r.media[0].catalog_stamp, 9);
  EXPECT_EQ(r.rows.at(0).size(), 0u);
}

// A catalogue under way marks its media before its first rename: their
// rows are not current until it writes its new ones, whatever the stamps.
TEST(CatalogIndex, AMediumMarkedAsBeingReplacedUntilItsNewRows) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  // No index: nothing to mark, and none is made.
  EXPECT_EQ(MarkReplacing(index, {Text("T")}), "");
  EXPECT_FALSE(testing::Exists(index));
  ASSERT_EQ(ReplaceMedium(index, Medium("T          ", 1, {Row("A", "a", 1)})), "");
  ASSERT_EQ(ReplaceMedium(index, Medium("U", 2, {Row("B", "b", 1)})), "");
  std::vector<Text> marked;
  ASSERT_EQ(MarkReplacing(index, {Text("T          ")}, &marked), "");
  EXPECT_EQ(marked, std::vector<Text>{Text("T          ")});
  Read r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 2u);
  EXPECT_TRUE(r.media[0].replacing);
  EXPECT_FALSE(r.media[1].replacing);
  EXPECT_EQ(r.rows[0].size(), 1u);  // the rows stay, only not current
  // Marked again (a run that was cut off left its mark): not this run's.
  ASSERT_EQ(MarkReplacing(index, {Text("T"), Text("U")}, &marked), "");
  EXPECT_EQ(marked, std::vector<Text>{Text("U")});
  // A run that renamed nothing clears only its own marks.
  ASSERT_EQ(ClearReplacing(index, marked), "");
  r = ReadAll(index);
  EXPECT_TRUE(r.media[0].replacing);
  EXPECT_FALSE(r.media[1].replacing);
  // The new rows clear the mark.
  ASSERT_EQ(ReplaceMedium(index, Medium("T", 3, {Row("A", "a2", 1)})), "");
  r = ReadAll(index);
  EXPECT_FALSE(r.media[0].replacing);
  EXPECT_EQ(r.media[0].catalog_stamp, 3);
}

// An index written before the marks existed (no table "replacing") is read
// as it is, with no medium marked; the first writer adds the table.
TEST(CatalogIndex, AnIndexFromBeforeTheMarksIsReadAndGetsThem) {
  testing::TempDir dir;
  const std::string index = dir.path() + "/CAT.KXI";
  ASSERT_EQ(ReplaceMedium(index, Medium("T", 1, {Row("A", "a", 1)})), "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE replacing", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  Read r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 1u);
  EXPECT_FALSE(r.media[0].replacing);
  EXPECT_EQ(r.rows[0].size(), 1u);
  ASSERT_EQ(MarkReplacing(index, {Text("T")}), "");
  r = ReadAll(index);
  ASSERT_EQ(r.media.size(), 1u);
  EXPECT_TRUE(r.media[0].replacing);
}

// A mark that cannot be made (the index locked by another program) is a
// warning, and the index keeps what it held.
TEST(CatalogIndex, ALockedIndexCannotBeMarked) {
  testing::TempDir dir;
  testing::ScopedEnv no_wait("KXP_INDEX_WAIT_MS", "0");
  const std::string index = dir.path() + "/CAT.KXI";
  ASSERT_EQ(ReplaceMedium(index, Medium("T", 1, {Row("A", "a", 1)})), "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_NE(MarkReplacing(index, {Text("T")}).find("locked"), std::string::npos);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_FALSE(ReadAll(index).media.at(0).replacing);
}

}  // namespace
}  // namespace kxp::catalog_index
