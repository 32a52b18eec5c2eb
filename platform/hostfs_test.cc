#include "platform/hostfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::hostfs {
namespace {

using kxp::testing::Exists;
using kxp::testing::ReadFile;
using kxp::testing::ScopedCwd;
using kxp::testing::ScopedEnv;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string Real(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  std::string out = r ? r : path;
  free(r);
  return out;
}

class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Real(dir_.path());
    mkdir((root_ + "/DATA").c_str(), 0755);
    mkdir((root_ + "/data2").c_str(), 0755);
    WriteFile(root_ + "/DATA/archive.dta", "x");
    // Two names that differ only in case: the first in byte order wins.
    WriteFile(root_ + "/data2/Mixed.txt", "1");
    WriteFile(root_ + "/data2/mixed.TXT", "2");
    mkdir((root_ + "/Sub").c_str(), 0755);
  }
  TempDir dir_;
  std::string root_;
};

TEST_F(HostPathTest, TranslatesDosPaths) {
  ScopedEnv x("KXP_DRIVE_X", root_.c_str());
  ScopedEnv y("KXP_DRIVE_Y", (root_ + "/").c_str());  // a trailing '/' is dropped
  ScopedEnv q("KXP_DRIVE_Q", nullptr);
  ScopedEnv c("KXP_DRIVE_C", nullptr);
  const std::string& r = root_;
  struct Case {
    std::string dos;
    std::optional<std::string> host;
  } cases[] = {
      {"X:\\DATA\\ARCHIVE.DTA", r + "/DATA/archive.dta"},      // existing file in other case
      {"x:/data/Archive.Dta", r + "/DATA/archive.dta"},        // both separators, lower drive
      {"X:\\DATA/ARCHIVE.DTA", r + "/DATA/archive.dta"},       // mixed separators
      {"X:\\\\DATA\\\\ARCHIVE.DTA", r + "/DATA/archive.dta"},  // doubled separators
      {"X:\\DATA\\NEW.DTA", r + "/DATA/NEW.DTA"},              // new component kept as spelled
      {"X:\\data\\new.dta", r + "/DATA/new.dta"},
      {"X:\\NODIR\\A\\B", r + "/NODIR/A/B"},             // missing dirs kept as spelled
      {"X:\\DATA2\\MIXED.TXT", r + "/data2/Mixed.txt"},  // first match in byte order
      {"X:\\data2\\mixed.TXT", r + "/data2/mixed.TXT"},  // an exact match wins
      {"X:\\SUB\\", r + "/Sub/"},                        // trailing separator kept
      {"X:\\", r + "/"},
      {"Y:\\DATA", r + "/DATA"},
      {"Q:\\DATA", std::nullopt},  // unmapped drive
      {"1:\\DATA", "1:/DATA"},     // not a drive letter
      {"C:\\", "/"},               // C defaults to the host root
      {"\\", "/"},
      {"", std::nullopt},
      {std::string("X:\\DA\0TA", 8), std::nullopt},  // an embedded NUL is refused
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHostPath(c.dos), c.host) << c.dos;
  }
}

// Several names in one directory that differ only in case: an exact match
// wins, then the one whose name part is spelled as typed (a SUM name
// derived from the DTA file's), then the first in byte order.
TEST_F(HostPathTest, CaseRuleWithSeveralMatches) {
  const std::string d = root_ + "/four";
  mkdir(d.c_str(), 0755);
  for (const char* name : {"A.DTA", "A.SUM", "a.dta", "a.sum", "B.SUM", "b.Sum", "C.Sum", "c.SUM"})
    WriteFile(d + "/" + name, name);
  ScopedEnv x("KXP_DRIVE_X", d.c_str());
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"X:\\a.dta", "a.dta"}, {"X:\\A.DTA", "A.DTA"},    // exact
      {"X:\\a.SUM", "a.sum"},                            // from "a.dta": not A.SUM
      {"X:\\A.sum", "A.SUM"},                            // from "A.dta"
      {"X:\\b.SUM", "b.Sum"},                            // the name part decides
      {"X:\\B.sum", "B.SUM"}, {"X:\\C.SUM", "C.Sum"},    // the extension alone does not: byte order
      {"X:\\c.sum", "c.SUM"}, {"X:\\Cc.SUM", "Cc.SUM"},  // nothing matches: as spelled
  };
  for (const Case& c : cases) EXPECT_EQ(ToHostPath(c.dos), d + "/" + c.host) << c.dos;

  // The typed name with its last component as on disk.
  EXPECT_EQ(WithDiskName("X:\\a.DTA"), "X:\\a.dta");
  EXPECT_EQ(WithDiskName("X:B.sum"), "X:B.SUM");
  EXPECT_EQ(WithDiskName("X:/NEW.DTA"), "X:/NEW.DTA");
  EXPECT_EQ(WithDiskName(""), "");
}

