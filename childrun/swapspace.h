// Where the child runner may put the caller's image while a child runs:
// expanded memory, extended memory or a swap file on a drive. On this host
// the child runs beside its caller, so nothing is really copied; what is
// kept is the reservation order and its refusals. The interface is narrow
// so that tests can replace the figures (image size, free space).
#ifndef KXP_CHILDRUN_SWAPSPACE_H_
#define KXP_CHILDRUN_SWAPSPACE_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace kxp::childrun {

inline constexpr int64_t kExpandedPageSize = 16384;

class SwapSpace {
 public:
  virtual ~SwapSpace() = default;

  // Bytes of the caller's image at this moment.
  virtual int64_t ImageSize() = 0;

  // Expanded memory: free 16 KB pages, nullopt when there is none.
  virtual std::optional<uint32_t> ExpandedFreePages() = 0;
  // Takes `pages` pages for one run; false when they cannot be had.
  virtual bool AllocateExpanded(uint32_t pages) = 0;
  virtual void ReleaseExpanded() = 0;

  // Extended memory: the largest free block in KB, nullopt when there is
  // no driver.
  virtual std::optional<uint32_t> ExtendedLargestFreeKb() = 0;
  virtual bool AllocateExtended(uint32_t kb) = 0;
  virtual bool ReleaseExtended() = 0;

  // Free bytes of the drive holding a DOS-style path; nullopt when unknown.
  virtual std::optional<uint64_t> FreeSpace(std::string_view dos_path) = 0;
  // True when the path lies on a diskette drive.
  virtual bool IsDisketteDrive(std::string_view dos_path) = 0;
};

// The host's swap space:
// - image size: the heap in use (mallinfo2: uordblks + hblkhd); under
//   AddressSanitizer, whose allocator answers mallinfo2 with zeros, its own
//   count of allocated bytes; failing both, the resident pages;
// - expanded memory: the platform's paged store (absent when it has no
//   pages); the image's pages are allocated for the run and given back;
// - extended memory: no driver;
// - free space and diskette drives: the host file layer (drives A and B,
//   and any drive whose directory lies on a removable device).
class HostSwapSpace : public SwapSpace {
 public:
  int64_t ImageSize() override;
  std::optional<uint32_t> ExpandedFreePages() override;
  bool AllocateExpanded(uint32_t pages) override;
  void ReleaseExpanded() override;
  std::optional<uint32_t> ExtendedLargestFreeKb() override;
  bool AllocateExtended(uint32_t kb) override;
  bool ReleaseExtended() override;
  std::optional<uint64_t> FreeSpace(std::string_view dos_path) override;
  bool IsDisketteDrive(std::string_view dos_path) override;

 private:
  std::optional<uint16_t> expanded_handle_;
};

// The one host instance.
SwapSpace& HostSwap();

}  // namespace kxp::childrun

#endif  // KXP_CHILDRUN_SWAPSPACE_H_
