#include "platform/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/open_retry.h"

namespace kxp::filelock {
namespace {

// A name may be replaced between our open and our lock (the holder renames
// a new file over it, or deletes it and a third run creates it again); the
// lock is then on a file the name no longer names, and the open is made
// again. A few rounds settle any such race.
constexpr int kAttempts = 8;

constexpr const char kInUseText[] = "in use by another program";

std::string Reason(const std::string& host, const char* text) { return host + ": " + text; }
std::string ErrnoReason(const std::string& host, int err) {
  return Reason(host, std::strerror(err));
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Step { kLocked, kInUse, kFailed, kAgain };

// Locks `fd` without waiting: kLocked, kInUse or kFailed, with `reason`.
Step TryLock(int fd, const std::string& host, std::string& reason) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return Step::kLocked;
  const int err = errno;
  reason = err == EWOULDBLOCK ? Reason(host, kInUseText) : ErrnoReason(host, err);
  return err == EWOULDBLOCK ? Step::kInUse : Step::kFailed;
}

// Locks `fd` without waiting, then checks that `host` (links followed or
// not) still names the locked file.
Step LockAndCheck(int fd, const std::string& host, bool follow, std::string& reason) {
  struct stat opened;
  if (fstat(fd, &opened) != 0) {
    reason = ErrnoReason(host, errno);
    return Step::kFailed;
  }
  if (Step step = TryLock(fd, host, reason); step != Step::kLocked) return step;
  struct stat named;
  int named_rc = follow ? stat(host.c_str(), &named) : lstat(host.c_str(), &named);
  if (named_rc != 0 || !SameInode(opened, named)) return Step::kAgain;
  return Step::kLocked;
}

// Whether nothing is at `host` (a symbolic link followed).
bool Missing(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) != 0 && errno == ENOENT;
}

bool SameOpenFile(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && SameInode(sa, sb);
}

// Removes `host` while it still names the empty file `lock` holds: nothing
// written there is anyone's, and another run that opens the name meanwhile
// finds it locked.
void RemoveIfEmpty(const std::string& host, const FileLock& lock) {
  if (!lock.held()) return;
  struct stat named, locked;
  if (lstat(host.c_str(), &named) != 0 || fstat(lock.fd(), &locked) != 0) return;
  if (SameInode(named, locked) && locked.st_size == 0) unlink(host.c_str());
}

LockOutcome Outcome(LockStatus status, std::string reason = {}) {
  LockOutcome out;
  out.status = status;
  out.reason = std::move(reason);
  return out;
}

// The outcome of a lock step, `held` moved to `lock` when it took; nullopt
// to try again (kAgain).
std::optional<LockOutcome> Settle(Step step, FileLock& held, FileLock& lock,
                                  const std::string& reason) {
  switch (step) {
    case Step::kLocked:
      lock = std::move(held);
      return Outcome(LockStatus::kLocked);
    case Step::kInUse:
      return Outcome(LockStatus::kInUse, reason);
    case Step::kFailed:
      return Outcome(LockStatus::kFailed, reason);
    case Step::kAgain:
      break;
  }
  return std::nullopt;
}

}  // namespace

// ---- FileLock ----------------------------------------------------------------------

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) return;
  // Closing the last descriptor of the open file ends the lock.
  close(std::exchange(fd_, -1));
}

FileLock FileLock::Adopt(int fd) {
  FileLock lock;
  lock.fd_ = fd;
  return lock;
}

// ---- Work files ----------------------------------------------------------------------

