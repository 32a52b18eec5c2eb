/*
 * Exercises the paged store through its free functions: parsing a page count, allocating and
 * releasing handles, mapping pages into a frame of four windows, copying with Move, saving a
 * mapping and injecting faults. The functions share one store that outlives a single test, so the
 * fixture tests set its size with Reset or ResetFromEnv before touching it. Bytes usually go in
 * one way and come back through another window or through Move, so a wrong page translation shows
 * up as wrong contents.
 */
#include "memory/pagedstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/testutil/testutil.h"

namespace kxp::pagedstore {
namespace {

class PagedStoreTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test early, so handles a test still holds do not carry
  // over into the next one.
  void TearDown() override { ResetFromEnv(); }
};

TEST(PagedStoreParse, Counts) {
  EXPECT_EQ(ParsePages("0"), 0);
  EXPECT_EQ(ParsePages("64"), 64);
  // The upper limit is inclusive: 32768 parses and 32769 does not.
  EXPECT_EQ(ParsePages("32768"), 32768);
  EXPECT_EQ(ParsePages("32769"), std::nullopt);
  EXPECT_EQ(ParsePages(""), std::nullopt);
  EXPECT_EQ(ParsePages("12a"), std::nullopt);
  EXPECT_EQ(ParsePages("-1"), std::nullopt);
}

TEST_F(PagedStoreTest, AbsentStoreOffersNothing) {
  Reset(0);
  EXPECT_FALSE(Present());
  // An absent store reports no value at all, whereas a store that is merely full reports 0 free
  // pages.
  EXPECT_EQ(FreePages(), std::nullopt);
  EXPECT_EQ(Frame(), std::nullopt);
  EXPECT_EQ(Allocate(1), std::nullopt);
}

TEST_F(PagedStoreTest, AllocateCountsPagesAndReleaseReturnsThem) {
  Reset(10);
  EXPECT_TRUE(Present());
  EXPECT_EQ(FreePages(), 10);
  auto a = Allocate(4);
  auto b = Allocate(6);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(FreePages(), 0);
  EXPECT_EQ(Allocate(1), std::nullopt);
  EXPECT_EQ(Allocate(0), std::nullopt);
  EXPECT_EQ(HandlesInUse(), 2);
  EXPECT_TRUE(Release(*a));
  EXPECT_FALSE(Release(*a));  // already released
  // Only a's four pages are back, since b still holds six; the refused second release must not
  // have counted them twice.
  EXPECT_EQ(FreePages(), 4);
  EXPECT_TRUE(Release(*b));
  EXPECT_EQ(FreePages(), 10);
  // The peak is the highest use since the reset, 4 + 6, and releasing does not lower it.
  EXPECT_EQ(PeakPagesUsed(), 10);
  EXPECT_EQ(HandlesInUse(), 0);
}

TEST_F(PagedStoreTest, ReleasedPagesComeBackEmptyToTheNextHandle) {
  // The pages are freed in the background; a new handle must not get them
  // before that is done, or it would see (or lose) the old bytes.
  Reset(8);
  // Each round takes all eight pages, so it has to be given the very pages the previous round
  // dirtied and released.
  for (int round = 0; round < 20; ++round) {
    auto a = Allocate(8);
    ASSERT_TRUE(a);
    std::string bytes(8 * kPageBytes, '\0');
    ASSERT_TRUE(Move(*a, 0, bytes.data(), bytes.size(), false));
    ASSERT_EQ(bytes, std::string(bytes.size(), '\0')) << "round " << round;
    std::string data(8 * kPageBytes, static_cast<char>('a' + round % 26));
    ASSERT_TRUE(Move(*a, 0, data.data(), data.size(), true));
    ASSERT_TRUE(Release(*a));
  }
}

TEST_F(PagedStoreTest, PagesKeepTheirBytesAcrossMappings) {
  Reset(8);
  auto h1 = Allocate(5);
  auto h2 = Allocate(3);
  ASSERT_TRUE(h1 && h2);
  unsigned char* frame = *Frame();
  // Fill every page of both handles through physical page (page mod 4).
  for (uint16_t h : {*h1, *h2}) {
    int n = h == *h1 ? 5 : 3;
    for (int lp = 0; lp < n; ++lp) {
      // The fifth page, lp 4, lands in window 0 again and displaces page 0, whose bytes must
      // survive while unmapped.
      int phys = lp % kFramePages;
      ASSERT_TRUE(Map(h, static_cast<uint16_t>(lp), phys));
      // The fill value differs for each page of each handle. The check below compares a byte with
      // the untruncated int, so it relies on handle numbers of at most 15.
      std::memset(frame + phys * kPageBytes, h * 16 + lp + 1, kPageBytes);
    }
  }
  for (uint16_t h : {*h2, *h1}) {
    int n = h == *h1 ? 5 : 3;
    for (int lp = n - 1; lp >= 0; --lp) {
      // Reads through the window after the one used for writing: page 3 went in through window 3
      // and is read through window 0.
      int phys = (lp + 1) % kFramePages;
      ASSERT_TRUE(Map(h, static_cast<uint16_t>(lp), phys));
      unsigned char* p = frame + phys * kPageBytes;
      EXPECT_EQ(p[0], h * 16 + lp + 1);
      EXPECT_EQ(p[kPageBytes - 1], h * 16 + lp + 1);
    }
  }
}

TEST_F(PagedStoreTest, FrameIsContiguousOverFourPages) {
  Reset(4);
  auto h = Allocate(4);
  ASSERT_TRUE(h);
  unsigned char* frame = *Frame();
  for (int p = 0; p < kFramePages; ++p) ASSERT_TRUE(Map(*h, static_cast<uint16_t>(p), p));
  // One byte short of the frame and copied to frame + 1, so a single unaligned copy crosses every
  // window boundary.
  std::string pattern(kFrameBytes - 1, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + 3);
  std::memcpy(frame + 1, pattern.data(), pattern.size());
  // Same page in two windows shows the same bytes.
  ASSERT_TRUE(Map(*h, 2, 0));
  EXPECT_EQ(std::memcmp(frame, frame + 2 * kPageBytes, kPageBytes), 0);
  // Window 0 still shows page 2, so page 0 must go back before the whole frame is compared.
  ASSERT_TRUE(Map(*h, 0, 0));
  EXPECT_EQ(std::memcmp(frame + 1, pattern.data(), pattern.size()), 0);
}

TEST_F(PagedStoreTest, MapRejectsBadArguments) {
  Reset(4);
  auto h = Allocate(2);
  ASSERT_TRUE(h);
  EXPECT_FALSE(Map(*h, 2, 0));  // beyond the handle's pages
  EXPECT_FALSE(Map(*h, 0, 4));  // no fifth window
  EXPECT_FALSE(Map(*h, 0, -1));
  EXPECT_FALSE(Map(*h + 1, 0, 0));  // not allocated
  EXPECT_TRUE(Map(*h, 1, 3));
}

TEST_F(PagedStoreTest, MapRangeShowsConsecutivePages) {
  Reset(12);
  auto hole = Allocate(1);
  auto a = Allocate(6);
  ASSERT_TRUE(hole && a);
  ASSERT_TRUE(Release(*hole));
  auto b = Allocate(3);  // gets the freed page and two others: not all adjacent
  ASSERT_TRUE(b);
  unsigned char* frame = *Frame();
  for (uint16_t h : {*a, *b}) {
    int n = h == *a ? 6 : 3;
    for (int lp = 0; lp < n; ++lp) {
      // Writing goes through window 0 alone, so the consecutive view checked later is the work of
      // MapRange.
      ASSERT_TRUE(Map(h, static_cast<uint16_t>(lp), 0));
      std::memset(frame, h * 16 + lp + 1, kPageBytes);
    }
  }
  for (uint16_t h : {*a, *b}) {
    int n = h == *a ? 6 : 3;
    for (int first = 0; first < n; ++first) {
      // Near the end fewer pages remain than windows: with six pages and first 4, only two are
      // mapped and checked.
      int count = std::min(kFramePages, n - first);
      ASSERT_TRUE(MapRange(h, static_cast<uint16_t>(first), count));
      for (int k = 0; k < count; ++k) {
        EXPECT_EQ(frame[k * kPageBytes], h * 16 + first + k + 1);
        EXPECT_EQ(frame[k * kPageBytes + kPageBytes - 1], h * 16 + first + k + 1);
      }
    }
  }
  EXPECT_FALSE(MapRange(*a, 3, 4));  // past the handle's pages
  EXPECT_FALSE(MapRange(*a, 0, 5));  // more than the frame
  EXPECT_FALSE(MapRange(*a, 0, 0));
}

TEST_F(PagedStoreTest, MoveCopiesAcrossPagesWithoutTheFrame) {
  Reset(12);
  auto hole = Allocate(1);
  auto a = Allocate(3);
  ASSERT_TRUE(hole && a);
  ASSERT_TRUE(Release(*hole));
  auto b = Allocate(5);  // not all adjacent in the store
  ASSERT_TRUE(b);
  std::string data(5 * kPageBytes, '\0');
  // The i / 7 term keeps the pattern from repeating every 256 bytes, as i * 13 alone would.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 7);
  // In odd pieces, one starting at the last byte of a page.
  size_t cuts[] = {0, 100, kPageBytes - 1, kPageBytes + 5, 3 * kPageBytes + 77, data.size()};
  for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
    ASSERT_TRUE(Move(*b, cuts[k], data.data() + cuts[k], cuts[k + 1] - cuts[k], true));
  }
  unsigned char* frame = *Frame();
  ASSERT_TRUE(Map(*b, 1, 2));
  frame[2 * kPageBytes] = 'q';  // the frame and Move see the same page
  // Page 1 starts at byte kPageBytes of the handle, although the frame shows it in window 2.
  data[kPageBytes] = 'q';
  std::string back(data.size(), '\0');
  ASSERT_TRUE(Move(*b, 0, back.data(), back.size(), false));
  EXPECT_TRUE(back == data);
  EXPECT_EQ(frame[2 * kPageBytes], 'q');  // the frame was left alone
  char c = 0;
  EXPECT_FALSE(Move(*b, data.size(), &c, 1, false));  // past the pages
  EXPECT_TRUE(Move(*b, data.size() - 1, &c, 1, false));
  EXPECT_FALSE(Move(*a + 100, 0, &c, 1, false));
  Faults f;
  // Move draws on the map fault too: its first call fails and the next succeeds.
  f.map = {0, 1};
  InjectFaults(f);
  EXPECT_FALSE(Move(*a, 0, &c, 1, true));
  EXPECT_TRUE(Move(*a, 0, &c, 1, true));
}

