/*
 * Checks the conversion at three levels: ConvertRecord on an image in memory, the built program
 * run for its exit code, output and files, and Upgrade called in this process where a fault must
 * be set or a lock held. Record201 builds an input image and Converted the image expected from it;
 * a test writes the first, runs the conversion and compares the whole file with the second.
 * Several tests also look for BASE.$$$ afterwards, because whether the temp file is left behind
 * depends on the step that failed. Tests that need root, a private mount or the fault seam skip
 * themselves where that is not available.
 */
#include "upgrade/upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "catalog/record_file.h"
#include "catalog/records.h"
#include "platform/filelock.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::upgrade {
namespace {

using kxp::testing::BinPath;
using kxp::testing::Exists;
using kxp::testing::ReadFile;
using kxp::testing::RunResult;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

// A 2.01 record with the given description bytes (length byte `len`), and
// recognisable bytes everywhere else, also after each string's text.
std::string Record201(uint8_t len, const std::string& text) {
  std::string r(kDtaRecordSize, '\0');
  // The 101 bytes run from 0x80 to 0xE4, each different and none a blank, so a byte that was
  // moved, blanked or cleared by mistake shows up in the comparison.
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(0x80 + i);
  r[dta::kFileName] = 12;
  r.replace(dta::kFileName + 1, 12, "README  .TXT");
  r[dta::kDirName] = 4;  // bytes 18..26 keep their pattern
  r[dta::kDescription] = static_cast<char>(len);
  // Replaces as many bytes as it inserts, so the record keeps its size. The text may be shorter
  // than `len` says; the pattern bytes then count as description characters.
  r.replace(dta::kDescription + 1, text.size(), text);
  return r;
}

// Works out the expected image without calling ConvertRecord. With length 3 the characters 3 to 42
// become 40 blanks; with length 200 `keep` is 43, so nothing is blanked and only the length byte
// changes.
std::string Converted(uint8_t len, const std::string& text) {
  std::string r = Record201(len, text);
  size_t keep = len > 43 ? 43 : len;
  r[dta::kDescription] = 43;
  for (size_t i = keep; i < 43; ++i) r[dta::kDescription + 1 + i] = ' ';
  return r;
}

// Goes through main, so the exit code and the printed lines are checked as well as the files. A
// relative argument needs `cwd`.
RunResult RunUpgrade(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<std::string> argv = {BinPath("upgrade")};
  argv.insert(argv.end(), args.begin(), args.end());
  kxp::testing::RunOptions options;
  options.cwd = cwd;
  return kxp::testing::Run(argv, options);
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so the result
// compares directly with a chmod value.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The lengths sit on both sides of the limit: 42 gets one blank, 43 none, and 44 is cut to 43.
// Length 200 with a 7-character text must keep the 36 pattern bytes behind it, and 255 is the
// largest length byte there is.
TEST(ConvertRecord, Descriptions) {
  struct Case {
    // An int, so that a failure message prints the length as a number and not as a character.
    int len;
    std::string text;
  } cases[] = {
      {3, "ABC"},
      {0, ""},
      {42, std::string(42, 'x')},
      {43, std::string(43, 'y')},
      {44, std::string(43, 'z')},
      {200,
       "\x01\x02"
       "short"},
      {255, std::string(43, '\xdb')},
  };
  for (const Case& c : cases) {
    std::string r = Record201(static_cast<uint8_t>(c.len), c.text);
    ConvertRecord(reinterpret_cast<uint8_t*>(r.data()));
    EXPECT_EQ(r, Converted(static_cast<uint8_t>(c.len), c.text)) << c.len;
  }
}

TEST(Upgrade, NoArgumentShowsTheUsageLine) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    RunResult r = RunUpgrade(args);
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_EQ(r.out, "Format UPGRADE [database]\n");
  }
}

// The lock step lets a missing file pass; the open after it reports the error, before the temp
// file is created.
TEST(Upgrade, MissingDatabase) {
  TempDir dir;
  RunResult r = RunUpgrade({dir / "BASE"});
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.out, "Database not found\n");
  EXPECT_FALSE(Exists(dir / "BASE.$$$"));
}

