#include "msort/msort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory/mempool.h"
#include "memory/pagedstore.h"
#include "msort/msort_testing.h"
#include "msort/run_storage.h"
#include "platform/filelock.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::msort {
namespace {

using testsupport::KeyLength;
using testsupport::KeyLess;
using testsupport::ListFiles;
using testsupport::MSortTest;

// ---- The plan -------------------------------------------------------------------

TEST(MSortPlan, FiguresAsComputedByHand) {
  struct Case {
    int32_t n;
    uint16_t s;
    int32_t m;
    bool ems;
    int32_t a;
    bool in_memory;
    uint16_t cap;
    int32_t w, t;
    uint16_t out, in;
  } cases[] = {
      // KXT's DTA sort with an 8 MiB pool: every cap bites.
      {1000000, 101, 8383608, true, 8381608, false, 65535, 65521, 65521, 65448, 13029},
      // The initial limit, no paged store.
      {100000, 101, 655210, false, 654234, false, 5625, 46731, 65521, 46662, 13029},
      // KXE-sized elements in memory.
      {1000, 25, 655210, false, 654378, true, 1000, 65521, 0, 65500, 0},
      // In memory with a small output-buffer figure.
      {100, 8, 2139, false, 1355, true, 100, 100, 0, 96, 0},
      // Need equal to A is not enough for memory.
      {100, 8, 2039, false, 1255, false, 97, 89, 445, 88, 88},
      // 65520 is the most the in-memory plan takes.
      {65520, 8, 2000000000, false, 1999999216, true, 65520, 65521, 0, 65520, 0},
      {65521, 8, 2000000000, false, 1999999216, false, 65535, 65521, 65521, 65520, 13104},
      // W below S8 becomes 0: no buffers.
      {10000, 101, 2376, false, 1400, false, 12, 0, 0, 0, 0},
      // The paged store's table costs 1024.
      {1000000, 25, 100000, true, 98144, false, 2531, 7010, 35050, 7000, 7000},
      // The largest element.
      {3, 65521, 10000000, false, 9868176, true, 3, 65521, 0, 65521, 0},
      // Large elements: Need is not cut to 32 bits; W (capped) is below S8.
      {65520, 65521, 2000000000, false, 1999868176, false, 30517, 0, 0, 0, 0},
      // A positive but below one slot.
      {1, 8, 785, false, 1, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "N=" << c.n << " S=" << c.s << " M=" << c.m);
    std::optional<Plan> p = MakePlan(c.n, c.s, c.m, c.ems);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->a, c.a);
    EXPECT_EQ(p->in_memory, c.in_memory);
    EXPECT_EQ(p->capacity, c.cap);
    EXPECT_EQ(p->w, c.w);
    EXPECT_EQ(p->t, c.t);
    EXPECT_EQ(p->out_bytes, c.out);
    EXPECT_EQ(p->in_bytes, c.in);
  }
}

TEST(MSortPlan, NoRoomGivesNoPlan) {
  EXPECT_FALSE(MakePlan(10, 8, 784, false));  // A = 0
  EXPECT_FALSE(MakePlan(10, 8, 1808, true));  // A = 0 with the table
  EXPECT_TRUE(MakePlan(10, 8, 1809, true));
  EXPECT_FALSE(MakePlan(10, 8, -5000, false));
}

TEST(MSortPlan, DiskNeedAsComputedByHand) {
  struct Case {
    int32_t n;
    uint16_t s;
    uint16_t cap;
    int64_t largest;
    uint16_t pages;
    int64_t want;
  } cases[] = {
      {10, 4, 5, 1 << 20, 0, 40},                    // two runs, no merge: N x S
      {12, 10, 1, 1 << 20, 0, 170},                  // 12 runs: groups 6-10 and 11-14 at the peak
      {12, 10000, 1, 1 << 20, 3, 140000},            // three runs fit in pages
      {12, 10000, 1, 1 << 20, 15, 50000},            // runs 1-12 fit, run 13 (4 pages) does not
      {12, 10000, 1, 1 << 20, 20, 0},                // everything fits
      {6, 1, 1, 1 << 20, 0, 11},                     // runs 1-5 merge into 7
      {40, 2, 1, 100, 0, 130},                       // 49 entries fit a list of 50
      {45, 2, 1, 100, 0, 0},                         // 55 do not: estimate abandoned
      {60, 2, 1, 100, 0, 0},                         // more initial runs than entries
      {1000000, 101, 65535, 8 << 20, 0, 138999735},  // 16 runs: 21 x Cap at the peak
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiskNeed(c.n, c.s, c.cap, c.largest, c.pages), c.want)
        << "N=" << c.n << " S=" << c.s << " Cap=" << c.cap << " pages=" << c.pages;
  }
}

// ---- Sorting ------------------------------------------------------------------------

// The smallest memory figure whose run plan has capacity `cap`.
int32_t MemoryFor(int32_t n, uint16_t s, uint16_t cap, bool ems) {
  for (int32_t m = 1; m < (64 << 20); ++m) {
    std::optional<Plan> p = MakePlan(n, s, m, ems);
    if (p && !p->in_memory && p->capacity == cap) return m;
    if (p && p->capacity > cap) break;
  }
  ADD_FAILURE() << "no memory figure for Cap=" << cap;
  return 0;
}

std::vector<std::string> RandomElements(size_t count, uint16_t s, int keys, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> v;
  for (size_t i = 0; i < count; ++i) {
    std::string e(s, '\0');
    for (uint16_t b = 0; b < s; ++b) e[b] = static_cast<char>(rng());
    e[0] = static_cast<char>('a' + rng() % static_cast<uint32_t>(keys));
    // A serial number behind the key makes every element distinct.
    for (size_t b = 1; b < s && b < 5; ++b) e[b] = static_cast<char>(i >> (8 * (b - 1)));
    v.push_back(e);
  }
  return v;
}

void ExpectSortedPermutation(const std::vector<std::string>& in,
                             const std::vector<std::string>& out) {
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 1; i < out.size(); ++i) {
    ASSERT_FALSE(KeyLess(out[i].data(), out[i - 1].data())) << "out of order at " << i;
  }
  std::vector<std::string> a = in, b = out;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_TRUE(a == b) << "elements lost or doubled";
}

struct PropertyCase {
  uint16_t s;
  uint16_t cap;
  int32_t n;
  uint16_t pages;
  int keys;
};