TEST_F(PagedStoreTest, SaveAndRestoreMapping) {
  Reset(4);
  auto a = Allocate(2);
  auto b = Allocate(2);
  ASSERT_TRUE(a && b);
  unsigned char* frame = *Frame();
  ASSERT_TRUE(Map(*a, 0, 0));
  frame[0] = 'A';
  ASSERT_TRUE(Map(*b, 0, 0));
  frame[0] = 'B';
  ASSERT_TRUE(Map(*a, 0, 0));
  // The mapping is saved under b although window 0 shows a's page; the handle only names the save.
  ASSERT_TRUE(SaveMapping(*b));
  ASSERT_TRUE(Map(*b, 0, 0));
  EXPECT_EQ(frame[0], 'B');
  ASSERT_TRUE(RestoreMapping(*b));
  EXPECT_EQ(frame[0], 'A');
  EXPECT_FALSE(RestoreMapping(*b));  // nothing saved any more
}

TEST_F(PagedStoreTest, HandlesRunOut) {
  // Five pages more than handles, so the refusal below comes from the handle limit and not from
  // lack of pages.
  Reset(kMaxHandles + 5);
  for (int i = 0; i < kMaxHandles; ++i) ASSERT_TRUE(Allocate(1)) << i;
  EXPECT_EQ(Allocate(1), std::nullopt);
  EXPECT_EQ(FreePages(), 5);
}

