// Writing files under one directory and nowhere else, whatever the names
// asked for: a name is walked component by component from the
// directory's descriptor (openat with O_NOFOLLOW), so an absolute name, a
// ".." and a symbolic link in the way (made before or during the run) are
// refused with the reason instead of followed. A file is written to a
// temporary name beside its target, checked, fsynced and renamed over it,
// so a reader never sees half a file and a failure leaves the old one.
#ifndef KXP_PLATFORM_CONFINED_FILES_H_
#define KXP_PLATFORM_CONFINED_FILES_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kxp::confined {

// Why `path` ('/'-separated, relative to the root) may not be written:
// "an absolute name", "a '..' in the name", "an empty name"; empty when it
// may. "." components and repeated slashes are allowed (and dropped).
std::string RefusedName(std::string_view path);

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What lies at a target's name now.
struct Existing {
  bool regular = false;  // a regular file (else nothing there)
  std::time_t mtime = 0;
  uint64_t size = 0;
};

// One file being written under `root` (an open directory). Not copyable.
class NewFile {
 public:
  // Prepares `path` under `root`: makes its missing directories (0755),
  // refuses a name RefusedName refuses, a symbolic link or anything but a
  // directory on the way, and a target that is anything but a regular file.
  // nullopt with *error (the reason, naming the part in the way) else.
  static std::optional<NewFile> Prepare(const Fd& root, std::string_view path, std::string* error);
  ~NewFile();
  NewFile(NewFile&&) noexcept = default;
  NewFile& operator=(NewFile&&) noexcept = default;

  // The regular file at the target now, or nullopt.
  std::optional<Existing> existing() const;

  // Creates the temporary file beside the target (mode 0644 less umask).
  bool Open(std::string* error);
  bool Write(const void* data, size_t size, std::string* error);
  // Writes `size` bytes of the file open at `from`, from its byte
  // `offset` (its position left alone), copied in the kernel where the
  // file systems allow it (copy_file_range), else through a buffer. False
  // with *error when either side fails or `from` ends first.
  bool CopyFrom(int from, uint64_t offset, uint64_t size, std::string* error);
  // Checks the size written against `size`, sets the modification time,
  // fsyncs and renames it over the target (and fsyncs the directory).
  // False with *error (the temporary file removed) otherwise.
  bool Commit(uint64_t size, std::time_t mtime, std::string* error);

 private:
  NewFile() = default;
  Fd dir_;
  std::string name_;  // in dir_
  std::string temp_;  // in dir_, while it exists
  Fd file_;
  uint64_t written_ = 0;
};

// The directory `dir` (created when missing, links followed: the user
// names it), open for NewFile. nullopt with *error.
std::optional<Fd> OpenRoot(const std::string& dir, std::string* error);

}  // namespace kxp::confined

#endif  // KXP_PLATFORM_CONFINED_FILES_H_
