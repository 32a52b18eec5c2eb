// Exclusive locks between runs: `flock` locks, never waited for (a second
// run that finds a file locked is told so at once), released when their
// owner is destroyed or the process ends, also by a kill. Rules in
// docs/PLATFORM.md ("Locks").
//
// Two kinds:
// - a work file at a fixed name in a directory that may be shared
//   ("KXT$$$$$.DTA", "KXE$$$$$.FIL"): LockWorkFile, held for as long as the
//   run uses the file, also while it is closed and opened again;
// - a catalog database: DatabaseLock on its DTA file, held for the whole
//   run by every program that reads or rewrites the database. The lock
//   stays with the DTA file's name when the file is replaced by a rename
//   (LockSuccessor before the rename, SuccessorInPlace after it,
//   LetReplacedGo once nothing more is renamed). A database that does not
//   exist yet is locked on the new DTA file that is to become it
//   (AcquireForReplacement).
//
// Nothing is written to the locked files and no lock file is created (but
// for the new DTA file of a database that does not exist yet, removed
// again when it does not become the database).
#ifndef KXP_PLATFORM_FILELOCK_H_
#define KXP_PLATFORM_FILELOCK_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/hostfs.h"

namespace kxp::filelock {

enum class LockStatus {
  kLocked,  // held by this object now
  kInUse,   // another run or program holds it
  kFailed,  // the file cannot be opened or locked (see `reason`)
};

struct LockOutcome {
  LockStatus status = LockStatus::kFailed;
  // For kInUse and kFailed: the host path and the system's error text
  // ("/tmp/KXT$$$$$.DTA: in use by another program"), for standard error.
  std::string reason;
};

// One held lock (an open descriptor of the locked file). Move-only; the
// lock ends when it is released or destroyed.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }
  void Release();
  // The locked descriptor, -1 when none (to tell which file is locked).
  int fd() const { return fd_; }

  // Takes over a descriptor that holds a lock (internal use).
  static FileLock Adopt(int fd);

 private:
  int fd_ = -1;
};

// A work file in a directory that may be shared: opened, or created empty
// with mode 0600, and locked. A symbolic link at the name, anything but a
// plain file, a read-only file, a file of another user or one with more
// than one hard link is refused (kFailed), as OpenMode::kCreateShared
// refuses it. An existing file is not truncated: the caller creates it
// anew afterwards (kCreateShared reuses the locked file).
LockOutcome LockWorkFile(std::string_view dos_path, FileLock& lock);

// A directory that may be shared, for work that uses names in it no
// single file stands for (the sort's numbered run files): the directory
// itself is locked ("" is the working directory). kInUse when another run
// holds it, kFailed when it cannot be opened.
LockOutcome LockDirectory(std::string_view dos_dir, FileLock& lock);

// Locks an open file of this run's (a work file's replacement, before it is
// renamed over the locked one) with a descriptor of its own, so that the
// lock outlives the file's close. False when it cannot be locked.
bool LockOpenFile(const hostfs::File& file, FileLock& lock);

// The lock of one catalog database, taken on its DTA file. Ends (Release)
// when destroyed; not copied or moved.
class DatabaseLock {
 public:
  DatabaseLock() = default;
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
  ~DatabaseLock() { Release(); }

  // Locks the DTA file (a symbolic link is followed: the file it points at
  // is locked). kFailed when it cannot be opened (missing, no access):
  // callers then go on without a lock and meet the error where they open
  // the file themselves.
  LockOutcome Acquire(std::string_view dta_path);
  // Acquire, as every program acts on it: the reason when another program
  // holds the database; nullopt when locked, and also when it cannot be
  // locked at all (the caller meets that where it opens the file).
  std::optional<std::string> AcquireUnlessInUse(std::string_view dta_path);
  // Acquire for a run that replaces the database's files, and creates them
  // when the DTA file does not exist yet: then the lock is taken on
  // `new_dta_path`, the file the run is to rename into place as the DTA
  // file (opened, or created empty, with LockWorkFile's checks), so that
  // two runs creating one database exclude each other before either
  // writes. Once that lock is held the DTA file is looked at again: one
  // another run put in place meanwhile is locked instead (kInUse while that
  // run holds it). The new file, when it never becomes the DTA file, is
  // removed with the lock while it is still empty.
  LockOutcome AcquireForReplacement(std::string_view dta_path, std::string_view new_dta_path);
  bool held() const { return current_.held(); }
  // Ends the lock, e.g. before a child program that takes it itself.
  void Release();

  // A new DTA file about to be renamed over the locked one: locked as well,
  // before the rename, so that no other program can take the database
  // between the rename and the end of this run (the file locked already
  // by AcquireForReplacement is this run's lock as it is). False when it
  // cannot be locked (then the rename must not be made).
  bool LockSuccessor(const hostfs::File& replacement);
  // The rename is done: the successor holds the lock. The replaced file
  // stays open (and locked, under no name) until LetReplacedGo, Release or
  // the end: closing it frees its blocks, which takes long enough for a
  // large file that the caller does it once its renames are done and
  // flushed.
  void SuccessorInPlace();
  // Closes the file SuccessorInPlace kept.
  void LetReplacedGo();
  // The rename was not made: the successor's lock is let go.
  void DropSuccessor();

 private:
  FileLock current_;
  FileLock successor_;
  FileLock replaced_;
  // The lock is on the new DTA file of a database that does not exist yet
  // (AcquireForReplacement): its host path, until it is renamed into place.
  std::string new_file_;
  // LockSuccessor found the replacement locked as current_ already.
  bool successor_is_current_ = false;
};

// The message of a program that finds its database locked.
inline constexpr const char kDatabaseInUseMessage[] = "Database in use by another program";

}  // namespace kxp::filelock

#endif  // KXP_PLATFORM_FILELOCK_H_