TEST_F(HostPathTest, RootedAndRelativeForms) {
  ScopedEnv x("KXP_DRIVE_X", root_.c_str());
  ScopedEnv z("KXP_DRIVE_Z", (root_ + "/Sub").c_str());
  {
    ScopedEnv c("KXP_DRIVE_C", root_.c_str());
    ScopedCwd cwd(root_ + "/DATA");
    // A leading '\' is rooted at drive C; a leading '/' is a host path.
    EXPECT_EQ(ToHostPath("\\DATA\\ARCHIVE.DTA"), root_ + "/DATA/archive.dta");
    EXPECT_EQ(ToHostPath(root_ + "/data/ARCHIVE.DTA"), root_ + "/DATA/archive.dta");
    // A plain relative name is relative to the working directory.
    EXPECT_EQ(ToHostPath("ARCHIVE.DTA"), "archive.dta");
    EXPECT_EQ(ToHostPath("..\\SUB"), "../Sub");
    // "X:NAME": the working directory lies inside X, so it is X's current one.
    EXPECT_EQ(ToHostPath("X:ARCHIVE.DTA"), root_ + "/DATA/archive.dta");
    EXPECT_EQ(ToHostPath("X:"), root_ + "/DATA");
    EXPECT_EQ(CurrentDirectory('x'), "X:\\DATA");
    // Z's root does not hold the working directory: "Z:NAME" is at Z's root.
    EXPECT_EQ(ToHostPath("Z:NEW"), root_ + "/Sub/NEW");
    EXPECT_EQ(CurrentDirectory('Z'), "Z:\\");
    EXPECT_EQ(CurrentDirectory('Q'), std::nullopt);
  }
  {
    ScopedEnv c("KXP_DRIVE_C", nullptr);
    ScopedCwd cwd(root_ + "/DATA");
    EXPECT_EQ(ToHostPath("C:ARCHIVE.DTA"), root_ + "/DATA/archive.dta");
    EXPECT_EQ(
        CurrentDirectory('C'), "C:" + [&] {
          std::string s = root_ + "/DATA";
          for (char& ch : s) ch = ch == '/' ? '\\' : ch;
          return s;
        }());
  }
}

TEST(DriveRootTest, MapsLettersFromTheEnvironment) {
  ScopedEnv a("KXP_DRIVE_A", "/media/floppy");
  ScopedEnv c("KXP_DRIVE_C", nullptr);
  ScopedEnv d("KXP_DRIVE_D", "");
  EXPECT_EQ(DriveRoot('a'), "/media/floppy");
  EXPECT_EQ(DriveRoot('A'), "/media/floppy");
  EXPECT_EQ(DriveRoot('C'), "/");
  EXPECT_EQ(DriveRoot('D'), std::nullopt);  // empty counts as unmapped
  EXPECT_EQ(DriveRoot('1'), std::nullopt);
  EXPECT_EQ(CurrentDrive(), 'C');
  {
    ScopedEnv c2("KXP_DRIVE_C", "/srv/c");
    EXPECT_EQ(DriveRoot('C'), "/srv/c");
  }
}

TEST(ProgramDirTest, IsTheDirectoryOfTheRunningBinary) {
  std::string dir = ProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(Exists(dir + "/platform_tests"));
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Real(dir_.path());
    setenv_.emplace("KXP_DRIVE_X", root_.c_str());
  }
  std::string At(const std::string& name) const { return root_ + "/" + name; }
  TempDir dir_;
  std::string root_;
  std::optional<ScopedEnv> setenv_;
};

TEST_F(FilesTest, ExistenceTests) {
  WriteFile(At("file.txt"), "x");
  mkdir(At("dir").c_str(), 0755);
  mkdir(At("locked").c_str(), 0600);  // not searchable
  symlink("file.txt", At("link").c_str());
  symlink("missing", At("dangling").c_str());
  struct Case {
    const char* dos;
    bool file, dir;
  } cases[] = {
      {"X:\\FILE.TXT", true, false}, {"X:\\DIR", false, true},       {"X:\\DIR\\", false, true},
      {"X:\\LINK", true, false},     {"X:\\DANGLING", false, false}, {"X:\\NONE", false, false},
      {"X:\\", false, true},         {"Q:\\", false, false},
  };
  ScopedEnv q("KXP_DRIVE_Q", nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(c.dos), c.file) << c.dos;
    EXPECT_EQ(DirExists(c.dos), c.dir) << c.dos;
  }
  if (geteuid() != 0) {
    EXPECT_FALSE(DirExists("X:\\LOCKED"));
  }
}