TEST(Upgrade, ReadOnlyDatabaseIsNotFoundAndNothingIsCreated) {
  TempDir dir;
  const std::string before = Record201(3, "ABC");
  WriteFile(dir / "BASE.DTA", before);
  // Mode 0444 rules out the read-write open, which comes before the temp file is created.
  ASSERT_EQ(chmod((dir / "BASE.DTA").c_str(), 0444), 0);
  RunResult r = RunUpgrade({dir / "BASE"});  // the same as root: the mode bits decide
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.out, "Database not found\n");
  EXPECT_EQ(ReadFile(dir / "BASE.DTA"), before);
  EXPECT_FALSE(Exists(dir / "BASE.$$$"));
}

TEST(Upgrade, ConvertsEveryRecordAndKeepsEverythingElse) {
  TempDir dir;
  const std::string in = Record201(3, "ABC") + Record201(43, std::string(43, 'D')) +
                         Record201(200, "LONG") + Record201(0, "");
  const std::string want = Converted(3, "ABC") + Converted(43, std::string(43, 'D')) +
                           Converted(200, "LONG") + Converted(0, "");
  WriteFile(dir / "BASE.DTA", in);
  // Shares the base name with the database, yet Upgrade derives only the .DTA and .$$$ names from
  // the argument, so this file must come through untouched.
  WriteFile(dir / "BASE.SUM", "sum bytes");
  RunResult r = RunUpgrade({dir / "BASE"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir / "BASE.DTA"), want);
  EXPECT_EQ(ReadFile(dir / "BASE.SUM"), "sum bytes");
  EXPECT_FALSE(Exists(dir / "BASE.$$$"));
}

TEST(Upgrade, RunningTwiceGivesTheSameFile) {
  TempDir dir;
  std::string in;
  // Lengths run from 0 to 49, so both blank-filling and the cut to 43 occur. After the first run
  // each length byte is 43, which leaves the second run nothing to change.
  for (int i = 0; i < 20000; ++i) in += Record201(static_cast<uint8_t>(i % 50), "DESC");
  WriteFile(dir / "BASE.DTA", in);
  ASSERT_EQ(RunUpgrade({dir / "BASE"}).exit_code, 0);
  const std::string once = ReadFile(dir / "BASE.DTA");
  ASSERT_EQ(once.size(), in.size());
  ASSERT_EQ(RunUpgrade({dir / "BASE"}).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "BASE.DTA"), once);
}

TEST(Upgrade, ShortLastRecord) {
  TempDir dir;
  // More than one block of whole records, then 50 stray bytes.
  std::string whole;
  std::string want;
  for (size_t i = 0; i < kRecordBlock + 3; ++i) {
    whole += Record201(3, "ABC");
    want += Converted(3, "ABC");
  }
  // 50 bytes are less than one 101-byte record. The whole records are still converted and written,
  // then the reader's error ends the run before the rename, so the input stays as it was.
  const std::string in = whole + std::string(50, 'x');
  WriteFile(dir / "BASE.DTA", in);
  RunResult r = RunUpgrade({dir / "BASE"});
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.out, "Unable to read original DTA file\n");
  EXPECT_EQ(ReadFile(dir / "BASE.DTA"), in);
  EXPECT_EQ(ReadFile(dir / "BASE.$$$"), want);  // the records converted so far
}

