/*
 * Maps DOS-style paths onto a POSIX file system and does file work on the result: tests,
 * attributes, listing, copying, atomic replacement and line-based text. Functions that take a DOS
 * path first send it through ToHostPath, which picks a drive root and fixes the case of each
 * component against the disk; the "Host" functions take a path as it stands. File owns one
 * descriptor and underlies the text reader, the line appender and the replacement code. Many
 * operations first ask detail::InjectFault, and a true answer makes them report failure. Failures
 * come back as false, nullopt, -1 or an empty result, often with errno or an error string.
 */
#include "platform/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/hostfs_faults.h"
#include "platform/open_retry.h"

namespace kxp::hostfs {
namespace {

// The DOS end-of-text mark. Text reading stops at the first one, and AppendTextLine inserts its
// line in front of it.
constexpr char kCtrlZ = 0x1A;

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Works on ASCII alone and ignores the locale, so bytes from 0x80 up pass unchanged and names
// holding them must agree in those bytes exactly.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// Appends `comp` to `path` with one '/' between them.
void Join(std::string& path, std::string_view comp) {
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(comp);
}

// The part of a name before its last '.' (the whole name without one).
std::string_view NamePart(std::string_view name) { return name.substr(0, name.rfind('.')); }

// The on-disk name in `dir` that equals `comp` without regard to ASCII case.
// Of several, the one whose name part (before the last '.') equals comp's
// byte for byte, so that "a.SUM" derived from "a.dta" finds "a.sum" and not
// "A.SUM"; then the first in byte order, so the choice never depends on the
// order in which the directory happens to list its entries.
std::optional<std::string> FindNoCase(const std::string& dir, std::string_view comp) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::nullopt;
  // Computed once, since it is compared with the name part of every candidate.
  const std::string_view comp_name = NamePart(comp);
  std::optional<std::string> best;
  bool best_same_name = false;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!EqualNoCase(name, comp)) continue;
    const bool same_name = NamePart(name) == comp_name;
    // A match with the wrong name part can't displace one with the right part: with same_name
    // false and best_same_name true, all three tests fail. Byte order decides only between two
    // candidates of equal standing.
    if (!best || (same_name && !best_same_name) ||
        (same_name == best_same_name && name < std::string_view(*best))) {
      best = std::string(name);
      best_same_name = same_name;
    }
  }
  closedir(d);
  return best;
}

// Appends the components of `rest` (separated by '\' or '/') to `path`,
// replacing each one that exists in another case by its on-disk spelling.
// A trailing separator is kept as '/'.
void AppendComponents(std::string& path, std::string_view rest) {
  // Turns false at the first component that has no match in any case. From there on components are
  // appended as typed, which saves directory scans and still gives a usable path for a file about
  // to be created.
  bool parent_exists = true;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSep(rest[i])) ++i;
    if (i >= rest.size()) break;
    size_t j = i;
    while (j < rest.size() && !IsSep(rest[j])) ++j;
    std::string_view comp = rest.substr(i, j - i);
    Join(path, comp);
    // Where the component begins inside the joined path, so that its text can be swapped for the
    // on-disk spelling and the part before it used as the directory to scan.
    size_t comp_start = path.size() - comp.size();
    if (parent_exists && comp != "." && comp != "..") {
      struct stat st;
      // The exact spelling wins: the directory is scanned only when the name as typed is missing.
      // lstat also counts a dangling link as present, so its name is kept.
      if (lstat(path.c_str(), &st) != 0) {
        std::string dir = path.substr(0, comp_start);
        if (auto match = FindNoCase(dir, comp)) {
          path.replace(comp_start, std::string::npos, *match);
        } else {
          parent_exists = false;  // nothing below a missing name can exist
        }
      }
    }
    i = j;
  }
  // Runs of separators collapse to one '/' in the loop, which would lose a trailing one; this puts
  // it back, but not after a path that already ends in '/', such as "/" itself.
  if (!rest.empty() && IsSep(rest.back()) && !path.empty() && path.back() != '/') path += '/';
}

std::optional<std::string> WorkingDir() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

// The canonical form of a host directory, or the text itself when it cannot
// be resolved.
std::string Canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  free(real);
  return out;
}

// The part of `cwd` below `root` ("" at the root itself), or nullopt when
// the working directory is not inside that root.
std::optional<std::string> CwdBelowRoot(const std::string& root, const std::string& cwd) {
  // getcwd reports a path with links resolved, so the root has to be resolved as well before the
  // two can be compared as text.
  std::string r = Canonical(root);
  if (r == "/") return cwd.size() > 1 ? cwd.substr(1) : std::string();
  if (cwd == r) return std::string();
  // The test for '/' after the prefix keeps siblings apart: with root "/srv/d", the directory
  // "/srv/data" shares the first 6 bytes, but byte 6 is 'a', so it is not below the root.
  if (cwd.size() > r.size() && cwd.compare(0, r.size(), r) == 0 && cwd[r.size()] == '/') {
    return cwd.substr(r.size() + 1);
  }
  return std::nullopt;
}

// The host directory that "X:NAME" is relative to.
std::string DriveCurrentDir(const std::string& root) {
  auto cwd = WorkingDir();
  if (cwd && CwdBelowRoot(root, *cwd)) return *cwd;
  return root;
}

bool StatHost(const std::string& host, struct stat& st) { return stat(host.c_str(), &st) == 0; }

// Read-only in the DOS sense means that no write bit is set for anyone: 0444 qualifies, 0464 does
// not. The caller's own rights play no part, so the answer is the same for root.
bool ModeReadOnly(mode_t mode) { return (mode & 0222) == 0; }

// The nearest existing path at or above `host` ("." for a relative path
// whose components are all missing).
std::string NearestExisting(std::string host) {
  struct stat st;
  for (;;) {
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    if (stat(host.c_str(), &st) == 0) return host;
    size_t slash = host.rfind('/');
    if (slash == std::string::npos) return ".";
    // Keeps the '/' when it is the first character, so "/x" shortens to "/" and not to an empty
    // string.
    host.resize(slash == 0 ? 1 : slash);
  }
}