TEST_F(FilesTest, ReadOnlyFollowsTheModeBits) {
  // Any write bit at all means "not read-only", even one the owner lacks.
  struct Case {
    mode_t mode;
    bool read_only;
  } cases[] = {{0644, false}, {0444, true},  {0400, true},
               {0000, true},  {0464, false}, {0446, false}};
  for (const auto& c : cases) {
    WriteFile(At("f"), "x");
    chmod(At("f").c_str(), c.mode);
    EXPECT_EQ(IsReadOnly("X:\\F"), c.read_only) << std::oct << c.mode;
    if (c.read_only || (c.mode & S_IWUSR)) {
      // Also as root: a read-only file cannot be opened for writing.
      EXPECT_EQ(File::Open("X:\\F", OpenMode::kReadWrite).has_value(), !c.read_only) << c.mode;
      EXPECT_EQ(File::Open("X:\\F", OpenMode::kCreate).has_value(), !c.read_only) << c.mode;
    }
    chmod(At("f").c_str(), 0644);
  }
  EXPECT_FALSE(IsReadOnly("X:\\MISSING"));
}

TEST_F(FilesTest, SetReadOnlyAndBack) {
  WriteFile(At("f"), "x");
  chmod(At("f").c_str(), 0664);
  EXPECT_TRUE(SetReadOnly("X:\\F", true));
  EXPECT_EQ(ModeOf(At("f")), 0444u);
  EXPECT_TRUE(IsReadOnly("X:\\F"));
  EXPECT_FALSE(RemoveFile("X:\\F"));  // DOS refuses to delete a read-only file
  EXPECT_TRUE(SetReadOnly("X:\\F", false));
  EXPECT_EQ(ModeOf(At("f")), 0644u);  // owner write only
  EXPECT_EQ(FileMode("X:\\F"), 0644u);
  EXPECT_TRUE(RemoveFile("X:\\F"));
  EXPECT_FALSE(Exists(At("f")));
  EXPECT_FALSE(RemoveFile("X:\\F"));
  EXPECT_FALSE(SetReadOnly("X:\\F", true));
  // A link is not followed: its target keeps its mode.
  WriteFile(At("target"), "x");
  chmod(At("target").c_str(), 0444);
  symlink("target", At("link").c_str());
  EXPECT_TRUE(IsReadOnly("X:\\LINK"));
  EXPECT_FALSE(SetReadOnly("X:\\LINK", false));
  EXPECT_EQ(ModeOf(At("target")), 0444u);
  EXPECT_TRUE(RemoveFile("X:\\LINK"));  // the link goes, the file stays
  EXPECT_TRUE(Exists(At("target")));
}

TEST_F(FilesTest, FileOpenModes) {
  {
    auto f = File::Open("X:\\NEW.BIN", OpenMode::kCreate);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->host_path(), At("NEW.BIN"));
    EXPECT_TRUE(f->WriteAll("hello world", 11));
    EXPECT_EQ(f->Size(), 11u);
    EXPECT_EQ(f->Position(), 11u);
    EXPECT_TRUE(f->Seek(6));
    char buf[16] = {};
    EXPECT_TRUE(f->ReadExact(buf, 5));
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_FALSE(f->ReadExact(buf, 1));  // at the end
    EXPECT_TRUE(f->Sync());
    EXPECT_TRUE(f->Close());
    EXPECT_FALSE(f->is_open());
  }
  {
    auto f = File::Open("x:\\new.bin", OpenMode::kRead);
    ASSERT_TRUE(f);
    char buf[32];
    EXPECT_EQ(f->ReadSome(buf, sizeof buf), 11);
    EXPECT_FALSE(f->WriteAll("x", 1));
  }
  {
    auto f = File::Open("X:\\NEW.BIN", OpenMode::kReadWrite);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->WriteAll("J", 1));
  }
  EXPECT_EQ(ReadFile(At("NEW.BIN")), "Jello world");
  {
    auto f = File::Open("X:\\new.BIN", OpenMode::kCreate);  // truncates the existing one
    ASSERT_TRUE(f);
    EXPECT_EQ(f->host_path(), At("NEW.BIN"));
  }
  EXPECT_EQ(ReadFile(At("NEW.BIN")), "");
  EXPECT_FALSE(File::Open("X:\\MISSING", OpenMode::kRead));
  EXPECT_FALSE(File::Open("X:\\MISSING", OpenMode::kReadWrite));
  mkdir(At("dir").c_str(), 0755);
  EXPECT_FALSE(File::Open("X:\\DIR", OpenMode::kRead));
  EXPECT_FALSE(File::Open("X:\\DIR", OpenMode::kCreate));
  mkfifo(At("fifo").c_str(), 0644);
  EXPECT_FALSE(File::Open("X:\\FIFO", OpenMode::kRead));  // refused, not hung
  ScopedEnv q("KXP_DRIVE_Q", nullptr);
  EXPECT_FALSE(File::Open("Q:\\A", OpenMode::kCreate));
}

TEST_F(FilesTest, FileMovesAndClosesOnce) {
  auto f = File::Open("X:\\M", OpenMode::kCreate);
  ASSERT_TRUE(f);
  int fd = f->fd();
  File moved = std::move(*f);
  EXPECT_FALSE(f->is_open());
  EXPECT_EQ(moved.fd(), fd);
  File other;
  other = std::move(moved);
  EXPECT_EQ(other.fd(), fd);
  EXPECT_TRUE(other.WriteAll("ab", 2));
  EXPECT_TRUE(other.Close());
  EXPECT_TRUE(other.Close());
  EXPECT_EQ(ReadFile(At("M")), "ab");
}