// No records is not an error: the loop ends at its first block, and an empty temp file goes
// through the same sync and rename.
TEST(Upgrade, EmptyDatabase) {
  TempDir dir;
  WriteFile(dir / "BASE.DTA", "");
  RunResult r = RunUpgrade({dir / "BASE"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Exists(dir / "BASE.DTA"));
  EXPECT_EQ(ReadFile(dir / "BASE.DTA"), "");
  EXPECT_FALSE(Exists(dir / "BASE.$$$"));
}

TEST(Upgrade, ExtensionOfTheArgumentIsReplaced) {
  // Only an extension in the last path component counts: "B.SUM" and "B." both lead to B.DTA,
  // while the dot in "V1.0" must not turn the name into V1.DTA. A backslash separates directories
  // just as a slash does.
  struct Case {
    std::string file, argument, sum_file;
  } cases[] = {
      {"B.DTA", "B.SUM", "B.SUM"},
      {"B.DTA", "B.", ""},
      {"B.DTA", "B.DTA", ""},
      {"B.DTA", "B", ""},
      {"V1.0/BASE.DTA", "V1.0/BASE", ""},  // a dot in a directory name
      {"V1.0/BASE.DTA", "V1.0\\BASE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // A new directory for each case, so that a file converted by an earlier one cannot make a
    // later one pass.
    TempDir dir;
    mkdir((dir / "V1.0").c_str(), 0755);
    WriteFile(dir / c.file, Record201(3, "ABC"));
    if (!c.sum_file.empty()) WriteFile(dir / c.sum_file, "S");
    RunResult r = RunUpgrade({c.argument}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / c.file), Converted(3, "ABC"));
    if (!c.sum_file.empty()) {
      EXPECT_EQ(ReadFile(dir / c.sum_file), "S");
    }
  }
}

TEST(Upgrade, DosPathOnADriveWithAnyExtension) {
  for (const char* argument : {"D:\\DATA\\BASE", "D:\\DATA\\BASE.DTA", "d:\\data\\base.sum"}) {
    SCOPED_TRACE(argument);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "DATA").c_str(), 0755), 0);
    WriteFile(dir / "DATA/BASE.DTA", Record201(3, "ABC"));
    WriteFile(dir / "DATA/BASE.SUM", "S");
    std::vector<std::string> argv = {BinPath("upgrade"), argument};
    kxp::testing::RunOptions options;
    // Maps drive D: to the temp directory. Run is called directly because RunUpgrade has no
    // parameter for the environment.
    options.env["KXP_DRIVE_D"] = dir.path();
    RunResult r = kxp::testing::Run(argv, options);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "DATA/BASE.DTA"), Converted(3, "ABC"));
    EXPECT_EQ(ReadFile(dir / "DATA/BASE.SUM"), "S");
    EXPECT_FALSE(Exists(dir / "DATA/BASE.$$$"));
  }
}

