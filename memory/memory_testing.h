// A scope guard for tests that resize the memory pool or the paged store:
// both are started afresh from KXP_HEAP and KXP_EMS_PAGES when the scope
// ends, also when a failed ASSERT leaves the test early.
//
//   ScopedMemoryState memory(64 * 1024, 0);  // a small pool, no paged store
//   ScopedMemoryState memory(100);           // 100 pages of paged store
#ifndef KXP_MEMORY_MEMORY_TESTING_H_
#define KXP_MEMORY_MEMORY_TESTING_H_

#include <cstddef>
#include <cstdint>

#include "memory/mempool.h"
#include "memory/pagedstore.h"

namespace kxp {

class ScopedMemoryState {
 public:
  // Keeps the pool and the store as they are until the scope ends.
  ScopedMemoryState() = default;
  // A paged store of `pages` pages for the test; the pool as it is.
  explicit ScopedMemoryState(uint16_t pages) { pagedstore::Reset(pages); }
  // A pool of `pool_budget` bytes and a store of `pages` pages for the test.
  ScopedMemoryState(size_t pool_budget, uint16_t pages) {
    mempool::Reset(pool_budget);
    pagedstore::Reset(pages);
  }
  ~ScopedMemoryState() {
    mempool::ResetFromEnv();
    pagedstore::ResetFromEnv();
  }
  ScopedMemoryState(const ScopedMemoryState&) = delete;
  ScopedMemoryState& operator=(const ScopedMemoryState&) = delete;
};

}  // namespace kxp

#endif  // KXP_MEMORY_MEMORY_TESTING_H_