TEST_F(FilesTest, CreateSharedRefusesLinksAndMakes0600) {
  mode_t old_mask = umask(0);
  auto f = File::Open("X:\\KXT$$$$$.DTA", OpenMode::kCreateShared);
  umask(old_mask);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->WriteAll("data", 4));
  f->Close();
  EXPECT_EQ(ModeOf(At("KXT$$$$$.DTA")), 0600u);

  // An existing file of ours is truncated and narrowed to 0600.
  WriteFile(At("STEMP1"), "old contents");
  chmod(At("STEMP1").c_str(), 0666);
  {
    auto g = File::Open("X:\\STEMP1", OpenMode::kCreateShared);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Size(), 0u);
  }
  EXPECT_EQ(ModeOf(At("STEMP1")), 0600u);

  // A symbolic link at the name is refused, and its target is not touched,
  // also when the link is spelled in another case.
  WriteFile(At("victim"), "keep");
  symlink(At("victim").c_str(), At("KXE$$$$$.FIL").c_str());
  symlink(At("victim").c_str(), At("kxe$$$$$.vol").c_str());
  symlink(At("nowhere").c_str(), At("KXT$$$$$.SWP").c_str());
  EXPECT_FALSE(File::Open("X:\\KXE$$$$$.FIL", OpenMode::kCreateShared));
  EXPECT_FALSE(File::Open("X:\\KXE$$$$$.VOL", OpenMode::kCreateShared));
  EXPECT_FALSE(File::Open("X:\\KXT$$$$$.SWP", OpenMode::kCreateShared));
  EXPECT_EQ(ReadFile(At("victim")), "keep");
  EXPECT_FALSE(Exists(At("nowhere")));
  // A hard link to another file is refused too.
  link(At("victim").c_str(), At("HARD").c_str());
  EXPECT_FALSE(File::Open("X:\\HARD", OpenMode::kCreateShared));
  EXPECT_EQ(ReadFile(At("victim")), "keep");
}

TEST_F(FilesTest, RenameReplacesTheFileInAnyCase) {
  WriteFile(At("BASE.$$$"), "new");
  WriteFile(At("base.dta"), "old");
  EXPECT_TRUE(RenameFile("X:\\BASE.$$$", "X:\\BASE.DTA"));
  EXPECT_EQ(ReadFile(At("base.dta")), "new");
  auto left = ListDir("X:\\", "*.*", true, true);
  ASSERT_EQ(left.size(), 1u);  // no second file that differs only in case
  EXPECT_EQ(left[0].name, "base.dta");
  EXPECT_FALSE(RenameFile("X:\\BASE.$$$", "X:\\OTHER"));
}