LockOutcome LockDirectory(std::string_view dos_dir, FileLock& lock) {
  lock.Release();
  std::optional<std::string> host = hostfs::ToHostPath(dos_dir.empty() ? "." : dos_dir);
  if (!host) return Outcome(LockStatus::kFailed, std::string(dos_dir) + ": path not found");
  int fd = OpenRetry(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Outcome(LockStatus::kFailed, ErrnoReason(*host, errno));
  FileLock held = FileLock::Adopt(fd);
  std::string reason;
  if (std::optional<LockOutcome> done = Settle(TryLock(fd, *host, reason), held, lock, reason))
    return *done;
  return Outcome(LockStatus::kFailed, reason);  // TryLock never asks for another try
}

LockOutcome LockWorkFile(std::string_view dos_path, FileLock& lock) {
  lock.Release();
  std::optional<std::string> host = hostfs::ToHostPath(dos_path);
  if (!host) return Outcome(LockStatus::kFailed, std::string(dos_path) + ": path not found");
  const char* p = host->c_str();
  std::string reason;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat st;
    if (lstat(p, &st) == 0) {
      if (S_ISLNK(st.st_mode))
        return Outcome(LockStatus::kFailed, Reason(*host, "a symbolic link"));
      if (!S_ISREG(st.st_mode))
        return Outcome(LockStatus::kFailed, Reason(*host, "not a plain file"));
      if ((st.st_mode & 0222) == 0) return Outcome(LockStatus::kFailed, Reason(*host, "read-only"));
    }
    // O_NONBLOCK for the open only matters for a FIFO planted meanwhile.
    int fd = OpenRetry(p, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return Outcome(LockStatus::kFailed, ErrnoReason(*host, errno));
    FileLock held = FileLock::Adopt(fd);
    struct stat opened;
    if (fstat(fd, &opened) != 0) return Outcome(LockStatus::kFailed, ErrnoReason(*host, errno));
    if (!S_ISREG(opened.st_mode))
      return Outcome(LockStatus::kFailed, Reason(*host, "not a plain file"));
    if (opened.st_uid != geteuid())
      return Outcome(LockStatus::kFailed, Reason(*host, "owned by another user"));
    if (opened.st_nlink != 1)
      return Outcome(LockStatus::kFailed, Reason(*host, "has more than one link"));
    if (std::optional<LockOutcome> done =
            Settle(LockAndCheck(fd, *host, /*follow=*/false, reason), held, lock, reason))
      return *done;
  }
  return Outcome(LockStatus::kInUse, Reason(*host, kInUseText));
}

// ---- Databases -----------------------------------------------------------------------

std::optional<std::string> DatabaseLock::AcquireUnlessInUse(std::string_view dta_path) {
  LockOutcome locked = Acquire(dta_path);
  if (locked.status != LockStatus::kInUse) return std::nullopt;
  return std::move(locked.reason);
}

LockOutcome DatabaseLock::Acquire(std::string_view dta_path) {
  Release();
  std::optional<std::string> host = hostfs::ToHostPath(dta_path);
  if (!host) return Outcome(LockStatus::kFailed, std::string(dta_path) + ": path not found");
  std::string reason;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = OpenRetry(host->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return Outcome(LockStatus::kFailed, ErrnoReason(*host, errno));
    FileLock held = FileLock::Adopt(fd);
    if (std::optional<LockOutcome> done =
            Settle(LockAndCheck(fd, *host, /*follow=*/true, reason), held, current_, reason))
      return *done;
  }
  return Outcome(LockStatus::kInUse, Reason(*host, kInUseText));
}

LockOutcome DatabaseLock::AcquireForReplacement(std::string_view dta_path,
                                                std::string_view new_dta_path) {
  std::optional<std::string> host = hostfs::ToHostPath(dta_path);
  std::optional<std::string> new_host = hostfs::ToHostPath(new_dta_path);
  if (!host || !new_host) return Acquire(dta_path);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    LockOutcome existing = Acquire(dta_path);
    if (existing.status != LockStatus::kFailed || !Missing(*host)) return existing;
    // No database yet: the file that is to become it is locked instead.
    FileLock held;
    LockOutcome placeholder = LockWorkFile(new_dta_path, held);
    if (placeholder.status != LockStatus::kLocked) return placeholder;
    if (Missing(*host)) {
      current_ = std::move(held);
      new_file_ = *new_host;
      return placeholder;
    }
    // Another run put its database in place meanwhile: that one is locked.
    RemoveIfEmpty(*new_host, held);
  }
  return Outcome(LockStatus::kInUse, Reason(*host, kInUseText));
}

void DatabaseLock::Release() {
  successor_.Release();
  successor_is_current_ = false;
  // The new file of a database that never came to be goes with the lock.
  if (!new_file_.empty()) RemoveIfEmpty(std::exchange(new_file_, {}), current_);
  current_.Release();
  replaced_.Release();
}

bool LockOpenFile(const hostfs::File& file, FileLock& lock) {
  lock.Release();
  if (!file.is_open()) return false;
  // A descriptor of its own, so that the lock outlives the writer's close.
  int fd = fcntl(file.fd(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return false;
  FileLock held = FileLock::Adopt(fd);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  lock = std::move(held);
  return true;
}

bool DatabaseLock::LockSuccessor(const hostfs::File& replacement) {
  // A second lock of the file this run holds would be refused: the run's
  // own lock is already the successor's.
  successor_is_current_ =
      replacement.is_open() && current_.held() && SameOpenFile(current_.fd(), replacement.fd());
  if (successor_is_current_) return true;
  return LockOpenFile(replacement, successor_);
}

void DatabaseLock::SuccessorInPlace() {
  if (successor_is_current_) {
    // Renamed into place: the name is the database's now.
    successor_is_current_ = false;
    new_file_.clear();
    return;
  }
  if (!successor_.held()) return;
  replaced_ = std::move(current_);
  current_ = std::move(successor_);
}

void DatabaseLock::LetReplacedGo() { replaced_.Release(); }

void DatabaseLock::DropSuccessor() {
  successor_is_current_ = false;
  successor_.Release();
}

}  // namespace kxp::filelock
