/*
 * Checks how a label's comment is read from a SUM file, and how a DTA and SUM pair is replaced
 * through new files that take the old names at the commit. A replacement runs in one order: the
 * catalog lock where one matters, Begin, a write of both new files, Commit, and then the files are
 * read back by name. Calls report trouble through a failure object passed in, which holds the
 * step, the reason and, for a replacement, the file. Each test works in temporary directories of
 * its own, so no state passes from one to the next.
 */
#include "catalog/catalog_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/records_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using Which = CatalogReplacement::Which;

// The callback hands back WriteAll's own result, so a failed write reaches Write instead of being
// lost here. It captures `text` by reference, which is enough as long as Write runs it before
// returning.
bool WriteText(CatalogReplacement& r, Which which, const std::string& text,
               CatalogReplacement::Failure& failure) {
  return r.Write(
      which, [&](hostfs::File& out) { return out.WriteAll(text.data(), text.size()); }, failure);
}

TEST(StoredComment, LastRecordOfTheLabelByteForByte) {
  tu::TempDir dir;
  // The unpadded T1 stands last on purpose: a search that trimmed blanks would give "not padded"
  // for the 11-character label, where "second" is expected.
  tu::WriteFile(dir / "MAIN.SUM", tu::ImageBytes(tu::Sum("T1         ", "first")) +
                                      tu::ImageBytes(tu::Sum("OTHER      ", "other")) +
                                      tu::ImageBytes(tu::Sum("T1         ", "second")) +
                                      tu::ImageBytes(tu::Sum("T1", "not padded")));
  struct Case {
    const char *label, *comment;
  } cases[] = {{"T1         ", "second"}, {"t1         ", ""}, {"T1", "not padded"}, {"NONE", ""}};
  for (const Case& c : cases) {
    StoredCommentFailure failure;
    std::optional<Text> comment = StoredComment(dir / "MAIN.SUM", c.label, failure);
    // A label without a record is no failure: "NONE", and "t1" in the wrong case, give a present
    // but empty comment.
    ASSERT_TRUE(comment) << c.label << failure.reason;
    EXPECT_EQ(*comment, c.comment) << c.label;
  }
}