class MSortProperty : public MSortTest, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(MSortProperty, OutputIsTheInputInOrderAndNothingIsLeft) {
  const PropertyCase& c = GetParam();
  pagedstore::Reset(c.pages);
  bool ems = c.pages > 0;
  MSortMemLimit = MemoryFor(std::max(c.n, 70000), c.s, c.cap, ems);
  Hooks().free_space = INT64_MAX;  // the disk check has tests of its own
  std::vector<std::string> in =
      RandomElements(static_cast<size_t>(c.n), c.s, c.keys, c.n * 31u + c.s);
  // The announced count is larger than what comes: the plan is the run plan
  // for the memory figure above whatever n is.
  Result r = Sort(in, std::max(c.n, 70000), c.s, dir_.path());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.output_called, c.n > 0);
  ExpectSortedPermutation(in, r.out);
  EXPECT_FALSE(r.fetch_after_end);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{}) << "run files left";
  if (ems) {
    EXPECT_EQ(pagedstore::FreePages(), c.pages) << "pages left";
  }
}

std::vector<PropertyCase> PropertyCases() {
  std::vector<PropertyCase> v;
  for (uint16_t cap : {1, 2, 3, 4, 5}) {
    for (int32_t runs : {1, 2, 5, 6, 12, 26}) {
      for (uint16_t pages : {0, 3}) {
        v.push_back({8, cap, cap * runs, pages, 3});
        v.push_back({1, cap, cap * runs + 1, pages, 2});
      }
    }
  }
  // Cap and Cap + 1 elements; big elements; buffers; several merge levels.
  for (uint16_t s : {3, 25, 71, 101}) {
    for (uint16_t cap : {20, 57}) {
      int c = cap;
      for (int32_t n : {0, 1, c - 1, c, c + 1, 5 * c, 6 * c + 1, 12 * c, 31 * c + 7, 130 * c}) {
        for (uint16_t pages : {0, 2, 64}) v.push_back({s, cap, n, pages, 26});
      }
    }
  }
  v.push_back({16383, 13, 200, 64, 4});  // elements across page boundaries
  v.push_back({101, 700, 9000, 40, 26});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, MSortProperty, ::testing::ValuesIn(PropertyCases()));

// Inputs that arrive in order, in reverse, nearly in order or all equal take
// shortcuts past the quicksort; each must still come out whole and in order,
// at the plan's boundaries: Cap and Cap + 1 elements, five runs (one final
// group) and six (a merge pass first).
enum class InputShape { kRandom, kSorted, kReverse, kNearlySorted, kAllEqual };

struct ShapeCase {
  InputShape shape;
  uint16_t cap;
  int32_t n;
  uint16_t pages;
  int joined_files = -1;  // limit on the files joined runs hold (-1: the usual)
};

class MSortShapes : public MSortTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(MSortShapes, EveryShapeComesOutInOrderAndNothingIsLeft) {
  const ShapeCase& c = GetParam();
  pagedstore::Reset(c.pages);
  MSortMemLimit = MemoryFor(70000, 8, c.cap, c.pages > 0);
  Hooks().free_space = INT64_MAX;
  if (c.joined_files >= 0) Hooks().max_joined_files = c.joined_files;
  std::vector<std::string> in =
      RandomElements(static_cast<size_t>(c.n), 8, c.shape == InputShape::kAllEqual ? 1 : 200, 7);
  // The whole element decides the order here, so that "in order" leaves
  // nothing to the order of equal keys.
  KeyLength() = 8;
  auto less = [](const std::string& a, const std::string& b) {
    return KeyLess(a.data(), b.data());
  };
  switch (c.shape) {
    case InputShape::kRandom:
    case InputShape::kAllEqual:
      break;
    case InputShape::kSorted:
      std::sort(in.begin(), in.end(), less);
      break;
    case InputShape::kReverse:
      std::sort(in.begin(), in.end(), less);
      std::reverse(in.begin(), in.end());
      break;
    case InputShape::kNearlySorted:
      std::sort(in.begin(), in.end(), less);
      for (size_t i = 0; i + 7 < in.size(); i += 11) std::swap(in[i], in[i + 7]);
      break;
  }
  if (c.shape == InputShape::kAllEqual) KeyLength() = 1;  // every element equal to the sort
  Result r = Sort(in, 70000, 8, dir_.path());
  EXPECT_EQ(r.rc, 0);
  ExpectSortedPermutation(in, r.out);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{}) << "run files left";
  if (c.pages > 0) {
    EXPECT_EQ(pagedstore::FreePages(), c.pages) << "pages left";
  }
}

std::vector<ShapeCase> ShapeCases() {
  std::vector<ShapeCase> v;
  for (InputShape shape : {InputShape::kRandom, InputShape::kSorted, InputShape::kReverse,
                           InputShape::kNearlySorted, InputShape::kAllEqual}) {
    // Caps 1 and 4 leave no run buffers; 30 and 200 have them (runs that
    // follow each other are joined), 200 over several refills.
    for (uint16_t cap : {1, 4, 30, 200}) {
      const int32_t c = cap;
      for (int32_t n : {c, c + 1, 5 * c, 5 * c + 1, 6 * c, 6 * c + 1, 26 * c + 3}) {
        for (uint16_t pages : {0, 3}) v.push_back({shape, cap, n, pages});
      }
    }
  }
  // 27 runs in order: groups of joined runs are joined again; with a low
  // limit on the files they hold, some groups are copied instead, joined
  // runs among them.
  for (int limit : {0, 2, 7}) {
    for (uint16_t pages : {0, 3}) v.push_back({InputShape::kSorted, 30, 26 * 30 + 3, pages, limit});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, MSortShapes, ::testing::ValuesIn(ShapeCases()));

std::vector<std::string> SortedElements(size_t count) {
  std::vector<std::string> in = RandomElements(count, 8, 200, 5);
  std::sort(in.begin(), in.end(),
            [](const std::string& a, const std::string& b) { return KeyLess(a.data(), b.data()); });
  return in;
}

// A sort of 8-byte elements in `dir` that lists the run files when the
// fetch starts and again after its first element.
struct WatchedSort {
  uint8_t rc = 0;
  std::vector<std::string> before_fetch, after_first, out;
};
WatchedSort SortWatchingRuns(const std::vector<std::string>& in, const std::string& dir) {
  WatchedSort w;
  std::string buf(8, '\0');
  w.rc = MSort(
      70000, 8, dir,
      [&] {
        for (auto& e : in) PassElement(e.data());
      },
      KeyLess,
      [&] {
        w.before_fetch = ListFiles(dir);
        ASSERT_TRUE(FetchElement(buf.data()));
        w.out.push_back(buf);
        w.after_first = ListFiles(dir);
        while (FetchElement(buf.data())) w.out.push_back(buf);
      });
  return w;
}

// STEMP1 to STEMP12 as a directory listing sorts them.
std::vector<std::string> TwelveInitialRuns() {
  std::vector<std::string> initial;
  for (int i = 1; i <= 12; ++i) initial.push_back("STEMP" + std::to_string(i));
  std::sort(initial.begin(), initial.end());
  return initial;
}

TEST_F(MSortTest, RunsInOrderAreJoinedUnderTheNamesOfAMerge) {
  // 12 runs that follow each other: 13 = 1-5 and 14 = 6-10 are joins, not
  // merges, yet the run files that exist are those of the merge.
  KeyLength() = 8;
  MSortMemLimit = MemoryFor(70000, 8, 30, false);
  std::vector<std::string> in = SortedElements(12 * 30 - 4);
  WatchedSort w = SortWatchingRuns(in, dir_.path());
  EXPECT_EQ(w.rc, 0);
  EXPECT_EQ(w.before_fetch, TwelveInitialRuns());
  EXPECT_EQ(w.after_first, (std::vector<std::string>{"STEMP11", "STEMP12", "STEMP13", "STEMP14"}));
  EXPECT_EQ(w.out, in);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
}

TEST_F(MSortTest, ARunInOrderCutInsideAnElementIsResultTwo) {
  KeyLength() = 8;
  MSortMemLimit = MemoryFor(70000, 8, 30, false);
  std::vector<std::string> in = SortedElements(12 * 30);
  for (const char* run : {"STEMP1", "STEMP3", "STEMP5"}) {
    SCOPED_TRACE(run);
    Result r = Sort(in, 70000, 8, dir_.path(), KeyLess,
                    [&] { ASSERT_EQ(truncate((dir_ / run).c_str(), 30 * 8 - 3), 0); });
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.fetch_after_end);
    for (const std::string& f : ListFiles(dir_.path())) unlink((dir_ / f).c_str());
  }
}