TEST(Upgrade, PathLongerThan255Characters) {
  TempDir dir;
  std::string sub = dir.path();
  // Each round adds 41 characters, a slash and a 40-character name, so the path ends between 260
  // and 300. A cut at 255 would lose the file name and with it the difference between .DTA and
  // .$$$.
  while (sub.size() < 260) {
    sub += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  }
  WriteFile(sub + "/BASE.DTA", Record201(3, "ABC"));
  RunResult r = RunUpgrade({sub + "/BASE"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(sub + "/BASE.DTA"), Converted(3, "ABC"));
  EXPECT_FALSE(Exists(sub + "/BASE.$$$"));
}

// The argument leads to BASE.DTA but the file is base.dta, so the rename must land on the existing
// name; otherwise the old file would stay beside a converted one.
TEST(Upgrade, TheArgumentMatchesTheFileInAnyCase) {
  TempDir dir;
  WriteFile(dir / "base.dta", Record201(3, "ABC"));
  RunResult r = RunUpgrade({dir / "BASE"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "base.dta"), Converted(3, "ABC"));
  EXPECT_FALSE(Exists(dir / "BASE.DTA"));  // no second file in another case
  EXPECT_FALSE(Exists(dir / "BASE.$$$"));
}

// The rename puts a newly created file in the database's place, so the old mode survives only
// because it is copied to the temp file first.
TEST(Upgrade, PermissionBitsAreKept) {
  TempDir dir;
  WriteFile(dir / "BASE.DTA", Record201(3, "ABC"));
  ASSERT_EQ(chmod((dir / "BASE.DTA").c_str(), 0640), 0);
  ASSERT_EQ(RunUpgrade({dir / "BASE"}).exit_code, 0);
  EXPECT_EQ(ModeOf(dir / "BASE.DTA"), 0640u);
}

// The temp file is created by root here, so without a change of owner the database's user would
// lose the file to root.
TEST(Upgrade, RunAsRootLeavesTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  WriteFile(dir / "BASE.DTA", Record201(3, "ABC"));
  ASSERT_EQ(chown((dir / "BASE.DTA").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((dir / "BASE.DTA").c_str(), 0640), 0);
  ASSERT_EQ(RunUpgrade({dir / "BASE"}).exit_code, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "BASE.DTA").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(dir / "BASE.DTA"), Converted(3, "ABC"));
}

TEST(Upgrade, DatabaseThatIsALinkIsConvertedWhereItLies) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "store").c_str(), 0755), 0);
  WriteFile(dir / "store/REAL.DTA", Record201(3, "ABC"));
  // The target is relative to the link's directory, not to the directory the program runs in.
  ASSERT_EQ(symlink("store/REAL.DTA", (dir / "BASE.DTA").c_str()), 0);
  RunResult r = RunUpgrade({dir / "BASE"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "store/REAL.DTA"), Converted(3, "ABC"));
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell whether the rename had
  // replaced it by a plain file.
  ASSERT_EQ(lstat((dir / "BASE.DTA").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(Exists(dir / "BASE.$$$"));
}

TEST(Upgrade, TempFileThatCannotBeCreated) {
  TempDir dir;
  WriteFile(dir / "BASE.DTA", Record201(3, "ABC"));
  // A directory at the temp name cannot be opened for writing even by root, whom permission bits
  // would not stop.
  ASSERT_EQ(mkdir((dir / "BASE.$$$").c_str(), 0755), 0);
  RunResult r = RunUpgrade({dir / "BASE"});
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.out, "Unable to create temp. database\n");
  EXPECT_EQ(ReadFile(dir / "BASE.DTA"), Record201(3, "ABC"));
}

// A temp name that is a link to the database must never empty it.
TEST(Upgrade, LinkAtTheTempNameIsRefused) {
  // The two kinds need separate checks: a symbolic link shows by its own type, while a hard link
  // is an ordinary file that shares the database's inode.
  for (bool symbolic : {true, false}) {
    TempDir dir;
    WriteFile(dir / "BASE.DTA", Record201(3, "ABC"));
    int linked = symbolic ? symlink((dir / "BASE.DTA").c_str(), (dir / "BASE.$$$").c_str())
                          : link((dir / "BASE.DTA").c_str(), (dir / "BASE.$$$").c_str());
    ASSERT_EQ(linked, 0);
    RunResult r = RunUpgrade({dir / "BASE"});
    EXPECT_EQ(r.exit_code, 16) << symbolic;
    EXPECT_EQ(r.out, "Unable to create temp. database\n");
    EXPECT_EQ(ReadFile(dir / "BASE.DTA"), Record201(3, "ABC")) << symbolic;
  }
}

TEST(Upgrade, StaleTempFileIsReplaced) {
  TempDir dir;
  WriteFile(dir / "BASE.DTA", Record201(3, "ABC"));
  // A failed run can leave such a file behind. It is longer than the single 101-byte record, so
  // old bytes would show at the end if it were not emptied.
  WriteFile(dir / "BASE.$$$", std::string(5000, 'o'));
  ASSERT_EQ(RunUpgrade({dir / "BASE"}).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "BASE.DTA"), Converted(3, "ABC"));
}

