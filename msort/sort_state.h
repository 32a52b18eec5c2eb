// The sort's program-wide state: one instance, shared by the engine
// (msort.cc) and its run storage (run_storage.cc). MSort is not re-entrant.
#ifndef KXP_MSORT_SORT_STATE_H_
#define KXP_MSORT_SORT_STATE_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/mempool.h"
#include "msort/msort.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"
#include "platform/path_setting.h"

namespace kxp::msort {

inline constexpr int kMergeWays = 5;
inline constexpr int kEmsTableSize = 128;
inline constexpr int32_t kNoElementLimit = 2147483647;

// The run directory (NormalizeRunDir's form) or a run file's name, held
// inline: a std::string in the sort state would keep it from being
// constant-initialised with some standard libraries. It holds any path the
// host takes (the run directory is a checked path setting with room for
// the run names); a longer text could name no file and is cut.
class RunPath {
 public:
  static constexpr size_t kCapacity = kHostPathMax + 1;
  constexpr RunPath() = default;
  RunPath& operator=(std::string_view path) {
    size_ = path.size() < kCapacity ? path.size() : kCapacity;
    std::memcpy(bytes_.data(), path.data(), size_);
    return *this;
  }
  std::string_view view() const { return std::string_view(bytes_.data(), size_); }

 private:
  std::array<char, kCapacity> bytes_{};
  size_t size_ = 0;
};

enum class RunKind : uint8_t { kNone, kDisk, kEms };

// A stretch of a joined run's bytes: the pages of a run in the paged store,
// or a run file, deleted already and kept open. Starts at its beginning.
struct RunPiece {
  RunKind kind = RunKind::kNone;
  uint16_t ems_handle = 0;
  int64_t length = 0;  // bytes
  std::optional<hostfs::File> file;
};

// A run being written or read: a file in the run directory or pages of the
// paged store. A joined run is read piece by piece: the handle holds the
// current piece, `pieces` the ones after it.
struct RunHandle {
  using Kind = RunKind;
  Kind kind = Kind::kNone;
  RunPath name;
  // A file of the run's name exists and goes when its group is dropped.
  bool own_file = false;
  // Paged store: 1-based next byte, bytes stored, the store's handle.
  int64_t position = 1;
  int64_t length = 0;
  uint16_t ems_handle = 0;
  // Disk: the open file, its size when opened for reading, bytes read.
  std::optional<hostfs::File> file;
  int64_t file_size = 0;
  int64_t file_read = 0;
  std::vector<RunPiece> pieces;
  size_t next_piece = 0;
};

// A group of runs that followed each other in order, joined without being
// copied: the output run's file (or pages) exists as a merge would have
// made it, empty, and its bytes are the group's, in `pieces`.
struct JoinedRun {
  int32_t run = 0;
  bool own_file = false;
  std::vector<RunPiece> pieces;
};

struct EmsRun {
  int32_t run = 0;
  uint16_t handle = 0;
  int64_t length = 0;
};

// Output buffer (position = next free byte) or input slot (position = next
// byte to take, fill = valid bytes); positions are 1-based.
struct RunBuffer {
  uint32_t position = 1;
  uint32_t fill = 0;
  uint32_t size = 0;
  mempool::Block storage;
};

struct MergeEntry {
  int slot = 0;  // input slot 1..5 that supplied it
  // An entry buffer or the spare, or (with input buffers) the element in
  // its slot's input buffer.
  unsigned char* element = nullptr;
};

struct SortState {
  bool running = false;
  bool in_input = false;
  bool in_output = false;

  uint8_t status = 0;
  uint16_t element_size = 0;
  uint16_t capacity = 0;
  int32_t element_limit = kNoElementLimit;
  int32_t passed = 0;
  uint32_t in_memory = 0;
  int32_t run_count = 0;
  int32_t remaining = 0;
  bool all_in_memory = false;
  RunPath run_dir;
  MSortLess less = nullptr;

  // Blocks of the pool.
  mempool::Block pivot;
  mempool::Block spare_block;
  mempool::Block pointers;  // uint32_t slot numbers, 0-based
  mempool::Block slab;
  std::array<mempool::Block, kMergeWays> entry_blocks;
  unsigned char* spare = nullptr;  // rotates with the entries' buffers

  // Merge state (entries 1..5 at index 0..4).
  std::array<MergeEntry, kMergeWays> entries;
  int32_t first = 1;
  int32_t last = 0;
  int active = 0;
  bool final_group = false;
  bool group_open = false;
  int least_child = 0;  // entry 1's lesser child while known, else 0
  bool done = false;

  // The first result-2 failure: the run file (or the run directory) and
  // the system's error then, or kFailedInUse / kFailedCut.
  bool failure_noted = false;
  RunPath failed_path;
  int failed_errno = 0;

  // Run storage. The run directory is locked while runs may be written
  // to it: another sort's "STEMP1" is the same name.
  filelock::FileLock run_dir_lock;
  uint16_t out_bytes = 0;  // planned buffer sizes
  uint16_t in_bytes = 0;
  RunHandle output;
  RunBuffer out_buf;
  std::array<RunHandle, kMergeWays> inputs;
  std::array<RunBuffer, kMergeWays> in_bufs;
  bool ems_in_use = false;
  unsigned char* frame = nullptr;
  std::array<EmsRun, kEmsTableSize> ems_table;
  int ems_count = 0;
  std::vector<JoinedRun> joined;  // not yet opened as inputs

  // Run n (bit n) begins with an element not less than the last one of run
  // n - 1: a group of such runs is their concatenation. Kept only while the
  // spare holds the newest run's last element (last_kept).
  std::array<uint64_t, 1024> follows{};
  bool last_kept = false;

  // Pseudo-random pivots.
  uint32_t random_state = 2463534242u;

  TestHooks hooks;
};

// failed_errno of a run directory another sort holds, and of a run that
// ends inside an element.
inline constexpr int kFailedInUse = -1;
inline constexpr int kFailedCut = -2;

// Notes `path` and `err` as the failure's when it is the sort's first, and
// sets result 2.
void RunFileFailed(std::string_view path, int err);

// Constant-initialised: no constructor runs at start-up, and the hot paths
// reach it without a guard.
extern constinit SortState g_sort_state;
inline SortState& State() { return g_sort_state; }

}  // namespace kxp::msort

#endif  // KXP_MSORT_SORT_STATE_H_