TEST_F(FilesTest, RenameOverLinkTargetKeepsTheLink) {
  mkdir(At("real").c_str(), 0755);
  WriteFile(At("real/base.dta"), "old");
  ASSERT_EQ(symlink("real/base.dta", At("BASE.DTA").c_str()), 0);
  WriteFile(At("BASE.$$$"), "new");
  EXPECT_TRUE(RenameOverLinkTarget("X:\\BASE.$$$", "X:\\BASE.DTA"));
  EXPECT_EQ(ReadFile(At("real/base.dta")), "new");
  struct stat st;
  ASSERT_EQ(lstat(At("BASE.DTA").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(Exists(At("BASE.$$$")));
  // A plain target is replaced as RenameFile does; a dangling link is refused.
  WriteFile(At("A.$$$"), "a");
  WriteFile(At("A.DTA"), "old");
  EXPECT_TRUE(RenameOverLinkTarget("X:\\A.$$$", "X:\\A.DTA"));
  EXPECT_EQ(ReadFile(At("A.DTA")), "a");
  ASSERT_EQ(symlink("nowhere", At("D.DTA").c_str()), 0);
  WriteFile(At("D.$$$"), "d");
  EXPECT_FALSE(RenameOverLinkTarget("X:\\D.$$$", "X:\\D.DTA"));
  EXPECT_EQ(ReadFile(At("D.$$$")), "d");
}

TEST_F(FilesTest, CopyPermissions) {
  WriteFile(At("a"), "");
  WriteFile(At("b"), "");
  chmod(At("a").c_str(), 0640);
  chmod(At("b").c_str(), 0600);
  EXPECT_TRUE(CopyPermissions("X:\\A", "X:\\B"));
  EXPECT_EQ(ModeOf(At("b")), 0640u);
  EXPECT_FALSE(CopyPermissions("X:\\MISSING", "X:\\B"));
  EXPECT_FALSE(CopyPermissions("X:\\A", "X:\\MISSING"));
  if (geteuid() == 0) {
    // Root hands a user's file back to the user.
    ASSERT_EQ(chown(At("a").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(CopyPermissions("X:\\A", "X:\\B"));
    struct stat st;
    ASSERT_EQ(stat(At("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST_F(FilesTest, GiveNewFileModeIsTheCreationModeUnderTheUmask) {
  WriteFile(At("b"), "");
  for (mode_t mask : {022, 027, 077}) {
    chmod(At("b").c_str(), 0600);
    const mode_t old_mask = umask(mask);
    EXPECT_TRUE(GiveNewFileMode("X:\\B"));
    EXPECT_EQ(umask(old_mask), mask);  // left as it was
    EXPECT_EQ(ModeOf(At("b")), 0666u & ~mask) << mask;
  }
  EXPECT_FALSE(GiveNewFileMode("X:\\MISSING"));
}

TEST_F(FilesTest, FreeSpaceOfExistingAndNewPaths) {
  mkdir(At("dir").c_str(), 0755);
  auto here = FreeSpace("X:\\DIR");
  ASSERT_TRUE(here);
  EXPECT_GT(*here, 0u);
  // A path that does not exist yet uses its nearest existing parent, which
  // lies on the same file system.
  auto later = FreeSpace("X:\\DIR\\NOT\\YET\\THERE.DTA");
  ASSERT_TRUE(later);
  auto diff = *here > *later ? *here - *later : *later - *here;
  EXPECT_LT(diff, uint64_t{64} << 20);
  EXPECT_TRUE(FreeSpace("X:"));
  ScopedEnv q("KXP_DRIVE_Q", nullptr);
  EXPECT_EQ(FreeSpace("Q:\\"), std::nullopt);
}

TEST_F(FilesTest, RemovableDrives) {
  EXPECT_TRUE(IsRemovable("A:"));
  EXPECT_TRUE(IsRemovable("b:\\FILE"));
  // A temp directory lies on no removable device (tmpfs, a fixed disk).
  EXPECT_FALSE(IsRemovable("X:\\"));
  ScopedEnv q("KXP_DRIVE_Q", nullptr);
  EXPECT_FALSE(IsRemovable("Q:\\"));
}

TEST(DeviceRemovableTest, WalksFromAPartitionToItsDisk) {
  TempDir sys;
  const std::string s = sys.path();
  for (const char* d : {"/dev", "/dev/block", "/devices", "/devices/sdb", "/devices/sdb/sdb1",
                        "/devices/sda", "/devices/sda/sda1", "/devices/zram0"}) {
    mkdir((s + d).c_str(), 0755);
  }
  WriteFile(s + "/devices/sdb/removable", "1\n");
  WriteFile(s + "/devices/sdb/sdb1/partition", "1\n");
  WriteFile(s + "/devices/sda/removable", "0\n");
  WriteFile(s + "/devices/sda/sda1/partition", "1\n");
  WriteFile(s + "/devices/zram0/removable", "0\n");
  symlink("../../devices/sdb", (s + "/dev/block/8:16").c_str());
  symlink("../../devices/sdb/sdb1", (s + "/dev/block/8:17").c_str());
  symlink("../../devices/sda/sda1", (s + "/dev/block/8:1").c_str());
  symlink("../../devices/zram0", (s + "/dev/block/253:0").c_str());
  struct Case {
    unsigned major, minor;
    bool removable;
  } cases[] = {{8, 16, true}, {8, 17, true}, {8, 1, false}, {253, 0, false}, {0, 42, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(detail::DeviceRemovable(c.major, c.minor, s), c.removable)
        << c.major << ":" << c.minor;
  }
}

TEST_F(FilesTest, FindFileSearchesGivenNameThenProgramDirThenPath) {
  mkdir(At("p1").c_str(), 0755);
  mkdir(At("p2").c_str(), 0755);
  mkdir(At("work").c_str(), 0755);
  WriteFile(At("p2/tool.exe"), "");
  WriteFile(At("p1/kxp.ctl"), "");
  WriteFile(At("p2/KXP.CTL"), "");
  WriteFile(At("work/kxp.ctl"), "");
  mkdir(At("p1/TOOL.EXE").c_str(), 0755);  // a directory is no hit
  std::string path = At("nonexistent") + "::" + At("p1") + ":" + At("p2");
  ScopedEnv env("PATH", path.c_str());
  ScopedCwd cwd(At("work"));
  EXPECT_EQ(FindFile("KXP.CTL"), "kxp.ctl");  // the working directory first
  // (Not TAPE.EXE: the build puts one beside the programs, this one too.)
  EXPECT_EQ(FindFile("TOOL.EXE"), At("p2/tool.exe"));
  EXPECT_EQ(FindFile("platform_tests"), ProgramDir() + "/platform_tests");
  EXPECT_EQ(FindFile("NONE.EXE"), std::nullopt);
  EXPECT_EQ(FindFile(""), std::nullopt);
  EXPECT_EQ(FindFile("X:\\TAPE.EXE"), std::nullopt);  // a rooted name is not searched
  unlink(At("work/kxp.ctl").c_str());
  EXPECT_EQ(FindFile("KXP.CTL"), At("p1/kxp.ctl"));
}

TEST_F(FilesTest, FindProgramOnPathTakesTheFirstExecutableInAnyCase) {
  for (const char* d : {"p1", "p2", "p3", "work"}) mkdir(At(d).c_str(), 0755);
  WriteFile(At("p1/tape.exe"), "not a program");  // no execute bit: passed over
  chmod(At("p1/tape.exe").c_str(), 0644);
  mkdir(At("p2/TAPE.EXE").c_str(), 0755);  // a directory neither
  WriteFile(At("p3/Tape.Exe"), "#!/bin/sh\n");
  chmod(At("p3/Tape.Exe").c_str(), 0755);
  WriteFile(At("work/TAPE.EXE"), "#!/bin/sh\n");  // the working directory is not PATH
  chmod(At("work/TAPE.EXE").c_str(), 0755);
  std::string path = At("p1") + ":" + At("p2") + ":" + At("p3");
  ScopedEnv env("PATH", path.c_str());
  ScopedCwd cwd(At("work"));
  EXPECT_EQ(FindProgramOnPath("TAPE.EXE"), At("p3/Tape.Exe"));
  EXPECT_EQ(FindProgramOnPath("tape.exe"), At("p3/Tape.Exe"));
  for (const char* name : {"", "NONE.EXE", "p3/Tape.Exe", "C:TAPE.EXE", "..\\p3\\TAPE.EXE"}) {
    EXPECT_EQ(FindProgramOnPath(name), std::nullopt) << name;
  }
}

TEST(MaskTest, DosWildcards) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"ARCHIVE.DTA", "*.DTA", true},
      {"archive.dta", "*.DTA", true},
      {"ARCHIVE.SUM", "*.DTA", false},
      {"ARCHIVE.DTAX", "*.DTA", false},
      {"README", "*.*", true},
      {"README.TXT", "*.*", true},
      {"README", "*", true},
      {"README.TXT", "*", false},
      {"README", "README.*", true},
      {"README.TXT", "README.*", true},
      {"ABC", "A?C", true},
      {"AC", "A?C", false},
      {"AB", "AB??????", true},
      {"AB.C", "AB.???", true},
      {"AXC", "?X*", true},
      {"XC", "?X*", false},
      {"A.B.DTA", "*.DTA", true},
      {"A.B.DTA", "A.B.*", true},
      {"KXT$$$$$.TAP", "KXT$$$$$.*", true},
      {"file.bak", "F*E.BA?", true},
      {"file.ba", "F*E.BA?", true},
      {"file.bak", "*B*.*", false},
      {"abba.x", "*B*.*", true},
      {"", "*.*", true},
      {"X", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " vs " << c.mask;
  }
}

TEST_F(FilesTest, ListDirFiltersAndSorts) {
  WriteFile(At("b.dta"), "12");
  WriteFile(At("A.DTA"), "1");
  WriteFile(At("C.SUM"), "");
  WriteFile(At(".hidden.dta"), "");
  mkdir(At("SUB.DTA").c_str(), 0755);
  symlink("missing", At("dangling.dta").c_str());
  chmod(At("A.DTA").c_str(), 0444);
  auto names = [](const std::vector<DirEntry>& v) {
    std::string out;
    for (const auto& e : v) out += e.name + (e.is_dir ? "/" : "") + " ";
    return out;
  };
  EXPECT_EQ(names(ListDir("X:\\", "*.DTA", false, false)), "A.DTA b.dta ");
  EXPECT_EQ(names(ListDir("X:", "*.dta", true, false)), "A.DTA SUB.DTA/ b.dta ");
  EXPECT_EQ(names(ListDir("X:\\", "*.DTA", true, true)), ".hidden.dta A.DTA SUB.DTA/ b.dta ");
  auto list = ListDir("X:\\", "*.DTA", false, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].read_only);
  EXPECT_EQ(list[1].size, 2u);
  EXPECT_FALSE(list[1].read_only);
  EXPECT_GT(list[1].mtime, 0);
  EXPECT_TRUE(ListDir("X:\\NONE", "*.*", true, true).empty());
  {
    ScopedCwd cwd(root_);
    EXPECT_EQ(names(ListDir("", "*.SUM", false, false)), "C.SUM ");
  }
  auto e = StatEntry("X:\\b.DTA");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "b.dta");
  EXPECT_EQ(e->size, 2u);
  EXPECT_FALSE(StatEntry("X:\\NONE"));
}

TEST_F(FilesTest, ReadTextLines) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"A\nB\n", {"A", "B"}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\r\nB", {"A", "B"}},  // last line without an end
      {"A\n\nB\n", {"A", "", "B"}},
      {"A\rB\n", {"A\rB"}},            // a lone CR is no line end
      {"A\r\nB\r\n\x1A", {"A", "B"}},  // Ctrl-Z ends the file
      {"A\r\nB\x1A\r\nC\r\n", {"A", "B"}},
      {"\x1A"
       "A\n",
       {}},
      {std::string(300, 'x') + "\r\nNEXT\r\n", {std::string(255, 'x'), "NEXT"}},
      {std::string(255, 'y') + "\r\n", {std::string(255, 'y')}},
      {std::string(254, 'z') + "\r\n", {std::string(254, 'z')}},
      {std::string(256, 'w'), {std::string(255, 'w')}},
      {std::string("N\0L\n", 4), {std::string("N\0L", 3)}},
  };
  for (const auto& c : cases) {
    WriteFile(At("t.ctl"), c.bytes);
    auto lines = ReadTextLines("X:\\T.CTL");
    ASSERT_TRUE(lines) << c.bytes;
    EXPECT_EQ(*lines, c.lines) << c.bytes;
  }
  // Long files cross the read buffer.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "LINE " + std::to_string(i) + "\r\n";
  WriteFile(At("big.txt"), big);
  auto lines = ReadTextLines("X:\\BIG.TXT");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 20000u);
  EXPECT_EQ((*lines)[19999], "LINE 19999");
  EXPECT_FALSE(ReadTextLines("X:\\MISSING.CTL"));
  // A control file's lines are taken up to their own limit: a path value
  // past 255 stays whole, and only a line past that limit is cut.
  WriteFile(At("t.ctl"), "KEY " + std::string(5000, 'p') + "\r\n" +
                             std::string(kControlLineMax + 10, 'q') + "\nNEXT\n");
  lines = ReadTextLines("X:\\T.CTL", kControlLineMax);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"KEY " + std::string(5000, 'p'),
                                              std::string(kControlLineMax, 'q'), "NEXT"}));
}

