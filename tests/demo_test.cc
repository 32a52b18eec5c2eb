// `make demo`'s script: it works in any TMPDIR (long, with blanks) and ends
// with a non-zero exit code when one of its programs fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;

const std::string kDemo = KXP_SOURCE_DIR "/scripts/demo.sh";

// Longer than a control-file value may be, and with blanks in it.
std::string LongTmpdir(const tu::TempDir& base) {
  std::string dir =
      base / "a scratch directory with blanks in it/and a long name of more than 79 characters";
  std::filesystem::create_directories(dir);
  return dir;
}

bool IsEmptyDir(const std::string& dir) { return std::filesystem::is_empty(dir); }

TEST(Demo, RunsInALongTmpdirWithBlanks) {
  tu::TempDir base;
  const std::string tmpdir = LongTmpdir(base);
  tu::RunOptions opt;
  opt.env = {{"TMPDIR", tmpdir}};
  opt.unset_env = {"TERM"};
  tu::RunResult r = tu::Run({"/bin/sh", kDemo, KXP_BIN_DIR}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("== upgrade SAMPLE\n(exit code 0)"));
  EXPECT_THAT(r.out, HasSubstr("INFO: Sorting temporary SUM file\n(exit code 0)"));
  EXPECT_THAT(r.out, HasSubstr("(8 records)"));
  EXPECT_THAT(r.out, HasSubstr("WEEKLY 1     "));
  // The tape image made with tar, through kxp-tape as TAPE.EXE.
  EXPECT_THAT(r.out, HasSubstr("(7 records)"));
  EXPECT_THAT(r.out, HasSubstr("\"Documents, full backup  "));
  EXPECT_THAT(r.out, HasSubstr("releas~1.mar  \\src           REAL 1       VOL__002"));
  // The diskette: KXE deletes LETTER.BAK, kxp-shelver catalogues it again.
  EXPECT_THAT(r.out, HasSubstr("Delete : LETTER.BAK   OK\n"));
  EXPECT_THAT(r.out, HasSubstr("kxp-shelver: catalogued 2 files of BACKUP01\n(exit code 0)"));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(IsEmptyDir(tmpdir));  // the scratch directory is gone
}

// A bin directory whose `name` fails with exit code 3; the others are the
// real programs.
std::string BinWithFailing(const tu::TempDir& dir, const std::string& name) {
  const std::string bin = dir / "bin";
  std::filesystem::create_directory(bin);
  for (const char* prog : {"kxt", "upgrade", "kxlist", "faketape"}) {
    if (prog == name) {
      tu::WriteFile(bin + "/" + prog, "#!/bin/sh\nexit 3\n");
      EXPECT_EQ(::chmod((bin + "/" + prog).c_str(), 0755), 0);
    } else {
      std::filesystem::create_symlink(tu::BinPath(prog), bin + "/" + prog);
    }
  }
  return bin;
}

TEST(Demo, AFailingProgramFailsTheDemo) {
  for (const char* failing : {"upgrade", "kxt", "kxlist"}) {
    SCOPED_TRACE(failing);
    tu::TempDir dir;
    const std::string tmpdir = LongTmpdir(dir);
    tu::RunOptions opt;
    opt.env = {{"TMPDIR", tmpdir}};
    opt.unset_env = {"TERM"};
    tu::RunResult r = tu::Run({"/bin/sh", kDemo, BinWithFailing(dir, failing)}, opt);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr(std::string("demo: ") + failing + " failed (exit code 3)"));
    EXPECT_TRUE(IsEmptyDir(tmpdir));
  }
}

}  // namespace
}  // namespace kxp