// Cuts purely by text at the last '/', so the path should have no trailing slash: "/a/b" gives
// "/a", but "/a/b/" gives "/a/b".
std::string DirOf(const std::string& host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

std::string BaseName(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Compares device and inode, so two spellings of one directory, or a route through a link, count
// as the same. False when either can't be examined.
bool SameDir(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Writes at an explicit offset and leaves the descriptor's own position alone. Short writes are
// continued and EINTR is repeated; after a failure part of the data may already be in the file.
bool PWriteAll(int fd, const char* p, size_t n, off_t pos) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, pos);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    pos += w;
  }
  return true;
}

// Matches one part (name or extension) against its mask part. '*' matches
// any run, '?' one character or, past the end of the name part, nothing (DOS
// pads each part with blanks, which '?' accepts).
bool MatchPart(std::string_view name, std::string_view mask) {
  size_t n = 0, m = 0;
  size_t star_m = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star_m = m++;
      star_n = n;
    } else if (m < mask.size() && (mask[m] == '?' || UpperAscii(mask[m]) == UpperAscii(name[n]))) {
      ++m;
      ++n;
    } else if (star_m != std::string_view::npos) {
      m = star_m + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  for (; m < mask.size(); ++m) {
    if (mask[m] != '*' && mask[m] != '?') return false;
  }
  return true;
}

}  // namespace

// ---- Paths ----------------------------------------------------------------