// A read error in the middle: every whole line before it is handed out,
// the line it cuts is not, and the reader then tells the error.
TEST_F(FilesTest, TextLineReaderHandsOutTheLinesBeforeAReadError) {
  if (!kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "LINE " + std::to_string(i) + "\n";
  WriteFile(At("big.txt"), big);
  ScopedFaults faults({{FaultOp::kRead, "BIG.TXT", 2, false}});  // the second buffer
  std::optional<TextLineReader> reader = TextLineReader::Open("X:\\BIG.TXT");
  ASSERT_TRUE(reader);
  std::vector<std::string> lines;
  std::string line;
  while (reader->Next(line)) lines.push_back(line);
  EXPECT_TRUE(reader->error());
  // The first 65536 bytes: "LINE 0".."LINE 9" take 7 bytes each with their
  // line end, up to 99 8, up to 999 9 (8890 bytes), then 5664 lines of 10
  // reach 65530; "LINE 6664" is cut by the error.
  ASSERT_EQ(lines.size(), 6664u);
  EXPECT_EQ(lines.back(), "LINE 6663");
  EXPECT_FALSE(reader->Next(line));
}

TEST_F(FilesTest, AppendTextLineKeepsTheFileLineEnd) {
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"A\r\nB\r\n", "A\r\nB\r\nNEW\r\n"},
      {"A\nB\n", "A\nB\nNEW\n"},
      {"", "NEW\n"},
      {"A\r\nB", "A\r\nB\r\nNEW\r\n"},    // the last line is ended first
      {"A\r\n\x1A", "A\r\nNEW\r\n\x1A"},  // Ctrl-Z stays at the end
      {"A\r\n\x1A"
       "junk",
       "A\r\nNEW\r\n\x1A"
       "junk"},
      {"ONLY", "ONLY\nNEW\n"},
  };
  for (const auto& c : cases) {
    WriteFile(At("kxe.ctl"), c.before);
    EXPECT_EQ(AppendTextLine("X:\\KXE.CTL", "NEW"), AppendOutcome::kAppended) << c.before;
    EXPECT_EQ(ReadFile(At("kxe.ctl")), c.after) << c.before;
    EXPECT_FALSE(Exists(At("KXE.CTL")));
  }
}

