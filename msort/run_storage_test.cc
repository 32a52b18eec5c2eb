/*
 * Drives run storage directly through the sort's shared State(), with no sort running: Prepare
 * builds the state, runs are written whole, then opened as a group and compared byte for byte. The
 * fixture starts with an empty paged store, so a test that wants runs there calls
 * pagedstore::Reset before Prepare, which is when the choice between store and disk is made.
 * Directory listings and free-page counts show where a run went. The later tests inject faults or
 * damage files and check the recorded status.
 */
#include "msort/run_storage.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "memory/pagedstore.h"
#include "msort/msort_testing.h"
#include "msort/sort_state.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::msort {
namespace {

using testsupport::ListFiles;

class RunStorageTest : public testsupport::MSortTest {
 protected:
  // A sort's state as set-up leaves it, for elements of s bytes.
  void Prepare(uint16_t s, uint16_t out_bytes, uint16_t in_bytes) {
    // Overwriting the state forgets the table of store handles, so a test that prepares twice
    // calls EndRunStorage first. Input buffers are not allocated here: GetInputBuffers does that
    // from in_bytes, and until then reads go unbuffered.
    SortState& st = State();
    st = SortState{};
    st.element_size = s;
    st.run_dir = dir_.path() + "/";
    st.out_bytes = out_bytes;
    st.in_bytes = in_bytes;
    st.out_buf.size = out_bytes;
    if (out_bytes) st.out_buf.storage = mempool::AllocateBlock(out_bytes);
    BeginRunStorage();
  }
  // The order matters: EndRunStorage needs the handle table to release the store's pages, and
  // resetting the state frees the output buffer's block. Only after both can the base class expect
  // no blocks or handles left.
  void TearDown() override {
    SortState& st = State();
    FreeInputBuffers();
    CloseRunFiles();
    EndRunStorage();
    st = SortState{};
    MSortTest::TearDown();
  }

  static std::vector<std::string> Elements(size_t count, uint16_t s, int salt) {
    std::vector<std::string> v;
    for (size_t i = 0; i < count; ++i) {
      std::string e(s, '\0');
      // 251 is prime and does not divide the page size, so bytes one page apart differ and a
      // misplaced page shows up. With salt 3, byte 2 of element 1 is 131 + 14 + 3 = 148.
      for (size_t b = 0; b < s; ++b) e[b] = static_cast<char>((i * 131 + b * 7 + salt) % 251);
      v.push_back(e);
    }
    return v;
  }
  // `planned` only decides where CreateRun places the run; it need not match the bytes written,
  // since FinishRun records the real length of a run in the store.
  static void WriteRun(int32_t n, const std::vector<std::string>& elements, int64_t planned) {
    CreateRun(n, planned);
    for (const std::string& e : elements) WriteRunElement(e.data());
    FinishRun();
  }
  // Every element of every slot of the group, slot by slot.
  static std::vector<std::vector<std::string>> ReadGroup(int32_t first, int32_t last,
                                                         int64_t* total = nullptr) {
    // Call GetInputBuffers before this when buffers are wanted: opening marks each buffer as used
    // up according to its size, so that the first read refills it.
    int64_t t = OpenRunGroup(first, last);
    if (total) *total = t;
    std::vector<std::vector<std::string>> out;
    std::string buf(State().element_size, '\0');
    for (int k = 1; k <= last - first + 1; ++k) {
      out.emplace_back();
      while (ReadRunElement(k, buf.data())) out.back().push_back(buf);
    }
    DropRunGroup(first, last);
    return out;
  }
};

TEST_F(RunStorageTest, RunNames) {
  Prepare(1, 0, 0);
  State().run_dir = "C:\\TEMP\\";
  EXPECT_EQ(RunName(1), "C:\\TEMP\\STEMP1");
  EXPECT_EQ(RunName(12), "C:\\TEMP\\STEMP12");
  State().run_dir = "";
  EXPECT_EQ(RunName(65535), "STEMP65535");
  // Whole: cut, two runs would share one name, in another directory.
  State().run_dir = std::string(300, 'D') + "\\";
  EXPECT_EQ(RunName(123), std::string(300, 'D') + "\\STEMP123");
}

TEST_F(RunStorageTest, PagesRoundTripAcrossPageBoundaries) {
  struct Case {
    // `in` is 0 or a whole multiple of `s`: a refill overwrites the buffer, so a partial element
    // at its end would be lost. For example, 13029 holds 129 elements of 101 bytes.
    uint16_t s, out, in;
    size_t count;
  } cases[] = {
      {16383, 0, 0, 9},           // the second element starts at the last byte of page 0
      {1, 16383, 16383, 70000},   // so does the second write-out
      {1000, 65000, 13000, 300},  // write-outs touching five pages go in pieces
      {7, 65520, 13104, 20000},  {101, 65448, 13029, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "S=" << c.s << " out=" << c.out << " in=" << c.in);
    pagedstore::Reset(64);
    Prepare(c.s, c.out, c.in);
    ASSERT_TRUE(State().ems_in_use);
    std::vector<std::string> e = Elements(c.count, c.s, 3);
    int64_t bytes = static_cast<int64_t>(c.count) * c.s;
    WriteRun(1, e, bytes);
    ASSERT_EQ(State().status, 0);
    EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});  // in the store
    GetInputBuffers();
    int64_t total = 0;
    auto got = ReadGroup(1, 1, &total);
    EXPECT_EQ(total, bytes);
    EXPECT_TRUE(got[0] == e) << "bytes changed";
    EXPECT_EQ(State().status, 0);
    FreeInputBuffers();
    EndRunStorage();
    EXPECT_EQ(pagedstore::FreePages(), 64);
  }
}