TEST_F(MSortTest, AFailureWhileJoiningRunsIsResultTwo) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  KeyLength() = 8;
  std::vector<std::string> in = SortedElements(12 * 30);
  struct Case {
    bool copied;     // the joined runs' files over the limit: their bytes copied
    uint16_t pages;  // 3: runs 1-3 in the store, the rest files
    hostfs::FaultRule rule;
  } cases[] = {
      {true, 0, {hostfs::FaultOp::kWrite, "STEMP13"}},   // file to file
      {true, 3, {hostfs::FaultOp::kWrite, "STEMP13"}},   // store to file
      {true, 0, {hostfs::FaultOp::kRead, "STEMP2", 2}},  // past the first element
      {true, 3, {hostfs::FaultOp::kRead, "STEMP4", 2}},
      // Joined, nothing is written to 13; its pieces are read in the final group.
      {false, 0, {hostfs::FaultOp::kCreate, "STEMP13"}},
      {false, 3, {hostfs::FaultOp::kCreate, "STEMP13"}},
      {false, 0, {hostfs::FaultOp::kRead, "STEMP2", 2}},
      {false, 3, {hostfs::FaultOp::kRead, "STEMP4", 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.copied ? "copied, " : "joined, ") << c.pages
                                      << " pages, " << c.rule.pattern);
    pagedstore::Reset(c.pages);
    if (c.copied) Hooks().max_joined_files = 0;
    MSortMemLimit = MemoryFor(70000, 8, 30, c.pages > 0);
    hostfs::ScopedFaults faults({c.rule});
    Result r = Sort(in, 70000, 8, dir_.path());
    Hooks().max_joined_files.reset();
    EXPECT_EQ(r.rc, 2);
    // A read failure of a joined run's piece comes in the final group.
    if (c.copied || c.rule.op == hostfs::FaultOp::kCreate) {
      EXPECT_TRUE(r.out.empty());
    } else {
      EXPECT_LT(r.out.size(), in.size());
    }
    EXPECT_FALSE(r.fetch_after_end);
    EXPECT_EQ(faults.Fired(0), 1);
    for (const std::string& f : ListFiles(dir_.path())) unlink((dir_ / f).c_str());
  }
}

// ---- Elements passed and fetched in bulk --------------------------------------------

// How an input procedure hands `in` over: rooms of at most `chunk`
// elements (0: PassElement only) and every `single`-th step a PassElement
// (0: never); where ElementRoom offers nothing, PassElement, as a caller
// that reads in blocks does.
struct BulkPassing {
  uint32_t chunk;
  int single;
};

struct BulkLog {
  size_t accepted = 0;
  bool room_within_limits = true;
  std::vector<bool> single_results;  // every PassElement, in order
  bool accepted_after_refusal = false;
};

void PassInBulk(const std::vector<std::string>& in, int32_t count, BulkPassing how, BulkLog& log) {
  const size_t s = in.empty() ? 0 : in[0].size();
  size_t i = 0;
  for (int step = 1; i < in.size(); ++step) {
    uint32_t room = 0;
    void* dest = nullptr;
    if (how.chunk != 0 && (how.single == 0 || step % how.single != 0)) dest = ElementRoom(&room);
    if (room > static_cast<uint32_t>(count) - log.accepted) log.room_within_limits = false;
    if (dest == nullptr) {
      if (room != 0) log.room_within_limits = false;
      bool ok = PassElement(in[i++].data());
      if (ok && !log.single_results.empty() && !log.single_results.back())
        log.accepted_after_refusal = true;
      log.single_results.push_back(ok);
      if (ok) ++log.accepted;
      continue;
    }
    const uint32_t k = std::min<uint32_t>({room, how.chunk, static_cast<uint32_t>(in.size() - i)});
    for (uint32_t j = 0; j < k; ++j)
      std::memcpy(static_cast<char*>(dest) + j * s, in[i + j].data(), s);
    if (!PassElements(k)) ADD_FAILURE() << "room refused at " << i;
    i += k;
    log.accepted += k;
  }
}

// Fetches through FetchElements, `max` at a time.
std::vector<std::string> FetchInBulk(uint16_t s, uint32_t max) {
  std::vector<std::string> out;
  std::string buf(static_cast<size_t>(s) * max, '\0');
  for (;;) {
    uint32_t got = FetchElements(buf.data(), max);
    for (uint32_t j = 0; j < got; ++j) out.push_back(buf.substr(j * s, s));
    if (got < max) break;
  }
  return out;
}

