// The memory pool: the programs' "heap" for large working blocks (the sort's
// slab, pointer array and buffers). It has a fixed budget, so that "the
// largest block the heap can supply" is a real, measurable figure and an
// allocation beyond it fails with nullptr instead of ending the program.
//
// One pool per program, single-threaded. The budget comes from the
// environment variable KXP_HEAP (bytes, optional K or M suffix; see
// docs/PLATFORM.md) the first time the pool is used.
#ifndef KXP_MEMORY_MEMPOOL_H_
#define KXP_MEMORY_MEMPOOL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kxp::mempool {

// The budget when KXP_HEAP is not set (or not a valid size).
inline constexpr size_t kDefaultBudget = size_t{8} << 20;
// Largest budget accepted: the sort plans in signed 32-bit figures.
inline constexpr size_t kMaxBudget = size_t{2047} << 20;
// Every block is a multiple of this, and aligned to it.
inline constexpr size_t kGranule = 8;

// "123", "640K", "8M" (either case) -> bytes; nullopt for anything else or
// a figure above kMaxBudget.
std::optional<size_t> ParseSize(std::string_view text);

// A block of at least `bytes` bytes (rounded up to kGranule), first fit in
// address order; nullptr when no free block is large enough or bytes is 0.
void* Allocate(size_t bytes);

// Returns a block. nullptr does nothing. A pointer that is not the start of
// a block in use ends the program (run-time error 204, invalid pointer).
void Free(void* block);

// The largest block Allocate could return right now.
size_t LargestFree();
// Sum of the free blocks.
size_t TotalFree();
// Bytes in blocks currently handed out.
size_t InUse();
// The budget.
size_t Budget();

// Starts the pool afresh with `budget` bytes (tests; KXP_HEAP is read only
// by the first use). Every block of the old pool must have been freed.
void Reset(size_t budget);
// Starts the pool afresh from KXP_HEAP (or the default).
void ResetFromEnv();

struct Deleter {
  void operator()(void* block) const { Free(block); }
};
// Owns one pool block.
using Block = std::unique_ptr<void, Deleter>;

// Allocate wrapped in an owner; empty when the pool cannot supply it.
inline Block AllocateBlock(size_t bytes) { return Block(Allocate(bytes)); }

}  // namespace kxp::mempool

#endif  // KXP_MEMORY_MEMPOOL_H_
