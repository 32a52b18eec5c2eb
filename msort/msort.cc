#include "msort/msort.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "memory/mempool.h"
#include "msort/run_storage.h"
#include "msort/sort_state.h"
#include "platform/hostfs.h"

namespace kxp {
namespace msort {
namespace {

constexpr uint16_t kMaxElementSize = 65521;

int64_t RoundUp8(int64_t n) { return (n + 7) / 8 * 8; }

// ---- Slab and pointer array ----------------------------------------------------

uint32_t* Pointers() { return static_cast<uint32_t*>(State().pointers.get()); }

// Element of pointer-array entry k (1-based).
unsigned char* Element(uint32_t k) {
  SortState& st = State();
  return static_cast<unsigned char*>(st.slab.get()) +
         static_cast<size_t>(Pointers()[k - 1]) * st.element_size;
}

// A pseudo-random integer in 0..k-1 (0 when k is 0).
uint32_t Random(uint32_t k) {
  uint32_t& x = State().random_state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return static_cast<uint32_t>((static_cast<uint64_t>(x) * k) >> 32);
}

// Non-recursive quicksort of pointer-array entries lo..hi (1-based), with
// the 16-bit index arithmetic of the plan (Cap <= 65535).
void SortEntries(uint16_t lo, uint16_t hi) {
  SortState& st = State();
  const MSortLess less = st.less;
  const size_t s = st.element_size;
  uint32_t* ptr = Pointers();
  unsigned char* slab = static_cast<unsigned char*>(st.slab.get());
  unsigned char* pivot = static_cast<unsigned char*>(st.pivot.get());
  auto elem = [&](uint16_t k) { return slab + static_cast<size_t>(ptr[k - 1]) * s; };
  // The first 64 bytes of an element (Less rarely looks further) lie in at
  // most two cache lines.
  constexpr int kAhead = 16;
  const size_t second_line = std::min<size_t>(s, 64) - 1;
  auto prefetch = [&](uint16_t k) {
    __builtin_prefetch(elem(k));
    __builtin_prefetch(elem(k) + second_line);
  };

  struct Range {
    uint16_t l, r;
  };
  Range stack[20];
  int depth = 0;
  stack[depth++] = {lo, hi};
  while (depth > 0) {
    Range range = stack[--depth];
    uint16_t l = range.l;
    uint16_t r = range.r;
    while (l < r) {
      uint16_t p = static_cast<uint16_t>(l + Random(static_cast<uint32_t>(r - l)));
      std::memcpy(pivot, elem(p), s);
      uint16_t i = l;
      uint16_t j = r;
      do {
        // The scans walk the pointer array in order but the slab at random:
        // fetch the elements a few entries ahead while comparing.
        while (true) {
          if (i + kAhead <= r) prefetch(static_cast<uint16_t>(i + kAhead));
          if (!less(elem(i), pivot)) break;
          ++i;
        }
        while (true) {
          if (j >= l + kAhead) prefetch(static_cast<uint16_t>(j - kAhead));
          if (!less(pivot, elem(j))) break;
          --j;
        }
        if (i <= j) {
          if (i != j) std::swap(ptr[i - 1], ptr[j - 1]);
          if (i != 65535) ++i;
          if (j != 0) --j;
        }
      } while (i <= j);
      if (static_cast<uint16_t>(j - l) < static_cast<uint16_t>(r - i)) {
        if (i < r) stack[depth++] = {i, r};
        r = j;
      } else {
        if (l < j) stack[depth++] = {l, j};
        l = i;
      }
    }
  }
}

// True when entries 1..n already stand in order (descending: none less
// than the one after it). Input that arrives sorted, as a catalog kept
// sorted does, needs no quicksort; one Less per entry, and random input
// stops at its first step the other way.
bool EntriesInOrder(uint32_t n, bool descending) {
  SortState& st = State();
  for (uint32_t k = 1; k < n; ++k) {
    const unsigned char* a = Element(k);
    const unsigned char* b = Element(k + 1);
    if (descending ? st.less(a, b) : st.less(b, a)) return false;
  }
  return true;
}

// Sorts the slab's entries 1..in_memory: nothing to do when they arrived in
// order, a reversal of the pointer array when they arrived in reverse (the
// order of equal elements is free), else the quicksort. True when the
// pointer array was left alone: during input it is the identity, so the
// slab's slots then hold the run in order.
bool SortSlab() {
  SortState& st = State();
  const uint32_t n = st.in_memory;
  if (EntriesInOrder(n, /*descending=*/false)) return true;
  if (EntriesInOrder(n, /*descending=*/true)) {
    std::reverse(Pointers(), Pointers() + n);
    return false;
  }
  SortEntries(1, static_cast<uint16_t>(n));
  return false;
}

// Entry k designates slot k - 1 again, so that the next run's elements
// fill the slab's slots in the order they arrive.
void ResetPointers() {
  uint32_t* ptr = Pointers();
  for (uint32_t k = 0; k < State().capacity; ++k) ptr[k] = k;
}

// ---- Runs in order ---------------------------------------------------------------
// Input that arrives sorted gives runs that follow each other; a group of
// such runs needs no merge. The spare (free until a merge without input
// buffers) keeps the newest run's last element to tell.

bool TrackingFollows() {
  SortState& st = State();
  return st.in_bytes != 0 && st.out_bytes != 0;
}

void SetFollows(int32_t run, bool follows) {
  SortState& st = State();
  if (run < 0 || run >= 65536) return;
  const uint64_t bit = uint64_t{1} << (run % 64);
  uint64_t& word = st.follows[static_cast<size_t>(run / 64)];
  word = follows ? (word | bit) : (word & ~bit);
}

bool Follows(int32_t run) {
  SortState& st = State();
  if (run < 0 || run >= 65536) return false;
  return (st.follows[static_cast<size_t>(run / 64)] >> (run % 64)) & 1;
}

// Whether the run about to be written, starting with `first_element`,
// follows the newest one.
void NoteFirstElement(int32_t run, const void* first_element) {
  SortState& st = State();
  SetFollows(run, TrackingFollows() && st.last_kept && !st.less(first_element, st.spare));
}

// Writes the slab's elements 1..in_memory as run number run_count + 1;
// `in_slot_order` (SortSlab's result): straight from the slab, no element
// through the output buffer. Leaves the pointer array the identity.
void WriteSlabRun(bool in_slot_order) {
  SortState& st = State();
  ++st.run_count;
  NoteFirstElement(st.run_count, Element(1));
  CreateRun(st.run_count, static_cast<int64_t>(st.capacity) * st.element_size);
  if (in_slot_order) {
    WriteRunBytes(st.slab.get(), static_cast<size_t>(st.in_memory) * st.element_size);
  } else {
    for (uint32_t k = 1; k <= st.in_memory; ++k) WriteRunElement(Element(k));
  }
  if (TrackingFollows()) {
    std::memcpy(st.spare, Element(st.in_memory), st.element_size);
    st.last_kept = true;
  }
  FinishRun();
  if (!in_slot_order) ResetPointers();
}

// ---- Merge -------------------------------------------------------------------------

bool EntryLess(int a, int b) {
  SortState& st = State();
  return st.less(st.entries[static_cast<size_t>(a - 1)].element,
                 st.entries[static_cast<size_t>(b - 1)].element);
}

void SwapEntries(int a, int b) {
  SortState& st = State();
  std::swap(st.entries[static_cast<size_t>(a - 1)], st.entries[static_cast<size_t>(b - 1)]);
}

// Opens the next group. True when its runs followed each other and were
// joined as the output run: the group is then over.
bool OpenGroup() {
  SortState& st = State();
  st.last = std::min(st.first + (kMergeWays - 1), st.run_count);
  st.active = static_cast<int>(st.last - st.first + 1);
  int64_t total = OpenRunGroup(st.first, st.last);
  if (st.status != 0) return false;
  ++st.run_count;
  st.final_group = st.first + kMergeWays >= st.run_count;
  if (!st.final_group) CreateRun(st.run_count, total);
  // Every entry gets its own buffer back, and the spare its own.
  for (int k = 1; k <= kMergeWays; ++k) {
    MergeEntry& e = st.entries[static_cast<size_t>(k - 1)];
    e.element = static_cast<unsigned char*>(st.entry_blocks[static_cast<size_t>(k - 1)].get());
    e.slot = k;
  }
  st.spare = static_cast<unsigned char*>(st.spare_block.get());
  for (int k = 1; k <= st.active; ++k) {
    MergeEntry& e = st.entries[static_cast<size_t>(k - 1)];
    bool got;
    if (st.in_bytes != 0) {
      e.element = NextRunElement(k);
      got = e.element != nullptr;
    } else {
      got = ReadRunElement(k, e.element);
    }
    // Every run holds an element; one that does not was cut short outside.
    if (!got && st.status == 0)
      RunFileFailed(st.inputs[static_cast<size_t>(k - 1)].name.view(), kFailedCut);
  }
  if (st.status != 0) return false;  // the caller drops the group
  // Equal elements keep their slot order.
  for (int n = st.active; n >= 2; --n) {
    for (int k = 1; k <= n - 1; ++k) {
      if (EntryLess(k + 1, k)) SwapEntries(k, k + 1);
    }
  }
  if (!st.final_group && TrackingFollows()) {
    NoteFirstElement(st.run_count, st.entries[0].element);
    bool in_order = true;
    for (int32_t r = st.first + 1; r <= st.last && in_order; ++r) in_order = Follows(r);
    if (in_order) {
      JoinGroup(st.active, st.spare);
      if (st.status != 0) return true;  // as a merge that failed midway
      FinishRun();
      DropRunGroup(st.first, st.last);
      st.first += kMergeWays;
      st.last_kept = st.status == 0;
      return true;
    }
  }
  st.least_child = 0;
  st.group_open = true;
  return false;
}

// One step of the merge: the least element goes to `out` (final group) or
// to the group's output run.
void MergeStep(void* out) {
  SortState& st = State();
  MergeEntry& top = st.entries[0];
  if (st.final_group) {
    std::memcpy(out, top.element, st.element_size);
  } else {
    WriteRunElement(top.element);
  }
  bool more;
  if (st.in_bytes != 0) {
    // The element stays in its input buffer until its slot is read again,
    // which happens only once it has been taken.
    unsigned char* next = NextRunElement(top.slot);
    more = next != nullptr;
    if (more) top.element = next;
  } else {
    more = ReadRunElement(top.slot, st.spare);
    // The spare takes the new element; the entry's old buffer becomes the spare.
    if (more) std::swap(top.element, st.spare);
  }
  if (!more) {
    SwapEntries(1, st.active);
    --st.active;
    st.least_child = 0;
    if (st.active == 0) {
      if (st.final_group) {
        st.done = true;
      } else {
        st.group_open = false;
        if (TrackingFollows() && st.out_buf.position > st.element_size) {
          // The run's last element is still in the output buffer.
          std::memcpy(st.spare,
                      static_cast<unsigned char*>(st.out_buf.storage.get()) +
                          (st.out_buf.position - 1 - st.element_size),
                      st.element_size);
          st.last_kept = true;
        }
        FinishRun();
      }
      DropRunGroup(st.first, st.last);
      st.group_open = false;
      st.first += kMergeWays;
    }
  }
  // Restore the heap. Entry 1's lesser child stays what it was while only
  // entry 1 changes, which in input that arrives in order is nearly every
  // step: one Less instead of two.
  if (st.active < 2) return;
  if (st.least_child == 0) st.least_child = st.active >= 3 && !EntryLess(2, 3) ? 3 : 2;
  if (EntryLess(1, st.least_child)) return;
  int p = st.least_child;
  SwapEntries(1, p);
  st.least_child = 0;
  int c = 2 * p;
  while (c <= st.active) {
    if (c < st.active && !EntryLess(c, c + 1)) ++c;
    if (EntryLess(p, c)) break;
    SwapEntries(p, c);
    p = c;
    c = 2 * p;
  }
}

// ---- Set-up and clean-up ------------------------------------------------------------

int64_t RunDirFreeSpace(const std::string& run_dir) {
  SortState& st = State();
  if (st.hooks.free_space) return *st.hooks.free_space;
  std::optional<uint64_t> free = hostfs::FreeSpace(run_dir.empty() ? std::string(".") : run_dir);
  if (!free) return -1;
  return *free > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(*free);
}

std::string NormalizeRunDir(std::string_view dir) {
  std::string d(dir);
  if (!d.empty() && d.back() != '\\') d += '\\';
  return d;
}

// Step 8, and everything an exception from a callback leaves behind.
void CleanUp() {
  SortState& st = State();
  CloseRunFiles();
  st.slab.reset();
  st.pointers.reset();
  for (mempool::Block& b : st.entry_blocks) b.reset();
  FreeInputBuffers();
  st.out_buf = RunBuffer{};
  st.spare_block.reset();
  st.spare = nullptr;
  st.pivot.reset();
  EndRunStorage();
  st.run_dir_lock.Release();
  st.all_in_memory = false;
  st.group_open = false;
  st.running = st.in_input = st.in_output = false;
  st.less = nullptr;
  st.element_limit = kNoElementLimit;
}

// Clean-up when a callback throws; the normal path cleans up itself, since
// releasing the pages can still change the result.
struct CleanUpOnThrow {
  bool armed = true;
  ~CleanUpOnThrow() {
    if (armed) CleanUp();
  }
};

void Setup(const Plan& plan, int32_t n, uint16_t s, std::string_view run_dir, MSortLess less) {
  SortState& st = State();
  st.running = true;
  st.element_limit = n;
  BeginRunStorage();
  st.status = 0;
  st.failure_noted = false;
  st.element_size = s;
  st.capacity = plan.capacity;
  st.less = less;
  st.run_dir = NormalizeRunDir(run_dir);
  st.out_bytes = plan.out_bytes;
  st.in_bytes = plan.in_bytes;
  st.first = 1;
  st.last = 0;
  st.active = 0;
  st.final_group = st.group_open = st.done = false;
  st.last_kept = false;
  st.all_in_memory = plan.in_memory;
  // Two sorts that write runs to one directory would write the same names.
  if (!plan.in_memory) {
    const filelock::LockStatus locked =
        filelock::LockDirectory(st.run_dir.view(), st.run_dir_lock).status;
    if (locked == filelock::LockStatus::kInUse) RunFileFailed(st.run_dir.view(), kFailedInUse);
    if (locked == filelock::LockStatus::kFailed) RunFileFailed(st.run_dir.view(), errno);
  }
  st.pivot = mempool::AllocateBlock(s);
  st.spare_block = mempool::AllocateBlock(s);
  if (!st.pivot || !st.spare_block) st.status = kMSortNoMemory;
  st.spare = static_cast<unsigned char*>(st.spare_block.get());
  st.out_buf = RunBuffer{};
  if (st.out_bytes != 0 && st.status == 0) {
    st.out_buf.storage = mempool::AllocateBlock(st.out_bytes);
    if (!st.out_buf.storage) st.status = kMSortNoMemory;
    st.out_buf.size = st.out_bytes;
  }
  st.passed = 0;
  st.in_memory = 0;
  st.run_count = 0;
  st.remaining = 0;
  if (st.status != 0 || st.capacity == 0) return;
  st.pointers = mempool::AllocateBlock(static_cast<size_t>(st.capacity) * 4);
  if (st.pointers) st.slab = mempool::AllocateBlock(static_cast<size_t>(st.capacity) * s);
  if (!st.pointers || !st.slab) {
    st.status = kMSortNoMemory;
    return;
  }
  ResetPointers();
}

void OutputPhase(const MSortProc& output) {
  SortState& st = State();
  if (!st.all_in_memory) {
    GetInputBuffers();
    for (mempool::Block& b : st.entry_blocks) {
      if (st.status != 0) break;
      b = mempool::AllocateBlock(st.element_size);
      if (!b) st.status = kMSortNoMemory;
    }
    st.first = 1;
    st.final_group = st.group_open = st.done = false;
  }
  if (st.status == 0) {
    st.in_output = true;
    output();
    st.in_output = false;
  }
  if (!st.all_in_memory) {
    if (st.status == 0 && !st.done) {
      // The output procedure stopped before the end: its runs go all the same.
      if (st.group_open) DropRunGroup(st.first, st.last);
      for (int32_t r = st.first; r <= st.run_count; ++r) hostfs::RemoveFile(RunName(r));
    }
    st.group_open = false;
    for (mempool::Block& b : st.entry_blocks) b.reset();
    FreeInputBuffers();
  }
}

// A program that ends inside a sort (exit() from a callback) still gives
// back its pages and blocks. Registered once the pool and the paged store
// exist, so that it runs before they are torn down.
void AtProgramExit() {
  if (State().running) CleanUp();
}

// Steps 3 to 7; the status tells how far they got.
void SortBody(const Plan& plan, int32_t n, uint16_t s, std::string_view run_dir,
              const MSortProc& input, MSortLess less, const MSortProc& output) {
  SortState& st = State();
  Setup(plan, n, s, run_dir, less);
  if (st.status != 0) return;

  st.in_input = true;
  input();
  st.in_input = false;

  if (st.passed <= st.capacity) st.all_in_memory = true;
  if (st.status != 0 || st.passed == 0) return;
  const bool in_slot_order = SortSlab();
  if (!st.all_in_memory) {
    WriteSlabRun(in_slot_order);
    st.slab.reset();
    st.pointers.reset();
  }
  if (st.status == 0) {
    st.remaining = st.passed;
    OutputPhase(output);
  }
}

}  // namespace

std::optional<Plan> MakePlan(int32_t n, uint16_t s, int32_t m, bool ems_planned) {
  if (n < 0) n = 0;
  const int64_t s8 = RoundUp8(s);
  int64_t a = static_cast<int64_t>(m) - 2 * s8 - 640 - 128 - (ems_planned ? 1024 : 0);
  if (a <= 0) return std::nullopt;
  Plan plan;
  plan.a = static_cast<int32_t>(a);
  // 64 bits: the 32-bit figure wraps for large elements and would plan an
  // in-memory sort that can never be allocated.
  const int64_t need = 4 * static_cast<int64_t>(n) + 15 + (static_cast<int64_t>(n) + 5) * s8;
  int64_t w, t;
  if (n <= 65520 && need < a) {
    plan.in_memory = true;
    plan.capacity = static_cast<uint16_t>(n);
    t = 0;
    w = std::min<int64_t>(a - need, 65521);
  } else {
    w = std::min<int64_t>(a / 14, 65521);
    if (w < s8) w = 0;
    plan.capacity = static_cast<uint16_t>(std::min<int64_t>((a - w) / (s8 + 4), 65535));
    t = std::min<int64_t>(5 * w, 65521);
  }
  plan.w = static_cast<int32_t>(w);
  plan.t = static_cast<int32_t>(t);
  plan.out_bytes = static_cast<uint16_t>(s * (w / s));
  plan.in_bytes = static_cast<uint16_t>(s * ((t / 5) / s));
  return plan;
}

int64_t DiskNeed(int32_t n, uint16_t s, uint16_t capacity, int64_t largest_block,
                 uint16_t ems_free_pages) {
  if (n <= 0 || capacity == 0) return 0;
  const int64_t cap = capacity;
  const int64_t runs = (static_cast<int64_t>(n) + cap - 1) / cap;
  const int64_t limit = largest_block < 32760 ? largest_block / 2 : 16380;
  if (runs > limit) return 0;  // too many to simulate: nothing required
  std::vector<int64_t> entry(static_cast<size_t>(runs) + 1, 1);  // entry[1..]
  entry[0] = 0;
  int64_t f = 1, k = runs, unmerged = runs;
  bool merged = false;
  while (unmerged > 5) {
    if (k + 1 > limit) return 0;
    int64_t sum = 0;
    for (int64_t i = f; i < f + 5; ++i) sum += entry[static_cast<size_t>(i)];
    entry.push_back(sum);
    ++k;
    f += 5;
    unmerged -= 4;
    merged = true;
  }
  int64_t u = 0;
  if (merged) {
    for (int64_t i = f - 5; i <= k; ++i) u += entry[static_cast<size_t>(i)];
  }
  const int64_t peak = std::max(u * cap * s, static_cast<int64_t>(n) * s);
  int64_t in_ems = 0;
  if (ems_free_pages != 0) {
    int64_t pages = 0;
    for (int64_t i = 1; i <= k; ++i) {
      int64_t bytes = entry[static_cast<size_t>(i)] * cap * s;
      int64_t need = (bytes + 16383) / 16384;
      if (pages + need > ems_free_pages) break;
      pages += need;
      in_ems += bytes;
    }
  }
  return std::max<int64_t>(peak - in_ems, 0);
}

}  // namespace msort

using msort::SortState;
using msort::State;

void PrepareSortSettings() {
  size_t largest = std::min<size_t>(mempool::LargestFree(), std::numeric_limits<int32_t>::max());
  MSortMemLimit = static_cast<int32_t>(largest) - 5000;
  MSortUseEMS = true;
}

std::string MSortFailureReason() {
  const msort::SortState& st = msort::State();
  if (!st.failure_noted) return {};
  const std::string_view dos = st.failed_path.view();
  std::string reason = hostfs::ToHostPath(dos.empty() ? "." : dos).value_or(std::string(dos));
  // The run directory is held with its separator.
  while (reason.size() > 1 && (reason.back() == '/' || reason.back() == '\\')) reason.pop_back();
  reason += ": ";
  switch (st.failed_errno) {
    case msort::kFailedInUse:
      reason += "in use by another sort";
      break;
    case msort::kFailedCut:
      reason += "a run ends inside an element";
      break;
    default:
      reason += std::strerror(st.failed_errno != 0 ? st.failed_errno : EIO);
  }
  return reason;
}

uint8_t MSort(int32_t element_count, uint16_t element_size, std::string_view run_dir,
              const MSortProc& input, MSortLess less, const MSortProc& output) {
  SortState& st = State();
  if (st.running) return kMSortNoMemory;  // not re-entrant
  if (element_size == 0 || element_size > msort::kMaxElementSize || less == nullptr) {
    return kMSortNoMemory;
  }
  const int32_t n = element_count < 0 ? 0 : element_count;
  const size_t largest_raw = mempool::LargestFree();
  const int64_t largest = std::min<int64_t>(static_cast<int64_t>(largest_raw), INT32_MAX);
  const bool ems_planned = msort::EmsAvailable();
  const int32_t m = static_cast<int32_t>(std::min<int64_t>(largest, MSortMemLimit));
  std::optional<msort::Plan> plan = msort::MakePlan(n, element_size, m, ems_planned);
  if (!plan) return kMSortNoMemory;
  if (!plan->in_memory) {
    if (plan->capacity == 0) return kMSortNoMemory;
    int64_t need = msort::DiskNeed(n, element_size, plan->capacity, largest,
                                   ems_planned ? msort::EmsFreePages() : 0);
    std::string dir = msort::NormalizeRunDir(run_dir);
    if (msort::RunDirFreeSpace(dir) < need) return kMSortNoDiskSpace;
  }

  static const bool exit_handler = std::atexit(msort::AtProgramExit) == 0;
  (void)exit_handler;

  msort::CleanUpOnThrow on_throw;
  msort::SortBody(*plan, n, element_size, run_dir, input, less, output);
  on_throw.armed = false;
  msort::CleanUp();
  return st.status;
}

bool PassElement(const void* element) {
  SortState& st = State();
  if (!st.in_input || st.status != 0 || st.passed >= st.element_limit) return false;
  if (st.in_memory < st.capacity) {
    ++st.in_memory;
  } else {
    msort::WriteSlabRun(msort::SortSlab());
    st.in_memory = 1;
  }
  std::memcpy(msort::Element(st.in_memory), element, st.element_size);
  ++st.passed;
  return true;
}

namespace {

// The free slots of the slab follow each other: during input the pointer
// array is the identity (WriteSlabRun leaves it so), and entries
// in_memory + 1.. are free.
uint32_t RoomLeft() {
  SortState& st = State();
  if (!st.in_input || st.status != 0 || st.passed >= st.element_limit) return 0;
  return std::min<uint32_t>(st.capacity - st.in_memory,
                            static_cast<uint32_t>(st.element_limit - st.passed));
}

}  // namespace

void* ElementRoom(uint32_t* count) {
  SortState& st = State();
  *count = RoomLeft();
  if (*count == 0) return nullptr;
  return static_cast<unsigned char*>(st.slab.get()) +
         static_cast<size_t>(st.in_memory) * st.element_size;
}

bool PassElements(uint32_t n) {
  SortState& st = State();
  if (!st.in_input || st.status != 0 || n > RoomLeft()) return false;
  st.in_memory += n;
  st.passed += static_cast<int32_t>(n);
  return true;
}

bool FetchElement(void* element) {
  SortState& st = State();
  if (!st.in_output || st.done || st.status != 0) return false;
  if (st.all_in_memory) {
    if (st.remaining <= 0) return false;
    std::memcpy(element, msort::Element(static_cast<uint32_t>(st.passed - st.remaining + 1)),
                st.element_size);
    --st.remaining;
    return true;
  }
  do {
    if (!st.group_open && msort::OpenGroup()) continue;  // joined: nothing to merge
    if (!st.group_open || st.status != 0) {
      msort::DropRunGroup(st.first, st.last);
      st.group_open = false;
    } else {
      msort::MergeStep(element);
    }
  } while (!st.final_group && st.status == 0);
  return st.status == 0;
}

uint32_t FetchElements(void* dest, uint32_t max) {
  auto* d = static_cast<unsigned char*>(dest);
  const size_t s = State().element_size;
  uint32_t k = 0;
  while (k < max && FetchElement(d + k * s)) ++k;
  return k;
}

}  // namespace kxp