TEST_F(MSortTest, ElementsPassedAndFetchedInBulkMixWithSingleOnes) {
  struct Case {
    const char* what;
    uint16_t cap;  // 0: the in-memory plan
    int32_t count;
    size_t n;
    BulkPassing how;
    uint32_t fetch;  // elements per FetchElements
    uint16_t pages;
  } cases[] = {
      {"in memory, rooms of 7", 0, 50, 50, {7, 0}, 3, 0},
      {"in memory, the count below the input", 0, 40, 50, {1000, 0}, 64, 0},
      {"in memory, mixed", 0, 50, 50, {4, 2}, 1, 0},
      {"runs, whole rooms", 30, 70000, 200, {1000, 0}, 7, 0},
      {"runs, mixed", 30, 70000, 200, {4, 3}, 30, 0},
      {"runs in the paged store", 30, 70000, 200, {1000, 0}, 31, 3},
      {"no run buffers", 4, 70000, 41, {3, 2}, 2, 0},
      {"exactly Cap", 30, 70000, 30, {1000, 0}, 100, 0},
      {"runs, the count inside a run", 4000, 65530, 65540, {1000, 0}, 500, 0},
      {"runs, the count at a run's end", 4000, 68000, 68010, {1000, 0}, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pagedstore::Reset(c.pages);
    MSortMemLimit = c.cap == 0 ? kMSortMemLimitInitial : MemoryFor(c.count, 8, c.cap, c.pages > 0);
    Hooks().free_space = INT64_MAX;
    std::vector<std::string> in = RandomElements(c.n, 8, 26, static_cast<uint32_t>(c.n));
    BulkLog log;
    std::vector<std::string> out;
    uint8_t rc = MSort(
        c.count, 8, dir_.path(), [&] { PassInBulk(in, c.count, c.how, log); }, KeyLess,
        [&] { out = FetchInBulk(8, c.fetch); });
    EXPECT_EQ(rc, 0);
    const size_t accepted = std::min(c.n, static_cast<size_t>(c.count));
    EXPECT_EQ(log.accepted, accepted);
    EXPECT_TRUE(log.room_within_limits);
    // Refused only past the count, and from there on.
    EXPECT_FALSE(log.accepted_after_refusal);
    ExpectSortedPermutation(std::vector<std::string>(in.begin(), in.begin() + accepted), out);
    EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
  }
}

TEST_F(MSortTest, RoomCallsRefuseWhatThePlainCallsRefuse) {
  uint32_t room = 99;
  EXPECT_EQ(ElementRoom(&room), nullptr);
  EXPECT_EQ(room, 0u);
  EXPECT_FALSE(PassElements(0));
  char buf[4];
  EXPECT_EQ(FetchElements(buf, 4), 0u);
  uint32_t first_room = 0, second_room = 0, room_in_output = 99;
  bool too_many = true, two = false, fetch_in_input = true, pass_in_output = true;
  std::vector<std::string> out;
  uint8_t rc = MSort(
      5, 1, dir_.path(),
      [&] {
        auto* dest = static_cast<char*>(ElementRoom(&first_room));
        ASSERT_NE(dest, nullptr);
        std::memcpy(dest, "dbc", 3);
        too_many = PassElements(first_room + 1);  // nothing accepted
        two = PassElements(2);
        ElementRoom(&second_room);
        PassElement("a");
        fetch_in_input = FetchElements(buf, 4) != 0;
      },
      KeyLess,
      [&] {
        pass_in_output = ElementRoom(&room_in_output) != nullptr || PassElements(0);
        out = FetchInBulk(1, 2);
      });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(first_room, 5u);
  EXPECT_FALSE(too_many);
  EXPECT_TRUE(two);
  EXPECT_EQ(second_room, 3u);
  EXPECT_FALSE(fetch_in_input);
  EXPECT_FALSE(pass_in_output);
  EXPECT_EQ(room_in_output, 0u);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "d"}));
}

TEST_F(MSortTest, AFailureWritingTheFullMemoryStopsTheRooms) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  KeyLength() = 8;
  for (uint16_t cap : {4, 30}) {         // without and with an output buffer
    for (bool sorted : {false, true}) {  // element by element; straight from memory
      SCOPED_TRACE(::testing::Message() << "Cap " << cap << (sorted ? ", sorted" : ", random"));
      MSortMemLimit = MemoryFor(70000, 8, cap, false);
      std::vector<std::string> in =
          sorted ? SortedElements(3 * cap) : RandomElements(3 * cap, 8, 26, 4);
      hostfs::ScopedFaults faults({{hostfs::FaultOp::kWrite, "STEMP*", 1, true}});
      BulkLog log;
      uint32_t room_after = 99;
      bool output_called = false;
      uint8_t rc = MSort(
          70000, 8, dir_.path(),
          [&] {
            PassInBulk(in, 70000, {1000, 0}, log);
            room_after = 99;
            EXPECT_EQ(ElementRoom(&room_after), nullptr);
          },
          KeyLess, [&] { output_called = true; });
      EXPECT_EQ(rc, 2);
      EXPECT_FALSE(output_called);
      EXPECT_EQ(room_after, 0u);
      // The element that found the memory full went in; none after it.
      EXPECT_EQ(log.accepted, cap + 1u);
      ASSERT_FALSE(log.single_results.empty());
      EXPECT_TRUE(log.single_results.front());
      EXPECT_FALSE(log.single_results.back());
      EXPECT_GE(faults.Fired(0), 1);
      for (const std::string& f : ListFiles(dir_.path())) unlink((dir_ / f).c_str());
    }
  }
}

// Runs that arrive in order go to their run in one piece from the slab; the
// runs around them (reversed, quicksorted) must not disturb that.
TEST_F(MSortTest, EveryRunHoldsItsElementsInOrderWhateverCameBefore) {
  KeyLength() = 8;
  auto less = [](const std::string& a, const std::string& b) {
    return KeyLess(a.data(), b.data());
  };
  enum Shape { kSorted, kRandom, kReverse };
  const Shape shapes[] = {kSorted, kRandom, kSorted, kReverse, kSorted, kSorted};
  for (uint16_t cap : {4, 30}) {
    for (uint32_t chunk : {0u, 1000u}) {  // PassElement; rooms
      SCOPED_TRACE(::testing::Message() << "Cap " << cap << ", chunk " << chunk);
      MSortMemLimit = MemoryFor(70000, 8, cap, false);
      std::vector<std::string> all = RandomElements(6 * cap, 8, 200, cap);
      std::vector<std::string> in;
      std::vector<std::string> want_runs;
      for (int r = 0; r < 6; ++r) {
        std::vector<std::string> part(all.begin() + r * cap, all.begin() + (r + 1) * cap);
        std::sort(part.begin(), part.end(), less);
        std::string run;
        for (const std::string& e : part) run += e;
        want_runs.push_back(run);
        if (shapes[r] == kReverse) std::reverse(part.begin(), part.end());
        if (shapes[r] == kRandom) std::shuffle(part.begin(), part.end(), std::mt19937(cap));
        in.insert(in.end(), part.begin(), part.end());
      }
      BulkLog log;
      std::vector<std::string> runs, out;
      uint8_t rc = MSort(
          70000, 8, dir_.path(),
          [&] {
            PassInBulk(in, 70000, {chunk, 0}, log);
          },
          KeyLess,
          [&] {
            for (int r = 1; r <= 6; ++r)
              runs.push_back(testing::ReadFile(dir_ / ("STEMP" + std::to_string(r))));
            out = FetchInBulk(8, 5);
          });
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(runs, want_runs);
      ExpectSortedPermutation(in, out);
      EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
    }
  }
}