TEST_F(FilesTest, AppendTextLineTellsCreatedFromAppendedAndFailed) {
  EXPECT_EQ(AppendTextLine("X:\\NEW.CTL", "FIRST"), AppendOutcome::kCreated);
  EXPECT_EQ(AppendTextLine("X:\\NEW.CTL", "SECOND"), AppendOutcome::kAppended);
  EXPECT_EQ(ReadFile(At("NEW.CTL")), "FIRST\nSECOND\n");
  WriteFile(At("empty.ctl"), "");
  EXPECT_EQ(AppendTextLine("X:\\EMPTY.CTL", "ONE"), AppendOutcome::kAppended);
  // A read-only file is neither written nor replaced.
  WriteFile(At("ro.ctl"), "A\n");
  chmod(At("ro.ctl").c_str(), 0444);
  EXPECT_EQ(AppendTextLine("X:\\RO.CTL", "NEW"), AppendOutcome::kOpenFailed);
  EXPECT_EQ(ReadFile(At("ro.ctl")), "A\n");
  EXPECT_EQ(AppendTextLine("X:\\NODIR\\NEW.CTL", "NEW"), AppendOutcome::kOpenFailed);
  EXPECT_FALSE(Succeeded(AppendOutcome::kOpenFailed));
  EXPECT_TRUE(Succeeded(AppendOutcome::kCreated));
}

