#include "catalog/catalog_index.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "catalog/index_vfs.h"
#include "catalog/medium_label.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"
#include "platform/shown_text.h"

namespace kxp::catalog_index {

namespace {

// Each path is held once: a directory's path (up to and including its last
// '/') in `dirs`, shared by its files, a file's own name in its row of
// `entries`; tape volumes' archive names in `archives`. A row's id is its
// medium's id times 2^32 plus its number on the medium (for `entries` the
// row number, from 0 in the catalogue's order; `dir` and `archive` are
// such numbers): a medium's rows lie together, in order, and are appended
// to full pages. A medium's file names lie in `names`, kNamesPerChunk to a
// row (id: the medium's id times 2^32 plus the row number / kNamesPerChunk),
// each followed by a NUL byte; `entries.name_at` is where a row's name
// begins in its chunk. A search by name reads a medium's chunks, not its
// rows. `path_text` and `name_text` are NULL where the bytes are
// valid UTF-8 (PathText gives them), `record_size` where it is the exact
// size. The view `files` shows the rows as whole paths, for a user's own
// queries.
// Names to a chunk: some 600 bytes, several chunks to a page and none
// on overflow pages (the SQL below says 32 too).
constexpr int64_t kNamesPerChunk = 32;
// A row's name (of entries e) in its chunk (of names c), in SQL.
#define KXP_ROW_NAME \
  "substr(c.names, e.name_at + 1, instr(substr(c.names, e.name_at + 1), x'00') - 1)"
constexpr const char kSchema[] =
    "CREATE TABLE media("
    " id INTEGER PRIMARY KEY,"
    " label TEXT NOT NULL UNIQUE,"
    " catalog_stamp INTEGER NOT NULL,"
    " file_count INTEGER NOT NULL,"
    " full_label TEXT);"
    "CREATE TABLE dirs("
    " id INTEGER PRIMARY KEY,"
    " path BLOB NOT NULL,"
    " dir_name TEXT NOT NULL,"
    " path_text TEXT);"
    "CREATE TABLE archives("
    " id INTEGER PRIMARY KEY,"
    " archive_name TEXT NOT NULL);"
    "CREATE TABLE entries("
    " id INTEGER PRIMARY KEY,"
    " dir INTEGER NOT NULL,"
    " name_at INTEGER NOT NULL,"
    " file_name TEXT NOT NULL,"
    " archive INTEGER NOT NULL,"
    " record_size INTEGER,"
    " record_stamp INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL,"
    " tape_file INTEGER,"
    " name_text TEXT,"
    " sha256 BLOB);"
    "CREATE TABLE names("
    " id INTEGER PRIMARY KEY,"
    " names BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS replacing("
    " label TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID;"
    "CREATE VIEW files AS SELECT m.label AS label, e.id % 4294967296 AS seq,"
    " e.file_name AS file_name, d.dir_name AS dir_name, a.archive_name AS archive_name,"
    " coalesce(e.record_size, e.size) AS record_size, e.record_stamp AS record_stamp,"
    " CAST(d.path || " KXP_ROW_NAME
    " AS BLOB) AS path,"
    " coalesce(d.path_text, CAST(d.path AS TEXT)) || coalesce(e.name_text, CAST(" KXP_ROW_NAME
    " AS TEXT)) AS path_text,"
    " e.size AS size, e.mtime AS mtime, e.tape_file AS tape_file, e.sha256 AS sha256"
    " FROM entries e JOIN media m ON m.id = e.id / 4294967296"
    " JOIN dirs d ON d.id = m.id * 4294967296 + e.dir"
    " JOIN archives a ON a.id = m.id * 4294967296 + e.archive"
    " JOIN names c ON c.id = m.id * 4294967296 + (e.id % 4294967296) / 32;";
#undef KXP_ROW_NAME

// The first id of a medium's rows, and the one past its last.
int64_t FirstId(int64_t medium) { return medium << 32; }
int64_t EndId(int64_t medium) { return (medium + 1) << 32; }

// Every column of the schema a writer touches, by table: an index whose
// tables lack one (of this application id and version) is damaged.
constexpr const char* kShape[] = {
    "SELECT id, label, catalog_stamp, file_count, full_label FROM media LIMIT 0",
    "SELECT id, path, dir_name, path_text FROM dirs LIMIT 0",
    "SELECT id, archive_name FROM archives LIMIT 0",
    ("SELECT id, dir, name_at, file_name, archive, record_size, record_stamp, size, mtime, "
     "tape_file, name_text, sha256 FROM entries LIMIT 0"),
    "SELECT id, names FROM names LIMIT 0",
    "SELECT label FROM replacing LIMIT 0",
};

// The first schema (version 1): every row with its whole path, and each
// medium's paths joined once more. Read as it is; a writer's open migrates
// it (MigrateVersion1).
constexpr int kVersion1 = 1;
// The second: each name in its row of `entries` (a column `name`, no table
// `names`). Read as it is; a writer's open migrates it (MigrateVersion2).
constexpr int kVersion2 = 2;

// Columns added to version 1 after its first files were written, each NULL
// where an older writer left it: a reader of a file without one reads NULL,
// and the migration carries what there is.
struct AddedColumn {
  const char* table;
  const char* name;
  const char* declaration;
};
constexpr AddedColumn kAddedColumns[] = {
    // The medium's whole label, where a cataloguer knows it (kxp-shelver).
    {"media", "full_label", "TEXT"},
};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// A message's text as a terminal may show it: a path, or the schema text
// SQLite quotes from a damaged file, never reaches it raw.
std::string Shown(std::string_view text) { return ShownText(text, ShownAs::kMessage); }

std::string Warning(const std::string& path, const std::string& reason) {
  return "index " + Shown(path) + ": " + Shown(reason);
}

// A failure of the index: SQLite's message, and whether it shows the file
// damaged (not a database, corrupt, or its tables not of this schema's
// shape) rather than out of reach for now (locked, full, an I/O error).
struct Fault {
  std::string reason;
  bool damaged = false;
  bool busy = false;  // another program holds the index locked
};

bool DamageCode(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

Fault FaultOf(sqlite3* db) {
  if (!db) return {"out of memory", false};
  const int code = sqlite3_extended_errcode(db);
  return {sqlite3_errmsg(db), DamageCode(code), (code & 0xff) == SQLITE_BUSY};
}

// A statement of the schema that does not compile on an index of this
// schema: its tables are of another shape.
Fault ShapeFault(sqlite3* db) {
  Fault f = FaultOf(db);
  if (db && (sqlite3_errcode(db) & 0xff) == SQLITE_ERROR) f.damaged = true;
  return f;
}

// What a reader says of a failure: a damaged index once, in these words.
std::string ReadWarning(const std::string& path, const Fault& f) {
  if (!f.damaged) return Warning(path, f.reason);
  return "index damaged: " + Shown(path) + ": " + Shown(f.reason) + "; listing without full names";
}

// Prepares `sql`; on failure the first failure's fault goes to `*fault`
// (taken at once: a later call on the handle replaces SQLite's message).
Stmt Prepare(sqlite3* db, const char* sql, std::optional<Fault>* fault = nullptr) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    if (fault && !*fault) *fault = ShapeFault(db);
    return nullptr;
  }
  return Stmt(s);
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int OpenDb(const std::string& path, int flags, DbHandle& db) {
  sqlite3* raw = nullptr;
  // Each connection is used by one thread: no lock around every call.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, IndexVfsName());
  db.reset(raw);
  return rc;
}

std::optional<int64_t> PragmaValue(sqlite3* db, const char* sql) {
  Stmt s = Prepare(db, sql);
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(s.get(), 0);
}

// What the file holds: an empty new database, our schema, or something else.
enum class Kind { kEmpty, kIndex, kForeign, kUnreadable };

// The kind; for kIndex `*version` is the file's schema version (this one
// or version 1); for kForeign and kUnreadable `*fault` says why.
Kind KindOf(sqlite3* db, Fault* fault, int* version_out = nullptr) {
  const std::optional<int64_t> app = PragmaValue(db, "PRAGMA application_id");
  if (!app) {
    *fault = FaultOf(db);
    return Kind::kUnreadable;
  }
  const std::optional<int64_t> version = PragmaValue(db, "PRAGMA user_version");
  if (!version) {
    *fault = FaultOf(db);
    return Kind::kUnreadable;
  }
  const std::optional<int64_t> tables = PragmaValue(db, "SELECT count(*) FROM sqlite_schema");
  if (!tables) {
    *fault = FaultOf(db);
    return Kind::kUnreadable;
  }
  if (*app == 0 && *version == 0 && *tables == 0) return Kind::kEmpty;
  if (*app != kApplicationId) {
    *fault = {"not an index of catalog full names", false};
    return Kind::kForeign;
  }
  if (*version != kSchemaVersion && *version != kVersion1 && *version != kVersion2) {
    *fault = {
        "schema version " + std::to_string(*version) + " is not " + std::to_string(kSchemaVersion),
        false};
    return Kind::kForeign;
  }
  if (version_out) *version_out = static_cast<int>(*version);
  return Kind::kIndex;
}

void BindText(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string_view ColumnBytes(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  const int n = sqlite3_column_bytes(s, i);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n))
           : std::string_view();
}

// A row's name: in column `chunk` of `s` from the offset in column `at` of
// `a` to the next NUL (the whole column where it holds one name, at 0).
std::string_view NameAt(sqlite3_stmt* s, int chunk, sqlite3_stmt* a, int at) {
  std::string_view names = ColumnBytes(s, chunk);
  const int64_t from = sqlite3_column_int64(a, at);
  if (from < 0 || static_cast<uint64_t>(from) > names.size()) return {};
  names.remove_prefix(static_cast<size_t>(from));
  return names.substr(0, names.find('\0'));
}

// Steps `chunks` (a statement over a medium's chunks of names in order,
// its number in column 0; `*at` the number it stands at, -1 before the
// first) on to chunk `wanted`. False when the medium has no such chunk.
bool StepToChunk(sqlite3_stmt* chunks, int64_t wanted, int64_t* at) {
  while (*at < wanted) {
    if (sqlite3_step(chunks) != SQLITE_ROW) break;
    *at = sqlite3_column_int64(chunks, 0);
  }
  return *at == wanted;
}

bool FileMissing(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// An index no one may write by its mode bits (chmod 444): read only, also
// for root, whom the system would let write it.
bool ModeReadOnly(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// The label's key in the index.
std::string LabelKey(const Text& label) { return IndexText(label.view()); }

// The identity of a label as the index spells it (UTF-8).
std::string IdentityOfKey(const std::string& key) {
  return medium_label::LabelIdentity(Utf8ToCp437(key).value_or(key));
}

bool HasColumn(sqlite3* db, const char* table, const char* column) {
  Stmt s = Prepare(db, "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2");
  if (!s) return false;
  sqlite3_bind_text(s.get(), 1, table, -1, SQLITE_STATIC);
  sqlite3_bind_text(s.get(), 2, column, -1, SQLITE_STATIC);
  return sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_int(s.get(), 0) > 0;
}

// Within the writer's transaction: every column of kAddedColumns that the
// file lacks. False when one cannot be added.
bool AddMissingColumns(sqlite3* db) {
  for (const AddedColumn& c : kAddedColumns) {
    if (HasColumn(db, c.table, c.name)) continue;
    const std::string alter =
        std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.name + " " + c.declaration;
    if (!Exec(db, alter.c_str())) return false;
  }
  return true;
}

// Whether the tables have every column a writer touches.
std::optional<Fault> ShapeOf(sqlite3* db) {
  std::optional<Fault> fault;
  for (const char* sql : kShape) {
    if (!Prepare(db, sql, &fault)) return fault;
  }
  return std::nullopt;
}

// The index's spellings of the labels whose rows a replacement of `rows`
// removes: its own, and with replaces_identity every other of its identity.
std::optional<std::vector<std::string>> LabelsReplaced(sqlite3* db, const MediumRows& rows) {
  std::vector<std::string> labels{LabelKey(rows.label)};
  if (!rows.replaces_identity) return labels;
  const std::string identity = medium_label::LabelIdentity(rows.label.view());
  Stmt s = Prepare(db, "SELECT label FROM media");
  if (!s) return std::nullopt;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    std::string key(ColumnBytes(s.get(), 0));
    if (key != labels.front() && IdentityOfKey(key) == identity) labels.push_back(std::move(key));
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return labels;
}

}  // namespace

int WaitMilliseconds() {
  const char* v = std::getenv("KXP_INDEX_WAIT_MS");
  if (v == nullptr || *v == '\0') return kDefaultWaitMilliseconds;
  int n = 0;
  for (const char* c = v; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kDefaultWaitMilliseconds;
    n = n * 10 + (*c - '0');
    if (n > kMaxWaitMilliseconds) return kDefaultWaitMilliseconds;
  }
  return n;
}

std::string IndexPathFor(const std::string& dta_path) { return WithExtension(dta_path, "KXI"); }

std::string IndexText(std::string_view field) { return Cp437ToUtf8(TrimBlanksRight(field)); }

FileRow RowOf(const DtaRecord& record) {
  FileRow row;
  row.file_name = record.FileName.str();
  row.dir_name = record.DirName.str();
  row.archive_name = record.ArchiveName.str();
  row.record_size = record.FileSize;
  row.record_stamp = record.FileStamp;
  return row;
}

bool RowNamesRecord(const FileRow& row, const DtaRecord& record) {
  return row.record_size == record.FileSize && row.record_stamp == record.FileStamp &&
         TrimBlanksRight(row.file_name) == TrimBlanksRight(record.FileName.view()) &&
         TrimBlanksRight(row.dir_name) == TrimBlanksRight(record.DirName.view()) &&
         TrimBlanksRight(row.archive_name) == TrimBlanksRight(record.ArchiveName.view());
}

std::string PathText(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (!path.empty()) {
    uint32_t cp = 0;
    const size_t n = DecodeUtf8(path, cp);
    if (n > 0) {
      out.append(path.substr(0, n));
      path.remove_prefix(n);
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(path[0]);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
    path.remove_prefix(1);
  }
  return out;
}

int32_t DistinctStamp(const std::string& index_path, const Text& label, int32_t stamp) {
  std::string ignored;
  std::unique_ptr<IndexReader> reader = IndexReader::Open(index_path, &ignored);
  if (!reader) return stamp;
  const std::string identity = medium_label::LabelIdentity(label.view());
  bool taken = false;
  reader->ForEachMedium(
      [&](const IndexedMedium& m) {
        taken = taken || (m.catalog_stamp == stamp && IdentityOfKey(m.label) == identity);
      },
      &ignored, /*with_paths=*/false);
  if (!taken) return stamp;
  // The seconds of the day are the stamp's lowest part.
  const int64_t seconds = static_cast<uint32_t>(stamp) % 100000;
  return seconds < 86399 ? stamp + 1 : stamp - 1;
}

namespace {

// The schema step of the marks (docs/FORMAT.md, "replacing"): the labels of
// the media whose catalogue has begun putting the database files in place
// and not yet written its rows. An index made before the step has no such
// table and no marks; every writer adds it in its transaction.
bool AddReplacingTable(sqlite3* db) {
  return Exec(db,
              "CREATE TABLE IF NOT EXISTS replacing("
              " label TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID");
}

bool CreateSchema(sqlite3* db) {
  const std::string schema = std::string(kSchema) +
                             "PRAGMA application_id = " + std::to_string(kApplicationId) +
                             "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
  return Exec(db, schema.c_str());
}

// Sizes past INT64_MAX do not occur on any medium; they are held there.
int64_t StoredSize(uint64_t size) {
  return size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
}

// One row as the writer stores it: its texts already in the index's UTF-8.
struct StoredRow {
  std::string_view file_name, dir_name, archive_name;
  int32_t record_size = 0;
  int32_t record_stamp = 0;
  std::string_view path;
  int64_t size = 0;
  int64_t mtime = 0;
  std::optional<int> tape_file;
  std::optional<std::string_view> sha256;
};

// Writes the rows of one medium (whose media row has the id `medium`), in
// their order; each directory and archive name once.
class RowWriter {
 public:
  RowWriter(sqlite3* db, int64_t medium) : db_(db), medium_(medium) {
    dir_ = Prepare(db, "INSERT INTO dirs(id, path, dir_name, path_text) VALUES(?1, ?2, ?3, ?4)",
                   &fault_);
    archive_ = Prepare(db, "INSERT INTO archives(id, archive_name) VALUES(?1, ?2)", &fault_);
    chunk_ = Prepare(db, "INSERT INTO names(id, names) VALUES(?1, ?2)", &fault_);
    entry_ = Prepare(db,
                     "INSERT INTO entries(id, dir, name_at, file_name, archive, record_size, "
                     "record_stamp, size, mtime, tape_file, name_text, sha256) "
                     "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                     &fault_);
  }
  // The fault of a statement that did not compile.
  const std::optional<Fault>& fault() const { return fault_; }
  int64_t count() const { return seq_; }

  // False when the row cannot be written (FaultOf the handle says why).
  bool Add(const StoredRow& r) {
    const size_t slash = r.path.rfind('/');
    const size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view dir = r.path.substr(0, cut);
    const std::string_view name = r.path.substr(cut);
    std::string dir_key(dir);
    dir_key.push_back('\0');
    dir_key.append(r.dir_name);
    const std::optional<int64_t> dir_id = IdOf(dirs_, std::move(dir_key), [&](int64_t id) {
      sqlite3_stmt* s = dir_.get();
      sqlite3_reset(s);
      sqlite3_bind_int64(s, 1, FirstId(medium_) + id);
      sqlite3_bind_blob(s, 2, dir.empty() ? "" : dir.data(), static_cast<int>(dir.size()),
                        SQLITE_STATIC);
      BindView(s, 3, r.dir_name);
      BindTextOf(s, 4, dir);
      return sqlite3_step(s) == SQLITE_DONE;
    });
    const std::optional<int64_t> archive_id =
        IdOf(archives_, std::string(r.archive_name), [&](int64_t id) {
          sqlite3_stmt* s = archive_.get();
          sqlite3_reset(s);
          sqlite3_bind_int64(s, 1, FirstId(medium_) + id);
          BindView(s, 2, r.archive_name);
          return sqlite3_step(s) == SQLITE_DONE;
        });
    if (!dir_id || !archive_id) return false;
    if (seq_ % kNamesPerChunk == 0 && !Flush()) return false;
    sqlite3_stmt* s = entry_.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, FirstId(medium_) + seq_);
    sqlite3_bind_int64(s, 2, *dir_id);
    sqlite3_bind_int64(s, 3, static_cast<int64_t>(names_.size()));
    names_.append(name);
    names_.push_back('\0');
    BindView(s, 4, r.file_name);
    sqlite3_bind_int64(s, 5, *archive_id);
    // The record's size is the exact one for nearly every file.
    if (r.size == r.record_size) {
      sqlite3_bind_null(s, 6);
    } else {
      sqlite3_bind_int(s, 6, r.record_size);
    }
    sqlite3_bind_int(s, 7, r.record_stamp);
    sqlite3_bind_int64(s, 8, r.size);
    sqlite3_bind_int64(s, 9, r.mtime);
    if (r.tape_file) {
      sqlite3_bind_int(s, 10, *r.tape_file);
    } else {
      sqlite3_bind_null(s, 10);
    }
    BindTextOf(s, 11, name);
    if (r.sha256) {
      sqlite3_bind_blob(s, 12, r.sha256->data(), static_cast<int>(r.sha256->size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_null(s, 12);
    }
    if (sqlite3_step(s) != SQLITE_DONE) return false;
    ++seq_;
    return true;
  }
  // Writes the last chunk of names; after the last Add. False as Add.
  bool Finish() { return Flush(); }

 private:
  // The names of the chunk before the row `seq_`, when there are any.
  bool Flush() {
    if (names_.empty()) return true;
    sqlite3_stmt* s = chunk_.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, FirstId(medium_) + (seq_ - 1) / kNamesPerChunk);
    sqlite3_bind_blob(s, 2, names_.data(), static_cast<int>(names_.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(s) == SQLITE_DONE;
    names_.clear();
    return done;
  }

  // An empty text is '' (a null pointer would bind NULL).
  static void BindView(sqlite3_stmt* s, int i, std::string_view text) {
    sqlite3_bind_text(s, i, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  // The UTF-8 text of path bytes, NULL where they are that already.
  static void BindTextOf(sqlite3_stmt* s, int i, std::string_view bytes) {
    const std::string text = PathText(bytes);
    if (text == bytes) {
      sqlite3_bind_null(s, i);
    } else {
      sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
  template <typename Insert>
  static std::optional<int64_t> IdOf(std::unordered_map<std::string, int64_t>& ids, std::string key,
                                     const Insert& insert) {
    auto [it, fresh] = ids.try_emplace(std::move(key), static_cast<int64_t>(ids.size()));
    if (fresh && !insert(it->second)) return std::nullopt;
    return it->second;
  }

  sqlite3* db_;
  int64_t medium_;
  std::optional<Fault> fault_;
  Stmt dir_, archive_, entry_, chunk_;
  std::unordered_map<std::string, int64_t> dirs_, archives_;
  std::string names_;  // of the chunk being filled
  int64_t seq_ = 0;
};

// A new media row; its id, or nullopt (FaultOf the handle says why).
std::optional<int64_t> InsertMedium(sqlite3* db, std::string_view label, int32_t stamp,
                                    int64_t file_count, std::optional<std::string_view> full) {
  Stmt m = Prepare(db,
                   "INSERT INTO media(label, catalog_stamp, file_count, full_label) "
                   "VALUES(?1, ?2, ?3, ?4)");
  if (!m) return std::nullopt;
  sqlite3_bind_text(m.get(), 1, label.data(), static_cast<int>(label.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(m.get(), 2, stamp);
  sqlite3_bind_int64(m.get(), 3, file_count);
  if (full) {
    sqlite3_bind_text(m.get(), 4, full->data(), static_cast<int>(full->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(m.get(), 4);
  }
  if (sqlite3_step(m.get()) != SQLITE_DONE) return std::nullopt;
  return sqlite3_last_insert_rowid(db);
}

// Within the writer's transaction: every medium of the older tables into
// this schema's, in label order, each medium's rows in their order and its
// file_count the rows it has. `media_sql` gives each medium's label, stamp,
// full label and what `rows_sql` takes as ?1 for its rows (file_name,
// dir_name, archive_name, record_size, record_stamp, path, size, mtime,
// tape_file, sha256).
std::optional<Fault> CopyMedia(sqlite3* db, const char* media_sql, const char* rows_sql) {
  std::optional<Fault> fault;
  Stmt media = Prepare(db, media_sql, &fault);
  Stmt rows = Prepare(db, rows_sql, &fault);
  Stmt count = Prepare(db, "UPDATE media SET file_count = ?2 WHERE id = ?1", &fault);
  if (fault) return fault;
  int rc;
  while ((rc = sqlite3_step(media.get())) == SQLITE_ROW) {
    const std::string label(ColumnBytes(media.get(), 0));
    std::optional<std::string> full;
    if (sqlite3_column_type(media.get(), 2) != SQLITE_NULL) {
      full = std::string(ColumnBytes(media.get(), 2));
    }
    const std::optional<int64_t> id =
        InsertMedium(db, label, sqlite3_column_int(media.get(), 1), 0, full);
    if (!id) return FaultOf(db);
    RowWriter writer(db, *id);
    if (writer.fault()) return writer.fault();
    sqlite3_stmt* s = rows.get();
    sqlite3_reset(s);
    sqlite3_bind_value(s, 1, sqlite3_column_value(media.get(), 3));
    int r;
    while ((r = sqlite3_step(s)) == SQLITE_ROW) {
      StoredRow row;
      row.file_name = ColumnBytes(s, 0);
      row.dir_name = ColumnBytes(s, 1);
      row.archive_name = ColumnBytes(s, 2);
      row.record_size = sqlite3_column_int(s, 3);
      row.record_stamp = sqlite3_column_int(s, 4);
      row.path = ColumnBytes(s, 5);
      row.size = sqlite3_column_int64(s, 6);
      row.mtime = sqlite3_column_int64(s, 7);
      if (sqlite3_column_type(s, 8) != SQLITE_NULL) row.tape_file = sqlite3_column_int(s, 8);
      if (sqlite3_column_type(s, 9) != SQLITE_NULL) row.sha256 = ColumnBytes(s, 9);
      if (!writer.Add(row)) return FaultOf(db);
    }
    if (r != SQLITE_DONE || !writer.Finish()) return FaultOf(db);
    sqlite3_reset(count.get());
    sqlite3_bind_int64(count.get(), 1, *id);
    sqlite3_bind_int64(count.get(), 2, writer.count());
    if (sqlite3_step(count.get()) != SQLITE_DONE) return FaultOf(db);
  }
  if (rc != SQLITE_DONE) return FaultOf(db);
  return std::nullopt;
}

std::optional<Fault> SetVersion(sqlite3* db) {
  if (!Exec(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str())) {
    return FaultOf(db);
  }
  return std::nullopt;
}

// Within the writer's transaction: a file of version 1 in this schema.
std::optional<Fault> MigrateVersion1(sqlite3* db) {
  const bool hashed = HasColumn(db, "files", "sha256");
  if (!Exec(db, "ALTER TABLE media RENAME TO media_v1; ALTER TABLE files RENAME TO files_v1") ||
      !CreateSchema(db)) {
    return ShapeFault(db);
  }
  if (std::optional<Fault> f = CopyMedia(
          db, "SELECT label, catalog_stamp, full_label, label FROM media_v1 ORDER BY label",
          hashed ? "SELECT file_name, dir_name, archive_name, record_size, "
                   "record_stamp, path, size, mtime, tape_file, sha256 FROM files_v1 "
                   "WHERE label = ?1 ORDER BY seq"
                 : "SELECT file_name, dir_name, archive_name, record_size, "
                   "record_stamp, path, size, mtime, tape_file, NULL FROM files_v1 "
                   "WHERE label = ?1 ORDER BY seq")) {
    return f;
  }
  if (!Exec(db, "DROP TABLE media_v1; DROP TABLE files_v1")) return FaultOf(db);
  return SetVersion(db);
}

// Within the writer's transaction: a file of version 2 in this schema.
std::optional<Fault> MigrateVersion2(sqlite3* db) {
  if (!Exec(db,
            "DROP VIEW IF EXISTS files; ALTER TABLE media RENAME TO media_v2; "
            "ALTER TABLE entries RENAME TO entries_v2; ALTER TABLE dirs RENAME TO dirs_v2; "
            "ALTER TABLE archives RENAME TO archives_v2") ||
      !CreateSchema(db)) {
    return ShapeFault(db);
  }
  if (std::optional<Fault> f = CopyMedia(
          db, "SELECT label, catalog_stamp, full_label, id FROM media_v2 ORDER BY label",
          "SELECT e.file_name, d.dir_name, a.archive_name, coalesce(e.record_size, e.size), "
          "e.record_stamp, CAST(d.path || e.name AS BLOB), e.size, e.mtime, e.tape_file, "
          "e.sha256 FROM entries_v2 e JOIN dirs_v2 d ON d.id = ?1 * 4294967296 + e.dir "
          "JOIN archives_v2 a ON a.id = ?1 * 4294967296 + e.archive "
          "WHERE e.id >= ?1 * 4294967296 AND e.id < (?1 + 1) * 4294967296 ORDER BY e.id")) {
    return f;
  }
  if (!Exec(db,
            "DROP TABLE media_v2; DROP TABLE entries_v2; DROP TABLE dirs_v2; "
            "DROP TABLE archives_v2")) {
    return FaultOf(db);
  }
  return SetVersion(db);
}

// The index open for writing, inside its BEGIN IMMEDIATE transaction and
// with its schema steps done; `db` is null when there is nothing to write
// to (with `fault` set when that is a failure).
struct Writing {
  DbHandle db;
  std::optional<Fault> fault;
};

// Opens `index_path` for writing: an index that does not exist (or was
// never written) is created with the schema when `create`, else left
// alone; one of version 1 is migrated in the same transaction as the
// change (a kill leaves it as it was). Any failure rolls back: the index
// is as it was.
Writing BeginWriting(const std::string& index_path, bool create) {
  Writing w;
  if (!create && FileMissing(index_path)) return w;
  if (ModeReadOnly(index_path)) {
    w.fault = Fault{"read-only file; not changed", false};
    return w;
  }
  DbHandle db;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (OpenDb(index_path, flags, db) != SQLITE_OK) {
    w.fault = FaultOf(db.get());
    return w;
  }
  sqlite3_busy_timeout(db.get(), WaitMilliseconds());
  // Readers go on reading the last commit while a writer works: the index
  // keeps a write-ahead log. A file that cannot change its mode now
  // (another program has it open in the old one) stays in it until a later
  // writer's open; another program's file is left as it is.
  Fault first;
  const Kind seen = KindOf(db.get(), &first);
  if (seen == Kind::kEmpty || seen == Kind::kIndex) Exec(db.get(), "PRAGMA journal_mode = WAL");
  if (!Exec(db.get(), "BEGIN IMMEDIATE")) {
    w.fault = FaultOf(db.get());
    return w;
  }
  auto fail = [&](Fault why) {
    Exec(db.get(), "ROLLBACK");
    w.fault = std::move(why);
    return std::move(w);
  };
  Fault fault;
  int version = 0;
  switch (KindOf(db.get(), &fault, &version)) {
    case Kind::kEmpty: {
      if (!create) {
        Exec(db.get(), "ROLLBACK");
        return w;
      }
      if (!CreateSchema(db.get())) return fail(FaultOf(db.get()));
      break;
    }
    case Kind::kIndex:
      if (!AddReplacingTable(db.get())) return fail(ShapeFault(db.get()));
      if (version == kVersion1) {
        if (!AddMissingColumns(db.get())) return fail(ShapeFault(db.get()));
        if (std::optional<Fault> failed = MigrateVersion1(db.get())) return fail(*failed);
      } else if (version == kVersion2) {
        if (std::optional<Fault> failed = MigrateVersion2(db.get())) return fail(*failed);
      }
      break;
    case Kind::kForeign:
      fault.reason += "; not changed";
      return fail(fault);
    case Kind::kUnreadable:
      return fail(fault);
  }
  if (std::optional<Fault> shape = ShapeOf(db.get())) return fail(*shape);
  w.db = std::move(db);
  return w;
}

// The name a damaged index is kept under: "<index>.damaged-<date>-<time>",
// with "-2", "-3", ... when a file of that name is there already.
std::string AsideName(const std::string& index_path, int n) {
  const LocalTime t = HostClock().Now();
  char when[32];
  std::snprintf(when, sizeof when, "%04u%02u%02u-%02u%02u%02u", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  std::string name = index_path + ".damaged-" + when;
  if (n > 1) name += "-" + std::to_string(n);
  return name;
}

// Moves the damaged index (and its journal, which belongs to it and would
// be rolled back into a new index) aside; the name it is kept under, or
// nullopt with *error.
std::optional<std::string> MoveAside(const std::string& index_path, std::string* error) {
  for (int n = 1; n < 100; ++n) {
    const std::string aside = AsideName(index_path, n);
    if (!hostfs::RenameHostFileNoReplace(index_path, aside, error)) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    // Its journal or write-ahead log goes with it: left beside a new index,
    // it would be rolled back or read into it. The shared-memory file is
    // made again from the log.
    for (const char* suffix : {"-journal", "-wal"}) {
      const std::string journal = index_path + suffix;
      if (!FileMissing(journal) &&
          !hostfs::RenameHostFileNoReplace(journal, aside + suffix, error)) {
        std::string ignored;
        hostfs::RemoveHostFile(journal, &ignored);
      }
    }
    std::string ignored;
    if (!FileMissing(index_path + "-shm")) hostfs::RemoveHostFile(index_path + "-shm", &ignored);
    return aside;
  }
  *error = index_path + ": no free name to keep it under";
  return std::nullopt;
}

// One writer's change: runs `change` inside the index's write transaction
// (BeginWriting) and commits; `change` gives the fault that stops it. An
// index found damaged (at the open or by the change) is moved aside and
// kept, and a new one is begun for the change when `create`; the warning
// says so. Empty when done without a word, else the warning; a failure
// that is no damage leaves the index as it was.
std::string WriteChange(const std::string& index_path, bool create,
                        const std::function<std::optional<Fault>(sqlite3*)>& change,
                        bool* busy = nullptr) {
  std::string notice;  // the damaged index moved aside
  for (int attempt = 0;; ++attempt) {
    std::optional<Fault> fault;
    {
      Writing w = BeginWriting(index_path, create);
      if (w.db) {
        fault = change(w.db.get());
        if (!fault && !Exec(w.db.get(), "COMMIT")) fault = FaultOf(w.db.get());
        if (!fault) return notice;
        Exec(w.db.get(), "ROLLBACK");
      } else if (!w.fault) {
        return notice;  // nothing to change
      } else {
        fault = w.fault;
      }
    }  // closed before it is moved
    if (busy) *busy = fault->busy;
    if (!notice.empty()) return notice + "; the new index: " + Shown(fault->reason);
    if (!fault->damaged) return Warning(index_path, fault->reason);
    std::string error;
    const std::optional<std::string> aside = MoveAside(index_path, &error);
    if (!aside) {
      return Warning(index_path,
                     "damaged (" + fault->reason + "), cannot be moved aside: " + error);
    }
    notice = Warning(
        index_path, "damaged (" + fault->reason + "); kept as " + *aside + ", a new index started");
    if (!create) return notice;
  }
}

// Runs `sql` once for each label (bound as ?1) and commits; the warning
// when any of it fails (then nothing is changed). `changed` (may be null)
// gets the labels whose run changed a row.
std::string ForEachLabel(const std::string& index_path, const std::vector<Text>& labels,
                         const char* sql, std::vector<Text>* changed, bool* busy = nullptr) {
  std::vector<Text> done;
  const std::string warning = WriteChange(
      index_path, /*create=*/false,
      [&](sqlite3* db) -> std::optional<Fault> {
        done.clear();
        std::optional<Fault> fault;
        Stmt s = Prepare(db, sql, &fault);
        if (!s) return fault;
        for (const Text& label : labels) {
          sqlite3_reset(s.get());
          BindText(s.get(), 1, LabelKey(label));
          if (sqlite3_step(s.get()) != SQLITE_DONE) return FaultOf(db);
          if (sqlite3_changes(db) > 0) done.push_back(label);
        }
        return std::nullopt;
      },
      busy);
  if (changed && warning.empty()) *changed = std::move(done);
  return warning;
}

}  // namespace

std::string MarkReplacing(const std::string& index_path, const std::vector<Text>& labels,
                          std::vector<Text>* marked, bool* locked) {
  if (marked) marked->clear();
  if (locked) *locked = false;
  return ForEachLabel(index_path, labels, "INSERT OR IGNORE INTO replacing VALUES(?1)", marked,
                      locked);
}

std::string ClearReplacing(const std::string& index_path, const std::vector<Text>& labels) {
  if (labels.empty()) return {};
  return ForEachLabel(index_path, labels, "DELETE FROM replacing WHERE label = ?1", nullptr);
}

namespace {

// Within the writer's transaction: `rows` in place of the rows of every
// label they replace.
std::optional<Fault> WriteRows(sqlite3* db, const MediumRows& rows) {
  std::optional<Fault> fault;
  const std::string label = LabelKey(rows.label);
  const std::optional<std::vector<std::string>> replaced = LabelsReplaced(db, rows);
  if (!replaced) return FaultOf(db);
  Stmt id_of = Prepare(db, "SELECT id FROM media WHERE label = ?1", &fault);
  Stmt drop_entries = Prepare(db, "DELETE FROM entries WHERE id >= ?2 AND id < ?3", &fault);
  Stmt drop_dirs = Prepare(db, "DELETE FROM dirs WHERE id >= ?2 AND id < ?3", &fault);
  Stmt drop_archives = Prepare(db, "DELETE FROM archives WHERE id >= ?2 AND id < ?3", &fault);
  Stmt drop_names = Prepare(db, "DELETE FROM names WHERE id >= ?2 AND id < ?3", &fault);
  Stmt drop_medium = Prepare(db, "DELETE FROM media WHERE id = ?1 AND ?2 < ?3", &fault);
  Stmt drop_mark = Prepare(db, "DELETE FROM replacing WHERE label = ?1", &fault);
  if (fault) return fault;
  for (const std::string& gone : *replaced) {
    sqlite3_reset(id_of.get());
    BindText(id_of.get(), 1, gone);
    const int rc = sqlite3_step(id_of.get());
    if (rc == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(id_of.get(), 0);
      sqlite3_reset(id_of.get());
      for (sqlite3_stmt* s : {drop_entries.get(), drop_dirs.get(), drop_archives.get(),
                              drop_names.get(), drop_medium.get()}) {
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, FirstId(id));
        sqlite3_bind_int64(s, 3, EndId(id));
        if (sqlite3_step(s) != SQLITE_DONE) return FaultOf(db);
      }
    } else if (rc != SQLITE_DONE) {
      return FaultOf(db);
    }
    sqlite3_reset(drop_mark.get());
    BindText(drop_mark.get(), 1, gone);
    if (sqlite3_step(drop_mark.get()) != SQLITE_DONE) return FaultOf(db);
  }
  if (rows.forgotten) return std::nullopt;
  const std::string full = IndexText(rows.full_label);
  const std::optional<int64_t> id =
      InsertMedium(db, label, rows.catalog_stamp, static_cast<int64_t>(rows.files.size()),
                   rows.full_label.empty() ? std::nullopt : std::optional<std::string_view>(full));
  if (!id) return FaultOf(db);
  RowWriter writer(db, *id);
  if (writer.fault()) return writer.fault();
  for (const FileRow& f : rows.files) {
    const std::string file_name = IndexText(f.file_name);
    const std::string dir_name = IndexText(f.dir_name);
    const std::string archive_name = IndexText(f.archive_name);
    StoredRow r;
    r.file_name = file_name;
    r.dir_name = dir_name;
    r.archive_name = archive_name;
    r.record_size = f.record_size;
    r.record_stamp = f.record_stamp;
    r.path = f.path;
    r.size = StoredSize(f.size);
    r.mtime = f.mtime;
    r.tape_file = f.tape_file;
    if (f.sha256) r.sha256 = *f.sha256;
    if (!writer.Add(r)) return FaultOf(db);
  }
  if (!writer.Finish()) return FaultOf(db);
  return std::nullopt;
}

}  // namespace

std::string ReplaceMedium(const std::string& index_path, const MediumRows& rows) {
  return WriteChange(index_path, /*create=*/!rows.forgotten,
                     [&](sqlite3* db) { return WriteRows(db, rows); });
}

struct IndexReader::Db {
  DbHandle handle;
  int version = kSchemaVersion;
  Stmt media;
  Stmt labels;
  Stmt stamp;
  Stmt rows;
  Stmt paths;  // of one medium by its id (this schema)
  Stmt names;
  Stmt id_of;  // a medium's id by its label
  Stmt row_at;
  Stmt chunks;           // of one medium by its label, from a row's on (version 3)
  Stmt keys;             // of one medium by its label, the record's fields alone
  Stmt span;             // the rows between two ids, without their keys (version 3)
  Stmt span_chunks;      // the chunks of names between two ids (version 3)
  std::string text;      // the medium's paths or names handed out last
  std::string id_label;  // the label whose id was looked up last
  std::optional<int64_t> id;
};

IndexReader::IndexReader(Opened, std::string path) : path_(std::move(path)) {}
IndexReader::~IndexReader() = default;

std::unique_ptr<IndexReader> IndexReader::Open(const std::string& index_path,
                                               std::string* warning) {
  if (FileMissing(index_path)) return nullptr;
  auto db = std::make_unique<Db>();
  // Read-write where it may, so that a cut-off transaction's journal is
  // rolled back; read-only on a file this user may not write, and on one
  // whose mode bits say read-only (root may write it, but must not).
  const bool read_only = ModeReadOnly(index_path);
  for (const int flags : {SQLITE_OPEN_READWRITE, SQLITE_OPEN_READONLY}) {
    if (read_only && flags == SQLITE_OPEN_READWRITE) continue;
    const int rc = OpenDb(index_path, flags, db->handle);
    if (rc == SQLITE_OK) break;
    db->handle.reset();
  }
  if (!db->handle) {
    *warning = Warning(index_path, "cannot be opened");
    return nullptr;
  }
  sqlite3* h = db->handle.get();
  sqlite3_busy_timeout(h, WaitMilliseconds());
  // Pages are read, not mapped (MapPages): a search reads the chunks of
  // names, which lie among the other tables' pages; mapping faulted those
  // in as well and took twice the time of the reads.
  Fault fault;
  const Kind kind = KindOf(h, &fault, &db->version);
  if (kind == Kind::kEmpty) return nullptr;  // created and never written
  if (kind != Kind::kIndex) {
    *warning = ReadWarning(index_path, fault);
    return nullptr;
  }
  const bool v1 = db->version == kVersion1;
  // A file of version 1 no writer has opened since the column came answers
  // NULL for it.
  const std::string full_label = !v1 || HasColumn(h, "media", "full_label") ? "full_label" : "NULL";
  // An index from before the marks (no table "replacing") has none. A mark
  // holds every spelling of its label's identity (NUL as blank, 11
  // characters, a..z upper case: the stored keys are UTF-8 of code page
  // 437, one character each).
  const std::optional<int64_t> marks = PragmaValue(
      h, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'replacing'");
  constexpr const char kIdentity[] = "upper(rtrim(substr(replace(label, char(0), ' '), 1, 11)))";
  const std::string marked = marks.value_or(0) != 0 ? std::string(kIdentity) + " IN (SELECT " +
                                                          kIdentity + " FROM replacing)"
                                                    : "0";
  std::optional<Fault> failed;
  const std::string media_of =
      ", " + full_label + ", " + marked + (v1 ? ", NULL" : ", id") + " FROM media ORDER BY label";
  db->media = Prepare(
      h,
      ("SELECT label, catalog_stamp, file_count, " + std::string(v1 ? "paths" : "x''") + media_of)
          .c_str(),
      &failed);
  db->labels =
      Prepare(h, ("SELECT label, catalog_stamp, file_count, x''" + media_of).c_str(), &failed);
  db->stamp = Prepare(h, "SELECT catalog_stamp FROM media WHERE label = ?1", &failed);
  if (v1) {
    const std::string sha = HasColumn(h, "files", "sha256") ? "sha256" : "NULL";
    db->rows = Prepare(h,
                       ("SELECT file_name, dir_name, archive_name, record_size, record_stamp, "
                        "x'', path, size, mtime, tape_file, " +
                        sha + ", 0 FROM files WHERE label = ?1 AND seq >= ?2 ORDER BY seq")
                           .c_str(),
                       &failed);
  } else {
    // A row's name: in version 2 its own column, else where it begins in
    // its chunk (RowOfColumns cuts it at its NUL).
    const bool v2 = db->version == kVersion2;
    const std::string name = v2 ? "e.name, 0" : "c.names, e.name_at";
    auto chunk_of = [&](const std::string& first) {
      return v2 ? std::string()
                : " JOIN names c ON c.id = " + first + " + (e.id % 4294967296) / 32";
    };
    db->rows =
        Prepare(h,
                ("SELECT e.file_name, d.dir_name, a.archive_name, coalesce(e.record_size, e.size), "
                 "e.record_stamp, d.path, " +
                 std::string(v2 ? "e.name" : "x''") + ", e.size, e.mtime, e.tape_file, e.sha256, " +
                 (v2 ? "0" : "e.name_at") +
                 ", e.id % 4294967296"
                 " FROM media m JOIN entries e ON e.id >= m.id * 4294967296 + ?2 "
                 "AND e.id < (m.id + 1) * 4294967296 "
                 "JOIN dirs d ON d.id = m.id * 4294967296 + e.dir "
                 "JOIN archives a ON a.id = m.id * 4294967296 + e.archive"
                 " WHERE m.label = ?1 ORDER BY e.id")
                    .c_str(),
                &failed);
    db->keys = Prepare(h,
                       "SELECT e.file_name, d.dir_name, a.archive_name, "
                       "coalesce(e.record_size, e.size), e.record_stamp FROM media m "
                       "JOIN entries e ON e.id >= m.id * 4294967296 "
                       "AND e.id < (m.id + 1) * 4294967296 "
                       "JOIN dirs d ON d.id = m.id * 4294967296 + e.dir "
                       "JOIN archives a ON a.id = m.id * 4294967296 + e.archive"
                       " WHERE m.label = ?1 ORDER BY e.id",
                       &failed);
    // The rows' chunks of names, read beside them (ForEachRow) rather than
    // looked up for each row.
    if (!v2) {
      // RowsAt's columns are RowOfColumns's; a row's medium id first is ?3.
      db->span = Prepare(h,
                         "SELECT NULL, NULL, NULL, NULL, NULL, d.path, x'', e.size, e.mtime, "
                         "e.tape_file, e.sha256, e.name_at, e.id % 4294967296 FROM entries e "
                         "JOIN dirs d ON d.id = ?3 + e.dir WHERE e.id >= ?1 AND e.id <= ?2 "
                         "ORDER BY e.id",
                         &failed);
      db->span_chunks = Prepare(h,
                                "SELECT id % 4294967296, names FROM names WHERE id >= ?1 AND "
                                "id <= ?2 ORDER BY id",
                                &failed);
      db->chunks = Prepare(h,
                           "SELECT c.id % 4294967296, c.names FROM media m JOIN names c ON "
                           "c.id >= m.id * 4294967296 + ?2 / 32 AND c.id < (m.id + 1) * 4294967296 "
                           "WHERE m.label = ?1 ORDER BY c.id",
                           &failed);
    }
    db->paths = Prepare(h,
                        ("SELECT d.path, " + name +
                         " FROM entries e JOIN dirs d ON "
                         "d.id = ?1 * 4294967296 + e.dir" +
                         chunk_of("?1 * 4294967296") +
                         " WHERE e.id >= ?1 * 4294967296 "
                         "AND e.id < (?1 + 1) * 4294967296 ORDER BY e.id")
                            .c_str(),
                        &failed);
    db->id_of = Prepare(h, "SELECT id FROM media WHERE label = ?1", &failed);
    db->row_at = Prepare(h,
                         ("SELECT e.file_name, d.dir_name, a.archive_name, "
                          "coalesce(e.record_size, e.size), e.record_stamp, d.path, " +
                          std::string(v2 ? "e.name" : "c.names") +
                          ", e.size, e.mtime, e.tape_file, e.sha256, " + (v2 ? "0" : "e.name_at") +
                          " FROM entries e "
                          "JOIN dirs d ON d.id = ?2 + e.dir JOIN archives a ON a.id = ?2 + "
                          "e.archive" +
                          chunk_of("?2") + " WHERE e.id = ?1")
                             .c_str(),
                         &failed);
    // Version 2: a row's name each, else the medium's chunks of names, each
    // name followed by its NUL already.
    db->names = Prepare(h,
                        v2 ? "SELECT name FROM entries WHERE id >= ?1 * 4294967296 "
                             "AND id < (?1 + 1) * 4294967296 ORDER BY id"
                           : "SELECT names FROM names WHERE id >= ?1 * 4294967296 "
                             "AND id < (?1 + 1) * 4294967296 ORDER BY id",
                        &failed);
  }
  if (failed) {
    *warning = ReadWarning(index_path, *failed);
    return nullptr;
  }
  auto reader = std::make_unique<IndexReader>(Opened{}, index_path);
  reader->db_ = std::move(db);
  return reader;
}

bool IndexReader::ForEachMedium(const std::function<void(const IndexedMedium&)>& medium,
                                std::string* warning, MediumText text) {
  const bool v1 = db_->version == kVersion1;
  sqlite3_stmt* s = v1 && text != MediumText::kNone ? db_->media.get() : db_->labels.get();
  sqlite3_reset(s);
  int rc;
  bool ok = true;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    IndexedMedium m;
    m.label = std::string(ColumnBytes(s, 0));
    m.catalog_stamp = sqlite3_column_int(s, 1);
    m.file_count = sqlite3_column_int64(s, 2);
    if (sqlite3_column_type(s, 4) != SQLITE_NULL) m.full_label = std::string(ColumnBytes(s, 4));
    m.replacing = sqlite3_column_int(s, 5) != 0;
    if (v1) {
      // The whole paths are the names' text as well.
      if (text == MediumText::kPaths) m.paths = ColumnBytes(s, 3);
      if (text == MediumText::kNames) m.names = ColumnBytes(s, 3);
    } else if (text != MediumText::kNone) {
      // Built from the medium's rows: each path held once in the file.
      sqlite3_stmt* r = text == MediumText::kPaths ? db_->paths.get() : db_->names.get();
      sqlite3_reset(r);
      sqlite3_bind_int64(r, 1, sqlite3_column_int64(s, 6));
      db_->text.clear();
      const bool chunks = text == MediumText::kNames && db_->version != kVersion2;
      int step;
      while ((step = sqlite3_step(r)) == SQLITE_ROW) {
        if (chunks) {
          db_->text.append(ColumnBytes(r, 0));
          continue;
        }
        db_->text.append(ColumnBytes(r, 0));
        if (text == MediumText::kPaths) db_->text.append(NameAt(r, 1, r, 2));
        db_->text.push_back('\0');
      }
      sqlite3_reset(r);
      if (step != SQLITE_DONE) {
        ok = false;
        break;
      }
      (text == MediumText::kPaths ? m.paths : m.names) = db_->text;
    }
    medium(m);
  }
  if (!ok || rc != SQLITE_DONE) {
    *warning = ReadWarning(path_, FaultOf(db_->handle.get()));
    sqlite3_reset(s);
    return false;
  }
  return true;
}

void IndexReader::HoldSnapshot() { Exec(db_->handle.get(), "BEGIN"); }

void IndexReader::MapPages(bool map) {
  // Unmapped, a page cache of its own (8 MiB) keeps the pages of rows read
  // close together.
  Exec(db_->handle.get(), map ? "PRAGMA mmap_size = 1099511627776; PRAGMA cache_size = -2000"
                              : "PRAGMA mmap_size = 0; PRAGMA cache_size = -8192");
}

std::optional<int32_t> IndexReader::StampOf(const std::string& label) {
  sqlite3_stmt* s = db_->stamp.get();
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, label.data(), static_cast<int>(label.size()), SQLITE_TRANSIENT);
  std::optional<int32_t> stamp;
  if (sqlite3_step(s) == SQLITE_ROW) stamp = sqlite3_column_int(s, 0);
  sqlite3_reset(s);
  return stamp;
}

namespace {

// A row's record fields from the first five columns of a row statement.
void RowKeysOfColumns(sqlite3_stmt* s, FileRow& f) {
  auto cp437 = [&](int i, std::string& out) {
    const std::string_view utf8 = ColumnBytes(s, i);
    std::optional<std::string> text = Utf8ToCp437(utf8);
    if (text) {
      out = std::move(*text);
    } else {
      out.assign(utf8);
    }
  };
  cp437(0, f.file_name);
  cp437(1, f.dir_name);
  cp437(2, f.archive_name);
  f.record_size = sqlite3_column_int(s, 3);
  f.record_stamp = sqlite3_column_int(s, 4);
}

// A row from the columns of the readers' row statements.
void RowOfColumns(sqlite3_stmt* s, FileRow& f, bool keys) {
  if (keys) RowKeysOfColumns(s, f);
  f.path.assign(ColumnBytes(s, 5));
  f.path.append(NameAt(s, 6, s, 11));
  const int64_t size = sqlite3_column_int64(s, 7);
  f.size = size < 0 ? 0 : static_cast<uint64_t>(size);
  f.mtime = sqlite3_column_int64(s, 8);
  f.tape_file.reset();
  if (sqlite3_column_type(s, 9) != SQLITE_NULL) f.tape_file = sqlite3_column_int(s, 9);
  f.sha256.reset();
  if (sqlite3_column_type(s, 10) != SQLITE_NULL) f.sha256 = std::string(ColumnBytes(s, 10));
}

}  // namespace

bool IndexReader::RowAt(const std::string& label, int64_t seq, FileRow& row, bool keys,
                        std::string* warning) {
  if (db_->version == kVersion1) {
    bool found = false;
    std::string failed;
    const bool read = ForEachRow(
        label, seq,
        [&](const FileRow& r) {
          row = r;
          found = true;
          return false;
        },
        &failed);
    if (!read && warning) *warning = failed;
    return found;
  }
  sqlite3* h = db_->handle.get();
  bool failed = false;
  const std::optional<int64_t> id = MediumId(label, &failed);
  if (!id) {
    if (failed && warning) *warning = ReadWarning(path_, FaultOf(h));
    return false;
  }
  sqlite3_stmt* s = db_->row_at.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, FirstId(*id) + seq);
  sqlite3_bind_int64(s, 2, FirstId(*id));
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) RowOfColumns(s, row, keys);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && warning) *warning = ReadWarning(path_, FaultOf(h));
  sqlite3_reset(s);
  return rc == SQLITE_ROW;
}

bool IndexReader::ForEachRowKey(const std::string& label,
                                const std::function<void(const FileRow&)>& row,
                                std::string* warning) {
  sqlite3_stmt* s = db_->keys.get();
  if (!s) {
    return ForEachRow(
        label, 0,
        [&](const FileRow& r) {
          row(r);
          return true;
        },
        warning);
  }
  sqlite3_reset(s);
  BindText(s, 1, label);
  FileRow f;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    RowKeysOfColumns(s, f);
    row(f);
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) {
    *warning = ReadWarning(path_, FaultOf(db_->handle.get()));
    return false;
  }
  return true;
}

std::optional<int64_t> IndexReader::MediumId(const std::string& label, bool* failed) {
  if (label == db_->id_label && db_->id) return db_->id;
  sqlite3_stmt* s = db_->id_of.get();
  sqlite3_reset(s);
  BindText(s, 1, label);
  const int rc = sqlite3_step(s);
  db_->id.reset();
  if (rc == SQLITE_ROW) db_->id = sqlite3_column_int64(s, 0);
  sqlite3_reset(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    *failed = true;
    return std::nullopt;
  }
  db_->id_label = label;
  return db_->id;
}

bool IndexReader::RowsAt(const std::string& label, const std::vector<int64_t>& seqs,
                         const std::function<void(size_t at, const FileRow& row)>& row,
                         std::string* warning) {
  FileRow f;
  if (!db_->span) {
    // Older schemas: a look-up each.
    for (size_t i = 0; i < seqs.size(); ++i) {
      std::string failed;
      if (RowAt(label, seqs[i], f, /*keys=*/false, &failed)) {
        row(i, f);
      } else if (!failed.empty()) {
        *warning = failed;
        return false;
      }
    }
    return true;
  }
  sqlite3* h = db_->handle.get();
  bool failed = false;
  const std::optional<int64_t> id = MediumId(label, &failed);
  if (!id) {
    if (failed) *warning = ReadWarning(path_, FaultOf(h));
    return !failed;
  }
  const int64_t first = FirstId(*id);
  // Rows this close are passed over in a scan rather than looked up: a
  // look-up costs as much as several rows stepped over (measured: 1M rows).
  constexpr int64_t kGap = 4;
  sqlite3_stmt* s = db_->span.get();
  sqlite3_stmt* c = db_->span_chunks.get();
  // The chunks in one pass over them all: most hold a row of the wanted
  // ones even where the rows lie too far apart for one.
  sqlite3_reset(c);
  if (!seqs.empty()) {
    sqlite3_bind_int64(c, 1, first + seqs.front() / kNamesPerChunk);
    sqlite3_bind_int64(c, 2, first + seqs.back() / kNamesPerChunk);
  }
  int64_t chunk = -1;  // the number of the chunk `c` is at
  for (size_t i = 0; i < seqs.size();) {
    size_t end = i + 1;
    while (end < seqs.size() && seqs[end] - seqs[end - 1] <= kGap) ++end;
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, first + seqs[i]);
    sqlite3_bind_int64(s, 2, first + seqs[end - 1]);
    sqlite3_bind_int64(s, 3, first);
    int rc = SQLITE_DONE;
    bool lost = false;  // a row without its chunk
    while (i < end && (rc = sqlite3_step(s)) == SQLITE_ROW) {
      const int64_t seq = sqlite3_column_int64(s, 12);
      while (i < end && seqs[i] < seq) ++i;  // rows not there
      if (i == end || seqs[i] != seq) continue;
      if (!StepToChunk(c, seq / kNamesPerChunk, &chunk)) {
        lost = true;
        break;
      }
      RowOfColumns(s, f, /*keys=*/false);
      f.path.append(NameAt(c, 1, s, 11));
      row(i++, f);
    }
    if (lost || (i < end && rc != SQLITE_DONE)) {
      *warning = ReadWarning(path_, lost ? Fault{"a row's name is missing", true} : FaultOf(h));
      sqlite3_reset(s);
      sqlite3_reset(c);
      return false;
    }
    i = end;
  }
  sqlite3_reset(s);
  sqlite3_reset(c);
  return true;
}

bool IndexReader::ForEachRow(const std::string& label, int64_t first,
                             const std::function<bool(const FileRow&)>& row, std::string* warning) {
  sqlite3_stmt* s = db_->rows.get();
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, label.data(), static_cast<int>(label.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, first);
  sqlite3_stmt* c = db_->chunks.get();
  if (c) {
    sqlite3_reset(c);
    sqlite3_bind_text(c, 1, label.data(), static_cast<int>(label.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(c, 2, first);
  }
  int64_t chunk = -1;  // the number of the chunk `c` is at
  int rc;
  bool lost = false;  // a row without its chunk
  FileRow f;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    RowOfColumns(s, f, /*keys=*/true);
    if (c) {
      if (!StepToChunk(c, sqlite3_column_int64(s, 12) / kNamesPerChunk, &chunk)) {
        lost = true;
        break;
      }
      f.path.append(NameAt(c, 1, s, 11));
    }
    if (!row(f)) break;
  }
  if (lost || (rc != SQLITE_ROW && rc != SQLITE_DONE)) {
    *warning = ReadWarning(
        path_, lost ? Fault{"a row's name is missing", true} : FaultOf(db_->handle.get()));
    sqlite3_reset(s);
    if (c) sqlite3_reset(c);
    return false;
  }
  sqlite3_reset(s);
  if (c) sqlite3_reset(c);
  return true;
}

namespace {

// That every medium's file_count is its rows' count and every row's
// medium, directory and archive name are there.
// From version 3 on, every row's name is in its chunk as well.
void CheckRows(sqlite3* h, int version, const std::function<void(const std::string&)>& problem) {
  std::optional<Fault> failed;
  Stmt media = Prepare(h,
                       "SELECT m.label, m.file_count, (SELECT count(*) FROM entries e WHERE "
                       "e.id >= m.id * 4294967296 AND e.id < (m.id + 1) * 4294967296) "
                       "FROM media m ORDER BY m.label",
                       &failed);
  Stmt orphans = Prepare(h,
                         "SELECT DISTINCT id / 4294967296 FROM entries WHERE id / 4294967296 "
                         "NOT IN (SELECT id FROM media)",
                         &failed);
  Stmt unnamed =
      Prepare(h,
              (std::string("SELECT m.label, e.id % 4294967296 FROM entries e JOIN media m ON "
                           "m.id = e.id / 4294967296 WHERE NOT EXISTS (SELECT 1 FROM dirs d WHERE "
                           "d.id = m.id * 4294967296 + e.dir) OR NOT EXISTS (SELECT 1 FROM "
                           "archives a WHERE a.id = m.id * 4294967296 + e.archive)" +
                           std::string(version == kVersion2
                                           ? ""
                                           : " OR NOT EXISTS (SELECT 1 FROM names c WHERE c.id = "
                                             "m.id * 4294967296 + (e.id % 4294967296) / 32 AND "
                                             "e.name_at < length(c.names))") +
                           " LIMIT 1"))
                  .c_str(),
              &failed);
  if (failed) {
    problem("damaged: " + failed->reason);
    return;
  }
  int rc;
  while ((rc = sqlite3_step(media.get())) == SQLITE_ROW) {
    const std::string label(ColumnBytes(media.get(), 0));
    const int64_t count = sqlite3_column_int64(media.get(), 1);
    const int64_t n = sqlite3_column_int64(media.get(), 2);
    if (n != count) {
      problem("medium '" + label + "': " + std::to_string(n) + " rows, but file_count " +
              std::to_string(count));
    }
  }
  if (rc != SQLITE_DONE) problem(FaultOf(h).reason);
  while ((rc = sqlite3_step(orphans.get())) == SQLITE_ROW) {
    problem("rows of medium " + std::to_string(sqlite3_column_int64(orphans.get(), 0)) +
            " without their medium");
  }
  if (rc != SQLITE_DONE) problem(FaultOf(h).reason);
  while ((rc = sqlite3_step(unnamed.get())) == SQLITE_ROW) {
    problem("medium '" + std::string(ColumnBytes(unnamed.get(), 0)) + "': row " +
            std::to_string(sqlite3_column_int64(unnamed.get(), 1)) +
            " without its directory, archive or file name");
  }
  if (rc != SQLITE_DONE) problem(FaultOf(h).reason);
}

}  // namespace

IndexFileCheck CheckIndexFile(const std::string& index_path) {
  IndexFileCheck check;
  if (FileMissing(index_path)) return check;
  check.present = true;
  auto problem = [&](const std::string& why) {
    check.problems.push_back(Warning(index_path, why));
  };
  DbHandle db;
  if (OpenDb(index_path, SQLITE_OPEN_READONLY, db) != SQLITE_OK) {
    problem(FaultOf(db.get()).reason);
    return check;
  }
  sqlite3* h = db.get();
  sqlite3_busy_timeout(h, WaitMilliseconds());
  Fault fault;
  int version = 0;
  const Kind kind = KindOf(h, &fault, &version);
  if (kind == Kind::kEmpty) return check;  // created and never written: no index yet
  if (kind != Kind::kIndex) {
    problem(fault.damaged ? "damaged: " + fault.reason : fault.reason);
    return check;
  }
  std::optional<Fault> failed;
  Stmt quick = Prepare(h, "PRAGMA quick_check", &failed);
  if (!quick) {
    problem("damaged: " + failed->reason);
    return check;
  }
  int rc;
  while ((rc = sqlite3_step(quick.get())) == SQLITE_ROW) {
    const std::string_view line = ColumnBytes(quick.get(), 0);
    if (line != "ok") problem("damaged: " + std::string(line));
  }
  if (rc != SQLITE_DONE) problem("damaged: " + FaultOf(h).reason);
  if (!check.problems.empty()) return check;
  if (version != kVersion1) {
    CheckRows(h, version, problem);
    return check;
  }
  // The shape of what the readers use; a file without the later steps
  // (full_label, replacing) is of this schema still.
  Stmt media = Prepare(h, "SELECT label, file_count, paths FROM media ORDER BY label", &failed);
  Stmt rows = Prepare(h, "SELECT path FROM files WHERE label = ?1 ORDER BY seq", &failed);
  Stmt labels = Prepare(h,
                        "SELECT DISTINCT label FROM files WHERE label NOT IN "
                        "(SELECT label FROM media)",
                        &failed);
  if (failed) {
    problem("damaged: " + failed->reason);
    return check;
  }
  while ((rc = sqlite3_step(media.get())) == SQLITE_ROW) {
    const std::string label(ColumnBytes(media.get(), 0));
    const int64_t count = sqlite3_column_int64(media.get(), 1);
    const std::string paths(ColumnBytes(media.get(), 2));
    sqlite3_reset(rows.get());
    BindText(rows.get(), 1, label);
    std::string joined;
    int64_t n = 0;
    int r;
    while ((r = sqlite3_step(rows.get())) == SQLITE_ROW) {
      joined.append(ColumnBytes(rows.get(), 0));
      joined.push_back('\0');
      ++n;
    }
    if (r != SQLITE_DONE) {
      problem(FaultOf(h).reason);
      return check;
    }
    const std::string medium = "medium '" + label + "': ";
    if (n != count) {
      problem(medium + std::to_string(n) + " rows, but file_count " + std::to_string(count));
    }
    if (joined != paths) problem(medium + "its paths do not agree with its rows");
  }
  if (rc != SQLITE_DONE) problem(FaultOf(h).reason);
  while ((rc = sqlite3_step(labels.get())) == SQLITE_ROW) {
    problem("rows of '" + std::string(ColumnBytes(labels.get(), 0)) + "' without their medium");
  }
  if (rc != SQLITE_DONE) problem(FaultOf(h).reason);
  return check;
}

}  // namespace kxp::catalog_index