TEST_F(MSortTest, InMemoryWithTheDefaultLimit) {
  std::vector<std::string> in = RandomElements(5000, 25, 26, 5);
  Result r = Sort(in, 5000, 25, dir_.path());
  EXPECT_EQ(r.rc, 0);
  ExpectSortedPermutation(in, r.out);
}

TEST_F(MSortTest, KxtSizedSortWithTheWholePool) {
  pagedstore::Reset(64);
  MSortMemLimit = static_cast<int32_t>(mempool::LargestFree()) - 5000;
  std::vector<std::string> in = RandomElements(200000, 101, 26, 9);
  KeyLength() = 5;
  Result r = Sort(in, 200000, 101, dir_.path());
  EXPECT_EQ(r.rc, 0);
  ExpectSortedPermutation(in, r.out);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(pagedstore::FreePages(), 64);
}

TEST_F(MSortTest, AllEqualElementsComeOutOnce) {
  MSortMemLimit = MemoryFor(70000, 4, 7, false);
  KeyLength() = 0;  // everything equal under Less
  std::vector<std::string> in = RandomElements(200, 4, 1, 3);
  Result r = Sort(in, 70000, 4, dir_.path());
  EXPECT_EQ(r.rc, 0);
  ExpectSortedPermutation(in, r.out);
}

TEST_F(MSortTest, NothingPassedReturnsZeroWithoutOutput) {
  Result r = Sort({}, 0, 10, dir_.path());
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.input_called);
  EXPECT_FALSE(r.output_called);
  // Count 0: PassElement refuses at once.
  r = Sort({std::string(10, 'x')}, 0, 10, dir_.path());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.passed, std::vector<bool>{false});
  EXPECT_FALSE(r.output_called);
}

TEST_F(MSortTest, PassElementBeyondTheCountIsRefused) {
  std::vector<std::string> in = {"c", "a", "b", "d"};
  Result r = Sort(in, 3, 1, dir_.path());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.passed, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(r.out, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(r.fetch_after_end);
}

TEST_F(MSortTest, PassAndFetchOutsideTheirProceduresFail) {
  char e = 'x';
  EXPECT_FALSE(PassElement(&e));
  EXPECT_FALSE(FetchElement(&e));
  bool fetch_in_input = true, pass_in_output = true;
  uint8_t rc = MSort(
      2, 1, dir_.path(),
      [&] {
        PassElement("b");
        PassElement("a");
        fetch_in_input = FetchElement(&e);
      },
      KeyLess,
      [&] {
        pass_in_output = PassElement("z");
        while (FetchElement(&e)) {
        }
      });
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(fetch_in_input);
  EXPECT_FALSE(pass_in_output);
  EXPECT_FALSE(PassElement(&e));  // the limit is back, but no sort runs
}

TEST_F(MSortTest, ExactlyCapElementsWriteNoRun) {
  MSortMemLimit = MemoryFor(70000, 8, 6, false);
  std::vector<std::string> in = RandomElements(6, 8, 3, 1);
  bool files_seen = true;
  Result r = Sort(in, 70000, 8, dir_.path(), KeyLess,
                  [&] { files_seen = !ListFiles(dir_.path()).empty(); });
  EXPECT_EQ(r.rc, 0);
  EXPECT_FALSE(files_seen);
  ExpectSortedPermutation(in, r.out);
}

TEST_F(MSortTest, RunsAreNamedAndMergedInCreationOrder) {
  // 12 initial runs: 13 = 1-5, 14 = 6-10, final group 11-14.
  MSortMemLimit = MemoryFor(70000, 8, 2, false);
  std::vector<std::string> in = RandomElements(24, 8, 26, 2);
  WatchedSort w = SortWatchingRuns(in, dir_.path());
  EXPECT_EQ(w.rc, 0);
  EXPECT_EQ(w.before_fetch, TwelveInitialRuns());
  EXPECT_EQ(w.after_first, (std::vector<std::string>{"STEMP11", "STEMP12", "STEMP13", "STEMP14"}));
  ExpectSortedPermutation(in, w.out);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
}

// A run directory deeper than a DOS path: the runs go there, under their
// whole names, and nowhere else.
TEST_F(MSortTest, ARunDirectoryOfAnyLengthHoldsTheRuns) {
  std::string deep = dir_.path();
  while (deep.size() < 300) deep += "/" + std::string(60, 'r');
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  MSortMemLimit = MemoryFor(70000, 8, 2, false);
  std::vector<std::string> in = RandomElements(24, 8, 26, 2);
  WatchedSort w = SortWatchingRuns(in, deep);
  EXPECT_EQ(w.rc, 0) << MSortFailureReason();
  EXPECT_EQ(w.before_fetch, TwelveInitialRuns());
  ExpectSortedPermutation(in, w.out);
  EXPECT_EQ(ListFiles(deep), std::vector<std::string>{});
}

TEST_F(MSortTest, ARunDirectoryAnotherSortUsesFailsTheSortBeforeARunIsWritten) {
  // Another program's sort in the same directory writes the same STEMP names.
  filelock::FileLock other;
  ASSERT_EQ(filelock::LockDirectory(dir_.path(), other).status, filelock::LockStatus::kLocked);
  MSortMemLimit = MemoryFor(70000, 8, 2, false);
  Hooks().free_space = INT64_MAX;
  std::vector<std::string> in = RandomElements(9, 8, 26, 4);
  Result r = Sort(in, 70000, 8, dir_.path());
  EXPECT_EQ(r.rc, kMSortRunFileError);
  EXPECT_EQ(MSortFailureReason(), dir_.path() + ": in use by another sort");
  EXPECT_FALSE(r.output_called);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
  // A sort in memory writes no run: the lock does not concern it.
  MSortMemLimit = 655210;
  r = Sort(in, static_cast<int32_t>(in.size()), 8, dir_.path());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(MSortFailureReason(), "");
  ExpectSortedPermutation(in, r.out);
  // Once the other sort is over, the directory is free again.
  other.Release();
  MSortMemLimit = MemoryFor(70000, 8, 2, false);
  r = Sort(in, 70000, 8, dir_.path());
  EXPECT_EQ(r.rc, 0);
  ExpectSortedPermutation(in, r.out);
}

TEST_F(MSortTest, RunFilesAreCreatedPrivate) {
  MSortMemLimit = MemoryFor(70000, 8, 2, false);
  std::vector<std::string> in = RandomElements(5, 8, 26, 2);
  unsigned mode = 0;
  Sort(in, 70000, 8, dir_.path(), KeyLess, [&] {
    struct stat st;
    if (stat((dir_ / "STEMP1").c_str(), &st) == 0) mode = st.st_mode & 0777;
  });
  EXPECT_EQ(mode, 0600u);
}

TEST_F(MSortTest, BareDriveMeansItsRootAndEmptyMeansTheCurrentDirectory) {
  MSortMemLimit = MemoryFor(70000, 8, 2, false);
  std::vector<std::string> in = RandomElements(9, 8, 26, 4);
  testing::TempDir drive;
  std::vector<std::string> seen;
  Result r;
  {
    testing::ScopedEnv drive_d("KXP_DRIVE_D", drive.path());
    r = Sort(in, 70000, 8, "d:", KeyLess, [&] { seen = ListFiles(drive.path()); });
  }
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"STEMP1", "STEMP2", "STEMP3", "STEMP4", "STEMP5"}));
  ExpectSortedPermutation(in, r.out);

  seen.clear();
  {
    testing::ScopedCwd cwd(dir_.path());
    r = Sort(in, 70000, 8, "", KeyLess, [&] { seen = ListFiles("."); });
  }
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
}

