/*
 * Checks the pool through its public calls against small budgets whose block layout can be worked
 * out by hand, then against a seeded random mix of allocations and frees. The pool is one object
 * shared by the whole process, so a test that allocates first calls Reset with its own budget and
 * hands its blocks back before it ends. Death tests cover the pointers that Free refuses, and the
 * last test covers how the budget is read from KXP_HEAP.
 */
#include "memory/mempool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp::mempool {
namespace {

class MemPoolTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a small test budget does not carry over into the next test.
  void TearDown() override { ResetFromEnv(); }
};

TEST(MemPoolParse, Sizes) {
  struct Case {
    const char* text;
    std::optional<size_t> want;
  } cases[] = {
      {"0", 0},
      {"123", 123},
      {"640K", 640 * 1024},
      {"640k", 640 * 1024},
      {"8M", 8u << 20},
      {"8m", 8u << 20},
      {"2047M", size_t{2047} << 20},
      {"2048M", std::nullopt},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"-5", std::nullopt},
      {"8MB", std::nullopt},
      {"1.5M", std::nullopt},
      {" 8M", std::nullopt},
      {"99999999999", std::nullopt},
  };
  // 2048M fails because 2048 exceeds kMaxBudget / 2^20 = 2047; the eleven nines fail earlier, on
  // the limit of ten digits.
  for (const Case& c : cases) EXPECT_EQ(ParseSize(c.text), c.want) << c.text;
}

TEST_F(MemPoolTest, AllocationBeyondTheLargestBlockReturnsNull) {
  // A multiple of kGranule, so Reset does not round the budget down.
  Reset(1000);
  EXPECT_EQ(Budget(), 1000u);
  EXPECT_EQ(LargestFree(), 1000u);
  EXPECT_EQ(Allocate(1001), nullptr);
  EXPECT_EQ(Allocate(0), nullptr);
  void* a = Allocate(1000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(LargestFree(), 0u);
  EXPECT_EQ(Allocate(1), nullptr);
  Free(a);
  EXPECT_EQ(LargestFree(), 1000u);
}

TEST_F(MemPoolTest, SizesRoundUpToEightAndBlocksAreAligned) {
  Reset(4096);
  void* a = Allocate(1);
  void* b = Allocate(13);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(InUse(), 8u + 16u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % kGranule, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % kGranule, 0u);
  Free(a);
  Free(b);
  EXPECT_EQ(InUse(), 0u);
}

TEST_F(MemPoolTest, LargestFreeSeesFragmentationAndFreeingMergesNeighbours) {
  Reset(3000);
  void* a = Allocate(1000);
  void* b = Allocate(1000);
  void* c = Allocate(1000);
  ASSERT_TRUE(a && b && c);
  // Blocks are cut from the top of the free range: a is at offset 2000, b at 1000, c at 0. Freeing
  // a and c therefore leaves b as a wall between two holes.
  Free(a);
  Free(c);
  // 2000 bytes free, but in two pieces.
  EXPECT_EQ(TotalFree(), 2000u);
  EXPECT_EQ(LargestFree(), 1000u);
  EXPECT_EQ(Allocate(1500), nullptr);
  Free(b);  // joins both neighbours
  EXPECT_EQ(LargestFree(), 3000u);
  void* all = Allocate(3000);
  EXPECT_NE(all, nullptr);
  Free(all);
}

TEST_F(MemPoolTest, BlocksDoNotOverlapUnderRandomUse) {
  Reset(1 << 20);
  std::mt19937 rng(7);
  struct Live {
    unsigned char* p;
    size_t n;
    unsigned char fill;
  };
  std::vector<Live> live;
  for (int step = 0; step < 4000; ++step) {
    // About two steps in three allocate, so the pool fills up and the refusal branch is reached as
    // well.
    if (live.empty() || rng() % 3 != 0) {
      size_t n = 1 + rng() % 5000;
      auto* p = static_cast<unsigned char*>(Allocate(n));
      if (p == nullptr) {
        // A refusal is right only if no hole fits the request after rounding up to 8 bytes.
        EXPECT_LT(LargestFree(), (n + 7) / 8 * 8);
        continue;
      }
      auto fill = static_cast<unsigned char>(rng());
      std::memset(p, fill, n);
      live.push_back({p, n, fill});
    } else {
      size_t k = rng() % live.size();
      Live l = live[k];
      for (size_t i = 0; i < l.n; ++i) ASSERT_EQ(l.p[i], l.fill) << "block overwritten";
      Free(l.p);
      live.erase(live.begin() + static_cast<long>(k));
    }
  }
  for (const Live& l : live) Free(l.p);
  EXPECT_EQ(InUse(), 0u);
  // One hole of the full budget shows that every free merged with its neighbours.
  EXPECT_EQ(LargestFree(), size_t{1} << 20);
}

TEST_F(MemPoolTest, FreeOfNullDoesNothingAndOwnerFrees) {
  Reset(64);
  Free(nullptr);
  {
    Block b = AllocateBlock(64);
    ASSERT_TRUE(b);
    // The first block holds all 64 bytes, so this owner is empty.
    EXPECT_FALSE(AllocateBlock(8));
  }
  EXPECT_EQ(InUse(), 0u);
}

TEST_F(MemPoolTest, ZeroBudgetSuppliesNothing) {
  Reset(0);
  EXPECT_EQ(LargestFree(), 0u);
  EXPECT_EQ(Allocate(8), nullptr);
}

using MemPoolDeathTest = MemPoolTest;

TEST_F(MemPoolDeathTest, FreeingABadPointerEndsTheProgram) {
  // This style runs the test afresh in a child process for each death check, so the blocks
  // allocated inside the statements never reach the parent's pool.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Reset(256);
  EXPECT_DEATH(
      {
        auto* p = static_cast<unsigned char*>(Allocate(64));
        Free(p + 8);
      },
      "Runtime error 204");
  EXPECT_DEATH(
      {
        void* p = Allocate(64);
        Free(p);
        Free(p);
      },
      "Runtime error 204");
  int on_stack = 0;
  // Fails the address range check, whereas the two cases above fail the lookup of blocks in use.
  EXPECT_DEATH(Free(&on_stack), "Runtime error 204");
}

TEST_F(MemPoolTest, BudgetComesFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: not set
    size_t budget;
  };
  for (const Case& c :
       {Case{"96K", 96u * 1024}, Case{"junk", kDefaultBudget}, Case{nullptr, kDefaultBudget}}) {
    kxp::testing::ScopedEnv env("KXP_HEAP", c.value);
    // The variable is otherwise read only at the pool's first use.
    ResetFromEnv();
    EXPECT_EQ(Budget(), c.budget) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace kxp::mempool
