// What the programs that rewrite a catalog keep of it, run as built: the
// stored comment of a medium kxp-shelver catalogues again, the mode of a
// catalog file KXT, UPGRADE or kxp-shelver writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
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
using ::testing::HasSubstr;

// A SUM file that cannot be opened or read when kxp-shelver looks for the
// medium's comment: the comment would be lost, so nothing is written.
TEST(CatalogWrite, ShelverKeepsTheCatalogWhenTheCommentCannotBeRead) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  tu::TempDir root;
  for (const char* d : {"db", "disk"}) std::filesystem::create_directory(root / d);
  tu::WriteFile(root / "disk/.volume-label", "DISK01\n");
  tu::WriteFile(root / "disk/NEW.TXT", "new");
  const std::string dta = tu::ImageBytes(tu::Dta("OLD     .TXT", "DISK01"));
  const std::string sum = tu::ImageBytes(tu::Sum("DISK01", "Letters of 1993"));
  struct Case {
    const char *faults, *says;
  } cases[] = {
      {"open:ARCHIVE.SUM:1", "cannot open "},
      {"read:ARCHIVE.SUM:1", "cannot read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    tu::WriteFile(root / "db/ARCHIVE.DTA", dta);
    tu::WriteFile(root / "db/ARCHIVE.SUM", sum);
    tu::RunResult r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"},
                              tu::ProgramOptions(root.path(), {{"KXP_DRIVE_A", root / "disk"},
                                                               {"SHLBASE", root / "db"},
                                                               {"KXP_FAULTS", c.faults}}));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says + root / "db/ARCHIVE.SUM: Input/output error"));
    EXPECT_EQ(tu::ReadFile(root / "db/ARCHIVE.DTA"), dta);
    EXPECT_EQ(tu::ReadFile(root / "db/ARCHIVE.SUM"), sum);
    EXPECT_FALSE(tu::Exists(root / "db/ARCHIVE.$DT"));
    EXPECT_FALSE(tu::Exists(root / "db/ARCHIVE.$SU"));
  }
}

// A catalog made read-only (DTA, SUM or its index KXI mode 0444) stays as
// it is for every writer, also for root, whom the system lets write it:
// the run is refused with exit 1 and the file named.
TEST(CatalogWrite, AReadOnlyCatalogStaysReadOnlyForEveryWriter) {
  tu::TempDir root;
  for (const char* d : {"db", "disk"}) std::filesystem::create_directory(root / d);
  tu::WriteFile(root / "disk/.volume-label", "DISK01\n");
  tu::WriteFile(root / "disk/a file with a long name.txt", "new");
  const tu::RunOptions options =
      tu::ProgramOptions(root.path(), {{"KXP_DRIVE_A", root / "disk"}, {"SHLBASE", root / "db"}});
  const std::vector<std::string> shelver = {tu::BinPath("kxp-shelver"), "/CATALOG",
                                            "/A:", "/FARCHIVE"};
  ASSERT_EQ(tu::Run(shelver, options).exit_code, 0);
  tu::WriteFile(root / "disk/second.txt", "2");
  const std::vector<std::string> names = {"ARCHIVE.DTA", "ARCHIVE.SUM", "ARCHIVE.KXI"};
  std::vector<std::string> bytes;
  for (const std::string& n : names) bytes.push_back(tu::ReadFile(root / ("db/" + n)));
  for (const std::vector<std::string>& read_only :
       {names, std::vector<std::string>{"ARCHIVE.KXI"}, std::vector<std::string>{"ARCHIVE.SUM"}}) {
    SCOPED_TRACE(read_only.size() == 3 ? "all" : read_only[0]);
    for (const std::string& n : names) ::chmod((root / ("db/" + n)).c_str(), 0644);
    for (const std::string& n : read_only) ::chmod((root / ("db/" + n)).c_str(), 0444);
    const tu::RunResult r = tu::Run(shelver, options);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(root / ("db/" + read_only.front()) + ": read-only file"));
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(tu::ReadFile(root / ("db/" + names[i])), bytes[i]) << names[i];
    }
    EXPECT_FALSE(tu::Exists(root / "db/ARCHIVE.$DT"));
  }
}

std::string Octal(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0%o", mode);
  return buf;
}

// The permission bits of a file, in octal ("none" when it is missing).
std::string ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? Octal(st.st_mode & 07777) : "none";
}

// The process's umask for a scope; the programs run inherit it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// A catalog file a program creates gets the mode of any new file, 0666
// less the umask; one it replaces keeps its own, whichever program writes
// it (not the 0600 of the file while it was written).
TEST(CatalogWrite, NewCatalogGetsTheCreationModeAReplacedOneKeepsItsOwn) {
  struct Case {
    const char* program;
    mode_t umask;
    std::optional<unsigned> old_mode;  // nullopt: no database yet
    unsigned mode;
  } cases[] = {
      {"kxp-shelver", 022, std::nullopt, 0644},
      {"kxp-shelver", 027, std::nullopt, 0640},
      {"kxp-shelver", 022, 0640, 0640},
      {"kxp-shelver", 077, 0664, 0664},
      {"kxt", 022, 0640, 0640},
      {"kxt", 077, 0664, 0664},
      {"upgrade", 022, 0640, 0640},
      {"upgrade", 077, 0664, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " umask " + Octal(c.umask) + " old " +
                 (c.old_mode ? Octal(*c.old_mode) : "none"));
    tu::TempDir root;
    for (const char* d : {"db", "disk", "t"}) std::filesystem::create_directory(root / d);
    tu::WriteFile(root / "disk/.volume-label", "DISK01\n");
    tu::WriteFile(root / "disk/NEW.TXT", "new");
    tu::WriteFile(root / "db/KXT.CTL", "TAPEPROGRAMPATH " + tu::BinPath("faketape") +
                                           "\nKXPTEMPDIRECTORY " + root / "t" +
                                           "\nKXPSWAPDIRECTORY " + root / "t" + "\n");
    const std::string dta = root / "db/ARCHIVE.DTA", sum = root / "db/ARCHIVE.SUM";
    if (c.old_mode) {
      tu::WriteFile(dta, tu::ImageBytes(tu::Dta("OLD     .TXT", "DISK02")));
      tu::WriteFile(sum, tu::ImageBytes(tu::Sum("DISK02", "other")));
      ASSERT_EQ(::chmod(dta.c_str(), *c.old_mode), 0);
      ASSERT_EQ(::chmod(sum.c_str(), *c.old_mode), 0);
    }
    const std::string program = c.program;
    std::vector<std::string> argv = {tu::BinPath(program)};
    if (program == "kxp-shelver") argv.insert(argv.end(), {"/CATALOG", "/A:", "/FARCHIVE"});
    if (program == "kxt") argv.insert(argv.end(), {"/BASE=ARCHIVE", "/TAPENAME=T1"});
    if (program == "upgrade") argv.push_back("ARCHIVE");
    tu::RunOptions options = tu::ProgramOptions(
        root / "db", {{"KXP_DRIVE_A", root / "disk"},
                      {"SHLBASE", root / "db"},
                      {"FAKETAPE_DIR", KXP_SOURCE_DIR "/tests/fixtures/tape/sample"}});
    tu::RunResult r;
    {
      ScopedUmask umask(c.umask);
      r = tu::Run(argv, options);
    }
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ModeOf(dta), Octal(c.mode));
    // UPGRADE converts the DTA file alone.
    if (program != "upgrade") {
      EXPECT_EQ(ModeOf(sum), Octal(c.mode));
    }
  }
}

}  // namespace
}  // namespace kxp