TEST_F(MSortTest, TheOutputStoppingEarlyStillRemovesTheRuns) {
  MSortMemLimit = MemoryFor(70000, 8, 2, false);
  std::vector<std::string> in = RandomElements(30, 8, 26, 4);
  std::string buf(8, '\0');
  uint8_t rc = MSort(
      70000, 8, dir_.path(),
      [&] {
        for (auto& e : in) PassElement(e.data());
      },
      KeyLess, [&] { FetchElement(buf.data()); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
}

// ---- Result codes -----------------------------------------------------------------------

TEST_F(MSortTest, NoRoomReturnsOneBeforeAnyCallback) {
  MSortMemLimit = 700;  // A <= 0
  Result r = Sort({"a"}, 1, 1, dir_.path());
  EXPECT_EQ(r.rc, 1);
  EXPECT_FALSE(r.input_called);
  // A positive but too small for one slot.
  MSortMemLimit = 101 * 2 + 8 + 768 + 50;
  r = Sort({std::string(101, 'a')}, 10, 101, dir_.path());
  EXPECT_EQ(r.rc, 1);
  EXPECT_FALSE(r.input_called);
  // The pool itself is the limit when it is smaller.
  mempool::Reset(700);
  MSortMemLimit = 655210;
  r = Sort({"a"}, 1, 1, dir_.path());
  EXPECT_EQ(r.rc, 1);
  EXPECT_FALSE(r.input_called);
}

TEST_F(MSortTest, BadElementSizeIsRefused) {
  EXPECT_EQ(Sort({}, 1, 0, dir_.path()).rc, 1);
  Result r = Sort({}, 1, 65522, dir_.path());
  EXPECT_EQ(r.rc, 1);
  EXPECT_FALSE(r.input_called);
}

TEST_F(MSortTest, MergeBuffersThatCannotBeObtainedAreResultOne) {
  // Pool = the figure: A = 70000, Cap = 1, no buffers. The five merge
  // buffers of 65528 bytes do not fit once the slab is gone.
  mempool::Reset(201824);
  MSortMemLimit = 655210;
  std::optional<Plan> plan = MakePlan(2, 65521, 201824, false);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->a, 70000);
  ASSERT_EQ(plan->capacity, 1);
  Result r = Sort({std::string(65521, 'b'), std::string(65521, 'a')}, 2, 65521, dir_.path());
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(r.input_called);
  EXPECT_FALSE(r.output_called);
}

TEST_F(MSortTest, NotEnoughDiskSpaceIsResultThreeWithTheDirectoryUntouched) {
  MSortMemLimit = MemoryFor(70000, 8, 4, false);
  std::vector<std::string> in = RandomElements(100, 8, 26, 4);
  int64_t need = DiskNeed(100, 8, 4, static_cast<int64_t>(mempool::LargestFree()), 0);
  ASSERT_GT(need, 0);
  Hooks().free_space = need - 1;
  Result r = Sort(in, 100, 8, dir_.path());
  EXPECT_EQ(r.rc, 3);
  EXPECT_FALSE(r.input_called);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
  Hooks().free_space = need;
  r = Sort(in, 100, 8, dir_.path());
  EXPECT_EQ(r.rc, 0);
  ExpectSortedPermutation(in, r.out);
  // The in-memory plan does not look at the disk at all.
  Hooks().free_space = -1;
  MSortMemLimit = 655210;
  r = Sort(in, 100, 8, dir_.path());
  EXPECT_EQ(r.rc, 0);
}

TEST_F(MSortTest, PagesCountAgainstTheDiskNeed) {
  pagedstore::Reset(200);
  MSortMemLimit = MemoryFor(70000, 100, 20, true);
  std::vector<std::string> in = RandomElements(200, 100, 26, 4);
  int64_t need = DiskNeed(200, 100, 20, static_cast<int64_t>(mempool::LargestFree()), 200);
  EXPECT_EQ(need, 0);  // 10 runs of 2000 bytes and their merge fit in 200 pages
  Hooks().free_space = 0;
  Result r = Sort(in, 200, 100, dir_.path());
  EXPECT_EQ(r.rc, 0);
  ExpectSortedPermutation(in, r.out);
  EXPECT_EQ(pagedstore::FreePages(), 200);
}

TEST_F(MSortTest, AnInvalidRunDriveFailsTheDiskCheck) {
  MSortMemLimit = MemoryFor(70000, 8, 4, false);
  testing::ScopedEnv drive_q("KXP_DRIVE_Q", nullptr);
  Result r = Sort(RandomElements(10, 8, 3, 1), 10, 8, "Q:");
  EXPECT_EQ(r.rc, 3);
  EXPECT_FALSE(r.input_called);
}

TEST_F(MSortTest, AFailedRunWriteIsResultTwo) {
  MSortMemLimit = MemoryFor(70000, 8, 4, false);
  std::vector<std::string> in = RandomElements(40, 8, 26, 4);
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  for (int after : {0, 3, 40}) {
    // `after` block writes to run files succeed, every later one fails.
    hostfs::ScopedFaults faults({{hostfs::FaultOp::kWrite, "STEMP*", after + 1, true}});
    Result r = Sort(in, 70000, 8, dir_.path());
    EXPECT_EQ(r.rc, 2) << after;
    if (after < 40) {
      // Failed during input: later PassElement calls refuse, no output.
      EXPECT_FALSE(r.output_called);
      EXPECT_FALSE(r.passed.back());
    } else {
      // Failed while merging: the output procedure saw FetchElement fail.
      EXPECT_TRUE(r.output_called);
      EXPECT_TRUE(r.out.empty());
      EXPECT_FALSE(r.fetch_after_end);
    }
  }
}

TEST_F(MSortTest, ARunFileThatCannotBeCreatedIsResultTwo) {
  MSortMemLimit = MemoryFor(70000, 8, 4, false);
  Result r = Sort(RandomElements(40, 8, 26, 4), 70000, 8, dir_ / "missing");
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(MSortFailureReason(), dir_ / "missing: No such file or directory");
  EXPECT_FALSE(r.output_called);
}

TEST_F(MSortTest, ALinkPlantedAtARunNameIsNotFollowed) {
  MSortMemLimit = MemoryFor(70000, 8, 4, false);
  testing::TempDir other;
  std::string victim = other / "victim";
  testing::WriteFile(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), (dir_ / "STEMP1").c_str()), 0);
  Result r = Sort(RandomElements(40, 8, 26, 4), 70000, 8, dir_.path());
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(MSortFailureReason(), dir_ / "STEMP1: Too many levels of symbolic links");
  EXPECT_EQ(testing::ReadFile(victim), "keep");
  unlink((dir_ / "STEMP1").c_str());
}

