// Every program answers --help with its usage text and --version with its
// name and the package's version, on standard output with exit code 0,
// before it looks at anything else (no database, no control file needed).
#include "console/program_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

TEST(ProgramInfo, HelpAndVersionForEveryProgram) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* help_start;  // the usage text's first line begins so
  } cases[] = {
      {"kxt", {}, "Format : KXT {/BASE=nnnnnnnn}"},
      {"kxt", {"/BASE=NONE", "/TAPENAME=X"}, "Format : KXT {/BASE=nnnnnnnn}"},
      {"kxe", {}, "Format : KXE"},
      {"kxe", {"*.BAK", "/DRIVE=A"}, "Format : KXE"},
      {"upgrade", {}, "Format UPGRADE [database]"},
      {"kxlist", {}, "Usage: kxlist"},
      {"kxfind", {}, "Usage: kxfind"},
      {"kxverify", {}, "Usage: kxverify"},
      {"kxp-tape", {}, "Usage: kxp-tape"},
      {"kxp-shelver", {}, "Usage: kxp-shelver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    tu::TempDir dir;  // nothing to find here
    for (const char* request : {"--help", "--version"}) {
      SCOPED_TRACE(request);
      std::vector<std::string> argv = {tu::BinPath(c.program)};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back(request);
      tu::RunResult r = tu::Run(argv, tu::ProgramOptions(dir.path()));
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      if (std::string(request) == "--help") {
        EXPECT_THAT(r.out, StartsWith(c.help_start));
        EXPECT_THAT(r.out, Not(HasSubstr(" \n")));  // no trailing blanks
      } else {
        EXPECT_EQ(r.out, std::string(c.program) + " (KXP) " + std::string(PackageVersion()) + "\n");
        EXPECT_THAT(r.out, MatchesRegex("[a-z-]+ \\(KXP\\) [0-9]+\\.[0-9]+\\.[0-9]+\n"));
      }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// UPGRADE's argument is a database: "/?" names none and asks for the usage
// line; a "--" ends the options of the companions, so that a mask may be
// "--version".
TEST(ProgramInfo, UpgradeHelpSwitchAndTheEndOfOptions) {
  tu::TempDir dir;
  tu::RunResult r = tu::Run({tu::BinPath("upgrade"), "/?"}, tu::ProgramOptions(dir.path()));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Format UPGRADE [database]\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(FindInfoRequest({"CAT", "--", "--version"}), InfoRequest::kNone);
  EXPECT_EQ(FindInfoRequest({"--version", "--help"}), InfoRequest::kVersion);
  EXPECT_EQ(FindInfoRequest({"x", "--help", "--version"}), InfoRequest::kHelp);
  EXPECT_EQ(FindInfoRequest({"--HELP", "-h", "?"}), InfoRequest::kNone);
}

}  // namespace
}  // namespace kxp