TEST_F(PagedStoreTest, InjectedFaults) {
  Reset(16);
  // Each pair gives the number of calls let through, then the number that fail.
  Faults f;
  f.allocate = {1, 1};  // second call fails once
  f.map = {0, 2};       // first two calls fail
  f.release = {0, 1};
  f.frame = {0, 1};
  f.free_pages = {2, INT_MAX};
  InjectFaults(f);
  auto a = Allocate(2);
  EXPECT_TRUE(a);
  EXPECT_EQ(Allocate(2), std::nullopt);
  auto b = Allocate(2);
  EXPECT_TRUE(b);
  EXPECT_FALSE(Map(*a, 0, 0));
  EXPECT_FALSE(Map(*a, 0, 0));
  EXPECT_TRUE(Map(*a, 0, 0));
  EXPECT_EQ(Frame(), std::nullopt);
  EXPECT_TRUE(Frame());
  // The allocation that failed took no pages: 16 - 2 - 2 leaves 12.
  EXPECT_EQ(FreePages(), 12);
  EXPECT_EQ(FreePages(), 12);
  EXPECT_EQ(FreePages(), std::nullopt);
  EXPECT_EQ(FreePages(), std::nullopt);
  // A failed release still gives the pages back.
  EXPECT_FALSE(Release(*a));
  EXPECT_EQ(HandlesInUse(), 1);
  EXPECT_TRUE(Release(*b));
  // The free_pages fault would go on failing, so it has to be cleared before the final count can
  // be read.
  ClearFaults();
  EXPECT_EQ(FreePages(), 16);
}

TEST_F(PagedStoreTest, PageCountComesFromTheEnvironment) {
  struct Case {
    const char* value;
    uint16_t pages;
  };
  // Text that is no count falls back to the default, while a valid 0 means no store.
  for (const Case& c : {Case{"0", 0}, Case{"12", 12}, Case{"many", kDefaultPages}}) {
    // Must be set before ResetFromEnv reads it, and goes out of scope with each case, ahead of the
    // reset in TearDown.
    kxp::testing::ScopedEnv env("KXP_EMS_PAGES", c.value);
    ResetFromEnv();
    EXPECT_EQ(TotalPages(), c.pages) << c.value;
    EXPECT_EQ(Present(), c.pages != 0) << c.value;
  }
}

}  // namespace
}  // namespace kxp::pagedstore