TEST_F(MSortTest, ARunSpoiledBeforeTheMergeIsResultTwoAndFetchStaysFalse) {
  struct Spoil {
    const char* what;
    std::function<void(const std::string&)> act;
  } spoils[] = {
      {"deleted", [](const std::string& f) { unlink(f.c_str()); }},
      {"emptied", [](const std::string& f) { testing::WriteFile(f, ""); }},
      {"cut inside an element", [](const std::string& f) { testing::WriteFile(f, "1234567"); }},
  };
  for (uint16_t cap : {4, 50}) {  // element by element; through input buffers
    for (const Spoil& spoil : spoils) {
      SCOPED_TRACE(::testing::Message() << "Cap " << cap << ", run " << spoil.what);
      MSortMemLimit = MemoryFor(70000, 8, cap, false);
      std::vector<std::string> in = RandomElements(12 * cap, 8, 26, 4);
      Result r = Sort(in, 70000, 8, dir_.path(), KeyLess, [&] { spoil.act(dir_ / "STEMP2"); });
      EXPECT_EQ(r.rc, 2);
      EXPECT_EQ(MSortFailureReason().rfind(dir_ / "STEMP2: ", 0), 0u) << MSortFailureReason();
      EXPECT_TRUE(r.out.empty());
      EXPECT_FALSE(r.fetch_after_end);
      for (const std::string& f : ListFiles(dir_.path())) unlink((dir_ / f).c_str());
    }
  }
}

TEST_F(MSortTest, PagedStoreFailuresAreResultFour) {
  std::vector<std::string> in = RandomElements(60, 8, 26, 4);
  struct Case {
    const char* what;
    pagedstore::Faults faults;
    bool output_called;
    size_t delivered;  // elements delivered before the failure showed
  };
  pagedstore::Faults alloc, map_write, release;
  alloc.allocate = {2, INT_MAX};  // third run cannot get its pages
  map_write.map = {3, INT_MAX};   // a write-out cannot map
  release.release = {0, 1};       // the sort delivers, then fails at the end
  Case cases[] = {
      {"allocate", alloc, false, 0},
      {"map", map_write, false, 0},
      {"release", release, true, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pagedstore::Reset(64);
    MSortMemLimit = MemoryFor(70000, 8, 4, true);
    pagedstore::InjectFaults(c.faults);
    Result r = Sort(in, 70000, 8, dir_.path());
    EXPECT_EQ(r.rc, 4);
    EXPECT_EQ(r.output_called, c.output_called);
    EXPECT_EQ(r.out.size(), c.delivered);
    pagedstore::ClearFaults();
    EXPECT_EQ(pagedstore::HandlesInUse(), 0);
    for (const std::string& f : ListFiles(dir_.path())) unlink((dir_ / f).c_str());
  }
  // A mapping failure while the merge reads.
  pagedstore::Reset(64);
  MSortMemLimit = MemoryFor(70000, 8, 4, true);
  Result r = Sort(in, 70000, 8, dir_.path(), KeyLess, [] {
    pagedstore::Faults f;
    f.map = {0, INT_MAX};
    pagedstore::InjectFaults(f);
  });
  EXPECT_EQ(r.rc, 4);
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(r.fetch_after_end);
  pagedstore::ClearFaults();
  EXPECT_EQ(pagedstore::HandlesInUse(), 0);
}

TEST_F(MSortTest, NoFrameMeansNoPagedStoreForThatSort) {
  pagedstore::Reset(64);
  MSortMemLimit = MemoryFor(70000, 8, 4, true);
  pagedstore::Faults f;
  f.frame = {0, 1};
  pagedstore::InjectFaults(f);
  std::vector<std::string> in = RandomElements(30, 8, 26, 4);
  size_t files = 0;
  Result r =
      Sort(in, 70000, 8, dir_.path(), KeyLess, [&] { files = ListFiles(dir_.path()).size(); });
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(files, 8u);  // every run on disk
  EXPECT_EQ(pagedstore::PeakPagesUsed(), 0);
  ExpectSortedPermutation(in, r.out);
}

TEST_F(MSortTest, UseEmsOffPutsEveryRunOnDisk) {
  pagedstore::Reset(64);
  MSortUseEMS = false;
  MSortMemLimit = MemoryFor(70000, 8, 4, false);
  std::vector<std::string> in = RandomElements(30, 8, 26, 4);
  size_t files = 0;
  Result r =
      Sort(in, 70000, 8, dir_.path(), KeyLess, [&] { files = ListFiles(dir_.path()).size(); });
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(files, 8u);
  EXPECT_EQ(pagedstore::PeakPagesUsed(), 0);
}

TEST_F(MSortTest, AnExceptionFromACallbackGivesEverythingBack) {
  pagedstore::Reset(64);
  MSortMemLimit = MemoryFor(70000, 8, 4, true);
  std::vector<std::string> in = RandomElements(30, 8, 26, 4);
  EXPECT_THROW(MSort(
                   70000, 8, dir_.path(),
                   [&] {
                     for (auto& e : in) PassElement(e.data());
                     throw std::runtime_error("stop");
                   },
                   KeyLess, [] {}),
               std::runtime_error);
  EXPECT_EQ(mempool::InUse(), 0u);
  EXPECT_EQ(pagedstore::FreePages(), 64);
  std::string buf(8, '\0');
  EXPECT_THROW(MSort(
                   70000, 8, dir_.path(),
                   [&] {
                     for (auto& e : in) PassElement(e.data());
                   },
                   KeyLess,
                   [&] {
                     FetchElement(buf.data());
                     throw std::runtime_error("stop");
                   }),
               std::runtime_error);
  EXPECT_EQ(mempool::InUse(), 0u);
  EXPECT_EQ(pagedstore::FreePages(), 64);
  // The next sort starts clean.
  Result r = Sort(in, 70000, 8, dir_.path());
  EXPECT_EQ(r.rc, 0);
  ExpectSortedPermutation(in, r.out);
  for (const std::string& f : ListFiles(dir_.path())) unlink((dir_ / f).c_str());
}

TEST_F(MSortTest, ANestedSortIsRefused) {
  uint8_t inner = 0;
  Result r = Sort({"b", "a"}, 2, 1, dir_.path(), KeyLess, [&] {
    inner = MSort(
        1, 1, dir_.path(), [] {}, KeyLess, [] {});
  });
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, (std::vector<std::string>{"a", "b"}));
}