TEST_F(RunStorageTest, OneByteRunInPages) {
  pagedstore::Reset(4);
  Prepare(1, 0, 0);
  WriteRun(1, {"x"}, 1);
  OpenRunGroup(1, 1);
  char c = 0;
  EXPECT_TRUE(ReadRunElement(1, &c));
  EXPECT_EQ(c, 'x');
  EXPECT_FALSE(ReadRunElement(1, &c));
  DropRunGroup(1, 1);
}

TEST_F(RunStorageTest, TableFullSendsLaterRunsToDisk) {
  pagedstore::Reset(200);
  Prepare(2, 0, 0);
  // The handle table takes 128 runs, so the last two go to files although 72 pages are still free.
  for (int32_t n = 1; n <= 130; ++n) WriteRun(n, {std::string(2, static_cast<char>(n))}, 2);
  EXPECT_EQ(State().status, 0);
  EXPECT_EQ(ListFiles(dir_.path()), (std::vector<std::string>{"STEMP129", "STEMP130"}));
  EXPECT_EQ(pagedstore::FreePages(), 200 - 128);
  auto got = ReadGroup(126, 130);
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(got[static_cast<size_t>(k)].size(), 1u);
    EXPECT_EQ(got[static_cast<size_t>(k)][0], std::string(2, static_cast<char>(126 + k)));
  }
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
  // Runs in the store keep their pages until the store is released.
  EXPECT_EQ(pagedstore::FreePages(), 200 - 128);
  ReleaseEmsRuns();
  EXPECT_EQ(pagedstore::FreePages(), 200);
}

TEST_F(RunStorageTest, ARunTooBigForTheFreePagesGoesToDiskWhileASmallerOneFits) {
  pagedstore::Reset(3);
  Prepare(4, 8, 8);
  std::vector<std::string> big = Elements(100, 4, 1), small = Elements(3, 4, 2);
  // The plan alone sends this run to disk: its 400 bytes would fit one page, but 49153 planned
  // bytes round up to four and only three are free.
  WriteRun(1, big, 3 * 16384 + 1);  // four pages
  WriteRun(2, small, 12);           // one page
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{"STEMP1"});
  EXPECT_EQ(pagedstore::FreePages(), 2);
  GetInputBuffers();
  auto got = ReadGroup(1, 2);
  EXPECT_EQ(got[0], big);
  EXPECT_EQ(got[1], small);
}

TEST_F(RunStorageTest, WithoutInputBuffersRunsAreReadElementByElement) {
  // With 6-byte buffers the 21 bytes of run 2 arrive as 6, 6, 6 and 3, so a short last refill that
  // still holds a whole element must be accepted.
  for (uint16_t in : {0, 15, 6}) {  // none, five elements, two
    SCOPED_TRACE(in);
    pagedstore::Reset(1);
    Prepare(3, 0, in);
    std::vector<std::string> a = Elements(10, 3, 1), b = Elements(7, 3, 2);
    WriteRun(1, a, 30);  // to the store
    WriteRun(2, b, 21);  // no page left: to disk
    EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{"STEMP2"});
    GetInputBuffers();
    auto got = ReadGroup(1, 2);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], b);
    EXPECT_EQ(State().status, 0);
    FreeInputBuffers();
    EndRunStorage();
  }
}

TEST_F(RunStorageTest, NoStoreOrUseEmsOffMeansDisk) {
  pagedstore::Reset(0);
  EXPECT_FALSE(EmsAvailable());
  pagedstore::Reset(8);
  EXPECT_TRUE(EmsAvailable());
  MSortUseEMS = false;
  EXPECT_FALSE(EmsAvailable());
  Prepare(1, 0, 0);
  EXPECT_FALSE(State().ems_in_use);
  WriteRun(1, {"a"}, 1);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{"STEMP1"});
  MSortUseEMS = true;
  std::optional<uint16_t> all = pagedstore::Allocate(pagedstore::TotalPages());
  ASSERT_TRUE(all);
  EXPECT_FALSE(EmsAvailable());  // no free page
  EXPECT_EQ(EmsFreePages(), 0);
  pagedstore::Faults f;
  f.free_pages = {0, INT_MAX};
  pagedstore::InjectFaults(f);
  // CreateRun then lets a plan of up to 65535 pages through, and the allocation itself decides.
  EXPECT_EQ(EmsFreePages(), 65535);  // a failing count reads as plenty
  pagedstore::ClearFaults();
  // This handle is not in the sort's table, so EndRunStorage would not release it.
  pagedstore::Release(*all);
}

