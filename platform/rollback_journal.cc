/*
 * Makes a set of range writes to an existing file take effect as a whole or not at all.
 * PatchInPlace locks the file, saves the old bytes of the ranges in a journal and flushes it, then
 * writes the ranges, flushes the file and deletes the journal. RecoverFile goes the other way: it
 * takes the same lock, decodes a journal it finds, matches it to the file and writes the old bytes
 * back. The order of the flushes carries the guarantee: the journal is durable before the file
 * changes, and the file before the journal goes.
 */
#include "platform/rollback_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/hostfs.h"
#include "platform/hostfs_faults.h"

namespace kxp::rollback {
namespace {

using hostfs::FaultOp;
using hostfs::detail::InjectFault;

constexpr char kMagic[8] = {'K', 'X', 'P', 'R', 'B', 'J', '0', '1'};
constexpr char kEndMagic[8] = {'K', 'X', 'P', 'R', 'B', 'E', 'N', 'D'};
// Magic 8, file size 8, device 8, inode 8, range count 4, zero 4.
constexpr size_t kHeaderBytes = 40;
// Offset 8, length 4; the range's bytes follow.
constexpr size_t kPatchHeaderBytes = 12;
constexpr size_t kEndBytes = 12;  // CRC-32, then the end magic
// A journal holds a few sectors of metadata; anything larger is no journal.
constexpr uint64_t kJournalMax = uint64_t{256} << 20;

// The usual reflected CRC-32, bit by bit. 0 - (crc & 1) is all ones when the low bit is set and 0
// otherwise, so the polynomial is mixed in without a branch.
uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Low byte first on any host: 10000 (0x2710) in 4 bytes becomes 10 27 00 00.
void Put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// Does no bounds check: the caller must know that at + bytes lies within b.
uint64_t Get(std::span<const uint8_t> b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}

// Reads errno, so it must run before any call that could change it.
std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }
std::string Reason(const std::string& path, const char* why) { return path + ": " + why; }

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  free(real);
  return out;
}

// A file's own fsync need not cover its directory entry; this makes a created or removed name
// durable.
bool SyncDir(const std::string& dir) {
  if (InjectFault(FaultOp::kSync, dir)) return false;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  // close may change errno, which the caller puts in its message.
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

// pwrite may take fewer bytes than asked, so the loop goes on where it stopped. A failure can
// leave part of the range written, which is why callers put back every range, not just the
// finished ones.
bool WriteAt(int fd, const std::string& path, const uint8_t* p, size_t n, uint64_t at) {
  if (InjectFault(FaultOp::kWrite, path)) return false;
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += static_cast<uint64_t>(w);
  }
  return true;
}

bool ReadAt(int fd, const std::string& path, uint8_t* p, size_t n, uint64_t at) {
  if (InjectFault(FaultOp::kRead, path)) return false;
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // End of file inside the range sets no errno; without this the message would carry a stale
      // reason.
      if (r == 0) errno = EIO;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
    at += static_cast<uint64_t>(r);
  }
  return true;
}

bool SyncFile(int fd, const std::string& path) {
  return !InjectFault(FaultOp::kSync, path) && fsync(fd) == 0;
}

bool Remove(const std::string& path) {
  return !InjectFault(FaultOp::kRemove, path) && unlink(path.c_str()) == 0;
}

// The file opened for writing in place and locked; nullopt with *error.
// `busy` tells a lock held by another program from other failures.
std::optional<hostfs::File> OpenLocked(const std::string& real, bool* busy, std::string* error) {
  *busy = false;
  if (InjectFault(FaultOp::kOpen, real)) {
    *error = Reason(real);
    return std::nullopt;
  }
  // O_NONBLOCK keeps the open from waiting on a special file before its type is checked; the
  // F_SETFL below clears it again.
  const int fd = open(real.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = Reason(real);
    return std::nullopt;
  }
  hostfs::File file = hostfs::File::FromFd(fd, real);
  struct stat st;
  if (fstat(fd, &st) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
    *error = Reason(real);
    return std::nullopt;
  }
  // Read-only is decided by the mode bits, so root is refused like a user.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) {
    *error = Reason(real, S_ISREG(st.st_mode) ? "read-only file" : "not a regular file");
    return std::nullopt;
  }
  // An flock belongs to the open file description, so it lasts while the returned file stays open,
  // and a second open of the file is refused even within one process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *busy = errno == EWOULDBLOCK;
    *error = *busy ? Reason(real, "in use by another program") : Reason(real);
    return std::nullopt;
  }
  return file;
}

