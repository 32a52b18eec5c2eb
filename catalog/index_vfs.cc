/*
 * Puts a thin layer over SQLite's default VFS, so that opening, reading, writing, syncing, closing
 * or deleting a named file can be made to fail on demand through InjectFault. IndexVfsName
 * registers the layer on its first call and gives the name a connection must ask for; connections
 * that do not name it keep the default VFS. Open builds two file objects in the one block SQLite
 * allocates, ours and behind it the default VFS's. The file methods find the second from the first
 * and pass the call on, unless a fault turns it into an SQLite error code.
 */
#include "catalog/index_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include "platform/hostfs_faults.h"

namespace kxp::catalog_index {
namespace {

using hostfs::FaultOp;
using hostfs::detail::InjectFault;

// An open file: ours first, the default VFS's own file after it.
struct SeamFile {
  // Must stay the first member: SQLite hands back a pointer to it, which Of casts to the whole
  // SeamFile.
  sqlite3_file base;
  const char* name;  // SQLite keeps it valid until the close; may be null
  // Of the write-ahead log: the length of the index's own name, which a
  // fault of the index matches too (the log holds its writes until a
  // checkpoint); else 0.
  size_t index_name_size;
  sqlite3_file* real() {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(this) + RealOffset());
  }
  // The size of SeamFile rounded up to the strictest alignment, since the default VFS's file type
  // is unknown here. With a SeamFile of 24 bytes and an alignment of 16 this is (24 + 15) / 16 *
  // 16 = 32.
  static constexpr size_t RealOffset() {
    return (sizeof(SeamFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
           alignof(std::max_align_t);
  }
};

SeamFile* Of(sqlite3_file* f) { return reinterpret_cast<SeamFile*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return Of(f)->real(); }

// A file without a name can match no fault, and the null must not reach InjectFault.
bool Fails(FaultOp op, const char* name) { return name && InjectFault(op, name); }

// For a log named "CAT.KXI-wal" index_name_size is 7, so the fault is asked for under that name
// and under "CAT.KXI".
bool Fails(FaultOp op, const SeamFile* f) {
  if (!f->name) return false;
  if (f->index_name_size == 0) return InjectFault(op, f->name);
  return InjectFault(op, f->name, std::string_view(f->name, f->index_name_size));
}

sqlite3_vfs* Default(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int Close(sqlite3_file* f) {
  sqlite3_file* real = Real(f);
  // The default file is closed before a fault is asked for, so an injected failure leaks no
  // handle, and a real error keeps its own code.
  const int rc = real->pMethods->xClose(real);
  // A failed close still closes, as close(2) does.
  if (rc == SQLITE_OK && Fails(FaultOp::kClose, Of(f))) return SQLITE_IOERR_CLOSE;
  return rc;
}

int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 offset) {
  if (Fails(FaultOp::kRead, Of(f))) return SQLITE_IOERR_READ;
  sqlite3_file* real = Real(f);
  return real->pMethods->xRead(real, buf, n, offset);
}

int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 offset) {
  // A failed write looks like a full disk to SQLite, not like a general I/O error.
  if (Fails(FaultOp::kWrite, Of(f))) return SQLITE_FULL;
  sqlite3_file* real = Real(f);
  return real->pMethods->xWrite(real, buf, n, offset);
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  // Shortening a file counts as a write, so a write fault stops it too.
  if (Fails(FaultOp::kWrite, Of(f))) return SQLITE_IOERR_TRUNCATE;
  sqlite3_file* real = Real(f);
  return real->pMethods->xTruncate(real, size);
}

int Sync(sqlite3_file* f, int flags) {
  if (Fails(FaultOp::kSync, Of(f))) return SQLITE_IOERR_FSYNC;
  sqlite3_file* real = Real(f);
  return real->pMethods->xSync(real, flags);
}

// From here to ShmUnmap the calls go straight through without a fault. Each must pass `real`, not
// `f`: the default VFS casts the pointer to its own file type.
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xFileSize(real, size);
}
int Lock(sqlite3_file* f, int level) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xLock(real, level);
}
int Unlock(sqlite3_file* f, int level) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xUnlock(real, level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xCheckReservedLock(real, out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xFileControl(real, op, arg);
}
int SectorSize(sqlite3_file* f) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xSectorSize(real);
}
int DeviceCharacteristics(sqlite3_file* f) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xDeviceCharacteristics(real);
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xShmMap(real, page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xShmLock(real, offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
  sqlite3_file* real = Real(f);
  real->pMethods->xShmBarrier(real);
}
int ShmUnmap(sqlite3_file* f, int remove) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xShmUnmap(real, remove);
}
// A page the reader maps instead of reading is a read all the same.
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int n, void** out) {
  *out = nullptr;
  if (Fails(FaultOp::kRead, Of(f))) return SQLITE_IOERR_READ;
  sqlite3_file* real = Real(f);
  return real->pMethods->xFetch(real, offset, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  sqlite3_file* real = Real(f);
  return real->pMethods->xUnfetch(real, offset, p);
}

// The entries are matched by position to the members of sqlite3_io_methods. Version 3 tells SQLite
// that the shared memory calls and Fetch and Unfetch are there.
constexpr sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

bool Exists(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0;
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  SeamFile* file = Of(f);
  // Null until the default VFS has opened the file: after an early return SQLite then knows there
  // is nothing to close.
  file->base.pMethods = nullptr;
  file->name = name;
  file->index_name_size = 0;
  constexpr std::string_view kLog = "-wal";
  if (name && (flags & SQLITE_OPEN_WAL) != 0) {
    const std::string_view n(name);
    if (n.size() > kLog.size() && n.substr(n.size() - kLog.size()) == kLog) {
      file->index_name_size = n.size() - kLog.size();
    }
  }
  if (name) {
    // Settled before xOpen, which would create the file and hide the difference between a create
    // and an open.
    const bool creates = (flags & SQLITE_OPEN_CREATE) != 0 && !Exists(name);
    if (InjectFault(creates ? FaultOp::kCreate : FaultOp::kOpen, name)) return SQLITE_CANTOPEN;
  }
  sqlite3_file* real = file->real();
  const int rc = Default(vfs)->xOpen(Default(vfs), name, real, flags, out_flags);
  // Our methods only over a file the default VFS opened: SQLite closes
  // nothing else.
  if (real->pMethods) {
    // A file whose layer has no shared memory or mapping calls must not
    // seem to have them.
    static_assert(sizeof(kMethods) == sizeof(sqlite3_io_methods));
    // kMethods forwards every call of version 3, so an older method table would lack some of the
    // targets.
    file->base.pMethods = real->pMethods->iVersion >= 3 ? &kMethods : nullptr;
    if (!file->base.pMethods) {
      // With our pMethods null SQLite will not call Close, so the default file has to be closed
      // here.
      real->pMethods->xClose(real);
      return SQLITE_CANTOPEN;
    }
  }
  // May be an error although pMethods is set; SQLite then still calls Close, which reaches the
  // default file.
  return rc;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  if (Fails(FaultOp::kRemove, name)) return SQLITE_IOERR_DELETE;
  return Default(vfs)->xDelete(Default(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Default(vfs)->xAccess(Default(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return Default(vfs)->xFullPathname(Default(vfs), name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return Default(vfs)->xDlOpen(Default(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int n, char* out) { Default(vfs)->xDlError(Default(vfs), n, out); }
void (*DlSym(sqlite3_vfs* vfs, void* lib, const char* sym))(void) {
  return Default(vfs)->xDlSym(Default(vfs), lib, sym);
}
void DlClose(sqlite3_vfs* vfs, void* lib) { Default(vfs)->xDlClose(Default(vfs), lib); }
int Randomness(sqlite3_vfs* vfs, int n, char* out) {
  return Default(vfs)->xRandomness(Default(vfs), n, out);
}
int Sleep(sqlite3_vfs* vfs, int us) { return Default(vfs)->xSleep(Default(vfs), us); }
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  return Default(vfs)->xCurrentTime(Default(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int n, char* out) {
  return Default(vfs)->xGetLastError(Default(vfs), n, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Default(vfs)->xCurrentTimeInt64(Default(vfs), out);
}

constexpr const char kName[] = "kxp-hostfs";

const char* Register() {
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  // CurrentTimeInt64 forwards to a member that exists only from version 2 on.
  if (!real || real->iVersion < 2) return nullptr;
  // Lives as long as the process: SQLite keeps a pointer to it.
  static sqlite3_vfs vfs = {};
  vfs.iVersion = 2;
  // SQLite allocates this many bytes for each file, enough for SeamFile, its padding and the
  // default VFS's file; Open relies on it.
  vfs.szOsFile = static_cast<int>(SeamFile::RealOffset()) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = kName;
  // Default reads this back in every VFS call.
  vfs.pAppData = real;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xDlOpen = DlOpen;
  vfs.xDlError = DlError;
  vfs.xDlSym = DlSym;
  vfs.xDlClose = DlClose;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = GetLastError;
  vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  return sqlite3_vfs_register(&vfs, /*makeDflt=*/0) == SQLITE_OK ? kName : nullptr;
}

}  // namespace

const char* IndexVfsName() {
  if constexpr (!hostfs::kFaultSeamBuilt) {
    return nullptr;
  } else {
    // Registered once, even with several threads calling; a failure is kept as well, so later
    // calls return nullptr without another try.
    static const char* const name = Register();
    return name;
  }
}

}  // namespace kxp::catalog_index