// ---- A real file system that is too small -------------------------------------------

std::string UnshareTool() {
  for (const char* p : {"/usr/bin/unshare", "/bin/unshare"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Runs the current test again in a child that has a 256 KB tmpfs mounted
// at a fresh directory (a private mount namespace, no root needed); the
// child finds the directory in KXP_MSORT_TMPFS. False: skip (reason set).
bool RunInSmallTmpfs(std::string& why) {
  std::string unshare = UnshareTool();
  if (unshare.empty()) {
    why = "no unshare tool to mount a private tmpfs";
    return false;
  }
  if (testing::Run({unshare, "-rm", "true"}).exit_code != 0) {
    why = "unshare -rm is not permitted on this machine: cannot mount a small tmpfs";
    return false;
  }
  testing::TempDir mount_point;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  std::string script = "mount -t tmpfs -o size=256k kxptmp '" + mount_point.path() + "' && exec '" +
                       SelfPath() + "' --gtest_filter=" + filter;
  testing::RunOptions opts;
  opts.env["KXP_MSORT_TMPFS"] = mount_point.path();
  testing::RunResult r = testing::Run({unshare, "-rm", "sh", "-c", script}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
  return true;
}

TEST_F(MSortTest, AFileSystemThatFillsUpDuringTheSortIsResultTwo) {
  const char* fs = std::getenv("KXP_MSORT_TMPFS");
  if (fs == nullptr) {
    std::string why;
    if (!RunInSmallTmpfs(why)) GTEST_SKIP() << why;
    return;
  }
  // 2000 x 101 bytes pass the disk check of a 256 KB file system; then
  // something else takes the space while the elements come in.
  MSortMemLimit = MemoryFor(70000, 101, 100, false);
  std::vector<std::string> in = RandomElements(2000, 101, 26, 8);
  bool refused = false;
  Result r;
  std::string buf(101, '\0');
  r.rc = MSort(
      2000, 101, fs,
      [&] {
        r.input_called = true;
        std::FILE* filler = std::fopen((std::string(fs) + "/FILLER").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
        for (auto& e : in) refused = !PassElement(e.data()) || refused;
      },
      KeyLess, [&] { r.output_called = true; });
  EXPECT_TRUE(r.input_called);
  EXPECT_EQ(r.rc, 2);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(r.output_called);
}

TEST_F(MSortTest, AFileSystemTooSmallForTheRunsIsResultThree) {
  const char* fs = std::getenv("KXP_MSORT_TMPFS");
  if (fs == nullptr) {
    std::string why;
    if (!RunInSmallTmpfs(why)) GTEST_SKIP() << why;
    return;
  }
  // 5000 x 101 bytes cannot fit in 256 KB: refused before the input.
  MSortMemLimit = MemoryFor(70000, 101, 100, false);
  Result r = Sort(RandomElements(5000, 101, 26, 8), 5000, 101, fs);
  EXPECT_EQ(r.rc, 3);
  EXPECT_FALSE(r.input_called);
  EXPECT_EQ(ListFiles(fs), std::vector<std::string>{});
  // With a paged store that takes every run, the same sort fits.
  pagedstore::Reset(256);
  MSortMemLimit = MemoryFor(70000, 101, 100, true);
  std::vector<std::string> in = RandomElements(5000, 101, 26, 8);
  r = Sort(in, 5000, 101, fs);
  EXPECT_EQ(r.rc, 0);
  ExpectSortedPermutation(in, r.out);
  EXPECT_EQ(ListFiles(fs), std::vector<std::string>{});
}

// ---- Program end inside a sort ----------------------------------------------------------

void CheckNothingHeld() {
  if (pagedstore::HandlesInUse() != 0 || mempool::InUse() != 0) {
    std::fputs("sort still holds pages or blocks at exit\n", stderr);
    _exit(1);
  }
}

TEST_F(MSortTest, ExitInsideACallbackReleasesPagesAndBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pagedstore::Reset(64);
        MSortMemLimit = MemoryFor(70000, 8, 4, true);
        std::atexit(CheckNothingHeld);  // runs after the sort's own handler
        std::vector<std::string> in = RandomElements(30, 8, 26, 4);
        MSort(
            70000, 8, dir_.path(),
            [&] {
              for (auto& e : in) PassElement(e.data());
              std::exit(7);
            },
            KeyLess, [] {});
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(MSortSettings, PreparedFromThePool) {
  ScopedSortState sort_state(1 << 20, 0);
  MSortUseEMS = false;
  PrepareSortSettings();
  EXPECT_EQ(MSortMemLimit, static_cast<int32_t>(mempool::LargestFree()) - 5000);
  EXPECT_TRUE(MSortUseEMS);
}

}  // namespace
}  // namespace kxp::msort