TEST_F(FilesTest, ReplaceFileAtomicallyKeepsModeAndFollowsLinks) {
  auto writer = [](const std::string& text) {
    return [text](File& out) { return out.WriteAll(text.data(), text.size()); };
  };
  WriteFile(At("base.dta"), "old");
  chmod(At("base.dta").c_str(), 0640);
  EXPECT_TRUE(ReplaceFileAtomically("X:\\BASE.DTA", "X:\\BASE.$$$", writer("new")));
  EXPECT_EQ(ReadFile(At("base.dta")), "new");
  EXPECT_EQ(ModeOf(At("base.dta")), 0640u);
  EXPECT_FALSE(Exists(At("BASE.$$$")));
  EXPECT_FALSE(Exists(At("BASE.DTA")));

  // A failed write leaves the target alone and removes the temp.
  EXPECT_FALSE(ReplaceFileAtomically("X:\\BASE.DTA", "X:\\BASE.$$$", [](File& out) {
    out.WriteAll("partial", 7);
    return false;
  }));
  EXPECT_EQ(ReadFile(At("base.dta")), "new");
  EXPECT_FALSE(Exists(At("BASE.$$$")));

  // So does a write that throws.
  EXPECT_THROW(ReplaceFileAtomically("X:\\BASE.DTA", "X:\\BASE.$$$",
                                     [](File&) -> bool { throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_EQ(ReadFile(At("base.dta")), "new");
  EXPECT_FALSE(Exists(At("BASE.$$$")));

  // A link at the target: the file it points at is replaced, the link stays.
  mkdir(At("real").c_str(), 0755);
  WriteFile(At("real/cat.dta"), "old");
  chmod(At("real/cat.dta").c_str(), 0604);
  symlink("real/cat.dta", At("CAT.DTA").c_str());
  EXPECT_TRUE(ReplaceFileAtomically("X:\\CAT.DTA", "X:\\CAT.$$$", writer("linked")));
  struct stat st;
  ASSERT_EQ(lstat(At("CAT.DTA").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(At("real/cat.dta")), "linked");
  EXPECT_EQ(ModeOf(At("real/cat.dta")), 0604u);
  EXPECT_FALSE(Exists(At("CAT.$$$")));
  std::vector<DirEntry> left = ListDir("X:\\REAL", "*.*", true, true);
  ASSERT_EQ(left.size(), 1u);  // no temp left beside the real file

  // A temp name that is a link is refused; the target stays as it was.
  symlink(At("elsewhere").c_str(), At("BASE.$$$").c_str());
  EXPECT_FALSE(ReplaceFileAtomically("X:\\BASE.DTA", "X:\\BASE.$$$", writer("x")));
  EXPECT_EQ(ReadFile(At("base.dta")), "new");
  EXPECT_FALSE(Exists(At("elsewhere")));
  unlink(At("BASE.$$$").c_str());

  // A read-only target is not replaced; a new target gets created.
  chmod(At("base.dta").c_str(), 0444);
  EXPECT_FALSE(ReplaceFileAtomically("X:\\BASE.DTA", "X:\\BASE.$$$", writer("x")));
  EXPECT_EQ(ReadFile(At("base.dta")), "new");
  EXPECT_TRUE(ReplaceFileAtomically("X:\\FRESH.DTA", "", writer("fresh")));
  EXPECT_EQ(ReadFile(At("FRESH.DTA")), "fresh");
  EXPECT_EQ(ListDir("X:\\", ".*", false, true).size(), 0u);  // no hidden temp left
  // The temp must not be the target itself.
  EXPECT_FALSE(ReplaceFileAtomically("X:\\FRESH.DTA", "X:\\fresh.dta", writer("x")));
  EXPECT_EQ(ReadFile(At("FRESH.DTA")), "fresh");
}

}  // namespace
}  // namespace kxp::hostfs

namespace kxp::hostfs {
namespace {

// The entry a path leads to: a link is followed, as a drive variable
// naming an image through a link is.
TEST(StatHostTargetTest, FollowsLinks) {
  kxp::testing::TempDir dir;
  kxp::testing::WriteFile(dir / "image", "12345");
  ASSERT_EQ(symlink((dir / "image").c_str(), (dir / "link").c_str()), 0);
  std::string error;
  std::optional<HostEntry> e = StatHostTarget(dir / "link", &error);
  ASSERT_TRUE(e) << error;
  EXPECT_EQ(e->kind, EntryKind::kFile);
  EXPECT_EQ(e->size, 5u);
  EXPECT_EQ(StatHostEntry(dir / "link", &error)->kind, EntryKind::kOther);
  EXPECT_FALSE(StatHostTarget(dir / "missing", &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace kxp::hostfs
