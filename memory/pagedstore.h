// The paged store: this host's stand-in for expanded memory. It offers a
// number of 16 KB pages, handed out in groups under a handle; a handle's
// logical pages are seen through a 64 KB frame of four physical pages, one
// logical page mapped into each. Data lives only in the pages; the frame is
// a window onto them (a page mapped into two physical pages shows the same
// bytes in both).
//
// One store per program, single-threaded. KXP_EMS_PAGES sets its page count
// the first time it is used (0: no store, as on a machine without expanded
// memory). Failures can be injected for tests. See docs/PLATFORM.md.
#ifndef KXP_MEMORY_PAGEDSTORE_H_
#define KXP_MEMORY_PAGEDSTORE_H_

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kxp::pagedstore {

inline constexpr size_t kPageBytes = 16384;
inline constexpr int kFramePages = 4;
inline constexpr size_t kFrameBytes = kPageBytes * kFramePages;
// Pages when KXP_EMS_PAGES is not set (or not a valid count).
inline constexpr uint16_t kDefaultPages = 2048;
// 512 MiB; the count must stay below 65535, which callers read as a failure.
inline constexpr uint16_t kMaxPages = 32768;
// Handles that can be held at once.
inline constexpr int kMaxHandles = 255;

// "0".."32768" -> page count; nullopt otherwise.
std::optional<uint16_t> ParsePages(std::string_view text);

// True when the store has pages at all (the device is there).
bool Present();
uint16_t TotalPages();
// Unallocated pages; nullopt when the call fails.
std::optional<uint16_t> FreePages();
// The most pages that were allocated at one time since the last Reset.
uint16_t PeakPagesUsed();
// Handles currently allocated.
int HandlesInUse();

// Start of the 64 KB frame: physical page p is at p * kPageBytes. nullopt
// when the store is absent or the call fails. A physical page with nothing
// mapped must not be touched.
std::optional<unsigned char*> Frame();

// `pages` (1 or more) pages under a new handle; nullopt when there are not
// enough free pages, no free handle, or the call fails.
std::optional<uint16_t> Allocate(uint16_t pages);
// Shows logical page `logical` of `handle` in physical page `physical`
// (0..3). False for a bad handle, page or physical page, or a failed call.
bool Map(uint16_t handle, uint16_t logical, int physical);
// Shows logical pages first .. first + count - 1 of `handle` in physical
// pages 0 .. count - 1 (count 1..4), as `count` Map calls would, in fewer
// system calls. One injected map failure fails the whole call.
bool MapRange(uint16_t handle, uint16_t first, int count);
// Copies n bytes between `buf` and the handle's pages starting at byte
// `offset` of its first page, in either direction (`into_store`), without
// the frame (as expanded memory's "move memory region" service): what the
// frame shows is left alone. False for a bad handle or a range beyond the
// handle's pages, or a failed call (injected with the `map` fault).
bool Move(uint16_t handle, size_t offset, void* buf, size_t n, bool into_store);
// Saves / restores which pages the frame shows, one saved state per handle.
bool SaveMapping(uint16_t handle);
bool RestoreMapping(uint16_t handle);
// Gives the handle's pages back; physical pages that showed them show
// nothing afterwards. False for an unknown handle or a failed call (the
// handle is still released when the failure was injected, as a device that
// reports an error after freeing would).
bool Release(uint16_t handle);

// Injected failures, for tests. Each operation lets `pass` calls succeed,
// then fails the next `fail` calls (pass < 0: never fails).
struct Fault {
  int pass = -1;
  int fail = INT_MAX;
};
struct Faults {
  Fault free_pages;
  Fault frame;
  Fault allocate;
  Fault map;
  Fault release;
};
void InjectFaults(const Faults& faults);
void ClearFaults();

// Starts the store afresh with `pages` pages and no faults (tests); every
// handle of the old store is dropped.
void Reset(uint16_t pages);
// Starts the store afresh from KXP_EMS_PAGES (or the default).
void ResetFromEnv();

}  // namespace kxp::pagedstore

#endif  // KXP_MEMORY_PAGEDSTORE_H_
