// The sample tape program that stands in for the real one in the KXT tests
// and the demo.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "childrun/childrun.h"
#include "kxt/tape_command.h"
#include "memory/memory_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using testing::BinPath;
using testing::ReadFile;
using testing::RunOptions;
using testing::TempDir;

// Runs the faketape binary as a child process and checks what can be seen from outside: its
// output, its exit code and the log it appends to. FAKETAPE_DIR tells it where the canned reports
// lie and FAKETAPE_LOG where to record the arguments, the input and the output target of a run.
// Most tests start it through tu::Run; one forks by hand to control the pipe, and the last goes
// through the child runner with command lines built by the kxt code. Each test has its own
// TempDir, so a log starts empty there and then holds that test's runs in order.
std::string SampleDir() { return std::string(KXP_SOURCE_DIR) + "/tests/fixtures/tape/sample"; }

// Letter case in the command words does not matter, and the number after /V= picks the report:
// /V=2 must give vol2.txt byte for byte.
TEST(FakeTape, PrintsTheReportForEachCommandLine) {
  TempDir tmp;
  RunOptions opt;
  opt.env = {{"FAKETAPE_DIR", SampleDir()}, {"FAKETAPE_LOG", tmp / "log"}};
  struct Case {
    std::vector<std::string> args;
    const char* file;
  } cases[] = {
      {{"SEARCH", "/P", "/S"}, "volumes.txt"},
      {{"search", "/p", "/s"}, "volumes.txt"},
      {{"SEARCH", "\\*.*", "/P", "/S", "/V=1"}, "vol1.txt"},
      {{"SEARCH", "\\*.*", "/P", "/S", "/V=2"}, "vol2.txt"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {BinPath("faketape")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testing::RunResult r = tu::Run(argv, opt);
    EXPECT_EQ(r.exit_code, 0) << c.file << r.err;
    EXPECT_EQ(r.out, ReadFile(SampleDir() + "/" + c.file));
  }
}

TEST(FakeTape, LogsArgumentsAndWaitingKeys) {
  TempDir tmp;
  RunOptions opt;
  opt.env = {{"FAKETAPE_DIR", SampleDir()}, {"FAKETAPE_LOG", tmp / "log"}};
  opt.stdin_text = std::string("\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
  tu::Run({BinPath("faketape"), "SEARCH", "/P", "/S"}, opt);
  // The four bytes are a, a backslash, b and 0x01. They cover both escapes of the log: the
  // backslash comes out doubled and the control byte as \x01, so a logged line can be read back
  // without doubt.
  opt.stdin_text = std::string("a\\b\x01", 4);
  tu::Run({BinPath("faketape"), "SEARCH", "\\*.*", "/P", "/S", "/V=12"}, opt);
  std::string log = ReadFile(tmp / "log");
  // Position 0 shows that the log begins with the first run. The text after "stdout: " is left
  // open, since it depends on how tu::Run captures output.
  EXPECT_EQ(
      log.find("args: SEARCH /P /S\nstdin: \\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\nstdout: "),
      0u)
      << log;
  EXPECT_NE(log.find("\nargs: SEARCH \\*.* /P /S /V=12\nstdin: a\\\\b\\x01\nstdout: "),
            std::string::npos)
      << log;
}

TEST(FakeTape, RecordsWhereItsOutputWent) {
  TempDir tmp;
  RunOptions opt;
  opt.env = {{"FAKETAPE_DIR", SampleDir()}, {"FAKETAPE_LOG", tmp / "log"}};
  // The report name goes to the shell as $1 and the program as $0. Written into the script text
  // itself, the $$ pairs in the name would be expanded to the shell's process ID.
  std::string report = tmp / "KXT$$$$$.TAP";
  // The shell stands in for the command interpreter and its redirection.
  testing::RunResult r =
      tu::Run({"/bin/sh", "-c", "\"$0\" SEARCH /P /S >\"$1\"", BinPath("faketape"), report}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(report), ReadFile(SampleDir() + "/volumes.txt"));
  EXPECT_NE(ReadFile(tmp / "log").find("\nstdout: " + report + "\n"), std::string::npos);
}

// A caller that types the keys and keeps the pipe open must not hold the
// tape program up: it reads what is waiting and goes on.
TEST(FakeTape, OpenPipeDoesNotHoldItUp) {
  TempDir tmp;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string prog = BinPath("faketape"), dir = SampleDir(), log = tmp / "log";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's standard input becomes the read end. Both original descriptors are then closed,
    // so that the parent holds the only write end.
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    setenv("FAKETAPE_DIR", dir.c_str(), 1);
    setenv("FAKETAPE_LOG", log.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    execl(prog.c_str(), prog.c_str(), "SEARCH", "/P", "/S", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process, and 127 then fails the exit status check below.
    _exit(127);
  }
  close(fds[0]);
  ASSERT_EQ(write(fds[1], "\r\n", 2), 2);
  int status = 0;
  // The write end is still open here, which is the point of the test: a program reading until end
  // of file would never exit, and this wait would hang. Closing fds[1] earlier would let such a
  // program pass.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadFile(log).find("stdin: \\r\\n\n"), std::string::npos) << ReadFile(log);
}

// One command line for each way to miss the accepted forms: /S absent, a mask without its leading
// backslash, a volume that is no number, and another verb. Exit code 2 sets a refusal apart from
// the 1 given for a missing report.
TEST(FakeTape, RefusesOtherCommandLinesButLogsThem) {
  TempDir tmp;
  RunOptions opt;
  opt.env = {{"FAKETAPE_DIR", SampleDir()}, {"FAKETAPE_LOG", tmp / "log"}};
  for (std::vector<std::string> args : {std::vector<std::string>{"SEARCH", "/P"},
                                        {"SEARCH", "*.*", "/P", "/S", "/V=1"},
                                        {"SEARCH", "\\*.*", "/P", "/S", "/V=X"},
                                        {"RESTORE", "\\*.*"}}) {
    std::vector<std::string> argv = {BinPath("faketape")};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::RunResult r = tu::Run(argv, opt);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.out, "");
  }
  std::string log = ReadFile(tmp / "log");
  EXPECT_NE(log.find("args: SEARCH *.* /P /S /V=1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("args: RESTORE \\*.*\n"), std::string::npos) << log;
}

// The command line is well formed, so it passes the argument check and fails only when vol9.txt is
// looked for; the error must name that file.
TEST(FakeTape, MissingReportIsAFailureWithoutOutput) {
  TempDir tmp;
  RunOptions opt;
  opt.env = {{"FAKETAPE_DIR", SampleDir()}};
  testing::RunResult r = tu::Run({BinPath("faketape"), "SEARCH", "\\*.*", "/P", "/S", "/V=9"}, opt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vol9.txt"), std::string::npos);
}

// The slow run's knobs: a message on standard error, and a hold that
// lasts until a file exists (here it does already).
TEST(FakeTape, SlowRunOptions) {
  TempDir tmp;
  testing::WriteFile(tmp / "go", "");
  RunOptions opt;
  opt.env = {{"FAKETAPE_DIR", SampleDir()},
             {"FAKETAPE_STDERR", "warming up"},
             {"FAKETAPE_GATE", tmp / "go"},
             {"FAKETAPE_DELAY_MS", "1"}};
  testing::RunResult r = tu::Run({BinPath("faketape"), "SEARCH", "/P", "/S"}, opt);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "warming up\n");
  EXPECT_EQ(r.out, ReadFile(SampleDir() + "/volumes.txt"));
}

// The command lines KXT builds, run through the child runner's interpreter:
// the words arrive as typed, the report lands in the temp directory, and the
// 14 waiting keystrokes are the tape program's first input.
class SwapForTest : public childrun::HostSwapSpace {
 public:
  int64_t ImageSize() override { return 100000; }
  // The value is widened to 64 bits before the shift, as shifting a 32-bit int by 40 is undefined.
  // With 2^40 bytes reported free against an image of 100000, the result does not hang on the
  // host's real disk.
  std::optional<uint64_t> FreeSpace(std::string_view) override { return uint64_t{1} << 40; }
};

TEST(FakeTape, RunByTheChildRunnerWithKxtsCommandLines) {
  TempDir tmp;
  tu::ScopedEnv drive_d("KXP_DRIVE_D", tmp.path());
  tu::ScopedEnv dir("FAKETAPE_DIR", SampleDir());
  tu::ScopedEnv log("FAKETAPE_LOG", tmp / "log");
  tu::ScopedEnv comspec("COMSPEC", nullptr);
  ScopedMemoryState memory(0);
  childrun::PrepareChildRunner();
  SwapForTest swap;
  childrun::ChildRunOptions options;
  options.swap_space = &swap;
  options.input = kxt::TapeKeystrokes();
  const std::string program(BinPath("faketape"));
  const std::string temp_dir("D:\\");
  const std::string swap_path = kxt::TapeSwapPath(temp_dir);

  struct Step {
    Text arguments;
    const char* report;
  } steps[] = {{kxt::VolumeListArguments(), "volumes.txt"},
               {kxt::VolumeContentsArguments(1), "vol1.txt"},
               {kxt::VolumeContentsArguments(2), "vol2.txt"}};
  // All three steps write the same report file, so each comparison also shows that the earlier
  // report was replaced and not appended to.
  for (const Step& step : steps) {
    const std::string command = kxt::TapeCommandLine(program, step.arguments, temp_dir);
    EXPECT_EQ(childrun::RunChild(command, true, swap_path, options), 0) << command;
    EXPECT_EQ(ReadFile(tmp / "KXT$$$$$.TAP"), ReadFile(SampleDir() + "/" + step.report));
  }
  const std::string keys = "stdin: \\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\n";
  // The / binds tighter than the +, so the path is joined first and the strings are added around
  // it.
  const std::string report = "stdout: " + tmp / "KXT$$$$$.TAP" + "\n";
  // Comparing the whole log, not searching in it, proves that there were exactly three runs, in
  // this order, each with all seven CR LF pairs (14 bytes) waiting. Keys left over from one run or
  // lost before the next would show here.
  EXPECT_EQ(ReadFile(tmp / "log"), "args: SEARCH /P /S\n" + keys + report +
                                       "args: SEARCH \\*.* /P /S /V=1\n" + keys + report +
                                       "args: SEARCH \\*.* /P /S /V=2\n" + keys + report);
}

}  // namespace
}  // namespace kxp