std::optional<std::string> DriveRoot(char letter) {
  if (!IsLetter(letter)) return std::nullopt;
  char up = UpperAscii(letter);
  char name[] = "KXP_DRIVE_X";
  // sizeof counts the terminating NUL, so size minus 2 is the index of the placeholder letter at
  // the end.
  name[sizeof name - 2] = up;
  const char* value = std::getenv(name);
  std::string root;
  if (value && *value) {
    root = value;
  } else if (up == 'C') {
    root = "/";
  } else {
    return std::nullopt;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// Fixed, so a path starting with a single '\' resolves against the root of C.
char CurrentDrive() { return 'C'; }

std::optional<std::string> CurrentDirectory(char letter) {
  auto root = DriveRoot(letter);
  if (!root) return std::nullopt;
  std::string out{UpperAscii(letter), ':', '\\'};
  auto cwd = WorkingDir();
  if (!cwd) return out;
  if (auto below = CwdBelowRoot(*root, *cwd)) {
    for (char c : *below) out += c == '/' ? '\\' : c;
  }
  return out;
}

// Four forms are told apart: "X:\a" starts at the drive's root, "X:a" at its current directory,
// "/a" is taken as a host path from "/", and "\a" starts at the root of the current drive.
// Anything else stays relative. An existing file is not required; nullopt means an empty path, an
// embedded NUL or an unknown drive.
std::optional<std::string> ToHostPath(std::string_view dos_path) {
  // A NUL inside the text would end the path early once it is passed on through c_str(), and a
  // different file would be named.
  if (dos_path.empty() || dos_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string path;
  path.reserve(dos_path.size() + 32);
  std::string_view rest;
  if (dos_path.size() >= 2 && dos_path[1] == ':' && IsLetter(dos_path[0])) {
    auto root = DriveRoot(dos_path[0]);
    if (!root) return std::nullopt;
    rest = dos_path.substr(2);
    if (!rest.empty() && IsSep(rest[0])) {
      path = *root;
    } else {
      path = DriveCurrentDir(*root);
    }
    // A bare "X:" names the current directory of the drive, already in path.
    if (rest.empty()) return path;
  } else if (dos_path[0] == '/') {
    path = "/";
    rest = dos_path.substr(1);
  } else if (dos_path[0] == '\\') {
    auto root = DriveRoot(CurrentDrive());
    if (!root) return std::nullopt;
    path = *root;
    rest = dos_path;
  } else {
    rest = dos_path;
  }
  AppendComponents(path, rest);
  // Relative text can yield no components at all; callers rely on a non-empty path.
  if (path.empty()) path = ".";
  return path;
}

// Only the last component is changed; drive, directories and separators stay as typed. If the disk
// holds "README.TXT", then "C:\data\readme.txt" becomes "C:\data\README.TXT". The text comes back
// untouched when it ends in a separator or names nothing that exists.
std::string WithDiskName(std::string_view dos_path) {
  std::string out(dos_path);
  size_t start = out.find_last_of("\\/:");
  start = start == std::string::npos ? 0 : start + 1;
  std::string_view typed = std::string_view(out).substr(start);
  auto host = ToHostPath(dos_path);
  struct stat st;
  if (typed.empty() || !host || lstat(host->c_str(), &st) != 0) return out;
  std::string disk = BaseName(*host);
  // Guards against putting in a name that differs by more than case.
  if (EqualNoCase(disk, typed)) out.replace(start, std::string::npos, disk);
  return out;
}

std::string ProgramDir() {
  std::string buf(256, '\0');
  for (;;) {
    // readlink neither adds a NUL nor reports truncation. A result that fills the whole buffer may
    // have been cut, so it is read again with double the size, 256, then 512 and so on.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return ".";
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return DirOf(buf);
}

// ---- Tests and attributes ---------------------------------------------------

bool FileExists(std::string_view dos_path) {
  auto host = ToHostPath(dos_path);
  struct stat st;
  return host && StatHost(*host, st) && !S_ISDIR(st.st_mode);
}

// A directory that the process may not enter is reported as absent, because X_OK is required as
// well.
bool DirExists(std::string_view dos_path) {
  auto host = ToHostPath(dos_path);
  struct stat st;
  return host && StatHost(*host, st) && S_ISDIR(st.st_mode) && access(host->c_str(), X_OK) == 0;
}

bool IsReadOnly(std::string_view dos_path) {
  auto host = ToHostPath(dos_path);
  struct stat st;
  return host && StatHost(*host, st) && ModeReadOnly(st.st_mode);
}

bool SetReadOnly(std::string_view dos_path, bool read_only) {
  auto host = ToHostPath(dos_path);
  struct stat st;
  // A link is not followed: clearing read-only before a delete (or on a
  // fixed name in /tmp) must never widen the mode of whatever it points at.
  if (!host || lstat(host->c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  if (detail::InjectFault(FaultOp::kPermissions, *host)) return false;
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all three write bits, while clearing it gives back the owner's alone:
  // 0644 becomes 0444 and then 0644 again, but 0664 comes back as 0644. The other mode bits are
  // carried over.
  mode = read_only ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  return chmod(host->c_str(), mode) == 0;
}

std::optional<unsigned> FileMode(std::string_view dos_path) {
  auto host = ToHostPath(dos_path);
  struct stat st;
  if (!host || !StatHost(*host, st)) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 0777);
}

// Answers for paths that don't exist yet by asking at the nearest existing ancestor, so the room
// for a planned file can be checked before it is created.
std::optional<uint64_t> FreeSpace(std::string_view dos_path) {
  auto host = ToHostPath(dos_path);
  if (!host) return std::nullopt;
  std::string at = NearestExisting(*host);
  struct statvfs vfs;
  if (statvfs(at.c_str(), &vfs) != 0) return std::nullopt;
  // Block counts are in units of f_frsize; f_bsize stands in when a file system reports that as 0.
  uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  uint64_t bytes;
  // f_bavail leaves out blocks reserved for privileged users. A product too large for 64 bits is
  // reported as the largest value rather than wrapping to a small one.
  if (__builtin_mul_overflow(static_cast<uint64_t>(vfs.f_bavail), unit, &bytes)) return UINT64_MAX;
  return bytes;
}

// A: and B: count as removable by letter alone, before any lookup. Other paths are judged by the
// device that holds their nearest existing ancestor.
bool IsRemovable(std::string_view dos_path) {
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    char up = UpperAscii(dos_path[0]);
    if (up == 'A' || up == 'B') return true;
  }
  auto host = ToHostPath(dos_path);
  if (!host) return false;
  std::string at = NearestExisting(*host);
  struct stat st;
  if (stat(at.c_str(), &st) != 0) return false;
  // For something other than a directory, st is overwritten with that of its parent, so the device
  // tested below is the directory's.
  if (!S_ISDIR(st.st_mode) && stat(DirOf(at).c_str(), &st) != 0) return false;
  return detail::DeviceRemovable(major(st.st_dev), minor(st.st_dev), "/sys");
}

// Follows the sysfs link for "major:minor" to the device's real directory and reads the first byte
// of its "removable" file. For 8:1 the link leads to a partition such as ".../sda/sda1", so the
// flag is read from ".../sda". Whatever can't be looked up counts as not removable.
bool detail::DeviceRemovable(unsigned dev_major, unsigned dev_minor, const std::string& sysfs) {
  std::string entry =
      sysfs + "/dev/block/" + std::to_string(dev_major) + ":" + std::to_string(dev_minor);
  char* real = realpath(entry.c_str(), nullptr);
  if (!real) return false;  // no block device (tmpfs, overlay, network)
  std::string dev(real);
  free(real);
  struct stat pst;
  // A partition has no "removable" of its own; its disk is the parent entry.
  if (stat((dev + "/partition").c_str(), &pst) == 0) dev = DirOf(dev);
  int fd = OpenRetry((dev + "/removable").c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  char c = 0;
  ssize_t n = read(fd, &c, 1);
  close(fd);
  return n == 1 && c == '1';
}

// ---- Whole-file operations ----------------------------------------------------

bool RemoveFile(std::string_view dos_path) {
  auto host = ToHostPath(dos_path);
  struct stat st;
  if (!host || lstat(host->c_str(), &st) != 0) return false;
  // A read-only file is refused, as DOS refuses it; ForceDelete clears it first.
  if (!S_ISLNK(st.st_mode) && ModeReadOnly(st.st_mode)) return false;
  if (detail::InjectFault(FaultOp::kRemove, *host)) return false;
  return unlink(host->c_str()) == 0;
}

namespace {

// 0666 less the umask, which can only be read by setting it.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool GiveNewFileMode(std::string_view to) {
  auto dst = ToHostPath(to);
  if (!dst) return false;
  if (detail::InjectFault(FaultOp::kPermissions, *dst)) return false;
  return chmod(dst->c_str(), NewFileMode()) == 0;
}

// Copies owner, group and the nine permission bits of `from` onto `to`, following links on both
// sides. Only reading the source and the final chmod decide the result; failure to change the
// owner is tolerated.
bool CopyPermissions(std::string_view from, std::string_view to) {
  auto src = ToHostPath(from);
  auto dst = ToHostPath(to);
  struct stat st;
  if (!src || !dst || !StatHost(*src, st)) return false;
  if (detail::InjectFault(FaultOp::kPermissions, *dst)) return false;
  // Owner and group too where permitted, before the mode (a change of owner
  // may clear mode bits): a run as root must not take a user's file over.
  if (chown(dst->c_str(), st.st_uid, st.st_gid) != 0) {
    (void)!chown(dst->c_str(), static_cast<uid_t>(-1), st.st_gid);
  }
  return chmod(dst->c_str(), st.st_mode & 0777) == 0;
}

// Gives the path that a replacement should really write to: the resolved target for a link,
// otherwise the path itself, even if nothing exists there yet. errno is set by hand for an
// unusable DOS path, so that callers can report a reason in that case too.
std::optional<std::string> ReplaceTarget(std::string_view dos_path) {
  auto host = ToHostPath(dos_path);
  if (!host) {
    errno = ENOENT;
    return std::nullopt;
  }
  struct stat lst;
  if (lstat(host->c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return host;
  char* real = realpath(host->c_str(), nullptr);
  if (!real) return std::nullopt;  // a dangling link (errno set)
  std::string out(real);
  free(real);
  return out;
}

// Makes earlier renames, creations and removals in the directory durable. An empty argument means
// the working directory.
bool SyncDirectory(std::string_view dos_dir) {
  auto host = ToHostPath(dos_dir.empty() ? std::string_view(".") : dos_dir);
  if (!host) {
    errno = ENOENT;
    return false;
  }
  if (detail::InjectFault(FaultOp::kSync, *host)) return false;
  int fd = OpenRetry(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  // close may overwrite errno, so the value left by fsync is saved and put back for the caller.
  int err = errno;
  close(fd);
  errno = err;
  return ok;
}

std::string DirectoryOf(const std::string& host_path) { return DirOf(host_path); }

// An existing destination is replaced. Since ToHostPath adopts the on-disk spelling, a file whose
// name differs only in case is the one replaced. If the destination is a link, the link itself is
// replaced.
bool RenameFile(std::string_view from, std::string_view to) {
  auto src = ToHostPath(from);
  auto dst = ToHostPath(to);
  if (!src || !dst || detail::InjectFault(FaultOp::kRename, *src, *dst)) return false;
  return rename(src->c_str(), dst->c_str()) == 0;
}

// Differs from RenameFile when the destination is a link: the rename then lands on the file behind
// it and the link stays in place. A dangling link is a failure.
bool RenameOverLinkTarget(std::string_view from, std::string_view to) {
  auto src = ToHostPath(from);
  auto dst = ToHostPath(to);
  if (!src || !dst) return false;
  struct stat lst;
  if (lstat(dst->c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* real = realpath(dst->c_str(), nullptr);
    if (!real) return false;
    *dst = real;
    free(real);
  }
  if (detail::InjectFault(FaultOp::kRename, *src, *dst)) return false;
  return rename(src->c_str(), dst->c_str()) == 0;
}

namespace {

// `name` joined to `dir` ("" is ".") by the case rule, when `accept` takes it.
std::optional<std::string> TryIn(std::string dir, std::string_view name,
                                 bool (*accept)(const std::string&)) {
  // An empty entry in PATH means the working directory by long-standing convention.
  if (dir.empty()) dir = ".";
  AppendComponents(dir, name);
  if (accept(dir)) return dir;
  return std::nullopt;
}

// The first PATH directory (split at ':') holding `name` as `accept` wants it.
std::optional<std::string> SearchPathDirs(std::string_view name,
                                          bool (*accept)(const std::string&)) {
  const char* path_env = std::getenv("PATH");
  if (!path_env) return std::nullopt;
  std::string_view list(path_env);
  size_t start = 0;
  for (;;) {
    size_t colon = list.find(':', start);
    // When no further colon is found, npos is passed as the length, which takes the rest of the
    // list as the last entry.
    std::string_view entry =
        list.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (auto found = TryIn(std::string(entry), name, accept)) return found;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

bool IsFileHost(const std::string& host) {
  struct stat st;
  return StatHost(host, st) && !S_ISDIR(st.st_mode);
}

// Only regular files with execute permission for this process qualify, so a directory of the same
// name earlier in PATH is passed over.
bool IsProgramHost(const std::string& host) {
  struct stat st;
  return StatHost(host, st) && S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0;
}

}  // namespace

// Search order: the path as given, then the program's own directory, then the PATH directories.
// The first hit that is not a directory wins, and its host path is returned.
std::optional<std::string> FindFile(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (auto host = ToHostPath(name); host && IsFileHost(*host)) return host;
  // A name with a drive or a root is not searched for elsewhere.
  if (IsSep(name[0]) || (name.size() >= 2 && name[1] == ':')) return std::nullopt;
  // ToHostPath has already turned such a name down, but the searches below don't go through it and
  // would look for the text before the NUL.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (auto found = TryIn(ProgramDir(), name, IsFileHost)) return found;
  return SearchPathDirs(name, IsFileHost);
}

std::optional<std::string> FindProgramOnPath(std::string_view name) {
  // The explicit length 4 puts the NUL into the set; built from the literal alone, the view would
  // stop before it. Only bare names are looked up, never ones with a path or a drive.
  if (name.empty() || name.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos) {
    return std::nullopt;
  }
  return SearchPathDirs(name, IsProgramHost);
}

// ---- Directory listing ----------------------------------------------------------

bool MatchesMask(std::string_view name, std::string_view mask) {
  size_t ndot = name.rfind('.');
  size_t mdot = mask.rfind('.');
  std::string_view nbase = name.substr(0, ndot);
  std::string_view next =
      ndot == std::string_view::npos ? std::string_view() : name.substr(ndot + 1);
  std::string_view mbase = mask.substr(0, mdot);
  std::string_view mext =
      mdot == std::string_view::npos ? std::string_view() : mask.substr(mdot + 1);
  return MatchPart(nbase, mbase) && MatchPart(next, mext);
}

// Lists one directory in byte order of the names. Links are followed; only regular files and, with
// with_dirs, directories are returned. The mask applies to directories too. An unreadable
// directory gives an empty list, the same as one without matches.
std::vector<DirEntry> ListDir(std::string_view dos_dir, std::string_view mask, bool with_dirs,
                              bool with_hidden) {
  std::vector<DirEntry> out;
  std::string dir;
  if (dos_dir.empty()) {
    dir = ".";
  } else {
    auto host = ToHostPath(dos_dir);
    if (!host) return out;
    dir = *host;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  std::string full = dir;
  if (full.back() != '/') full += '/';
  size_t base_len = full.size();
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (name[0] == '.' && !with_hidden) continue;
    if (!MatchesMask(name, mask)) continue;
    // One buffer serves all entries: it is cut back to "dir/" before the next name is appended.
    full.resize(base_len);
    full.append(name);
    struct stat st;
    if (stat(full.c_str(), &st) != 0) continue;  // dangling link
    bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir ? !with_dirs : !S_ISREG(st.st_mode)) continue;
    DirEntry entry;
    entry.name = std::string(name);
    entry.size = is_dir ? 0 : static_cast<uint64_t>(st.st_size);
    entry.mtime = st.st_mtime;
    entry.is_dir = is_dir;
    entry.read_only = ModeReadOnly(st.st_mode);
    out.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Describes a single path in the same form as ListDir. Trailing slashes are removed before the
// name is taken, or it would be empty; for "/" itself it is empty.
std::optional<DirEntry> StatEntry(std::string_view dos_path) {
  auto host = ToHostPath(dos_path);
  struct stat st;
  if (!host || !StatHost(*host, st)) return std::nullopt;
  std::string h = *host;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  DirEntry entry;
  entry.name = BaseName(h);
  entry.is_dir = S_ISDIR(st.st_mode);
  entry.size = entry.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  entry.mtime = st.st_mtime;
  entry.read_only = ModeReadOnly(st.st_mode);
  return entry;
}

// ---- Host paths as they are ----------------------------------------------------

namespace {

// The common conversion for the host functions. Size is filled in for regular files only, and
// device with inode lets a caller recognise two names of the same file.
HostEntry EntryOf(std::string name, const struct stat& st) {
  HostEntry e;
  e.name = std::move(name);
  e.kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
           : S_ISDIR(st.st_mode) ? EntryKind::kDirectory
                                 : EntryKind::kOther;
  e.size = e.kind == EntryKind::kFile ? static_cast<uint64_t>(st.st_size) : 0;
  e.mtime = st.st_mtime;
  e.mode = static_cast<unsigned>(st.st_mode & 0777);
  e.device = static_cast<uint64_t>(st.st_dev);
  e.inode = static_cast<uint64_t>(st.st_ino);
  return e;
}

// Reads errno, so it has to be called before anything else that could change it.
std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

}  // namespace

// Unlike ListDir this reports failure, applies no filter for hidden names or masks, and describes
// links themselves instead of following them. An error in mid-listing discards the entries
// gathered so far, so a partial list is not mistaken for a full one.
std::optional<std::vector<HostEntry>> ReadHostDirectory(const std::string& dir,
                                                        std::string* error) {
  DIR* d = detail::InjectFault(FaultOp::kOpen, dir) ? nullptr : opendir(dir.c_str());
  if (!d) {
    *error = Reason(dir);
    return std::nullopt;
  }
  std::vector<HostEntry> out;
  // Each entry is looked at from the directory itself, not by its path
  // from the root again.
  const int fd = dirfd(d);
  // readdir returns null both at the end and on error, and only errno tells them apart. It is
  // cleared before each call because the fstatat in between may have left a value behind.
  errno = 0;
  while (dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st;
    // Gone since it was listed: not on the medium any more.
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      out.push_back(EntryOf(std::string(name), st));
    }
    errno = 0;
  }
  // Saved before closedir, which may change it, and restored below for the error text.
  const int read_errno = errno;
  closedir(d);
  if (read_errno != 0) {
    errno = read_errno;
    *error = Reason(dir);
    return std::nullopt;
  }
  std::sort(out.begin(), out.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  return out;
}

// Describes the path itself, a link as a link; StatHostTarget describes what the link leads to but
// keeps the link's name.
std::optional<HostEntry> StatHostEntry(const std::string& path, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *error = Reason(path);
    return std::nullopt;
  }
  const size_t slash = path.find_last_of('/');
  return EntryOf(slash == std::string::npos ? path : path.substr(slash + 1), st);
}

std::optional<HostEntry> StatHostTarget(const std::string& path, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = Reason(path);
    return std::nullopt;
  }
  const size_t slash = path.find_last_of('/');
  return EntryOf(slash == std::string::npos ? path : path.substr(slash + 1), st);
}

std::optional<HostSpace> HostSpaceOf(const std::string& path) {
  struct statvfs fs;
  if (statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  // First the used bytes, then those available to ordinary users. Reserved blocks appear in
  // neither, so the two may add up to less than the size of the file system.
  return HostSpace{static_cast<uint64_t>(fs.f_blocks - fs.f_bfree) * unit,
                   static_cast<uint64_t>(fs.f_bavail) * unit};
}

bool RemoveHostFile(const std::string& path, std::string* error) {
  if (detail::InjectFault(FaultOp::kRemove, path) || unlink(path.c_str()) != 0) {
    *error = Reason(path);
    return false;
  }
  return true;
}

// The kernel checks for an existing destination and renames in one step, so no file that appears
// in between can be overwritten. The error text names the source even when the destination is the
// cause.
bool RenameHostFileNoReplace(const std::string& from, const std::string& to, std::string* error) {
  if (detail::InjectFault(FaultOp::kRename, from, to) ||
      renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    *error = Reason(from);
    return false;
  }
  return true;
}

// ---- Files ---------------------------------------------------------------------

File::File(File&& other) noexcept : fd_(other.fd_), host_path_(std::move(other.host_path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the file and lose the descriptor.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    host_path_ = std::move(other.host_path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

// Takes over ownership: the File closes the descriptor from here on. The path serves fault
// injection and callers of host_path(); reading and writing go through the descriptor.
File File::FromFd(int fd, std::string host_path) {
  File f;
  f.fd_ = fd;
  f.host_path_ = std::move(host_path);
  return f;
}

std::optional<File> File::OpenHost(const std::string& host_path) {
  if (detail::InjectFault(FaultOp::kOpen, host_path)) return std::nullopt;
  // O_NONBLOCK only for the open itself: a FIFO at the name must not hang us.
  int fd = OpenRetry(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  const int flags = fcntl(fd, F_GETFL);
  // Other status flags are kept. A failure here is ignored, and the file is still handed out.
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return FromFd(fd, host_path);
}

// Empties an existing file or creates a new one. O_NOFOLLOW makes the open fail if the last
// component is a link; links among the directories above are still followed.
std::optional<File> File::CreateHost(const std::string& host_path) {
  if (detail::InjectFault(FaultOp::kCreate, host_path)) return std::nullopt;
  int fd =
      OpenRetry(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  return FromFd(fd, host_path);
}

// Works in three stages: checks by name, the open itself, then checks on what was actually opened.
// The last stage is needed because the name may lead to something else by the time of the open.
// From FromFd on, each early return closes the descriptor through the File destructor.
std::optional<File> File::Open(std::string_view dos_path, OpenMode mode) {
  auto host = ToHostPath(dos_path);
  if (!host) return std::nullopt;
  const bool creates = mode != OpenMode::kRead && mode != OpenMode::kReadWrite;
  if (detail::InjectFault(creates ? FaultOp::kCreate : FaultOp::kOpen, *host)) return std::nullopt;
  const char* p = host->c_str();
  // O_NONBLOCK only for the open itself: a FIFO at the name must not hang us.
  int flags = O_CLOEXEC | O_NONBLOCK;
  mode_t create_mode = 0666;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
    case OpenMode::kCreate: {
      // Read-only is decided by the mode bits, so root is refused like a user.
      struct stat target;
      if (stat(p, &target) == 0 && ModeReadOnly(target.st_mode)) {
        errno = EACCES;
        return std::nullopt;
      }
      flags |= O_RDWR | (mode == OpenMode::kCreate ? O_CREAT | O_TRUNC : 0);
      break;
    }
    case OpenMode::kCreateNew:
      // O_EXCL makes the open fail if the name exists in any form, a dangling link included, so
      // nothing existing is touched.
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case OpenMode::kCreateShared: {
      struct stat st;
      if (lstat(p, &st) == 0 && (!S_ISREG(st.st_mode) || ModeReadOnly(st.st_mode))) {
        // A link (or anything but a plain file) is refused.
        errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        return std::nullopt;
      }
      // No O_TRUNC yet: a file someone else planted must not be touched.
      // A new, empty file is not truncated at all: ext4 takes a truncation
      // to 0 for a file being replaced and flushes it when it is closed,
      // which the programs' short-lived work files do not need.
      flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
      create_mode = 0600;
      break;
    }
  }
  int fd = OpenRetry(p, flags, create_mode);
  if (fd < 0) return std::nullopt;
  File file = FromFd(fd, std::move(*host));
  struct stat opened;
  // Clears O_NONBLOCK again. F_SETFL can't change the access mode, and close-on-exec is a
  // descriptor flag, so both survive the 0.
  if (fstat(fd, &opened) != 0 || fcntl(fd, F_SETFL, 0) != 0) return std::nullopt;
  if (S_ISDIR(opened.st_mode) || S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode)) {
    errno = S_ISDIR(opened.st_mode) ? EISDIR : EINVAL;
    return std::nullopt;
  }
  // A shared work file must be a regular file owned by the effective user and have a single name;
  // with a second hard link, emptying it would destroy the content seen under the other name. Only
  // after these checks is the mode set to 0600 and old content cut off.
  if (mode == OpenMode::kCreateShared) {
    // The reason a caller shows with the refusal.
    int refused = !S_ISREG(opened.st_mode)     ? EINVAL
                  : opened.st_uid != geteuid() ? EPERM
                  : opened.st_nlink != 1       ? EMLINK
                                               : 0;
    if (refused != 0) {
      errno = refused;
      return std::nullopt;
    }
    if (fchmod(fd, 0600) != 0 || (opened.st_size != 0 && ftruncate(fd, 0) != 0))
      return std::nullopt;
  }
  return file;
}

// A short file gives false just like an error does, and the position has moved by whatever was
// read.
bool File::ReadExact(void* buf, size_t n) {
  long got = ReadSome(buf, n);
  return got >= 0 && static_cast<size_t>(got) == n;
}

// Keeps reading until n bytes are in or the file ends, so a count below n means end of file. An
// error gives -1 even if some bytes had already arrived.
long File::ReadSome(void* buf, size_t n) {
  if (fd_ < 0 || detail::InjectFault(FaultOp::kRead, host_path_)) return -1;
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd_, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

// Like ReadSome, but from a given offset and without using or moving the file position. Offsets
// beyond INT64_MAX are refused because off_t is signed.
long File::ReadSomeAt(void* buf, size_t n, uint64_t offset) {
  if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX) ||
      detail::InjectFault(FaultOp::kRead, host_path_)) {
    return -1;
  }
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

// Writes at the current position and carries on after short writes. On failure an unknown part may
// have been written.
bool File::WriteAll(const void* buf, size_t n) {
  if (fd_ < 0 || detail::InjectFault(FaultOp::kWrite, host_path_)) return false;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies n bytes from `offset` in `from` to this file's current position, which is the end only if
// the caller has put it there. The position of `from` does not move. If the source ends before n
// bytes are copied the result is false, with the part copied so far left in place.
bool File::AppendFrom(File& from, uint64_t offset, uint64_t n) {
  if (fd_ < 0 || from.fd_ < 0 || detail::InjectFault(FaultOp::kRead, from.host_path_) ||
      detail::InjectFault(FaultOp::kWrite, host_path_)) {
    return false;
  }
  auto in = static_cast<off64_t>(offset);
  bool in_kernel = true;
  char buf[65536];
  while (n > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
    if (in_kernel) {
      // The kernel advances `in` by the amount copied and, given a null output offset, also this
      // file's position. Should a later round fall back to pread and write, it carries on exactly
      // where the kernel copy stopped.
      ssize_t c = copy_file_range(from.fd_, &in, fd_, nullptr, want, 0);
      if (c < 0 && errno == EINTR) continue;
      if (c < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        in_kernel = false;  // not between these files: through user memory
        continue;
      }
      if (c <= 0) return false;
      n -= static_cast<uint64_t>(c);
      continue;
    }
    // Bounded by the 64 KiB buffer; `in` is moved on only after the whole block has been written.
    ssize_t r = pread(from.fd_, buf, std::min(sizeof buf, want), in);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const char* p = buf;
    for (size_t left = static_cast<size_t>(r); left > 0;) {
      ssize_t w = write(fd_, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      left -= static_cast<size_t>(w);
    }
    in += r;
    n -= static_cast<uint64_t>(r);
  }
  return true;
}

std::optional<uint64_t> File::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> File::Position() const {
  if (fd_ < 0) return std::nullopt;
  off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return std::nullopt;
  return static_cast<uint64_t>(pos);
}

// Positions beyond the end are accepted; values that would turn negative as an off_t are refused.
bool File::Seek(uint64_t pos) {
  if (fd_ < 0 || pos > static_cast<uint64_t>(INT64_MAX)) return false;
  return lseek(fd_, static_cast<off_t>(pos), SEEK_SET) >= 0;
}

bool File::Sync() {
  return fd_ >= 0 && !detail::InjectFault(FaultOp::kSync, host_path_) && fsync(fd_) == 0;
}

// May be called repeatedly: once closed, further calls return true. Callers that have written data
// should check the first result, since the destructor calls this too but drops it.
bool File::Close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  // Cleared before the close, so the object no longer refers to a number that the system may hand
  // out again.
  fd_ = -1;
  // Linux closes the descriptor even when close fails; never retry.
  bool injected = detail::InjectFault(FaultOp::kClose, host_path_);
  // The descriptor is closed even when a fault is injected; only the result changes.
  return close(fd) == 0 && !injected;
}

// ---- Atomic replacement ------------------------------------------------------------

bool ReplaceFileAtomically(std::string_view dos_target, std::string_view dos_temp,
                           const std::function<bool(File& out)>& write) {
  auto target = ToHostPath(dos_target);
  if (!target) return false;
  struct stat lst;
  bool exists = lstat(target->c_str(), &lst) == 0;
  std::string real = *target;
  if (exists && S_ISLNK(lst.st_mode)) {
    // Replace what the link points at, never the link itself.
    char* resolved = realpath(target->c_str(), nullptr);
    if (!resolved) return false;  // dangling link
    real = resolved;
    free(resolved);
  }
  struct stat st;
  bool target_exists = stat(real.c_str(), &st) == 0;
  // An existing target must be a regular file with some write bit set; read-only files are
  // refused, as in RemoveFile.
  if (target_exists && (!S_ISREG(st.st_mode) || ModeReadOnly(st.st_mode))) return false;
  std::string dir = DirOf(real);

  std::string temp;
  if (!dos_temp.empty()) {
    auto t = ToHostPath(dos_temp);
    if (!t) return false;
    temp = *t;
  }
  if (detail::InjectFault(FaultOp::kCreate, temp.empty() ? real : temp)) return false;
  // The rename is atomic only within one directory.
  int fd = -1;
  if (!temp.empty() && SameDir(DirOf(temp), dir)) {
    struct stat tst;
    if (lstat(temp.c_str(), &tst) == 0 &&
        (!S_ISREG(tst.st_mode) || ModeReadOnly(tst.st_mode) ||
         (target_exists && tst.st_dev == st.st_dev && tst.st_ino == st.st_ino))) {
      return false;  // never write the temp through a link or into the target
    }
    // With an existing target the temp stays private at 0600 until its content is complete and the
    // target's own mode is applied.
    fd = OpenRetry(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   target_exists ? 0600 : 0666);
  } else {
    // For "data.txt" this gives ".data.txt.XXXXXX". RemoveLeftReplacements looks for exactly this
    // shape, so the two must be changed together. mkostemp replaces the X's in the string itself,
    // which leaves the real name in temp.
    temp = dir + "/." + BaseName(real) + ".XXXXXX";
    fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0 && !target_exists) {
      // mkostemp gives 0600; a new target gets the usual creation mode.
      fchmod(fd, NewFileMode());
    }
  }
  if (fd < 0) return false;
  // Removes the temp on every way out but success, also when `write` throws
  // (FatalStop ends the program by throwing).
  struct TempGuard {
    const std::string& path;
    bool keep = false;
    ~TempGuard() {
      if (!keep) unlink(path.c_str());
    }
  } guard{temp};
  File out = File::FromFd(fd, temp);
  // A callback that closes the file itself counts as failed, because mode, owner and sync below
  // still need the descriptor.
  bool ok = write(out) && out.is_open();
  if (ok && target_exists) {
    ok = fchmod(out.fd(), st.st_mode & 0777) == 0;
    // Keep the owner when allowed (a run as root must not take the file over).
    if (ok && fchown(out.fd(), st.st_uid, st.st_gid) != 0) {
      (void)!fchown(out.fd(), static_cast<uid_t>(-1), st.st_gid);
    }
  }
  // The content has to be on disk before the rename; otherwise a crash could leave the new name on
  // an incomplete file.
  ok = ok && out.Sync();
  // Close stands first so that it runs even after a failure, and an error it reports still stops
  // the rename.
  ok = out.Close() && ok;
  ok = ok && !detail::InjectFault(FaultOp::kRename, temp, real) &&
       rename(temp.c_str(), real.c_str()) == 0;
  if (!ok) return false;
  // After the rename the temp name is gone, and unlinking it could hit an unrelated file created
  // under it since.
  guard.keep = true;
  // The outcome of this sync does not change the result, since the target has already been
  // replaced.
  int dfd = OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd >= 0) {
    fsync(dfd);  // the rename itself reaches the disk
    close(dfd);
  }
  return true;
}

// Cleans up generated temporary files that an interrupted ReplaceFileAtomically left beside the
// target, and returns how many were removed. Links are resolved the same way as there, so the same
// directory and base name are searched.
int RemoveLeftReplacements(std::string_view dos_target) {
  auto target = ToHostPath(dos_target);
  if (!target) return 0;
  std::string real = *target;
  struct stat lst;
  if (lstat(real.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* resolved = realpath(real.c_str(), nullptr);
    if (!resolved) return 0;
    real = resolved;
    free(resolved);
  }
  const std::string dir = DirOf(real);
  const std::string prefix = "." + BaseName(real) + ".";
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  // Names are collected first and removed after the listing is closed, so the directory does not
  // change while it is being read.
  std::vector<std::string> left;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // For "data.txt" the prefix ".data.txt." has 10 characters, so only names of 16 characters
    // that start with it go on to the next test, which wants six letters or digits at the end.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const bool temp_name =
        std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()), name.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    if (temp_name) left.push_back(dir + "/" + name);
  }
  closedir(d);
  int removed = 0;
  for (const std::string& path : left) {
    struct stat st;
    // Only a plain file of this user's: nothing planted in a shared
    // directory is followed or taken away.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (!detail::InjectFault(FaultOp::kRemove, path) && unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

// ---- Text files ------------------------------------------------------------------

std::optional<TextLineReader> TextLineReader::Open(std::string_view dos_path, size_t max_line) {
  auto file = File::Open(dos_path, OpenMode::kRead);
  if (!file) return std::nullopt;
  return TextLineReader(std::move(*file), max_line);
}

TextLineReader::TextLineReader(File file, size_t max_line)
    : file_(std::move(file)), max_line_(max_line), buf_(65536) {}

// Returns one line without its LF or CRLF, refilling the buffer as needed. "a\nb" gives "a", "b"
// and then false; "a\n" gives just "a". False means the end of the text or a read error, which
// error() tells apart. Reading ends for good at Ctrl-Z, and an unfinished line before it is still
// delivered.
bool TextLineReader::Next(std::string& line) {
  line.clear();
  bool cut = false;
  bool pending = false;  // bytes seen since the last line end
  for (;;) {
    if (pos_ == len_) {
      if (end_ || error_) break;
      long n = file_.ReadSome(buf_.data(), buf_.size());
      if (n < 0) {
        error_ = true;
        return false;  // a line cut short by the error is not handed out
      }
      if (n == 0) {
        end_ = true;
        break;
      }
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    char c = buf_[pos_++];
    if (c == kCtrlZ) {
      end_ = true;
      // Throws away the rest of the buffer, so the next call finds it empty and stops on end_.
      pos_ = len_;
      break;
    }
    if (c == '\n') {
      // In a cut line the last kept character is not the one before the LF, so a '\r' there is
      // data. With a limit of 3, "abc\r\n" gives "abc": the '\r' is the character that was
      // dropped.
      if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    pending = true;
    // Bytes beyond the limit are read and dropped up to the line end, so the next call starts on a
    // new line and not in the middle of this one.
    if (line.size() < max_line_) {
      line += c;
    } else {
      cut = true;
    }
  }
  return pending;  // a last line without a line end
}

// `opened` and `read_error` separate a missing file, an empty one and one that failed midway; in
// the last case the lines read before the error are kept.
TextFileLines ReadTextFile(std::string_view dos_path, size_t max_line) {
  TextFileLines result;
  std::optional<TextLineReader> reader = TextLineReader::Open(dos_path, max_line);
  if (!reader) return result;
  result.opened = true;
  std::string line;
  while (reader->Next(line)) result.lines.push_back(line);
  result.read_error = reader->error();
  return result;
}

std::optional<std::vector<std::string>> ReadTextLines(std::string_view dos_path, size_t max_line) {
  TextFileLines text = ReadTextFile(dos_path, max_line);
  if (!text.opened || text.read_error) return std::nullopt;
  // The explicit move is needed because a member of a local object is not moved automatically on
  // return.
  return std::move(text.lines);
}

// Adds a line in the file's own line-end style and before any Ctrl-Z. Take "a\r\nb", Ctrl-Z, "xyz"
// and a new line "c": visible is 4, the style is CRLF and tail is the last 4 bytes. From offset 4
// it writes CRLF, "c", CRLF and the tail, so "b" is ended first and the mark stays behind the
// text.
AppendOutcome AppendTextLine(std::string_view dos_path, std::string_view line) {
  constexpr AppendOutcome kOpenFailed = AppendOutcome::kOpenFailed;
  std::optional<File> file;
  bool created = false;
  if (!FileExists(dos_path)) {
    // Exclusive: a file that appears meanwhile is appended to, not replaced.
    file = File::Open(dos_path, OpenMode::kCreateNew);
    created = file.has_value();
  }
  // Reached when the file was there from the start or appeared before the exclusive creation.
  if (!file && FileExists(dos_path)) file = File::Open(dos_path, OpenMode::kReadWrite);
  if (!file) return kOpenFailed;

  // One pass: the first line end, the first Ctrl-Z, the last byte before it.
  bool crlf = false, seen_lf = false;
  // Starts as a line end, so that an empty file gets no blank line in front.
  char last = '\n';
  // Counts the bytes before the first Ctrl-Z, or all of them without one; this is the offset at
  // which the new text goes.
  uint64_t visible = 0;
  bool ctrlz = false;
  char prev = 0;
  char buf[65536];
  while (!ctrlz) {
    long n = file->ReadSome(buf, sizeof buf);
    if (n < 0) return kOpenFailed;
    if (n == 0) break;
    for (long i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == kCtrlZ) {
        ctrlz = true;
        break;
      }
      if (c == '\n' && !seen_lf) {
        seen_lf = true;
        // Only the first line end decides the style; a file without one gets plain LF.
        crlf = prev == '\r';
      }
      prev = c;
      last = c;
      ++visible;
    }
  }
  auto size = file->Size();
  if (!size) return kOpenFailed;

  // Whatever follows the end mark is kept after the new line.
  std::string tail;
  if (ctrlz) {
    tail.resize(*size - visible);
    if (!file->Seek(visible) || !file->ReadExact(tail.data(), tail.size())) return kOpenFailed;
  }
  std::string_view eol = crlf ? "\r\n" : "\n";
  std::string out;
  out.reserve(line.size() + tail.size() + 4);
  if (last != '\n') out += eol;  // end an unterminated last line first
  out.append(line);
  out.append(eol);
  out.append(tail);
  // Everything goes out from one buffer at an explicit offset, because the scan has moved the file
  // position. The tail is rewritten further along, so the file only grows.
  if (detail::InjectFault(FaultOp::kWrite, file->host_path()) ||
      !PWriteAll(file->fd(), out.data(), out.size(), static_cast<off_t>(visible))) {
    return AppendOutcome::kWriteFailed;
  }
  // Some file systems report a failed write only at close, so this gets an outcome of its own.
  if (!file->Close()) return AppendOutcome::kCloseFailed;
  return created ? AppendOutcome::kCreated : AppendOutcome::kAppended;
}

}  // namespace kxp::hostfs
