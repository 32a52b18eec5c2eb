// MSort: sorts a stream of fixed-size elements that may be far larger than
// memory. The caller's input procedure hands every element over with
// PassElement; Less orders two elements; the output procedure takes them
// back in ascending order with FetchElement. Elements stay in memory when
// they fit; otherwise sorted runs go to the paged store (while it lasts)
// or to files "STEMP<n>" in the run directory, merged five at a time.
//
// Memory comes from the pool of memory/mempool.h: the plan is made from
// the smaller of MSortMemLimit and the pool's largest free block, before
// anything is allocated.
//
// Not re-entrant: one sort at a time, state in msort/sort_state.h.
//
//   kxp::PrepareSortSettings();
//   uint8_t rc = kxp::MSort(count, 101, temp_dir, read_all, DtaImagesLess, write_all);
//
// where read_all calls PassElement(&record) per record and write_all calls
// FetchElement(&record) until it returns false. A caller that moves records
// in blocks reads them straight into ElementRoom and takes them out with
// FetchElements, which spares a copy of each.
#ifndef KXP_MSORT_MSORT_H_
#define KXP_MSORT_MSORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kxp {

// Result codes.
inline constexpr uint8_t kMSortOk = 0;
inline constexpr uint8_t kMSortNoMemory = 1;
inline constexpr uint8_t kMSortRunFileError = 2;
inline constexpr uint8_t kMSortNoDiskSpace = 3;
inline constexpr uint8_t kMSortEmsError =
    4;  // the paged store failed (this host's expanded memory)

// Settings, read at the start of each sort; they keep their values.
// Expanded memory on this host is the paged store (memory/pagedstore.h):
// runs may go there instead of to STEMP files. Initially true.
extern bool MSortUseEMS;
extern int32_t MSortMemLimit;  // ceiling on the planned memory; initially 655210
inline constexpr int32_t kMSortMemLimitInitial = 655210;

// The settings both programs make right before every sort: the pool's
// largest free block less 5000 bytes (the rest of the program keeps that
// much), the paged store allowed.
void PrepareSortSettings();

using MSortProc = std::function<void()>;
// True when element a must come before element b; must not change them.
using MSortLess = bool (*)(const void* a, const void* b);

// Sorts `element_count` elements (an upper bound) of `element_size` bytes
// (1..65521). `run_dir`: where run files go; empty = current directory,
// "C:" = that drive's root; a "\" is added when missing; used whole.
// `input` is called once; `output` at most once (not when nothing was
// passed or the sort failed before the output phase). Returns a result
// code above. An exception thrown by a callback passes through after every
// block and paged-store page of the sort has been given back.
uint8_t MSort(int32_t element_count, uint16_t element_size, std::string_view run_dir,
              const MSortProc& input, MSortLess less, const MSortProc& output);

// Why the sort failed with result 2, for a message: the run file (or run
// directory) at fault as a host path and the system's reason
// ("/tmp/STEMP1: Too many levels of symbolic links"); empty when the
// current or last sort met no such failure. Also valid inside a callback
// that a failed PassElement or FetchElement has just told.
std::string MSortFailureReason();

// Only from inside the input procedure: copies one element into the sort.
// False (nothing stored) after a failure or beyond element_count.
bool PassElement(const void* element);

// Only from inside the input procedure, for a caller that reads elements
// in bulk: room for up to *count elements in the sort's memory, to be
// filled and then handed over with PassElements. nullptr (*count 0) when
// none can go there now: after a failure, at element_count, or when the
// memory is full, where PassElement takes the next element (writing the
// full memory's run first). The room is valid until the next call of
// PassElement, PassElements or ElementRoom.
void* ElementRoom(uint32_t* count);
// Accepts the first n elements written into the room ElementRoom gave.
// False (nothing accepted) after a failure or when n exceeds that room.
bool PassElements(uint32_t n);

// Only from inside the output procedure: copies the next element into
// `element`. False when all have been delivered or the sort failed; stays
// false for the rest of the call.
bool FetchElement(void* element);
// FetchElement for up to `max` elements, placed one after the other at
// `dest`; how many it placed. Fewer than `max` only when all have been
// delivered or the sort failed.
uint32_t FetchElements(void* dest, uint32_t max);

namespace msort {

// The memory plan for N elements of S bytes against the memory figure M.
struct Plan {
  int32_t a = 0;           // memory left for slab, pointers and buffers
  bool in_memory = false;  // every element fits; no runs
  uint16_t capacity = 0;   // Cap: slots of the slab
  int32_t w = 0;           // output-buffer figure
  int32_t t = 0;           // input-buffer total
  uint16_t out_bytes = 0;  // output buffer actually used (multiple of S)
  uint16_t in_bytes = 0;   // each of the five input buffers (multiple of S)
};
// nullopt when A <= 0.
std::optional<Plan> MakePlan(int32_t n, uint16_t s, int32_t m, bool ems_planned);

// Disk bytes the runs of a run plan need at their peak, less what fits in
// `ems_free_pages` pages (0: none). `largest_block` bounds the merge
// simulation as the plan describes.
int64_t DiskNeed(int32_t n, uint16_t s, uint16_t capacity, int64_t largest_block,
                 uint16_t ems_free_pages);

// Test hooks, kept with the sort's state; reset them after use.
struct TestHooks {
  // Free bytes to report for the run directory instead of asking the host.
  // (Failing run-file operations is the host file layer's fault seam.)
  std::optional<int64_t> free_space;
  // Run files that joined runs may keep open instead of the usual limit;
  // 0: every group of runs in order is copied.
  std::optional<int> max_joined_files;
};
TestHooks& Hooks();

}  // namespace msort
}  // namespace kxp

#endif  // KXP_MSORT_MSORT_H_
