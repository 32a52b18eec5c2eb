#include "catalog/catalog_index.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "catalog/index_vfs.h"
#include "catalog/medium_label.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"
#include "platform/shown_text.h"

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

// Every column of the schema a writer touches, by table: an index whose
// tables lack one (of this application id and version) is damaged.
constexpr const char* kShape[] = {
    "SELECT label, catalog_stamp, file_count, paths, full_label FROM media LIMIT 0",
    "SELECT label, seq, file_name, dir_name, archive_name, record_size, record_stamp, path, "
    "path_text, size, mtime, tape_file, sha256 FROM files LIMIT 0",
    "SELECT label FROM replacing LIMIT 0",
};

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
    // The SHA-256 of the file's bytes (32 bytes), where the cataloguer
    // hashed them; NULL: not hashed.
    {"files", "sha256", "BLOB"},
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
};

bool DamageCode(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

Fault FaultOf(sqlite3* db) {
  if (!db) return {"out of memory", false};
  return {sqlite3_errmsg(db), DamageCode(sqlite3_extended_errcode(db))};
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
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, IndexVfsName());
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

// The kind; for kForeign and kUnreadable `*fault` says why.
Kind KindOf(sqlite3* db, Fault* fault) {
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
  if (*version != kSchemaVersion) {
    *fault = {
        "schema version " + std::to_string(*version) + " is not " + std::to_string(kSchemaVersion),
        false};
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

// The index open for writing, inside its BEGIN IMMEDIATE transaction and
// with its schema steps done; `db` is null when there is nothing to write
// to (with `fault` set when that is a failure).
struct Writing {
  DbHandle db;
  std::optional<Fault> fault;
};

// Opens `index_path` for writing: an index that does not exist (or was
// never written) is created with the schema when `create`, else left
// alone. Any failure rolls back: the index is as it was.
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
  switch (KindOf(db.get(), &fault)) {
    case Kind::kEmpty: {
      if (!create) {
        Exec(db.get(), "ROLLBACK");
        return w;
      }
      const std::string schema = std::string(kSchema) +
                                 "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                 "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
      if (!Exec(db.get(), schema.c_str())) return fail(FaultOf(db.get()));
      break;
    }
    case Kind::kIndex:
      break;
    case Kind::kForeign:
      fault.reason += "; not changed";
      return fail(fault);
    case Kind::kUnreadable:
      return fail(fault);
  }
  if (!AddMissingColumns(db.get()) || !AddReplacingTable(db.get())) {
    return fail(ShapeFault(db.get()));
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
    const std::string journal = index_path + "-journal";
    if (!FileMissing(journal) &&
        !hostfs::RenameHostFileNoReplace(journal, aside + "-journal", error)) {
      // A journal left beside a new index would be rolled back into it.
      std::string ignored;
      hostfs::RemoveHostFile(journal, &ignored);
    }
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
                        const std::function<std::optional<Fault>(sqlite3*)>& change) {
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
                         const char* sql, std::vector<Text>* changed) {
  std::vector<Text> done;
  const std::string warning =
      WriteChange(index_path, /*create=*/false, [&](sqlite3* db) -> std::optional<Fault> {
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
      });
  if (changed && warning.empty()) *changed = std::move(done);
  return warning;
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

namespace {

// Within the writer's transaction: `rows` in place of the rows of every
// label they replace.
std::optional<Fault> WriteRows(sqlite3* db, const MediumRows& rows) {
  std::optional<Fault> fault;
  const std::string label = LabelKey(rows.label);
  const std::optional<std::vector<std::string>> replaced = LabelsReplaced(db, rows);
  if (!replaced) return FaultOf(db);
  Stmt drop_files = Prepare(db, "DELETE FROM files WHERE label = ?1", &fault);
  Stmt drop_medium = Prepare(db, "DELETE FROM media WHERE label = ?1", &fault);
  Stmt drop_mark = Prepare(db, "DELETE FROM replacing WHERE label = ?1", &fault);
  Stmt insert =
      Prepare(db,
              "INSERT INTO files(label, seq, file_name, dir_name, archive_name, "
              "record_size, record_stamp, path, path_text, size, mtime, tape_file, sha256) "
              "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
              &fault);
  Stmt medium = Prepare(db,
                        "INSERT INTO media(label, catalog_stamp, file_count, paths, full_label) "
                        "VALUES(?1, ?2, ?3, ?4, ?5)",
                        &fault);
  if (fault) return fault;
  for (const std::string& gone : *replaced) {
    for (sqlite3_stmt* s : {drop_files.get(), drop_medium.get(), drop_mark.get()}) {
      sqlite3_reset(s);
      BindText(s, 1, gone);
      if (sqlite3_step(s) != SQLITE_DONE) return FaultOf(db);
    }
  }
  if (rows.forgotten) return std::nullopt;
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
    if (f.sha256) {
      sqlite3_bind_blob(s, 13, f.sha256->data(), static_cast<int>(f.sha256->size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_null(s, 13);
    }
    if (sqlite3_step(s) != SQLITE_DONE) return FaultOf(db);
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
  if (sqlite3_step(m) != SQLITE_DONE) return FaultOf(db);
  return std::nullopt;
}

}  // namespace

std::string ReplaceMedium(const std::string& index_path, const MediumRows& rows) {
  return WriteChange(index_path, /*create=*/!rows.forgotten,
                     [&](sqlite3* db) { return WriteRows(db, rows); });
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
  // A search reads every medium's paths: pages mapped instead of read one
  // system call each. The writers never shrink the file.
  Exec(h, "PRAGMA mmap_size = 1099511627776");
  Fault fault;
  const Kind kind = KindOf(h, &fault);
  if (kind == Kind::kEmpty) return nullptr;  // created and never written
  if (kind != Kind::kIndex) {
    *warning = ReadWarning(index_path, fault);
    return nullptr;
  }
  // A file no writer has opened since the column came answers NULL for it.
  const std::string full_label = HasColumn(h, "media", "full_label") ? "full_label" : "NULL";
  const std::string sha256 = HasColumn(h, "files", "sha256") ? "sha256" : "NULL";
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
  db->media = Prepare(h,
                      ("SELECT label, catalog_stamp, file_count, paths, " + full_label + ", " +
                       marked + " FROM media ORDER BY label")
                          .c_str(),
                      &failed);
  db->rows = Prepare(h,
                     ("SELECT file_name, dir_name, archive_name, record_size, record_stamp, "
                      "path, size, mtime, tape_file, " +
                      sha256 + " FROM files WHERE label = ?1 AND seq >= ?2 ORDER BY seq")
                         .c_str(),
                     &failed);
  db->labels = Prepare(h,
                       ("SELECT label, catalog_stamp, file_count, x'', " + full_label + ", " +
                        marked + " FROM media ORDER BY label")
                           .c_str(),
                       &failed);
  db->stamp = Prepare(h, "SELECT catalog_stamp FROM media WHERE label = ?1", &failed);
  if (failed) {
    *warning = ReadWarning(index_path, *failed);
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
    *warning = ReadWarning(path_, FaultOf(db_->handle.get()));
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
    if (sqlite3_column_type(s, 9) != SQLITE_NULL) f.sha256 = std::string(ColumnBytes(s, 9));
    if (!row(f)) break;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    *warning = ReadWarning(path_, FaultOf(db_->handle.get()));
    sqlite3_reset(s);
    return false;
  }
  sqlite3_reset(s);
  return true;
}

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
  const Kind kind = KindOf(h, &fault);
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
