// A file mapped read-only, so that a reader of a large image touches only
// the pages it reads (a FAT image's FATs and directories, not its data).
// Opened through the fault seam: an open or a read fault on the name fails
// Open, as a failed read of the whole file would.
#ifndef KXP_PLATFORM_MAPPED_FILE_H_
#define KXP_PLATFORM_MAPPED_FILE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kxp::hostfs {

class MappedFile {
 public:
  // The host file `path` (a link followed), mapped whole; nullopt with
  // *error (the path and the system's reason). Files larger than `max`
  // bytes are refused.
  static std::optional<MappedFile> Open(const std::string& path, uint64_t max, std::string* error);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Valid while this object lives. A file changed meanwhile shows its
  // changes (the mapping is shared with the page cache).
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace kxp::hostfs

#endif  // KXP_PLATFORM_MAPPED_FILE_H_
