#include "memory/mempool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>

namespace kxp::mempool {
namespace {

// Freed runs of at least this many bytes give their pages back to the
// system, so that a long run does not keep the peak of its first sort.
constexpr size_t kTrimBytes = size_t{256} << 10;
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kSmallPagesPart = size_t{8} << 20;

struct Pool {
  unsigned char* base = nullptr;
  size_t budget = 0;
  size_t mapped = 0;
  size_t in_use = 0;
  std::map<size_t, size_t> free_blocks;  // offset -> size, address order
  std::map<size_t, size_t> used_blocks;  // offset -> size
};

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

void Start(Pool& pool, size_t budget) {
  pool = Pool{};
  budget = budget / kGranule * kGranule;
  if (budget > kMaxBudget) budget = kMaxBudget;
  if (budget == 0) return;
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t len = RoundUp(budget, page);
  // Address space only; pages become resident as blocks are used. The
  // range starts on a huge-page boundary and asks for huge pages: the
  // sort reads its slab at random, and TLB misses would cost more than
  // the comparisons.
  void* p = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;  // a pool that supplies nothing
  auto* raw = static_cast<unsigned char*>(p);
  auto* base =
      reinterpret_cast<unsigned char*>(RoundUp(reinterpret_cast<uintptr_t>(raw), kHugePage));
  if (base > raw) munmap(raw, static_cast<size_t>(base - raw));
  size_t tail = kHugePage - static_cast<size_t>(base - raw);
  if (tail > 0) munmap(base + len, tail);
  // The first few megabytes in small pages: a small sort (a diskette's
  // catalogue) would otherwise hold whole 2 MiB pages it barely touches.
  const size_t small = len < kSmallPagesPart ? len : kSmallPagesPart;
  madvise(base, small, MADV_NOHUGEPAGE);
  if (len > small) madvise(base + small, len - small, MADV_HUGEPAGE);
  pool.base = base;
  pool.mapped = len;
  pool.budget = budget;
  pool.free_blocks[0] = budget;
}

size_t BudgetFromEnv() {
  const char* v = std::getenv("KXP_HEAP");
  if (v == nullptr) return kDefaultBudget;
  std::optional<size_t> n = ParseSize(v);
  return n ? *n : kDefaultBudget;
}

Pool& ThePool() {
  static Pool pool = [] {
    Pool p;
    Start(p, BudgetFromEnv());
    return p;
  }();
  return pool;
}

[[noreturn]] void InvalidPointer() {
  std::fputs("Runtime error 204: invalid pointer operation\n", stderr);
  std::abort();
}

void Trim(Pool& pool, size_t offset, size_t size) {
  if (size < kTrimBytes) return;
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t from = RoundUp(offset, page);
  size_t to = (offset + size) / page * page;
  if (to > from) madvise(pool.base + from, to - from, MADV_DONTNEED);
}

}  // namespace

std::optional<size_t> ParseSize(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t scale = 1;
  char last = text.back();
  if (last == 'k' || last == 'K') {
    scale = size_t{1} << 10;
    text.remove_suffix(1);
  } else if (last == 'm' || last == 'M') {
    scale = size_t{1} << 20;
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 10) return std::nullopt;
  size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  if (n > kMaxBudget / scale) return std::nullopt;
  return n * scale;
}

void* Allocate(size_t bytes) {
  Pool& pool = ThePool();
  if (bytes == 0 || bytes > pool.budget) return nullptr;
  size_t size = RoundUp(bytes, kGranule);
  for (auto it = pool.free_blocks.begin(); it != pool.free_blocks.end(); ++it) {
    if (it->second < size) continue;
    size_t offset;
    if (it->second == size) {
      offset = it->first;
      pool.free_blocks.erase(it);
    } else {
      // The top part; the free block shrinks in place.
      it->second -= size;
      offset = it->first + it->second;
    }
    pool.used_blocks[offset] = size;
    pool.in_use += size;
    return pool.base + offset;
  }
  return nullptr;
}

void Free(void* block) {
  if (block == nullptr) return;
  Pool& pool = ThePool();
  auto* p = static_cast<unsigned char*>(block);
  if (pool.base == nullptr || p < pool.base || p >= pool.base + pool.budget) InvalidPointer();
  size_t offset = static_cast<size_t>(p - pool.base);
  auto used = pool.used_blocks.find(offset);
  if (used == pool.used_blocks.end()) InvalidPointer();
  size_t size = used->second;
  pool.used_blocks.erase(used);
  pool.in_use -= size;
  Trim(pool, offset, size);

  // Merge with the free neighbours below and above.
  auto next = pool.free_blocks.lower_bound(offset);
  if (next != pool.free_blocks.end() && next->first == offset + size) {
    size += next->second;
    next = pool.free_blocks.erase(next);
  }
  if (next != pool.free_blocks.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      prev->second += size;
      return;
    }
  }
  pool.free_blocks[offset] = size;
}

size_t LargestFree() {
  size_t best = 0;
  for (const auto& [offset, size] : ThePool().free_blocks) {
    if (size > best) best = size;
  }
  return best;
}

size_t TotalFree() {
  const Pool& pool = ThePool();
  return pool.budget - pool.in_use;
}

size_t InUse() { return ThePool().in_use; }

size_t Budget() { return ThePool().budget; }

void Reset(size_t budget) {
  Pool& pool = ThePool();
  // Blocks still out keep their memory (the old region is not unmapped),
  // but can no longer be freed.
  if (pool.base != nullptr && pool.in_use == 0) munmap(pool.base, pool.mapped);
  Start(pool, budget);
}

void ResetFromEnv() { Reset(BudgetFromEnv()); }

}  // namespace kxp::mempool
