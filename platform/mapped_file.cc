/*
 * Maps a whole regular file read-only and gives the mapping one owner. Open stops at the first
 * check that fails, with the reason in *error; moves hand the pages on and the destructor unmaps
 * them. A null data_ means nothing to unmap: an empty file or a moved-from object.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/hostfs_faults.h"

namespace kxp::hostfs {

std::optional<MappedFile> MappedFile::Open(const std::string& path, uint64_t max,
                                           std::string* error) {
  const auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return std::nullopt;
  };
  if (detail::InjectFault(FaultOp::kOpen, path)) return fail(std::strerror(errno));
  // O_NONBLOCK only for the open itself: a FIFO at the name must not hang us.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // close() may overwrite errno, so it is saved first.
    const int err = errno;
    close(fd);
    return fail(std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail("not a regular file");
  }
  // The limit is inclusive: with max 4096, a file of 4096 bytes passes and 4097 fails.
  if (static_cast<uint64_t>(st.st_size) > max) {
    close(fd);
    return fail("too large (over " + std::to_string(max) + " bytes)");
  }
  if (detail::InjectFault(FaultOp::kRead, path)) {
    const int err = errno;
    close(fd);
    return fail(std::strerror(err));
  }
  MappedFile m;
  m.size_ = static_cast<size_t>(st.st_size);
  // mmap rejects length zero, so an empty file succeeds with data_ null and size_ 0.
  if (m.size_ != 0) {
    void* p = mmap(nullptr, m.size_, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      const int err = errno;
      close(fd);
      return fail(std::strerror(err));
    }
    m.data_ = static_cast<const uint8_t*>(p);
  }
  close(fd);  // the mapping holds the file
  return m;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test, self-assignment would unmap the pages yet keep their address, and the
  // destructor would unmap it again.
  if (this != &other) {
    if (data_) munmap(const_cast<uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<uint8_t*>(data_), size_);
}

}  // namespace kxp::hostfs
