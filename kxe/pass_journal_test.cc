/*
 * Tests the journal by closing and reopening it in a temporary directory, as a resumed pass would.
 * The fixture supplies a three-entry plan and builds records that carry the matching work record.
 * The tests cover records kept across runs, records dropped because they are cut short or belong
 * elsewhere, and injected disk failures.
 */
#include "kxe/pass_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

using kxp::testing::ReadFile;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

struct JournalTest : ::testing::Test {
  TempDir dir;
  std::string temp{dir.path() + "/"};
  // The three work records differ from one another, which lets a test swap two of them and see
  // their journal records refused.
  std::vector<WorkImage> work = {EncodeWork({Text("A.TXT"), Text("DISK1")}),
                                 EncodeWork({Text("B.TXT"), Text("DISK1")}),
                                 EncodeWork({Text("C.TXT"), Text("DISK2")})};
  std::string reason;

  // Size and time are fixed values, so a test can check that they come back unchanged after a
  // reopen.
  JournalRecord Resolved(uint64_t index, const std::string& path) {
    JournalRecord r;
    r.index = index;
    r.work = work[index];
    r.path = path;
    r.size = 7;
    r.mtime = 1262347200;
    return r;
  }
  JournalRecord Done(uint64_t index, bool deleted, const std::string& why = "") {
    JournalRecord r;
    r.index = index;
    r.work = work[index];
    r.done = true;
    r.deleted = deleted;
    r.why = why;
    return r;
  }
};

// What one pass wrote, the next one of the same plan reads: a file
// resolved, one done, and the done ones remembered as done before.
TEST_F(JournalTest, AResumedPassReadsWhatTheLastOneWrote) {
  {
    // The inner scope destroys this journal before the same file is opened again below.
    std::optional<PassJournal> j = PassJournal::Open(temp, 7, work, &reason);
    ASSERT_TRUE(j) << reason;
    EXPECT_FALSE(j->Entry(0).resolved);
    ASSERT_TRUE(j->Write({Resolved(0, "long a.txt"), Resolved(1, "b.txt")}, &reason)) << reason;
    ASSERT_TRUE(j->Write({Done(0, true)}, &reason));
    ASSERT_TRUE(j->Write({Done(2, false, "not found")}, &reason));
    EXPECT_TRUE(j->Entry(0).done);
    // Done in this run is not done before; that flag changes only on the reopen.
    EXPECT_FALSE(j->Entry(0).done_before);
    // Entry 0 was deleted and entry 1 is only resolved, so entry 2 alone counts.
    EXPECT_EQ(j->NotDeleted(), 1u);
  }
  std::optional<PassJournal> j = PassJournal::Open(temp, 7, work, &reason);
  ASSERT_TRUE(j) << reason;
  EXPECT_TRUE(j->Entry(0).done && j->Entry(0).deleted && j->Entry(0).done_before);
  // The path outlives the done record, because Open writes the resolved record again ahead of it.
  EXPECT_EQ(j->Entry(0).path, "long a.txt");
  EXPECT_TRUE(j->Entry(1).resolved);
  EXPECT_FALSE(j->Entry(1).done);
  EXPECT_EQ(j->Entry(1).path, "b.txt");
  EXPECT_EQ(j->Entry(1).size, 7u);
  EXPECT_EQ(j->Entry(1).mtime, 1262347200);
  EXPECT_EQ(j->Entry(2).why, "not found");
  EXPECT_EQ(j->NotDeleted(), 1u);
  // Nothing is left beside it.
  EXPECT_FALSE(kxp::testing::Exists(dir / kNewJournalFileName));
}

// A record a kill cut short is dropped, with all after it; so is a journal
// of another plan, and a record whose work record is not the entry's.
TEST_F(JournalTest, OnlyWholeRecordsOfThisPlan) {
  {
    std::optional<PassJournal> j = PassJournal::Open(temp, 7, work, &reason);
    ASSERT_TRUE(j) << reason;
    ASSERT_TRUE(j->Write({Resolved(0, "a.txt")}, &reason));
    ASSERT_TRUE(j->Write({Resolved(1, "b.txt")}, &reason));
  }
  const std::string whole = ReadFile(dir / kJournalFileName);
  // One byte less cuts into the last record, entry 1's, and leaves entry 0's whole.
  WriteFile(dir / kJournalFileName, whole.substr(0, whole.size() - 1));
  {
    std::optional<PassJournal> j = PassJournal::Open(temp, 7, work, &reason);
    ASSERT_TRUE(j) << reason;
    EXPECT_TRUE(j->Entry(0).resolved);
    EXPECT_FALSE(j->Entry(1).resolved);
    // Written anew: what follows is read back.
    ASSERT_TRUE(j->Write({Done(1, true)}, &reason));
  }
  {
    std::optional<PassJournal> j = PassJournal::Open(temp, 7, work, &reason);
    ASSERT_TRUE(j);
    EXPECT_TRUE(j->Entry(0).resolved);
    // This record was appended after the damaged one had been dropped. Appended behind the damage
    // instead, it would never be reached.
    EXPECT_TRUE(j->Entry(1).done);
  }
  // Opening for plan 8 also rewrites the file under that plan's header, so plan 7's records are
  // gone from disk as well.
  std::optional<PassJournal> other = PassJournal::Open(temp, 8, work, &reason);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->Entry(0).resolved);
  EXPECT_FALSE(other->Entry(1).done);

  std::optional<PassJournal> j = PassJournal::Open(temp, 8, work, &reason);
  ASSERT_TRUE(j);
  ASSERT_TRUE(j->Write({Resolved(0, "a.txt")}, &reason));
  // The journal's record has index 0 and carries work[0], but entry 0 is now work[1]. It is
  // dropped, not moved to entry 1.
  std::vector<WorkImage> reordered = {work[1], work[0], work[2]};
  std::optional<PassJournal> mismatched = PassJournal::Open(temp, 8, reordered, &reason);
  ASSERT_TRUE(mismatched);
  EXPECT_FALSE(mismatched->Entry(0).resolved);
  EXPECT_FALSE(mismatched->Entry(1).resolved);
}

// A journal that cannot be written says which file and why.
TEST_F(JournalTest, FailuresNameTheFile) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam";
  {
    // The flush fails before the rename, so the reason names the new file and not the journal.
    hostfs::ScopedFaults faults({{hostfs::FaultOp::kSync, kNewJournalFileName, 1, false}});
    EXPECT_FALSE(PassJournal::Open(temp, 7, work, &reason));
    EXPECT_NE(reason.find(kNewJournalFileName), std::string::npos) << reason;
  }
  std::optional<PassJournal> j = PassJournal::Open(temp, 7, work, &reason);
  ASSERT_TRUE(j);
  // The fault goes by the name the handle was opened with, while the reason below gives the name
  // the file has since the rename.
  hostfs::ScopedFaults faults({{hostfs::FaultOp::kWrite, kNewJournalFileName, 1, false}});
  EXPECT_FALSE(j->Write({Resolved(0, "a.txt")}, &reason));
  EXPECT_NE(reason.find(kJournalFileName), std::string::npos) << reason;
  // A record that did not reach the disk must not show in memory either.
  EXPECT_FALSE(j->Entry(0).resolved);
}

}  // namespace
}  // namespace kxp::kxe