// A disk that fills up while the temp file is written: a small tmpfs in a
// private mount namespace holds the database but not a second copy of it.
TEST(Upgrade, WriteFailure) {
  if (kxp::testing::Run({"/usr/bin/unshare", "-rm", "true"}).exit_code != 0) {
    GTEST_SKIP() << "unshare -rm is not permitted here";
  }
  TempDir dir;
  std::string records;
  // 101,000 bytes: the 131,072-byte disk has about 30,000 left after the copy, too little for the
  // temp file.
  for (int i = 0; i < 1000; ++i) records += Record201(3, "ABC");
  WriteFile(dir / "ORIG.DTA", records);
  ASSERT_EQ(mkdir((dir / "disk").c_str(), 0755), 0);
  // If the mount or the copy fails, exit 99 ends the script before anything is printed, and the
  // output comparison fails. "$?" must be read right after the upgrade, before another command
  // replaces it. The mount goes away with its namespace.
  const std::string script =
      "mount -t tmpfs -o size=128k tmpfs disk && cp ORIG.DTA disk/BASE.DTA || exit 99; " +
      BinPath("upgrade") + " disk/BASE; echo \"rc=$?\"; cmp -s ORIG.DTA disk/BASE.DTA && echo same";
  kxp::testing::RunOptions options;
  options.cwd = dir.path();
  RunResult r = kxp::testing::Run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}, options);
  EXPECT_EQ(r.out, "Unable to write temporary DTA file\nrc=16\nsame\n") << r.err;
}

TEST(Upgrade, FailedExchangeKeepsBothFiles) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  // Both operations come after the temp file is complete and synced but before the exchange has
  // happened, so the old database and the converted copy must both be whole.
  for (hostfs::FaultOp op : {hostfs::FaultOp::kRename, hostfs::FaultOp::kPermissions}) {
    TempDir dir;
    WriteFile(dir / "BASE.DTA", Record201(3, "ABC"));
    hostfs::ScopedFaults faults({{op, "BASE.$$$", 1, false}});
    Outcome o = Upgrade(dir / "BASE");
    EXPECT_EQ(o.exit_code, 16);
    EXPECT_EQ(o.message, "Unable to replace original DTA file");
    EXPECT_EQ(ReadFile(dir / "BASE.DTA"), Record201(3, "ABC"));
    EXPECT_EQ(ReadFile(dir / "BASE.$$$"), Converted(3, "ABC"));
  }
}

// The lock comes before the file is opened: the file read is the one the
// lock holds. (A DTA file that cannot be opened while another program
// holds the database: in use, not "not found".)
TEST(Upgrade, TheDatabaseIsLockedBeforeItIsRead) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  TempDir dir;
  WriteFile(dir / "BASE.DTA", Record201(3, "ABC"));
  filelock::DatabaseLock other;
  // The holder is in this same process, and Upgrade's own lock must be refused all the same.
  ASSERT_EQ(other.Acquire(dir / "BASE.DTA").status, filelock::LockStatus::kLocked);
  // Makes a wrong order visible: if the open came first, this fault would fire and the message
  // would be "Database not found".
  hostfs::ScopedFaults faults({{hostfs::FaultOp::kOpen, "BASE.DTA", 1, false}});
  Outcome o = Upgrade(dir / "BASE");
  EXPECT_EQ(o.exit_code, 16);
  EXPECT_EQ(o.message, "Database in use by another program");
  EXPECT_EQ(faults.Fired(0), 0);  // not opened at all
  EXPECT_EQ(ReadFile(dir / "BASE.DTA"), Record201(3, "ABC"));
}

// The directory is flushed after the rename; when that fails the success
// cannot be promised.
TEST(Upgrade, DirectoryFlushedAfterTheRename) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  TempDir dir;
  std::filesystem::create_directory(dir / "dbdir");
  WriteFile(dir / "dbdir/BASE.DTA", Record201(3, "ABC"));
  hostfs::ScopedFaults faults({{hostfs::FaultOp::kSync, "dbdir", 1, false}});
  Outcome o = Upgrade(dir / "dbdir/BASE");
  EXPECT_EQ(faults.Fired(0), 1);
  EXPECT_EQ(o.exit_code, 16);
  EXPECT_EQ(o.message, "Unable to replace original DTA file");
  // Unlike in FailedExchangeKeepsBothFiles, the same message here goes with a converted file,
  // because the rename was done before the flush failed.
  EXPECT_EQ(ReadFile(dir / "dbdir/BASE.DTA"), Converted(3, "ABC"));  // renamed, not yet durable
}

}  // namespace
}  // namespace kxp::upgrade
