#include "catalog/catalog_index.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "catalog/medium_label.h"
#include "platform/cp437.h"

namespace kxp::catalog_index {

namespace {

constexpr const char kSchema[] =
    "CREATE TABLE media("
    " label TEXT PRIMARY KEY NOT NULL,"
    " catalog_stamp INTEGER NOT NULL,"
    " file_count INTEGER NOT NULL,"
    " paths BLOB NOT NULL);"
    "CREATE TABLE files("
    " label TEXT NOT NULL,"
    " seq INTEGER NOT NULL,"
    " file_name TEXT NOT NULL,"
    " dir_name TEXT NOT NULL,"
    " archive_name TEXT NOT NULL,"
    " record_size INTEGER NOT NULL,"
    " record_stamp INTEGER NOT NULL,"
    " path BLOB NOT NULL,"
    " path_text TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL,"
    " tape_file INTEGER,"
    " PRIMARY KEY(label, seq)) WITHOUT ROWID;";

// Columns added to the schema after files of version 1 were written, each
// NULL where an older writer left it: a writer's open adds those a file
// lacks (AddMissingColumns), and a reader of a file without one reads NULL.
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

std::string Warning(const std::string& path, const std::string& reason) {
  return "index " + path + ": " + reason;
}

std::string Reason(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

Stmt Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
  return Stmt(s);
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<int64_t> PragmaValue(sqlite3* db, const char* sql) {
  Stmt s = Prepare(db, sql);
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(s.get(), 0);
}

// What the file holds: an empty new database, our schema, or something else.
enum class Kind { kEmpty, kIndex, kForeign, kUnreadable };

Kind KindOf(sqlite3* db, std::string* reason) {
  const std::optional<int64_t> app = PragmaValue(db, "PRAGMA application_id");
  const std::optional<int64_t> version = PragmaValue(db, "PRAGMA user_version");
  const std::optional<int64_t> tables = PragmaValue(db, "SELECT count(*) FROM sqlite_schema");
  if (!app || !version || !tables) {
    *reason = Reason(db);
    return Kind::kUnreadable;
  }
  if (*app == 0 && *version == 0 && *tables == 0) return Kind::kEmpty;
  if (*app != kApplicationId) {
    *reason = "not an index of catalog full names";
    return Kind::kForeign;
  }
  if (*version != kSchemaVersion) {
    *reason =
        "schema version " + std::to_string(*version) + " is not " + std::to_string(kSchemaVersion);
    return Kind::kForeign;
  }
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

bool FileMissing(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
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

std::string IndexPathFor(const std::string& dta_path) {
  return ForceExtension(Text(dta_path), "KXI").str();
}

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

// The index open for writing, inside its BEGIN IMMEDIATE transaction and
// with its schema steps done; `db` is null when there is nothing to write
// to (with `warning` set when that is a failure).
struct Writing {
  DbHandle db;
  std::string warning;
};

// Opens `index_path` for writing: an index that does not exist (or was
// never written) is created with the schema when `create`, else left
// alone. Any failure rolls back: the index is as it was.
Writing BeginWriting(const std::string& index_path, bool create) {
  Writing w;
  if (!create && FileMissing(index_path)) return w;
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  const int opened = sqlite3_open_v2(index_path.c_str(), &raw, flags, nullptr);
  DbHandle db(raw);
  if (opened != SQLITE_OK) {
    w.warning = Warning(index_path, Reason(db.get()));
    return w;
  }
  sqlite3_busy_timeout(db.get(), WaitMilliseconds());
  if (!Exec(db.get(), "BEGIN IMMEDIATE")) {
    w.warning = Warning(index_path, Reason(db.get()));
    return w;
  }
  auto fail = [&](const std::string& why) {
    Exec(db.get(), "ROLLBACK");
    w.warning = Warning(index_path, why);
    return std::move(w);
  };
  std::string reason;
  switch (KindOf(db.get(), &reason)) {
    case Kind::kEmpty: {
      if (!create) {
        Exec(db.get(), "ROLLBACK");
        return w;
      }
      const std::string schema = std::string(kSchema) +
                                 "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                 "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
      if (!Exec(db.get(), schema.c_str())) return fail(Reason(db.get()));
      break;
    }
    case Kind::kIndex:
      break;
    case Kind::kForeign:
    case Kind::kUnreadable:
      return fail(reason + "; not changed");
  }
  if (!AddMissingColumns(db.get())) return fail(Reason(db.get()));
  if (!AddReplacingTable(db.get())) return fail(Reason(db.get()));
  w.db = std::move(db);
  return w;
}

// Runs `sql` once for each label (bound as ?1) and commits; the warning
// when any of it fails (then nothing is changed). `changed` (may be null)
// gets the labels whose run changed a row.
std::string ForEachLabel(const std::string& index_path, const std::vector<Text>& labels,
                         const char* sql, std::vector<Text>* changed) {
  Writing w = BeginWriting(index_path, /*create=*/false);
  if (!w.db) return w.warning;
  sqlite3* db = w.db.get();
  auto fail = [&] {
    const std::string why = Reason(db);
    Exec(db, "ROLLBACK");
    return Warning(index_path, why);
  };
  Stmt s = Prepare(db, sql);
  if (!s) return fail();
  std::vector<Text> done;
  for (const Text& label : labels) {
    sqlite3_reset(s.get());
    BindText(s.get(), 1, LabelKey(label));
    if (sqlite3_step(s.get()) != SQLITE_DONE) return fail();
    if (sqlite3_changes(db) > 0) done.push_back(label);
  }
  if (!Exec(db, "COMMIT")) return fail();
  if (changed) *changed = std::move(done);
  return {};
}

}  // namespace

std::string MarkReplacing(const std::string& index_path, const std::vector<Text>& labels,
                          std::vector<Text>* marked) {
  if (marked) marked->clear();
  return ForEachLabel(index_path, labels, "INSERT OR IGNORE INTO replacing VALUES(?1)", marked);
}

std::string ClearReplacing(const std::string& index_path, const std::vector<Text>& labels) {
  if (labels.empty()) return {};
  return ForEachLabel(index_path, labels, "DELETE FROM replacing WHERE label = ?1", nullptr);
}

std::string ReplaceMedium(const std::string& index_path, const MediumRows& rows) {
  Writing w = BeginWriting(index_path, /*create=*/true);
  if (!w.db) return w.warning;
  DbHandle& db = w.db;
  auto fail = [&](std::string why) {
    Exec(db.get(), "ROLLBACK");
    return Warning(index_path, why);
  };
  const std::string label = LabelKey(rows.label);
  const std::optional<std::vector<std::string>> replaced = LabelsReplaced(db.get(), rows);
  if (!replaced) return fail(Reason(db.get()));
  Stmt drop_files = Prepare(db.get(), "DELETE FROM files WHERE label = ?1");
  Stmt drop_medium = Prepare(db.get(), "DELETE FROM media WHERE label = ?1");
  Stmt drop_mark = Prepare(db.get(), "DELETE FROM replacing WHERE label = ?1");
  Stmt insert = Prepare(db.get(),
                        "INSERT INTO files VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                        "?11, ?12)");
  Stmt medium = Prepare(db.get(),
                        "INSERT INTO media(label, catalog_stamp, file_count, paths, full_label) "
                        "VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!drop_files || !drop_medium || !drop_mark || !insert || !medium)
    return fail(Reason(db.get()));
  for (const std::string& gone : *replaced) {
    for (sqlite3_stmt* s : {drop_files.get(), drop_medium.get(), drop_mark.get()}) {
      sqlite3_reset(s);
      BindText(s, 1, gone);
      if (sqlite3_step(s) != SQLITE_DONE) return fail(Reason(db.get()));
    }
  }
  std::string paths;
  int64_t seq = 0;
  for (const FileRow& f : rows.files) {
    sqlite3_stmt* s = insert.get();
    sqlite3_reset(s);
    BindText(s, 1, label);
    sqlite3_bind_int64(s, 2, seq++);
    BindText(s, 3, IndexText(f.file_name));
    BindText(s, 4, IndexText(f.dir_name));
    BindText(s, 5, IndexText(f.archive_name));
    sqlite3_bind_int(s, 6, f.record_size);
    sqlite3_bind_int(s, 7, f.record_stamp);
    sqlite3_bind_blob(s, 8, f.path.data(), static_cast<int>(f.path.size()), SQLITE_STATIC);
    BindText(s, 9, PathText(f.path));
    // Sizes past INT64_MAX do not occur on any medium; they are held there.
    sqlite3_bind_int64(
        s, 10,
        f.size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(f.size));
    sqlite3_bind_int64(s, 11, f.mtime);
    if (f.tape_file) {
      sqlite3_bind_int(s, 12, *f.tape_file);
    } else {
      sqlite3_bind_null(s, 12);
    }
    if (sqlite3_step(s) != SQLITE_DONE) return fail(Reason(db.get()));
    paths.append(f.path);
    paths.push_back('\0');
  }
  sqlite3_stmt* m = medium.get();
  BindText(m, 1, label);
  sqlite3_bind_int(m, 2, rows.catalog_stamp);
  sqlite3_bind_int64(m, 3, seq);
  sqlite3_bind_blob64(m, 4, paths.data(), paths.size(), SQLITE_STATIC);
  if (rows.full_label.empty()) {
    sqlite3_bind_null(m, 5);
  } else {
    BindText(m, 5, IndexText(rows.full_label));
  }
  if (sqlite3_step(m) != SQLITE_DONE) return fail(Reason(db.get()));
  if (!Exec(db.get(), "COMMIT")) return fail(Reason(db.get()));
  return {};
}

struct IndexReader::Db {
  DbHandle handle;
  Stmt media;
  Stmt labels;
  Stmt stamp;
  Stmt rows;
};

IndexReader::IndexReader(Opened, std::string path) : path_(std::move(path)) {}
IndexReader::~IndexReader() = default;

std::unique_ptr<IndexReader> IndexReader::Open(const std::string& index_path,
                                               std::string* warning) {
  if (FileMissing(index_path)) return nullptr;
  auto db = std::make_unique<Db>();
  // Read-write where it may, so that a cut-off transaction's journal is
  // rolled back; read-only on a file this user may not write.
  for (const int flags : {SQLITE_OPEN_READWRITE, SQLITE_OPEN_READONLY}) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(index_path.c_str(), &raw, flags, nullptr);
    db->handle.reset(raw);
    if (rc == SQLITE_OK) break;
    db->handle.reset();
  }
  if (!db->handle) {
    *warning = Warning(index_path, "cannot be opened");
    return nullptr;
  }
  sqlite3* h = db->handle.get();
  sqlite3_busy_timeout(h, WaitMilliseconds());
  // A search reads every medium's paths: pages mapped instead of read one
  // system call each. The writers never shrink the file.
  Exec(h, "PRAGMA mmap_size = 1099511627776");
  std::string reason;
  const Kind kind = KindOf(h, &reason);
  if (kind == Kind::kEmpty) return nullptr;  // created and never written
  if (kind != Kind::kIndex) {
    *warning = Warning(index_path, reason);
    return nullptr;
  }
  // A file no writer has opened since the column came answers NULL for it.
  const std::string full_label = HasColumn(h, "media", "full_label") ? "full_label" : "NULL";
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
  db->media = Prepare(h, ("SELECT label, catalog_stamp, file_count, paths, " + full_label + ", " +
                          marked + " FROM media ORDER BY label")
                             .c_str());
  db->rows = Prepare(h,
                     "SELECT file_name, dir_name, archive_name, record_size, record_stamp, "
                     "path, size, mtime, tape_file FROM files WHERE label = ?1 AND seq >= ?2 "
                     "ORDER BY seq");
  db->labels = Prepare(h, ("SELECT label, catalog_stamp, file_count, x'', " + full_label + ", " +
                           marked + " FROM media ORDER BY label")
                              .c_str());
  db->stamp = Prepare(h, "SELECT catalog_stamp FROM media WHERE label = ?1");
  if (!db->media || !db->labels || !db->stamp || !db->rows) {
    *warning = Warning(index_path, Reason(h));
    return nullptr;
  }
  auto reader = std::make_unique<IndexReader>(Opened{}, index_path);
  reader->db_ = std::move(db);
  return reader;
}

bool IndexReader::ForEachMedium(const std::function<void(const IndexedMedium&)>& medium,
                                std::string* warning, bool with_paths) {
  sqlite3_stmt* s = with_paths ? db_->media.get() : db_->labels.get();
  sqlite3_reset(s);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    IndexedMedium m;
    m.label = std::string(ColumnBytes(s, 0));
    m.catalog_stamp = sqlite3_column_int(s, 1);
    m.file_count = sqlite3_column_int64(s, 2);
    m.paths = ColumnBytes(s, 3);
    if (sqlite3_column_type(s, 4) != SQLITE_NULL) m.full_label = std::string(ColumnBytes(s, 4));
    m.replacing = sqlite3_column_int(s, 5) != 0;
    medium(m);
  }
  if (rc != SQLITE_DONE) {
    *warning = Warning(path_, Reason(db_->handle.get()));
    sqlite3_reset(s);
    return false;
  }
  return true;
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

bool IndexReader::ForEachRow(const std::string& label, int64_t first,
                             const std::function<bool(const FileRow&)>& row, std::string* warning) {
  sqlite3_stmt* s = db_->rows.get();
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, label.data(), static_cast<int>(label.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, first);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    FileRow f;
    auto cp437 = [&](int i) {
      const std::string_view utf8 = ColumnBytes(s, i);
      return Utf8ToCp437(utf8).value_or(std::string(utf8));
    };
    f.file_name = cp437(0);
    f.dir_name = cp437(1);
    f.archive_name = cp437(2);
    f.record_size = sqlite3_column_int(s, 3);
    f.record_stamp = sqlite3_column_int(s, 4);
    f.path = std::string(ColumnBytes(s, 5));
    const int64_t size = sqlite3_column_int64(s, 6);
    f.size = size < 0 ? 0 : static_cast<uint64_t>(size);
    f.mtime = sqlite3_column_int64(s, 7);
    if (sqlite3_column_type(s, 8) != SQLITE_NULL) f.tape_file = sqlite3_column_int(s, 8);
    if (!row(f)) break;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    *warning = Warning(path_, Reason(db_->handle.get()));
    sqlite3_reset(s);
    return false;
  }
  sqlite3_reset(s);
  return true;
}

}  // namespace kxp::catalog_index