TEST_F(RunStorageTest, AllocationFailureStoresNothing) {
  pagedstore::Reset(8);
  Prepare(1, 0, 0);
  pagedstore::Faults f;
  f.allocate = {0, 1};
  pagedstore::InjectFaults(f);
  // A failed allocation does not fall back to a file: CreateRun sets the status and returns, and
  // the element writes that follow are dropped because the status is set.
  WriteRun(1, {"a", "b"}, 2);
  EXPECT_EQ(State().status, kMSortEmsError);
  EXPECT_EQ(State().ems_count, 0);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(pagedstore::FreePages(), 8);
}

TEST_F(RunStorageTest, MappingFailureWhileReadingIsStatusFour) {
  pagedstore::Reset(8);
  Prepare(1, 0, 4);
  WriteRun(1, {"a", "b"}, 2);
  WriteRun(2, {"c"}, 1);  // the frame now shows run 2's page
  GetInputBuffers();
  OpenRunGroup(1, 1);
  pagedstore::Faults f;
  f.map = {0, INT_MAX};
  // Injected after both runs are written, so the first refill is what fails. ReadRunElement
  // returns false just as at the end of a run; the status tells the two apart.
  pagedstore::InjectFaults(f);
  char c;
  EXPECT_FALSE(ReadRunElement(1, &c));
  EXPECT_EQ(State().status, kMSortEmsError);
  DropRunGroup(1, 1);
}

TEST_F(RunStorageTest, ReleaseFailureStillReleasesEveryHandle) {
  pagedstore::Reset(8);
  Prepare(1, 0, 0);
  for (int32_t n = 1; n <= 3; ++n) WriteRun(n, {"a"}, 1);
  pagedstore::Faults f;
  f.release = {1, 1};  // the second fails
  pagedstore::InjectFaults(f);
  // Release is called once per handle and a failure does not stop the loop, so the third handle is
  // still reached.
  ReleaseEmsRuns();
  EXPECT_EQ(State().status, kMSortEmsError);
  EXPECT_EQ(State().ems_count, 0);
  EXPECT_EQ(pagedstore::HandlesInUse(), 0);
}

TEST_F(RunStorageTest, TheElementThatTriggersAFailedWriteIsNotStored) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  Prepare(4, 8, 0);
  hostfs::ScopedFaults faults({{hostfs::FaultOp::kWrite, "STEMP*", 2, true}});
  std::vector<std::string> e = {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"};
  CreateRun(1, 20);
  WriteRunElement(e[0].data());
  WriteRunElement(e[1].data());
  WriteRunElement(e[2].data());  // writes out A, B
  WriteRunElement(e[3].data());
  EXPECT_EQ(State().status, 0);
  // The buffer holds 8 bytes, so E would need 8 + 4 = 12. The failed write-out returns before the
  // position is reset, which leaves it at 9.
  WriteRunElement(e[4].data());  // the write-out of C, D fails
  EXPECT_EQ(State().status, kMSortRunFileError);
  EXPECT_EQ(State().out_buf.position, 9u);  // E not taken
  // With the status set, FinishRun discards C and D but still closes the file.
  FinishRun();
  EXPECT_EQ(testing::ReadFile(dir_ / "STEMP1"), "AAAABBBB");
}

TEST_F(RunStorageTest, AMissingRunFailsTheGroupButTheOthersStillOpen) {
  Prepare(2, 0, 4);
  WriteRun(1, {"a1", "a2"}, 4);
  WriteRun(3, {"c1"}, 2);
  GetInputBuffers();
  int64_t total = OpenRunGroup(1, 3);
  EXPECT_EQ(State().status, kMSortRunFileError);
  EXPECT_EQ(total, 6);
  std::string buf(2, '\0');
  // Reads do not check the status, so slot 3 still delivers. Slot 2 has no file and counts as
  // exhausted.
  EXPECT_TRUE(ReadRunElement(3, buf.data()));
  EXPECT_EQ(buf, "c1");
  EXPECT_FALSE(ReadRunElement(2, buf.data()));
  DropRunGroup(1, 3);
  EXPECT_EQ(ListFiles(dir_.path()), std::vector<std::string>{});
}

TEST_F(RunStorageTest, AShortRunFileIsAReadFailure) {
  Prepare(4, 0, 0);
  WriteRun(1, {"AAAA", "BBBB"}, 8);
  // OpenRunGroup takes the size from the file, now 6 bytes: the first read gets 4, the second only
  // 2, which is reported as a cut file rather than as the end of the run.
  testing::WriteFile(dir_ / "STEMP1", "AAAABB");  // cut inside an element
  OpenRunGroup(1, 1);
  std::string buf(4, '\0');
  EXPECT_TRUE(ReadRunElement(1, buf.data()));
  EXPECT_FALSE(ReadRunElement(1, buf.data()));
  EXPECT_EQ(State().status, kMSortRunFileError);
  DropRunGroup(1, 1);
}

}  // namespace
}  // namespace kxp::msort