// Puts the journal's old bytes back and flushes them.
bool PutBack(const hostfs::File& file, const std::vector<Patch>& old) {
  // Writing the same old bytes twice does no harm, so a replay cut short can start over as long as
  // the journal is still there.
  for (const Patch& p : old) {
    if (!WriteAt(file.fd(), file.host_path(), p.bytes.data(), p.bytes.size(), p.offset))
      return false;
  }
  return SyncFile(file.fd(), file.host_path());
}

}  // namespace

std::string EncodeJournal(const Journal& journal) {
  std::string out(kMagic, sizeof kMagic);
  Put(out, journal.file_size, 8);
  Put(out, journal.device, 8);
  Put(out, journal.inode, 8);
  Put(out, journal.old.size(), 4);
  Put(out, 0, 4);
  for (const Patch& p : journal.old) {
    Put(out, p.offset, 8);
    Put(out, p.bytes.size(), 4);
    out.append(p.bytes.begin(), p.bytes.end());
  }
  // Covers everything from the magic to the last range's bytes. A journal with one range of 4
  // bytes has 40 + 12 + 4 + 12 = 68 bytes.
  Put(out, Crc32({reinterpret_cast<const uint8_t*>(out.data()), out.size()}), 4);
  out.append(kEndMagic, sizeof kEndMagic);
  return out;
}