TEST(StoredComment, FailureSaysWhichStepAndWhy) {
  tu::TempDir dir;
  const std::string sum = dir / "MAIN.SUM";
  // One whole record, 71 bytes by the message expected below. With the 7 bytes of "partial" behind
  // it the file has 78: 1 whole record and a rest too short for another.
  const std::string whole = tu::ImageBytes(tu::Sum("T1         ", "first"));
  const std::string io_error = sum + ": Input/output error";
  struct Case {
    const char* name;
    std::optional<std::string> bytes;      // nullopt: no file
    std::optional<hostfs::FaultOp> fault;  // the first one on MAIN.SUM fails
    // True where the file could not be opened, false where it was open and its contents could not
    // be read as whole records.
    bool opening;
    std::string reason;
  } cases[] = {
      {"missing", std::nullopt, std::nullopt, true, sum + ": No such file or directory"},
      {"partial record", whole + "partial", std::nullopt, false,
       sum + ": ends in a partial record after 1 whole records of 71 bytes"},
      {"failed open", whole, hostfs::FaultOp::kOpen, true, io_error},
      {"failed read", whole, hostfs::FaultOp::kRead, false, io_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the fault seam the rule would never fire, the read would succeed and the case would
    // fail for no reason.
    if (c.fault && !hostfs::kFaultSeamBuilt) continue;
    // Clears the file of the case before, so that "missing" holds wherever it stands in the table;
    // removing a file that is not there is no error.
    std::filesystem::remove(sum);
    if (c.bytes) tu::WriteFile(sum, *c.bytes);
    std::vector<hostfs::FaultRule> rules;
    if (c.fault) rules.push_back({*c.fault, "MAIN.SUM"});
    // Set up after the file is written, so that the fixture cannot use up the one fault meant for
    // StoredComment.
    hostfs::ScopedFaults faults(rules);
    StoredCommentFailure failure;
    EXPECT_FALSE(StoredComment(sum, "T1         ", failure));
    EXPECT_EQ(failure.opening, c.opening);
    EXPECT_EQ(failure.reason, c.reason);
  }
}

TEST(CatalogReplacement, BothFilesReplacedWithTheirModes) {
  tu::TempDir dir;
  tu::WriteFile(dir / "MAIN.DTA", "old dta");
  tu::WriteFile(dir / "MAIN.SUM", "old sum");
  // Two different modes, so that a swap of the two, or a default mode on the new files, would
  // show.
  chmod((dir / "MAIN.DTA").c_str(), 0640);
  chmod((dir / "MAIN.SUM").c_str(), 0604);
  CatalogReplacement::Failure failure;
  std::optional<CatalogReplacement> r = CatalogReplacement::Begin(dir / "MAIN.DTA", failure);
  ASSERT_TRUE(r) << failure.reason;
  // The new file lies beside the old one, and its extension is a '$' and the first two letters of
  // the old: DTA gives $DT, SUM gives $SU.
  EXPECT_EQ(r->new_path(Which::kDta), dir / "MAIN.$DT");
  EXPECT_EQ(r->new_path(Which::kSum), dir / "MAIN.$SU");
  // SUM goes first here and DTA first in other tests: the order of the writes is free.
  ASSERT_TRUE(WriteText(*r, Which::kSum, "new sum", failure));
  ASSERT_TRUE(WriteText(*r, Which::kDta, "new dta", failure));
  // Nothing is in place before the commit.
  EXPECT_EQ(tu::ReadFile(dir / "MAIN.DTA"), "old dta");
  EXPECT_EQ(tu::ReadFile(dir / "MAIN.SUM"), "old sum");
  ASSERT_TRUE(r->Commit(nullptr, failure)) << failure.reason;
  EXPECT_EQ(tu::ReadFile(dir / "MAIN.DTA"), "new dta");
  EXPECT_EQ(tu::ReadFile(dir / "MAIN.SUM"), "new sum");
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(dir / "MAIN.DTA").permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(fs::status(dir / "MAIN.SUM").permissions() & fs::perms::all, fs::perms(0604));
  // Ends the replacement first, so that the check covers what its destructor does after a commit
  // as well.
  r.reset();
  EXPECT_FALSE(tu::Exists(dir / "MAIN.$DT"));
}

TEST(CatalogReplacement, NotCommittedLeavesNothingBehind) {
  tu::TempDir dir;
  tu::WriteFile(dir / "MAIN.DTA", "old dta");
  tu::WriteFile(dir / "MAIN.SUM", "old sum");
  {
    // The inner block ends the replacement's life, so the checks after it see what is left once
    // the refused commit and the destructor have both run.
    CatalogReplacement::Failure failure;
    std::optional<CatalogReplacement> r = CatalogReplacement::Begin(dir / "MAIN.DTA", failure);
    ASSERT_TRUE(r);
    ASSERT_TRUE(WriteText(*r, Which::kDta, "new dta", failure));
    // Committing before the SUM file is written is refused.
    EXPECT_FALSE(r->Commit(nullptr, failure));
    // The failure names the file still unwritten, and `opening` is false because Begin had already
    // succeeded.
    EXPECT_EQ(failure.file, Which::kSum);
    EXPECT_FALSE(failure.opening);
  }
  EXPECT_EQ(tu::ReadFile(dir / "MAIN.DTA"), "old dta");
  EXPECT_EQ(tu::ReadFile(dir / "MAIN.SUM"), "old sum");
  EXPECT_FALSE(tu::Exists(dir / "MAIN.$DT"));
  EXPECT_FALSE(tu::Exists(dir / "MAIN.$SU"));
}

// A database file that is a link to another directory is replaced there,
// through a new file in that directory (a rename does not cross them).
TEST(CatalogReplacement, LinkedFileReplacedInItsTargetsDirectory) {
  tu::TempDir dir, elsewhere;
  tu::WriteFile(elsewhere / "real.dta", "old dta");
  std::filesystem::create_symlink(elsewhere / "real.dta", dir / "MAIN.DTA");
  tu::WriteFile(dir / "MAIN.SUM", "old sum");
  CatalogReplacement::Failure failure;
  std::optional<CatalogReplacement> r = CatalogReplacement::Begin(dir / "MAIN.DTA", failure);
  ASSERT_TRUE(r) << failure.reason;
  EXPECT_EQ(r->new_path(Which::kDta), elsewhere / "real.$DT");
  ASSERT_TRUE(WriteText(*r, Which::kDta, "new dta", failure));
  ASSERT_TRUE(WriteText(*r, Which::kSum, "new sum", failure));
  ASSERT_TRUE(r->Commit(nullptr, failure)) << failure.reason;
  // A rename onto the link's own name would put a plain file in its place and leave real.dta with
  // the old contents.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "MAIN.DTA"));
  EXPECT_EQ(tu::ReadFile(elsewhere / "real.dta"), "new dta");
  EXPECT_EQ(tu::ReadFile(dir / "MAIN.SUM"), "new sum");
}

// Both files are looked at before either new file is made; the failure
// names the file and why.
TEST(CatalogReplacement, BeginRefusesWhatCannotBeReplaced) {
  struct Case {
    const char* name;
    Which file;
    // Only the end is compared, since the reason begins with the temporary directory's path.
    std::string reason_end;
  } cases[] = {
      {"read-only SUM", Which::kSum, "MAIN.SUM: read-only file"},
      {"dangling DTA link", Which::kDta, "MAIN.DTA: No such file or directory"},
      {"directory at SUM", Which::kSum, "MAIN.SUM: Is a directory"},
      {"symlink at $SU", Which::kSum, "MAIN.$SU: Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tu::TempDir dir;
    const std::string name = c.name;
    if (name == "dangling DTA link") {
      std::filesystem::create_symlink(dir / "gone", dir / "MAIN.DTA");
    } else {
      tu::WriteFile(dir / "MAIN.DTA", "old dta");
    }
    if (name == "directory at SUM") {
      std::filesystem::create_directory(dir / "MAIN.SUM");
    } else {
      tu::WriteFile(dir / "MAIN.SUM", "old sum");
    }
    if (name == "read-only SUM") chmod((dir / "MAIN.SUM").c_str(), 0444);
    // The link's target does not exist: an open that followed the link would create "victim",
    // which the last check looks for.
    if (name == "symlink at $SU") std::filesystem::create_symlink(dir / "victim", dir / "MAIN.$SU");
    CatalogReplacement::Failure failure;
    EXPECT_FALSE(CatalogReplacement::Begin(dir / "MAIN.DTA", failure));
    EXPECT_EQ(failure.file, c.file);
    EXPECT_TRUE(failure.opening);
    EXPECT_TRUE(failure.reason.ends_with(c.reason_end)) << failure.reason;
    // Where SUM is at fault the DTA file is in order, so this shows that no half of the pair is
    // left behind.
    EXPECT_FALSE(tu::Exists(dir / "MAIN.$DT"));
    EXPECT_FALSE(tu::Exists(dir / "victim"));
  }
}

// The database lock follows the DTA file's name across the commit.
TEST(CatalogReplacement, DatabaseLockMovesToTheNewDtaFile) {
  tu::TempDir dir;
  tu::WriteFile(dir / "MAIN.DTA", "old dta");
  tu::WriteFile(dir / "MAIN.SUM", "old sum");
  filelock::DatabaseLock lock;
  ASSERT_EQ(lock.Acquire(dir / "MAIN.DTA").status, filelock::LockStatus::kLocked);
  CatalogReplacement::Failure failure;
  std::optional<CatalogReplacement> r = CatalogReplacement::Begin(dir / "MAIN.DTA", failure);
  ASSERT_TRUE(r);
  ASSERT_TRUE(WriteText(*r, Which::kDta, "new dta", failure));
  ASSERT_TRUE(WriteText(*r, Which::kSum, "new sum", failure));
  // The commit puts another file under the name MAIN.DTA. A lock left on the old file would no
  // longer keep out a program that opens the name, so the lock is passed in to be carried over.
  ASSERT_TRUE(r->Commit(&lock, failure)) << failure.reason;
  filelock::DatabaseLock other;
  EXPECT_EQ(other.Acquire(dir / "MAIN.DTA").status, filelock::LockStatus::kInUse);
  lock.Release();
  // Succeeds only because of the release, which shows that the refusal above came from `lock`
  // itself.
  EXPECT_EQ(other.Acquire(dir / "MAIN.DTA").status, filelock::LockStatus::kLocked);
}

// A catalog that does not exist yet is locked on the new DTA file that
// Begin creates: a second writer is refused from the start, and the lock
// is the catalog's once it is in place.
TEST(CatalogReplacement, ANewCatalogIsLockedBeforeAnythingIsWritten) {
  tu::TempDir dir;
  filelock::DatabaseLock lock, other;
  // LockCatalog gives nullopt when it holds the lock, else the reason as text; a present value
  // therefore means refusal.
  ASSERT_EQ(LockCatalog(dir / "NEW.DTA", lock), std::nullopt);
  ASSERT_TRUE(lock.held());
  const std::optional<std::string> holder = LockCatalog(dir / "NEW.DTA", other);
  ASSERT_TRUE(holder);
  EXPECT_EQ(*holder, dir / "NEW.$DT: in use by another program");
  CatalogReplacement::Failure failure;
  // Begin has to accept the NEW.$DT that LockCatalog made, and a catalog with neither DTA nor SUM
  // file.
  std::optional<CatalogReplacement> r = CatalogReplacement::Begin(dir / "NEW.DTA", failure);
  ASSERT_TRUE(r) << failure.reason;
  EXPECT_EQ(r->new_path(Which::kDta), dir / "NEW.$DT");
  ASSERT_TRUE(WriteText(*r, Which::kDta, "new dta", failure));
  ASSERT_TRUE(WriteText(*r, Which::kSum, "new sum", failure));
  EXPECT_TRUE(LockCatalog(dir / "NEW.DTA", other));
  ASSERT_TRUE(r->Commit(&lock, failure)) << failure.reason;
  // Asked both ways after the commit: through LockCatalog, and straight on NEW.DTA, which now
  // exists and must carry the lock.
  EXPECT_TRUE(LockCatalog(dir / "NEW.DTA", other));
  EXPECT_EQ(other.Acquire(dir / "NEW.DTA").status, filelock::LockStatus::kInUse);
  lock.Release();
  EXPECT_EQ(tu::ReadFile(dir / "NEW.DTA"), "new dta");
  EXPECT_FALSE(tu::Exists(dir / "NEW.$DT"));
  EXPECT_EQ(LockCatalog(dir / "NEW.DTA", other), std::nullopt);
  EXPECT_TRUE(other.held());
}

// The new files of a writer killed before its renames go once the next
// writer holds the lock; those of a live writer stay.
TEST(CatalogReplacement, NewFilesOfAKilledWriterAreRemovedUnderTheLock) {
  tu::TempDir dir;
  tu::WriteFile(dir / "MAIN.DTA", "old dta");
  tu::WriteFile(dir / "MAIN.SUM", "old sum");
  tu::WriteFile(dir / "MAIN.$DT", "half a new dta");
  tu::WriteFile(dir / "MAIN.$SU", "half a new sum");
  filelock::DatabaseLock first;
  ASSERT_EQ(LockCatalog(dir / "MAIN.DTA", first), std::nullopt);
  EXPECT_FALSE(tu::Exists(dir / "MAIN.$DT"));
  EXPECT_FALSE(tu::Exists(dir / "MAIN.$SU"));
  CatalogReplacement::Failure failure;
  std::optional<CatalogReplacement> r = CatalogReplacement::Begin(dir / "MAIN.DTA", failure);
  ASSERT_TRUE(r) << failure.reason;
  filelock::DatabaseLock second;
  // The refused call must leave the new files alone: Begin has made both again, before any write,
  // and they belong to the writer holding `first`.
  EXPECT_TRUE(LockCatalog(dir / "MAIN.DTA", second));
  EXPECT_TRUE(tu::Exists(dir / "MAIN.$DT"));
  EXPECT_TRUE(tu::Exists(dir / "MAIN.$SU"));
  EXPECT_EQ(tu::ReadFile(dir / "MAIN.DTA"), "old dta");
  // A catalog not made yet: its lock is the new DTA file, which stays.
  tu::WriteFile(dir / "NEW.$SU", "left");
  filelock::DatabaseLock third;
  ASSERT_EQ(LockCatalog(dir / "NEW.DTA", third), std::nullopt);
  // Removing this file would take the lock's name away, and the next writer could create and lock
  // another NEW.$DT beside this one.
  EXPECT_TRUE(tu::Exists(dir / "NEW.$DT"));
  EXPECT_FALSE(tu::Exists(dir / "NEW.$SU"));
}

}  // namespace
}  // namespace kxp
