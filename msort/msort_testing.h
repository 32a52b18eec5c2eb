// For tests: ScopedSortState, a guard that puts the sort's program-wide
// state back (for any test that sorts), and the msort tests' own fixture
// with a way to sort a vector of elements through MSort.
#ifndef KXP_MSORT_MSORT_TESTING_H_
#define KXP_MSORT_MSORT_TESTING_H_

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memory/memory_testing.h"
#include "memory/mempool.h"
#include "memory/pagedstore.h"
#include "msort/msort.h"
#include "tests/testutil/testutil.h"

namespace kxp::msort {

// Resets the sort settings (MSortUseEMS, MSortMemLimit) and the test hooks
// when it is made and when its scope ends, and then also the memory pool and
// the paged store (ScopedMemoryState), so that a test that fails half-way
// leaves nothing behind.
class ScopedSortState {
 public:
  ScopedSortState() { ResetSort(); }
  // With a pool of `pool_budget` bytes and `pages` pages of paged store.
  ScopedSortState(size_t pool_budget, uint16_t pages) : memory_(pool_budget, pages) { ResetSort(); }
  ~ScopedSortState() { ResetSort(); }
  ScopedSortState(const ScopedSortState&) = delete;
  ScopedSortState& operator=(const ScopedSortState&) = delete;

 private:
  static void ResetSort() {
    MSortUseEMS = true;
    MSortMemLimit = kMSortMemLimitInitial;
    Hooks() = TestHooks{};
  }
  ScopedMemoryState memory_;
};

namespace testsupport {

// Less over the first KeyLength() bytes (few distinct keys: many equal elements).
inline size_t& KeyLength() {
  static size_t n = 1;
  return n;
}
inline bool KeyLess(const void* a, const void* b) { return std::memcmp(a, b, KeyLength()) < 0; }

// Files in a host directory, sorted.
inline std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every test starts with a pool of 16 MB, no paged store, the initial
// settings and no hooks, must give back every block and page it took, and
// leaves the start-up state behind.
class MSortTest : public ::testing::Test {
 protected:
  MSortTest() { KeyLength() = 1; }
  void TearDown() override {
    EXPECT_EQ(mempool::InUse(), 0u) << "pool blocks left";
    EXPECT_EQ(pagedstore::HandlesInUse(), 0) << "paged-store handles left";
  }

  struct Result {
    uint8_t rc = 255;
    bool input_called = false;
    bool output_called = false;
    std::vector<std::string> out;
    std::vector<bool> passed;  // PassElement results
    bool fetch_after_end = false;
  };

  // Passes `in` (all of size s), announcing `count`; collects the output.
  // `in_output` runs inside the output procedure before the first fetch.
  static Result Sort(const std::vector<std::string>& in, int32_t count, uint16_t s,
                     const std::string& run_dir, MSortLess less = KeyLess,
                     const std::function<void()>& in_output = {}) {
    Result r;
    std::string buf(s, '\0');
    r.rc = MSort(
        count, s, run_dir,
        [&] {
          r.input_called = true;
          for (const std::string& e : in) r.passed.push_back(PassElement(e.data()));
        },
        less,
        [&] {
          r.output_called = true;
          if (in_output) in_output();
          while (FetchElement(buf.data())) r.out.push_back(buf);
          r.fetch_after_end = FetchElement(buf.data());
        });
    return r;
  }

  ScopedSortState state_{16u << 20, 0};
  testing::TempDir dir_;
};

}  // namespace testsupport
}  // namespace kxp::msort

#endif  // KXP_MSORT_MSORT_TESTING_H_
