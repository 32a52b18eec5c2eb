// KXT's start-up and command line, run as a program in line mode (output
// piped): the usage text, the command-line stops and their exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

using testing::BinPath;
using testing::Run;
using testing::RunResult;

std::string UsageOutput() {
  const char* lines[] = {
      "Format : KXT {/BASE=nnnnnnnn} {/BASELOC=lllll} {/NOFILES}",
      "             {/TAPENAME=vvvvv} {/TAPECOMM=ccccc}",
      "",
      "Where  : /BASE=nnnnnnnn      name of the SHELVER <tm> database",
      "         /BASELOC=llllll     directory containing the database",
      "",
      "         /NOFILES            will force KXT only to read main volumes",
      "         /TAPENAME=vvvvv     name of the single tape to be cataloged",
      "         /TAPECOMM=ccccc     summary comment for this tape",
      "",
  };
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\n";  // trailing blanks removed
  return out;
}

RunResult RunKxt(const std::vector<std::string>& args, const std::string& stdin_text = "") {
  std::vector<std::string> argv = {BinPath("kxt")};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::TempDir dir;
  testing::RunOptions options;
  options.stdin_text = stdin_text;
  options.cwd = dir.path();
  return Run(argv, options);
}

TEST(KxtProgram, HelpSwitchesShowUsage) {
  for (const char* help : {"?", "/?", "h", "/H"}) {
    SCOPED_TRACE(help);
    RunResult r = RunKxt({help});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, UsageOutput());
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);  // no escape sequences in line mode
  }
}

TEST(KxtProgram, CommandLineStops) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"/BASE="}, "/BASE=nnnnnnnn invalid\n"},
      {{"/BASE=ABCDEFGHI"}, "/BASE=nnnnnnnn invalid\n"},
      {{"/NOFILESX"}, "Invalid command-line parameter : /NOFILESX\n"},
      // Accepted parameters go on to the next one.
      {{"/TAPENAME=MY_TAPE", "/nofilesx"}, "Invalid command-line parameter : /NOFILESX\n"},
      {{"/base=abc", "/BASELOC=C:\\", "/NOFILES", "/TAPECOMM=x_y", "/X"},
       "Invalid command-line parameter : /X\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = RunKxt(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(KxtProgram, UsageAfterAcceptedParameters) {
  RunResult r = RunKxt({"/TAPENAME=MY_TAPE", "?"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, UsageOutput());
}

}  // namespace
}  // namespace kxp
