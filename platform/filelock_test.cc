#include "platform/filelock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/testutil/testutil.h"

namespace kxp::filelock {
namespace {

using kxp::testing::ReadFile;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

// flock locks belong to an open file: a second lock taken in this process
// through another open stands for a second run.

TEST(LockWorkFile, SecondLockIsRefusedUntilTheFirstEnds) {
  TempDir dir;
  const std::string path = dir / "KXT$$$$$.DTA";
  FileLock first;
  ASSERT_EQ(LockWorkFile(path, first).status, LockStatus::kLocked);
  EXPECT_TRUE(first.held());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);  // created for the lock
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  FileLock second;
  LockOutcome refused = LockWorkFile(path, second);
  EXPECT_EQ(refused.status, LockStatus::kInUse);
  EXPECT_EQ(refused.reason, path + ": in use by another program");
  EXPECT_FALSE(second.held());

  first.Release();
  EXPECT_EQ(LockWorkFile(path, second).status, LockStatus::kLocked);
}

TEST(LockWorkFile, HeldWhileTheFileIsClosedAndOpenedAgainAndNothingIsTruncated) {
  TempDir dir;
  const std::string path = dir / "KXT$$$$$.SUM";
  WriteFile(path, "left over");
  chmod(path.c_str(), 0600);
  FileLock lock;
  ASSERT_EQ(LockWorkFile(path, lock).status, LockStatus::kLocked);
  EXPECT_EQ(ReadFile(path), "left over");
  {
    // The run creates the file anew and closes it again.
    auto f = hostfs::File::Open(path, hostfs::OpenMode::kCreateShared);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->WriteAll("new", 3));
  }
  FileLock other;
  EXPECT_EQ(LockWorkFile(path, other).status, LockStatus::kInUse);
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(LockWorkFile, RefusesWhatCreateSharedRefuses) {
  TempDir dir;
  WriteFile(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "SYMLINK");
  std::filesystem::create_symlink(dir / "missing", dir / "DANGLING");
  ASSERT_EQ(link((dir / "target").c_str(), (dir / "HARD").c_str()), 0);
  WriteFile(dir / "RO", "x");
  chmod((dir / "RO").c_str(), 0444);
  std::filesystem::create_directory(dir / "DIR");
  for (const char* name : {"SYMLINK", "DANGLING", "HARD", "RO", "DIR"}) {
    FileLock lock;
    LockOutcome out = LockWorkFile(dir / name, lock);
    EXPECT_EQ(out.status, LockStatus::kFailed) << name;
    EXPECT_FALSE(lock.held()) << name;
    EXPECT_EQ(out.reason.rfind(dir / name + ": ", 0), 0u) << out.reason;
  }
  EXPECT_EQ(ReadFile(dir / "target"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(DatabaseLock, SecondProgramIsRefusedAndAMissingFileIsNoLock) {
  TempDir dir;
  WriteFile(dir / "MAIN.DTA", "");
  DatabaseLock first, second;
  ASSERT_EQ(first.Acquire(dir / "MAIN.DTA").status, LockStatus::kLocked);
  // In another case, and through a symbolic link: the same file.
  std::filesystem::create_symlink(dir / "MAIN.DTA", dir / "LINK.DTA");
  EXPECT_EQ(second.Acquire(dir / "main.dta").status, LockStatus::kInUse);
  EXPECT_EQ(second.Acquire(dir / "LINK.DTA").status, LockStatus::kInUse);
  first.Release();
  EXPECT_EQ(second.Acquire(dir / "LINK.DTA").status, LockStatus::kLocked);

  DatabaseLock none;
  LockOutcome missing = none.Acquire(dir / "NONE.DTA");
  EXPECT_EQ(missing.status, LockStatus::kFailed);
  EXPECT_EQ(missing.reason, dir / "NONE.DTA: No such file or directory");
}

// A rewrite renames a new file over the DTA file: the lock must stay with
// the name, or a second program could take the database in the middle of
// the first one's run.
TEST(DatabaseLock, StaysWithTheNameAcrossTheRename) {
  for (bool with_successor : {false, true}) {
    TempDir dir;
    const std::string dta = dir / "MAIN.DTA";
    WriteFile(dta, "old");
    DatabaseLock lock;
    ASSERT_EQ(lock.Acquire(dta).status, LockStatus::kLocked);
    {
      auto out = hostfs::File::Open(dir / "MAIN.$DT", hostfs::OpenMode::kCreateShared);
      ASSERT_TRUE(out);
      ASSERT_TRUE(out->WriteAll("new", 3));
      if (with_successor) {
        ASSERT_TRUE(lock.LockSuccessor(*out));
      }
    }  // the writer closes its file
    ASSERT_EQ(std::rename((dir / "MAIN.$DT").c_str(), dta.c_str()), 0);
    if (with_successor) lock.SuccessorInPlace();
    DatabaseLock other;
    EXPECT_EQ(other.Acquire(dta).status, with_successor ? LockStatus::kInUse : LockStatus::kLocked)
        << with_successor;
    EXPECT_EQ(lock.held(), true);
  }
}

// The replaced file stays open, and so locked under no name, until it is
// let go: its close frees its blocks, which the rewriting program does
// once all its renames are done.
TEST(DatabaseLock, ReplacedFileKeptUntilLetGo) {
  TempDir dir;
  const std::string dta = dir / "MAIN.DTA";
  WriteFile(dta, "old");
  ASSERT_EQ(::link(dta.c_str(), (dir / "OLD").c_str()), 0);
  DatabaseLock lock;
  ASSERT_EQ(lock.Acquire(dta).status, LockStatus::kLocked);
  auto out = hostfs::File::Open(dir / "MAIN.$DT", hostfs::OpenMode::kCreateShared);
  ASSERT_TRUE(out);
  ASSERT_TRUE(lock.LockSuccessor(*out));
  out->Close();
  ASSERT_EQ(std::rename((dir / "MAIN.$DT").c_str(), dta.c_str()), 0);
  lock.SuccessorInPlace();
  DatabaseLock other;
  EXPECT_EQ(other.Acquire(dir / "OLD").status, LockStatus::kInUse);
  lock.LetReplacedGo();
  EXPECT_EQ(other.Acquire(dir / "OLD").status, LockStatus::kLocked);
  DatabaseLock third;
  EXPECT_EQ(third.Acquire(dta).status, LockStatus::kInUse);
}

TEST(DatabaseLock, DroppedSuccessorLeavesOnlyTheOldLock) {
  TempDir dir;
  WriteFile(dir / "MAIN.DTA", "old");
  DatabaseLock lock;
  ASSERT_EQ(lock.Acquire(dir / "MAIN.DTA").status, LockStatus::kLocked);
  auto out = hostfs::File::Open(dir / "MAIN.$DT", hostfs::OpenMode::kCreateShared);
  ASSERT_TRUE(out);
  ASSERT_TRUE(lock.LockSuccessor(*out));
  lock.DropSuccessor();
  out->Close();
  DatabaseLock other;
  EXPECT_EQ(other.Acquire(dir / "MAIN.$DT").status, LockStatus::kLocked);
  EXPECT_EQ(other.Acquire(dir / "MAIN.DTA").status, LockStatus::kInUse);
}

// A database that does not exist yet is locked on the new DTA file its
// first run is to rename into place: a second run creating it is refused
// before either writes, and the lock goes with the file into place.
TEST(DatabaseLock, ADatabaseThatDoesNotExistYetIsLockedOnItsNewFile) {
  TempDir dir;
  const std::string dta = dir / "NEW.DTA", new_dta = dir / "NEW.$DT";
  DatabaseLock first, second;
  ASSERT_EQ(first.AcquireForReplacement(dta, new_dta).status, LockStatus::kLocked);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(ReadFile(new_dta), "");
  LockOutcome refused = second.AcquireForReplacement(dta, new_dta);
  EXPECT_EQ(refused.status, LockStatus::kInUse);
  EXPECT_EQ(refused.reason, new_dta + ": in use by another program");
  {
    // The run writes the locked file and renames it into place.
    auto out = hostfs::File::Open(new_dta, hostfs::OpenMode::kCreateShared);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->WriteAll("new", 3));
    ASSERT_TRUE(first.LockSuccessor(*out));
  }
  ASSERT_EQ(std::rename(new_dta.c_str(), dta.c_str()), 0);
  first.SuccessorInPlace();
  // The database exists now, and is held.
  EXPECT_EQ(second.AcquireForReplacement(dta, new_dta).status, LockStatus::kInUse);
  EXPECT_EQ(second.Acquire(dta).status, LockStatus::kInUse);
  first.Release();
  EXPECT_EQ(ReadFile(dta), "new");
  EXPECT_EQ(second.AcquireForReplacement(dta, new_dta).status, LockStatus::kLocked);
  EXPECT_FALSE(std::filesystem::exists(new_dta));  // the DTA file is locked, no new file made
}

// A run that made no database (it stopped, or found one put in place by
// another run meanwhile) leaves no new file behind.
TEST(DatabaseLock, TheNewFileOfADatabaseThatNeverCameToBeIsRemoved) {
  TempDir dir;
  const std::string dta = dir / "NEW.DTA", new_dta = dir / "NEW.$DT";
  {
    DatabaseLock lock;
    ASSERT_EQ(lock.AcquireForReplacement(dta, new_dta).status, LockStatus::kLocked);
    EXPECT_TRUE(std::filesystem::exists(new_dta));
  }
  EXPECT_FALSE(std::filesystem::exists(new_dta));
  // One left by a run that was killed is taken over, and goes too.
  WriteFile(new_dta, "");
  chmod(new_dta.c_str(), 0600);
  {
    DatabaseLock lock;
    ASSERT_EQ(lock.AcquireForReplacement(dta, new_dta).status, LockStatus::kLocked);
    // A replacement that is given up removes its file itself; a new one at
    // the name is not this lock's.
    std::filesystem::remove(new_dta);
    WriteFile(new_dta, "");
  }
  EXPECT_TRUE(std::filesystem::exists(new_dta));
  std::filesystem::remove(new_dta);
  // An existing database is locked as Acquire locks it.
  WriteFile(dta, "old");
  DatabaseLock lock, other;
  ASSERT_EQ(lock.AcquireForReplacement(dta, new_dta).status, LockStatus::kLocked);
  EXPECT_FALSE(std::filesystem::exists(new_dta));
  EXPECT_EQ(other.Acquire(dta).status, LockStatus::kInUse);
}

}  // namespace
}  // namespace kxp::filelock
