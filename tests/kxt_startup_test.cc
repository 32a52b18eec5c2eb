// KXT's start-up and command line, run as a program in line mode (output
// piped): the usage text, the command-line stops and their exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

using testing::BinPath;
using testing::Run;
using testing::RunResult;

// Runs the kxt program as a child process and checks what it prints on standard output and how it
// ends. The usage and bad-parameter tests go through one helper that collects output and exit
// code, with the expected usage text built in one place. The SIGINT test spawns the child itself,
// because it has to act while the program is still waiting for input.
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

// Each run gets its own new temporary directory as current directory, so no run sees files left by
// another. The directory object lives until Run has returned.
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

// The expected text is compared whole, so a run must print its one message and nothing else. The
// nine letters of ABCDEFGHI are one more than the eight places in /BASE=nnnnnnnn.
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

// Line mode: SIGINT does not end the program while it waits for input;
// the input decides.
TEST(KxtProgram, LineModeIgnoresSigint) {
  testing::TempDir dir;
  // Two DTA/SUM pairs and no /BASE= argument make the program ask which entry to use.
  for (const char* f : {"A.DTA", "A.SUM", "B.DTA", "B.SUM", "TAPE.EXE"})
    testing::WriteFile(dir / f, "");
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not keep the write end of its own input, or closing it in the parent would
  // never give end of file.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  // An ignored SIGINT is inherited across exec. Resetting it to the default means that surviving
  // the signal is the program's own doing.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::string path = BinPath("kxt");
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);

  // Wait for the chooser's prompt: the program is then waiting for a line.
  std::string output;
  char buf[512];
  // The prompt may arrive split over several reads, so the search covers all output so far. Each
  // wait is limited to 20 seconds.
  while (output.find("Number of the entry") == std::string::npos) {
    struct pollfd p = {out[0], POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 20000), 0) << output;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << output;
    output.append(buf, static_cast<size_t>(n));
  }
  ::kill(pid, SIGINT);
  ASSERT_EQ(::write(in[1], "1\n", 2), 2);
  ::close(in[1]);
  // Reading to end of file keeps the child from blocking on a full pipe, which would leave waitpid
  // hanging.
  while (::read(out[0], buf, sizeof buf) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Only a normal exit is required; the exit code is not checked.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
}

}  // namespace
}  // namespace kxp
