/*
 * Puts a file in place below a root directory without following links on the way there. OpenRoot
 * gives the root's descriptor, NewFile::Prepare walks from it to the target's directory, and the
 * later calls name target and temporary file relative to that directory's descriptor. Open must
 * succeed before Write or CopyFrom, which add to one byte count that Commit checks before
 * renaming. A non-empty temp_ marks a temporary file still to be removed, by Commit when it fails
 * or by the destructor.
 */
#include "platform/confined_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kxp::confined {
namespace {

// Splits at slashes, dropping empty and "." parts: "a//./b/" gives "a", "b". A ".." is kept for
// RefusedName to find. The views point into `path`, whose bytes must outlive them.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  return parts;
}

// Reads errno, so it has to run before any call that may change it.
std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far is closed first; Prepare's walk relies on this to let go of each
    // parent directory.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

std::string RefusedName(std::string_view path) {
  // Tested before splitting, since Components drops the leading slash and "/a" would look like
  // "a".
  if (!path.empty() && path[0] == '/') return "an absolute name";
  const std::vector<std::string_view> parts = Components(path);
  for (std::string_view p : parts) {
    if (p == "..") return "a '..' in the name";
  }
  if (parts.empty()) return "an empty name";
  return {};
}

std::optional<Fd> OpenRoot(const std::string& dir, std::string* error) {
  // EEXIST also covers a non-directory of that name; O_DIRECTORY below turns it down. One level is
  // made, so a missing parent is an error.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = Reason(dir);
    return std::nullopt;
  }
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    *error = Reason(dir);
    return std::nullopt;
  }
  return fd;
}

std::optional<NewFile> NewFile::Prepare(const Fd& root, std::string_view path, std::string* error) {
  if (std::string why = RefusedName(path); !why.empty()) {
    *error = why;
    return std::nullopt;
  }
  const std::vector<std::string_view> parts = Components(path);
  // A duplicate, because the walk closes `dir` at each step and the caller's root must stay open.
  Fd dir(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
  std::string walked;
  // Stops before the last part, the file's own name: "sub/copy.bin" opens "sub" and leaves
  // "copy.bin" for name_.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string part(parts[i]);
    walked += (walked.empty() ? "" : "/") + part;
    int fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST means someone else made the name since the openat above. The second openat decides
      // whether it is a directory, again without following a link.
      if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = Reason(walked);
        return std::nullopt;
      }
      fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      struct stat st;
      if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        *error = S_ISLNK(st.st_mode) ? "a symbolic link in the way: " + walked
                                     : "not a directory in the way: " + walked;
      } else {
        *error = Reason(walked);
      }
      return std::nullopt;
    }
    dir = Fd(fd);
  }
  NewFile f;
  f.name_ = std::string(parts.back());
  struct stat st;
  // A missing target passes, as does a regular file, which Commit's rename replaces.
  if (::fstatat(dir.get(), f.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(st.st_mode)) {
    *error = S_ISLNK(st.st_mode) ? "a symbolic link in the way: " + std::string(path)
                                 : "not a regular file in the way: " + std::string(path);
    return std::nullopt;
  }
  f.dir_ = std::move(dir);
  return f;
}

NewFile::~NewFile() {
  // A moved-from NewFile has no dir_, so it leaves the temporary file to its new owner.
  if (!temp_.empty() && dir_) ::unlinkat(dir_.get(), temp_.c_str(), 0);
}

std::optional<Existing> NewFile::existing() const {
  struct stat st;
  if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return Existing{true, st.st_mtime, static_cast<uint64_t>(st.st_size)};
}

bool NewFile::Open(std::string* error) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Process id and serial keep names apart between processes and within one. O_EXCL refuses a
    // name already there, even a link, and the next serial is tried.
    std::string temp =
        "." + name_ + ".kxrestore-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    int fd = ::openat(dir_.get(), temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // Set once the file exists, so that the destructor removes nothing this object did not
      // create.
      temp_ = std::move(temp);
      file_ = Fd(fd);
      written_ = 0;
      return true;
    }
    if (errno != EEXIST) {
      *error = Reason(temp);
      return false;
    }
  }
  *error = "no free temporary name beside " + name_;
  return false;
}

bool NewFile::Write(const void* data, size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  // write may take fewer bytes than asked; the loop goes on with the rest.
  while (size > 0) {
    const ssize_t n = ::write(file_.get(), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Reason(name_);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool NewFile::CopyFrom(int from, uint64_t offset, uint64_t size, std::string* error) {
  bool in_kernel = true;
  std::vector<unsigned char> buffer;
  while (size > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, uint64_t{1} << 30));
    ssize_t n = -1;
    if (in_kernel) {
      // The kernel advances this copy, not `offset`, which moves below by the bytes really copied.
      // A switch to the buffer thus resumes at the same byte.
      auto at = static_cast<off_t>(offset);
      n = ::copy_file_range(from, &at, file_.get(), nullptr, want, 0);
      // Not between these files (another file system, an old kernel): the
      // same through a buffer.
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
        in_kernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(size_t{1} << 20);
      n = ::pread(from, buffer.data(), std::min(want, buffer.size()), static_cast<off_t>(offset));
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Reason(in_kernel ? name_ : "the medium");
      return false;
    }
    // End of the source. With 100000 bytes there, offset 90000 and size 20000, the first 10000 are
    // copied and the message says 10000 bytes early.
    if (n == 0) {
      *error = "the medium ended " + std::to_string(size) + " bytes early";
      return false;
    }
    const auto k = static_cast<uint64_t>(n);
    // Write adds to written_ itself; the kernel's copy has to be counted here.
    if (!in_kernel) {
      if (!Write(buffer.data(), static_cast<size_t>(n), error)) return false;
    } else {
      written_ += k;
    }
    offset += k;
    size -= k;
  }
  return true;
}

bool NewFile::Commit(uint64_t size, std::time_t mtime, std::string* error) {
  // Clearing temp_ keeps the destructor from unlinking the name again. Callers set *error first,
  // as these calls may change errno.
  auto drop = [&] {
    file_ = Fd();
    ::unlinkat(dir_.get(), temp_.c_str(), 0);
    temp_.clear();
  };
  struct stat st;
  if (::fstat(file_.get(), &st) != 0) {
    *error = Reason(name_);
    drop();
    return false;
  }
  if (written_ != size || static_cast<uint64_t>(st.st_size) != size) {
    *error = std::to_string(st.st_size) + " bytes read, the catalog says " + std::to_string(size);
    drop();
    return false;
  }
  // The access time is left as it is. The fsync comes before the rename, so the target's name
  // never passes to data not yet flushed.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
  if (::futimens(file_.get(), times) != 0 || ::fsync(file_.get()) != 0) {
    *error = Reason(name_);
    drop();
    return false;
  }
  file_ = Fd();
  if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) {
    *error = Reason(name_);
    drop();
    return false;
  }
  // The temporary name is gone now; the destructor must not try to remove it.
  temp_.clear();
  ::fsync(dir_.get());
  return true;
}

}  // namespace kxp::confined
