/*
 * Answers the child runner's questions about room for the caller's image with figures of the host:
 * the heap for its size, the paged store for expanded memory, the file layer for drives. One
 * handle is kept from AllocateExpanded to ReleaseExpanded, so a reservation is released before the
 * next is made.
 */
#include "childrun/swapspace.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// Part of the sanitizer run-time's public interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "memory/pagedstore.h"
#include "platform/hostfs.h"

namespace kxp::childrun {

namespace {

// Resident pages, for an allocator that keeps no figures at all.
int64_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long size = 0, resident = 0;
  int got = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  if (got != 2 || resident <= 0) return 0;
  // statm counts in pages, so 500 resident pages of 4096 bytes give 2048000.
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

}  // namespace

int64_t HostSwapSpace::ImageSize() {
  struct mallinfo2 info = mallinfo2();
  // Large blocks that malloc maps on their own are missing from uordblks; hblkhd adds them.
  int64_t in_use = static_cast<int64_t>(info.uordblks) + static_cast<int64_t>(info.hblkhd);
  if (in_use > 0) return in_use;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator answers mallinfo2 with zeros but keeps its own count.
  in_use = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
  if (in_use > 0) return in_use;
#endif
  return ResidentBytes();
}

std::optional<uint32_t> HostSwapSpace::ExpandedFreePages() {
  if (!pagedstore::Present() || !pagedstore::Frame()) return std::nullopt;
  std::optional<uint16_t> pages = pagedstore::FreePages();
  if (!pages) return std::nullopt;
  return *pages;
}

bool HostSwapSpace::AllocateExpanded(uint32_t pages) {
  // Tested before the cast to 16 bits, which would turn 65537 pages into 1.
  if (pages == 0 || pages > pagedstore::kMaxPages) return false;
  std::optional<uint16_t> handle = pagedstore::Allocate(static_cast<uint16_t>(pages));
  if (!handle) return false;
  expanded_handle_ = *handle;
  return true;
}

void HostSwapSpace::ReleaseExpanded() {
  if (expanded_handle_) pagedstore::Release(*expanded_handle_);
  // With the handle cleared, a second release does nothing.
  expanded_handle_.reset();
}

std::optional<uint32_t> HostSwapSpace::ExtendedLargestFreeKb() { return std::nullopt; }
bool HostSwapSpace::AllocateExtended(uint32_t) { return false; }
bool HostSwapSpace::ReleaseExtended() { return true; }

std::optional<uint64_t> HostSwapSpace::FreeSpace(std::string_view dos_path) {
  return hostfs::FreeSpace(dos_path);
}

bool HostSwapSpace::IsDisketteDrive(std::string_view dos_path) {
  return hostfs::IsRemovable(dos_path);
}

SwapSpace& HostSwap() {
  // Built on the first call; all callers share it, and with it the one expanded memory handle.
  static HostSwapSpace host;
  return host;
}

}  // namespace kxp::childrun