std::optional<Journal> DecodeJournal(std::span<const uint8_t> b, std::string* why) {
  auto fail = [&](const char* reason) {
    *why = reason;
    return std::nullopt;
  };
  // The size test comes first: the fixed offsets read below rely on it.
  if (b.size() < kHeaderBytes + kEndBytes || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0)
    return fail("not a rollback journal");
  const size_t body = b.size() - kEndBytes;
  if (std::memcmp(b.data() + body + 4, kEndMagic, sizeof kEndMagic) != 0 ||
      Get(b, body, 4) != Crc32(b.first(body)))
    return fail("torn journal (its end or checksum is wrong)");
  Journal j;
  j.file_size = Get(b, 8, 8);
  j.device = Get(b, 16, 8);
  j.inode = Get(b, 24, 8);
  const uint64_t count = Get(b, 32, 4);
  if (Get(b, 36, 4) != 0) return fail("bad journal header");
  size_t at = kHeaderBytes;
  for (uint64_t i = 0; i < count; ++i) {
    // `at` never passes `body`, so the subtraction cannot wrap.
    if (body - at < kPatchHeaderBytes) return fail("journal shorter than its ranges");
    Patch p;
    p.offset = Get(b, at, 8);
    const uint64_t n = Get(b, at + 8, 4);
    at += kPatchHeaderBytes;
    if (body - at < n) return fail("journal shorter than its ranges");
    // Compared by subtraction, since offset + n could overflow. In a file of 9000 bytes, a range
    // of 4 at 9000 is refused because 4 > 0.
    if (p.offset > j.file_size || n > j.file_size - p.offset)
      return fail("journal range outside the file");
    p.bytes.assign(b.begin() + static_cast<ptrdiff_t>(at),
                   b.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
    j.old.push_back(std::move(p));
  }
  if (at != body) return fail("journal longer than its ranges");
  return j;
}

std::string JournalPathFor(const std::string& file) {
  // Resolving first leads a symbolic link and its target to one journal; a path that does not
  // resolve is used as given.
  const std::string real = RealPath(file).value_or(file);
  const size_t slash = real.rfind('/');
  const std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
  const std::string dir = slash == std::string::npos ? "" : real.substr(0, slash + 1);
  return dir + "." + name + ".kxj";
}

bool PatchInPlace(const std::string& file, const std::vector<Patch>& patches, std::string* error,
                  const WritePoint& point, bool* changed) {
  const auto at = [&](int p) {
    if (point) point(p);
  };
  if (changed) *changed = false;
  at(kBeforeTheLock);
  const std::optional<std::string> real = RealPath(file);
  if (!real) {
    *error = Reason(file);
    return false;
  }
  const std::string journal_path = JournalPathFor(*real);
  const std::string dir = DirOf(*real);
  bool busy = false;
  std::optional<hostfs::File> out = OpenLocked(*real, &busy, error);
  if (!out) return false;
  struct stat st;
  if (fstat(out->fd(), &st) != 0) {
    *error = Reason(*real);
    return false;
  }
  struct stat jst;
  // lstat also sees a dangling link under that name. An earlier journal may hold the only copy of
  // the old bytes, so it must not be replaced.
  if (lstat(journal_path.c_str(), &jst) == 0) {
    *error = Reason(journal_path, "journal of an earlier write is in the way");
    return false;
  }
  Journal journal;
  journal.file_size = static_cast<uint64_t>(st.st_size);
  journal.device = st.st_dev;
  journal.inode = st.st_ino;
  // Every range is checked and read before the journal is created, so a refusal here leaves
  // nothing to undo.
  for (const Patch& p : patches) {
    if (p.offset > journal.file_size || p.bytes.size() > journal.file_size - p.offset) {
      *error = Reason(*real, "write outside the file");
      return false;
    }
    Patch old{p.offset, std::vector<uint8_t>(p.bytes.size())};
    if (!ReadAt(out->fd(), *real, old.bytes.data(), old.bytes.size(), old.offset)) {
      *error = Reason(*real);
      return false;
    }
    // Written since the caller read it (before the lock): the caller's
    // new bytes were made from a file that is no more.
    if (!p.expected.empty() && p.expected != old.bytes) {
      if (changed) *changed = true;
      *error = Reason(*real, "changed since it was read; nothing written");
      return false;
    }
    journal.old.push_back(std::move(old));
  }
  const std::string bytes = EncodeJournal(journal);

  // Until the journal is on disk the file is untouched; a failure removes it.
  at(0);
  if (InjectFault(FaultOp::kCreate, journal_path)) {
    *error = Reason(journal_path);
    return false;
  }
  // O_EXCL fails if the name has appeared since the lstat, rather than truncating what is there.
  const int jfd =
      open(journal_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (jfd < 0) {
    *error = Reason(journal_path);
    return false;
  }
  hostfs::File jf = hostfs::File::FromFd(jfd, journal_path);
  // The end is written last and on its own, so a journal cut off after its body fails the end
  // check and is discarded.
  const size_t body = bytes.size() - kEndBytes;
  at(1);
  bool ok = jf.WriteAll(bytes.data(), body);
  if (ok) at(2);
  ok = ok && jf.WriteAll(bytes.data() + body, kEndBytes);
  if (ok) at(3);
  ok = ok && jf.Sync();
  // Close stands first so that it runs even when an earlier step failed.
  ok = jf.Close() && ok;
  if (ok) at(4);
  // Without this a power loss could keep the patched ranges but lose the journal's name, leaving
  // nothing to restore from.
  ok = ok && SyncDir(dir);
  if (!ok) {
    *error = Reason(journal_path);
    (void)unlink(journal_path.c_str());
    return false;
  }

  // From the first write on, a failure puts the old bytes back itself; where
  // even that fails, the journal stays for the next RecoverFile.
  const auto give_back = [&](const std::string& failed) {
    *error = failed;
    // The journal goes only once the old bytes are flushed; if either step fails, a later replay
    // repeats the work.
    if (PutBack(*out, journal.old) && Remove(journal_path)) (void)SyncDir(dir);
    return false;
  };
  for (size_t i = 0; i < patches.size(); ++i) {
    // With 3 patches these are points 5, 6 and 7; the file's flush is 8, the journal's removal 9
    // and the directory's flush 10.
    at(5 + static_cast<int>(i));
    const Patch& p = patches[i];
    if (!WriteAt(out->fd(), *real, p.bytes.data(), p.bytes.size(), p.offset))
      return give_back(Reason(*real));
  }
  const int n = static_cast<int>(patches.size());
  at(5 + n);
  // Were the journal removed before this flush, a power loss could leave some ranges new, some old
  // and no way back.
  if (!SyncFile(out->fd(), *real)) return give_back(Reason(*real));
  at(6 + n);
  // The removal commits the write: until it succeeds, a recovery returns the old file. A failure
  // here therefore undoes ranges already written and flushed.
  if (!Remove(journal_path)) return give_back(Reason(journal_path));
  at(7 + n);
  // Should the removal not reach the disk, a power loss gives the old file:
  // still one of the two.
  (void)SyncDir(dir);
  return true;
}

Recovery RecoverFile(const std::string& file, std::string* error) {
  const std::string journal_path = JournalPathFor(file);
  struct stat jst;
  // Checked before the lock, so a file without a journal is neither opened nor locked.
  if (lstat(journal_path.c_str(), &jst) != 0) return Recovery::kClean;
  const std::optional<std::string> real = RealPath(file);
  if (!real) {
    *error = Reason(file);
    return Recovery::kFailed;
  }
  const std::string dir = DirOf(*real);
  bool busy = false;
  std::optional<hostfs::File> out = OpenLocked(*real, &busy, error);
  if (!out) {
    // The journal belongs to a write still under way; replaying or removing it would break that
    // write's way back.
    if (busy) return Recovery::kInUse;
    *error = "the journal " + journal_path + " cannot be replayed: " + *error;
    return Recovery::kFailed;
  }
  // Read under the lock: a writer may have finished meanwhile.
  if (lstat(journal_path.c_str(), &jst) != 0) return Recovery::kClean;
  std::vector<uint8_t> bytes;
  {
    const int jfd = InjectFault(FaultOp::kOpen, journal_path)
                        ? -1
                        : open(journal_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (jfd < 0) {
      *error = Reason(journal_path);
      return Recovery::kFailed;
    }
    hostfs::File jf = hostfs::File::FromFd(jfd, journal_path);
    const std::optional<uint64_t> size = jf.Size();
    // The size is bounded before it decides how much memory to allocate.
    if (!size || *size > kJournalMax) {
      *error = size ? Reason(journal_path, "too large for a journal") : Reason(journal_path);
      return Recovery::kFailed;
    }
    bytes.resize(*size);
    if (!jf.ReadExact(bytes.data(), bytes.size())) {
      *error = Reason(journal_path);
      return Recovery::kFailed;
    }
  }
  std::string why;
  // A journal that does not decode is no error here: it makes `applies` false, and it is removed
  // without a write to the file.
  const std::optional<Journal> journal = DecodeJournal(bytes, &why);
  struct stat st;
  if (fstat(out->fd(), &st) != 0) {
    *error = Reason(*real);
    return Recovery::kFailed;
  }
  // A torn journal was never followed by a write; one of another file (the
  // file replaced since) says nothing about this one.
  const bool applies = journal && journal->device == static_cast<uint64_t>(st.st_dev) &&
                       journal->inode == static_cast<uint64_t>(st.st_ino) &&
                       journal->file_size == static_cast<uint64_t>(st.st_size);
  if (applies && !PutBack(*out, journal->old)) {
    *error = "the journal " + journal_path + " cannot be replayed: " + Reason(*real);
    return Recovery::kFailed;
  }
  // Comes after PutBack has flushed. A kill between the two leaves the journal, and the next call
  // writes the same bytes again.
  if (!Remove(journal_path)) {
    *error = Reason(journal_path);
    return Recovery::kFailed;
  }
  (void)SyncDir(dir);
  return applies ? Recovery::kRolledBack : Recovery::kDiscarded;
}

}  // namespace kxp::rollback
