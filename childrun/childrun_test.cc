/*
 * Runs small shell scripts under .EXE names as child programs and checks what RunChild returns,
 * what the child saw and what is left on disk. The fixture maps drive D: to a fresh temporary
 * directory, resets the runner's program-wide settings and hooks, and passes RunChild a swap space
 * with fixed figures. A child mostly reports by writing to a host file that the test reads after
 * the run, because RunChild returns only a result code. The later tests cover the swap reservation
 * in the same way, and the last few check the settings, the interpreter's text and the error code
 * mapping without starting a child.
 */
#include "childrun/childrun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "childrun/childcmd.h"
#include "memory/memory_testing.h"
#include "memory/pagedstore.h"
#include "tests/testutil/testutil.h"

namespace kxp::childrun {
namespace {

using kxp::testing::Exists;
using kxp::testing::ReadFile;
using kxp::testing::ScopedCwd;
using kxp::testing::ScopedEnv;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

// Seven carriage return and line feed pairs, 14 bytes, so they fit easily into a pipe. Tests
// compare the child's copy byte for byte, which would show a changed or lost line end.
const std::string kKeys = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n";

// The #! line lets the system start the file as a program without the runner's interpreter.
// ASSERT_EQ in a void helper leaves only this helper, so a failed chmod marks the test as failed
// but does not stop it.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Host figures replaced where a test needs exact ones; expanded memory and
// diskette checks stay the host's.
class FixedSwap : public HostSwapSpace {
 public:
  // Both figures are plain public fields so that a test can change them between runs. The free
  // space starts at 2^40 bytes, far above the image, so a run is refused for lack of room only
  // where a test lowers it; nullopt stands for free space that can't be determined.
  int64_t image = 100000;
  std::optional<uint64_t> free = uint64_t{1} << 40;
  int64_t ImageSize() override { return image; }
  std::optional<uint64_t> FreeSpace(std::string_view) override { return free; }
};

// Gives each test the same starting point although the settings, hooks and paged store are
// program-wide. Tests adjust swap_ and options_ and then call Run, which reads them afresh on
// every call.
class ChildRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults have to be restored before PrepareChildRunner, which changes only some of the
    // settings. In the other order its start-up values would be overwritten.
    RunnerSettings() = ChildRunnerSettings{};
    PrepareChildRunner();
    SetChildTerminalHooks({});
    pagedstore::Reset(0);  // no expanded memory unless a test gives some
    out_ = dir_ / "out";
    // The options point at the fixture's own swap_, so a later change to swap_.image or swap_.free
    // takes effect in the next Run without touching options_ again.
    options_.swap_space = &swap_;
  }
  // Hooks set by tests capture local variables by reference. Dropping them here keeps a later run
  // from calling into variables that no longer exist.
  void TearDown() override { SetChildTerminalHooks({}); }

  // A program D:\ARGS.EXE writing its argument count and one [word] a line.
  void WriteArgsProgram() {
    // The count comes first, so an empty argument list gives "0" and not an empty file. The script
    // writes to an absolute host path, which makes the result independent of the working directory
    // and of where the child's standard output goes.
    WriteScript(
        dir_ / "ARGS.EXE",
        "{ echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" + out_ + "'\n");
  }

  // The default swap path is a DOS path on D:, which is the same file as KXT$$$$$.SWP in dir_.
  // Everything in options_ stays in force from one call to the next, so tests that run several
  // children must reset what they no longer want.
  int Run(const std::string& command, bool interpreter,
          const std::string& swap = "D:\\KXT$$$$$.SWP") {
    return RunChild(command, interpreter, swap, options_);
  }

  // This must stay ahead of drive_d_, whose initialiser uses its path. Members are destroyed in
  // reverse order, so the directory also outlives the guards and objects declared after it.
  TempDir dir_;
  // COMSPEC and KXP_DRIVE_A start unset, whatever the user's environment holds. Some tests change
  // them with a plain setenv, so the guards belong to the fixture and span the whole test.
  ScopedEnv comspec_{"COMSPEC", nullptr};
  ScopedEnv drive_a_{"KXP_DRIVE_A", nullptr};
  ScopedEnv drive_d_{"KXP_DRIVE_D", dir_.path()};
  ScopedMemoryState memory_;
  std::string out_;
  FixedSwap swap_;
  ChildRunOptions options_;
};

// ---- Direct start ---------------------------------------------------------------

TEST_F(ChildRunTest, DirectStartSplitsArgumentTextAtBlanks) {
  WriteArgsProgram();
  struct Case {
    std::string command;
    std::string expected;
  } cases[] = {
      {"D:\\ARGS.EXE", "0\n"},
      {"d:\\args.exe", "0\n"},  // DOS names match without regard to case
      {"D:\\ARGS.EXE /A /B", "2\n[/A]\n[/B]\n"},
      {"D:\\ARGS.EXE    /A   /B   ", "2\n[/A]\n[/B]\n"},
      {"D:\\ARGS.EXE $HOME a;b 'q\" `x` $(y) *.* >f",
       "7\n[$HOME]\n[a;b]\n['q\"]\n[`x`]\n[$(y)]\n[*.*]\n[>f]\n"},
      {dir_ / "ARGS.EXE /CATALOG /NW /NP  /A: /FARCHIVE",
       "5\n[/CATALOG]\n[/NW]\n[/NP]\n[/A:]\n[/FARCHIVE]\n"},
  };
  for (const Case& c : cases) {
    // The last case's output is removed first, so a child that did not run can't pass on an old
    // file.
    unlink(out_.c_str());
    EXPECT_EQ(Run(c.command, false), 0) << c.command;
    EXPECT_EQ(ReadFile(out_), c.expected) << c.command;
  }
  // A direct start has no redirection: the word >f reached the program as its seventh argument and
  // must not have created a file.
  EXPECT_FALSE(Exists(dir_ / "f"));
}

TEST_F(ChildRunTest, BareNameIsTakenFromTheWorkingDirectoryThenPath) {
  WriteArgsProgram();
  ASSERT_EQ(mkdir((dir_ / "bin").c_str(), 0755), 0);
  WriteScript(dir_ / "bin/ONPATH", "echo \"path $*\" > '" + out_ + "'\n");
  const char* old_path = std::getenv("PATH");
  // The test's bin directory comes first and the old PATH stays behind it, so ONPATH is found
  // there while the usual system programs remain reachable.
  ScopedEnv path("PATH", dir_ / "bin:" + (old_path ? old_path : ""));
  ScopedCwd cwd(dir_.path());
  struct Case {
    std::string command;
    bool interpreter;
    std::string expected;
  } cases[] = {
      {"args.exe /A", false, "1\n[/A]\n"},
      {"ARGS.EXE /A", true, "1\n[/A]\n"},
      {"ONPATH /X", false, "path /X\n"},
      {"ONPATH /X", true, "path /X\n"},
      // PATH is searched by the case rule too, as the file search that
      // found TAPE.EXE for KXT did.
      {"onpath /X", false, "path /X\n"},
      {"OnPath /X >D:\\R.TAP", true, "path /X\n"},
  };
  for (const Case& c : cases) {
    unlink(out_.c_str());
    EXPECT_EQ(Run(c.command, c.interpreter), 0) << c.command;
    EXPECT_EQ(ReadFile(out_), c.expected) << c.command << " " << c.interpreter;
  }
}

TEST_F(ChildRunTest, DirectStartCutsTheCommandTailAt126) {
  WriteArgsProgram();
  std::string word(130, 'x');
  // The blank before the word counts as part of the tail. One blank and 125 letters make 126, so
  // the last 5 of the 130 letters are lost.
  EXPECT_EQ(Run("D:\\ARGS.EXE " + word, false), 0);
  EXPECT_EQ(ReadFile(out_), "1\n[" + std::string(125, 'x') + "]\n");
}

// Only the command tail has a DOS limit here: a program, or an interpreter,
// deeper than a DOS program path is started all the same.
TEST_F(ChildRunTest, ProgramPathLongerThanADosOneIsNotCut) {
  const std::string deep = "a-directory-whose-path/is-longer-than-a-dos-program-path-may-be";
  std::filesystem::create_directories(dir_ / deep);
  // This script serves twice: first as the program itself, then as the interpreter named by
  // COMSPEC. It prints each argument followed by a bar, so the second use shows exactly what an
  // interpreter is handed.
  WriteScript(dir_ / (deep + "/ARGS.EXE"), "printf '%s|' \"$@\" > '" + out_ + "'\n");
  const std::string program = "D:\\" + deep + "\\ARGS.EXE";
  ASSERT_GT(program.size(), 63u);
  EXPECT_EQ(Run(program + " /A", false), 0);
  EXPECT_EQ(ReadFile(out_), "/A|");
  unlink(out_.c_str());
  ScopedEnv comspec("COMSPEC", dir_ / (deep + "/ARGS.EXE"));
  ASSERT_GT(std::string(std::getenv("COMSPEC")).size(), 63u);
  EXPECT_EQ(Run("D:\\TAPE.EXE A", true), 0);
  EXPECT_EQ(ReadFile(out_), "-c|'" + dir_ / "TAPE.EXE" + "' 'A'|");
}

// A PATH directory the user may not search makes the system's PATH search
// say "access denied" for any name it does not find; a missing program is
// still "not found".
TEST_F(ChildRunTest, MissingProgramIsNotFoundBesideAnUnsearchablePathDirectory) {
  // Root may search a directory whatever its mode, so the locked directory below would have no
  // effect and the test would prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root searches every directory";
  ASSERT_EQ(mkdir((dir_ / "locked").c_str(), 0), 0);
  ScopedEnv path("PATH", dir_ / "locked" + ":/usr/bin:/bin");
  EXPECT_EQ(Run("kxp_no_such_program_here /A", false), 2);
}

TEST_F(ChildRunTest, StartFailuresGiveDosErrorCodes) {
  WriteFile(dir_ / "PLAIN.TXT", "not a program\n");
  chmod((dir_ / "PLAIN.TXT").c_str(), 0644);
  mkdir((dir_ / "SUB").c_str(), 0755);
  // A missing file and a missing directory both give 2, while a path that goes through a plain
  // file, or a drive that is not mapped, gives 3. A file without execute permission and a
  // directory give 5. With the interpreter, an unmapped drive fails in the program name as well as
  // in the report name, and a COMSPEC that names nothing gives 2.
  struct Case {
    std::string command;
    bool interpreter;
    const char* comspec;
    int expected;
  } cases[] = {
      {"D:\\NOPE.EXE /A", false, nullptr, 2},
      {"kxp_no_such_program_here /A", false, nullptr, 2},
      {"D:\\NODIR\\NOPE.EXE", false, nullptr, 2},
      {"D:\\PLAIN.TXT\\X.EXE", false, nullptr, 3},
      {"Q:\\UNMAPPED.EXE", false, nullptr, 3},
      {"D:\\PLAIN.TXT", false, nullptr, 5},
      {"D:\\SUB", false, nullptr, 5},
      {"Q:\\UNMAPPED.EXE SEARCH >D:\\R.TAP", true, nullptr, 3},
      {"D:\\X.EXE SEARCH >Q:\\R.TAP", true, nullptr, 3},
      {"D:\\X.EXE SEARCH", true, "/kxp/no/such/shell", 2},
      {"", true, "/kxp/no/such/shell", 2},
  };
  for (const Case& c : cases) {
    if (c.comspec)
      setenv("COMSPEC", c.comspec, 1);
    else
      unsetenv("COMSPEC");
    EXPECT_EQ(Run(c.command, c.interpreter), c.expected) << c.command;
    // The swap space is reserved before the start is tried, so a failed start has to give the swap
    // file back too.
    EXPECT_FALSE(Exists(dir_ / "KXT$$$$$.SWP")) << c.command;
  }
  // One case has a good report name but a program on an unmapped drive. It must fail before the
  // report file is created.
  EXPECT_FALSE(Exists(dir_ / "R.TAP"));
}

// ---- Through the interpreter ------------------------------------------------------

TEST_F(ChildRunTest, InterpreterPassesWordsAndReportPathLiterally) {
  WriteScript(dir_ / "TAPE.EXE", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  // The directory name holds a blank, a semicolon, a dollar sign and both kinds of quote. The
  // report name must therefore be taken as everything after the redirection sign and opened
  // literally, not split or expanded.
  std::string sub = "r d;$H 'q\" `x`";
  ASSERT_EQ(mkdir((dir_ / sub).c_str(), 0755), 0);
  // Whatever the shell would run lands in the child's working directory.
  std::optional<ScopedCwd> cwd(std::in_place, dir_.path());
  std::string command =
      "D:\\TAPE.EXE \\*.* /V=1 a$b $$ it's \"dq\" ;touch I1; `touch I2` $(touch I3) >D:\\" + sub +
      "\\KXT$$$$$.TAP";
  ASSERT_LE(command.size(), 123u);
  int result = Run(command, true);
  cwd.reset();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(
      ReadFile(dir_ / (sub + "/KXT$$$$$.TAP")),
      "[\\*.*]\n[/"
      "V=1]\n[a$b]\n[$$]\n[it's]\n[\"dq\"]\n[;touch]\n[I1;]\n[`touch]\n[I2`]\n[$(touch]\n[I3)]\n");
  // I1, I2 and I3 are what the touch commands would create if a shell ran them; "I1;" is the name
  // that would result if the semicolon were passed along as part of the word.
  for (const char* inj : {"I1", "I1;", "I2", "I3"}) EXPECT_FALSE(Exists(dir_ / inj)) << inj;
}

TEST_F(ChildRunTest, InterpreterCommandIsNotCut) {
  // A cut at the DOS command tail could leave a shortened report name that
  // names some other file; the host has no such limit, so nothing is cut.
  WriteScript(dir_ / "TAPE.EXE", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  WriteFile(dir_ / "KX", "precious");
  std::string command = "D:\\TAPE.EXE " + std::string(150, 'w') + " >D:\\KXT$$$$$.TAP";
  EXPECT_EQ(Run(command, true), 0);
  EXPECT_EQ(ReadFile(dir_ / "KXT$$$$$.TAP"), "[" + std::string(150, 'w') + "]\n");
  EXPECT_EQ(ReadFile(dir_ / "KX"), "precious");
}

TEST_F(ChildRunTest, InterpreterRedirectionDoesNotFollowALink) {
  WriteScript(dir_ / "TAPE.EXE", "echo report\n");
  WriteFile(dir_ / "victim", "keep");
  // The report name already exists as a link to another file. Opening it in the ordinary way would
  // empty the victim before the child even started.
  ASSERT_EQ(symlink((dir_ / "victim").c_str(), (dir_ / "KXT$$$$$.TAP").c_str()), 0);
  // Any nonzero result will do here; what counts is that the start fails and the linked file keeps
  // its text.
  EXPECT_NE(Run("D:\\TAPE.EXE SEARCH >D:\\KXT$$$$$.TAP", true), 0);
  EXPECT_EQ(ReadFile(dir_ / "victim"), "keep");
}

TEST_F(ChildRunTest, InterpreterOutputGoesIntoTheDollarReportFile) {
  WriteScript(dir_ / "TAPE.EXE", "echo \"Volume # 1\"\n");
  // The name contains pairs of dollar signs, which a shell would replace with its process number.
  // Finding the report under the literal name shows that no such expansion took place.
  EXPECT_EQ(Run("D:\\TAPE.EXE SEARCH /P /S >D:\\KXT$$$$$.TAP", true), 0);
  EXPECT_EQ(ReadFile(dir_ / "KXT$$$$$.TAP"), "Volume # 1\n");
  // Blanks after the redirection sign are not part of the name.
  EXPECT_EQ(Run("D:\\TAPE.EXE SEARCH > D:\\KXT$$$$$.TA2  ", true), 0);
  EXPECT_EQ(ReadFile(dir_ / "KXT$$$$$.TA2"), "Volume # 1\n");
}

TEST_F(ChildRunTest, ComspecNamesTheInterpreter) {
  WriteScript(dir_ / "MYSHELL", "printf '%s|' \"$@\" > '" + out_ + "'\n");
  setenv("COMSPEC", (dir_ / "MYSHELL").c_str(), 1);
  EXPECT_EQ(Run("D:\\TAPE.EXE A", true), 0);
  EXPECT_EQ(ReadFile(out_), "-c|'" + dir_ / "TAPE.EXE" + "' 'A'|");
}

TEST_F(ChildRunTest, EmptyCommandRunsTheInterpreterInteractively) {
  // An empty command means the interpreter whatever the flag says, so both values must behave
  // alike. The interpreter takes its commands from the given input, and "exit" ends it.
  for (bool interpreter : {true, false}) {
    unlink(out_.c_str());
    options_.input = "echo ran > '" + out_ + "'\nexit\n";
    EXPECT_EQ(Run("", interpreter), 0);
    EXPECT_EQ(ReadFile(out_), "ran\n");
  }
}

// ---- Standard input --------------------------------------------------------------

TEST_F(ChildRunTest, WaitingKeystrokesAreTheChildsFirstInput) {
  // cat stops only at end of input, so this run also depends on the runner closing its end of the
  // pipe once the keys are written.
  WriteScript(dir_ / "READ.EXE", "cat > '" + out_ + "'\n");
  options_.input = kKeys;
  EXPECT_EQ(Run("D:\\READ.EXE", false), 0);
  EXPECT_EQ(ReadFile(out_), kKeys);

  // Through the interpreter, handed over by the type-ahead hook.
  unlink(out_.c_str());
  // The type-ahead hook is asked only when no input is given, so the input of the first run has to
  // be cleared.
  options_.input.reset();
  int taken = 0;
  SetChildTerminalHooks({nullptr, nullptr, [&] {
                           ++taken;
                           return kKeys;
                         }});
  EXPECT_EQ(Run("D:\\READ.EXE /P >D:\\KXT$$$$$.TAP", true), 0);
  // The hook hands over its keys and clears them, so it must be called exactly once per run; a
  // second call could lose keys.
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(ReadFile(out_), kKeys);
}

TEST_F(ChildRunTest, CallerWithoutStandardInputStillWiresTheChild) {
  // With fd 0 closed the report file is opened on 0; the child's input pipe
  // must not take its place, nor the report the pipe's.
  WriteScript(dir_ / "TAPE.EXE", "cat\n");
  pagedstore::Reset(100);  // no swap file to take fd 0 first
  options_.input = kKeys;
  int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  close(STDIN_FILENO);
  int result = Run("D:\\TAPE.EXE /P >D:\\KXT$$$$$.TAP", true);
  // Standard input is put back before the first check, so a failed expectation can't leave the
  // test process without descriptor 0.
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(dir_ / "KXT$$$$$.TAP"), kKeys);
}

TEST_F(ChildRunTest, InputBeyondThePipeIsDroppedWithoutHanging) {
  // The child never reads; the caller must neither block nor die of SIGPIPE.
  WriteScript(dir_ / "DEAF.EXE", "echo done > '" + out_ + "'\n");
  // One megabyte is sixteen times the 64 KB that the pipe takes, so most of it can't be written
  // while the child is not reading.
  options_.input = std::string(1 << 20, 'k');
  EXPECT_EQ(Run("D:\\DEAF.EXE", false), 0);
  EXPECT_EQ(ReadFile(out_), "done\n");
}

// ---- The child's end, signals and the terminal -------------------------------------

TEST_F(ChildRunTest, ChildKilledBySignalCountsAsEndedAndIsReaped) {
  WriteScript(dir_ / "DIE.EXE", "kill -KILL $$\n");
  EXPECT_EQ(Run("D:\\DIE.EXE", false), 0);
  WriteScript(dir_ / "FAIL.EXE", "exit 7\n");
  EXPECT_EQ(Run("D:\\FAIL.EXE", false), 0);
  errno = 0;
  // With no child left to wait for, waitpid fails with ECHILD; an unreaped child would give its
  // process number instead. This holds only while the test process has no other children, so tests
  // that fork must reap what they start.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The caller learns how a started child ended; a failed start leaves the
// given record alone.
TEST_F(ChildRunTest, ExitStatusAndSignalAreReported) {
  struct Case {
    std::string body;
    int status, signal;
  } cases[] = {{"exit 0\n", 0, 0}, {"exit 7\n", 7, 0}, {"kill -TERM $$\n", 0, SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    WriteScript(dir_ / "END.EXE", c.body);
    // The fields start at -1, which no case expects, so a match shows that the runner filled in
    // both of them.
    ChildExit exit{-1, -1};
    options_.exit = &exit;
    EXPECT_EQ(Run("D:\\END.EXE", false), 0);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.signal, c.signal);
  }
  ChildExit untouched{-1, -1};
  options_.exit = &untouched;
  EXPECT_EQ(Run("D:\\NOPE.EXE", false), 2);
  EXPECT_EQ(untouched.status, -1);
}

// Extra variables reach the child over the caller's, by either start; the
// caller's environment stays as it was.
TEST_F(ChildRunTest, ExtraEnvironmentIsTheChildsAlone) {
  ScopedEnv shlbase("SHLBASE", "C:\\CALLER");
  ScopedEnv kept("KXP_KEPT", "kept");
  ScopedEnv unset("KXP_ADDED", nullptr);
  WriteScript(dir_ / "ENV.EXE",
              "printf '%s|%s|%s\\n' \"$SHLBASE\" \"$KXP_ADDED\" \"$KXP_KEPT\" > '" + out_ + "'\n");
  for (bool interpreter : {false, true}) {
    SCOPED_TRACE(interpreter);
    unlink(out_.c_str());
    options_.environment = {{"SHLBASE", "D:\\DB\\"}, {"KXP_ADDED", "a b"}};
    EXPECT_EQ(Run("D:\\ENV.EXE", interpreter), 0);
    EXPECT_EQ(ReadFile(out_), "D:\\DB\\|a b|kept\n");
    // The second run in each round shows that the extra variables did not stay behind: SHLBASE is
    // the caller's value again and KXP_ADDED is empty.
    options_.environment.clear();
    EXPECT_EQ(Run("D:\\ENV.EXE", interpreter), 0);
    EXPECT_EQ(ReadFile(out_), "C:\\CALLER||kept\n");
  }
  EXPECT_STREQ(std::getenv("SHLBASE"), "C:\\CALLER");
  EXPECT_EQ(std::getenv("KXP_ADDED"), nullptr);
}

// Collected standard error: all of it, or its end when there is much; a
// grandchild that keeps the pipe open does not hold the caller.
TEST_F(ChildRunTest, StandardErrorIsCollected) {
  std::string errors;
  options_.error_output = &errors;
  WriteScript(dir_ / "TALK.EXE", "echo out; echo first >&2; echo second >&2\n");
  EXPECT_EQ(Run("D:\\TALK.EXE >D:\\KXT$$$$$.TAP", true), 0);
  EXPECT_EQ(errors, "first\nsecond\n");
  EXPECT_EQ(ReadFile(dir_ / "KXT$$$$$.TAP"), "out\n");

  errors.clear();
  // The lines add up to 28890 bytes (70 + 720 + 8100 + 20000 for one to four digits), well over
  // the 16384 kept. The size must then be exactly the limit, and the text must end with the last
  // line written, not the first ones.
  WriteScript(dir_ / "LOTS.EXE",
              "i=0; while [ $i -lt 3000 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n");
  EXPECT_EQ(Run("D:\\LOTS.EXE", false), 0);
  EXPECT_EQ(errors.size(), kMaxErrorOutput);
  EXPECT_EQ(errors.substr(errors.size() - 10), "line 2999\n");

  errors.clear();
  // The background sleep redirects its input and output but not its standard error, so it holds
  // the pipe open after the script exits. A runner that waited for end of file would be held for
  // ten seconds; it has to go by the end of the child itself.
  WriteScript(dir_ / "FORK.EXE", "echo bye >&2; (sleep 10 >/dev/null </dev/null &) ; exit 3\n");
  ChildExit exit;
  options_.exit = &exit;
  EXPECT_EQ(Run("D:\\FORK.EXE", false), 0);
  EXPECT_EQ(errors, "bye\n");
  EXPECT_EQ(exit.status, 3);
}

TEST_F(ChildRunTest, BreakKeysGoToTheChildNotTheCaller) {
  // The child sends SIGINT and SIGQUIT to its caller, which must survive
  // them, and records its own dispositions (nothing ignored).
  WriteScript(dir_ / "BREAK.EXE",
              "kill -INT $PPID; kill -QUIT $PPID\ngrep SigIgn /proc/$$/status > '" + out_ + "'\n");
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  EXPECT_EQ(Run("D:\\BREAK.EXE", false), 0);
  std::string ign = ReadFile(out_);
  ASSERT_EQ(ign.rfind("SigIgn:", 0), 0u) << ign;
  // The mask is a hexadecimal number after the seven characters "SigIgn:"; strtoull skips the tab
  // between them. Signal n is bit n-1, so SIGINT (2) is 0x2, SIGQUIT (3) is 0x4 and SIGPIPE (13)
  // is 0x1000.
  unsigned long long mask = std::strtoull(ign.c_str() + 7, nullptr, 16);
  EXPECT_EQ(mask & ((1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1)) | (1ull << (SIGPIPE - 1))),
            0u);
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  // The runner may change the caller's handling of SIGINT only while the child runs, so the
  // handler must be the same as before the call.
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(ChildRunTest, TerminalHooksRunAroundTheChild) {
  WriteScript(dir_ / "MARK.EXE", "echo child >> '" + out_ + "'\n");
  std::string log;
  // Each hook logs what the child's output file holds at that moment. That proves the order:
  // nothing has been written when the first hook runs, and the child's line is there when the
  // second one does.
  SetChildTerminalHooks({[&] { log += "before " + ReadFile(out_) + ";"; },
                         [&] { log += "after " + ReadFile(out_) + ";"; }, nullptr});
  EXPECT_EQ(Run("D:\\MARK.EXE", false), 0);
  EXPECT_EQ(log, "before ;after child\n;");
  // A start that fails still gives the terminal back.
  log.clear();
  EXPECT_EQ(Run("D:\\NOPE.EXE", false), 2);
  // The line "child" is left from the first run, so both hooks see it; the program that failed to
  // start added nothing.
  EXPECT_EQ(log, "before child\n;after child\n;");
  // Nothing is handed over when nothing can run.
  log.clear();
  swap_.free = 0;
  EXPECT_EQ(Run("D:\\MARK.EXE", false), kNoSwapSpace);
  EXPECT_EQ(log, "");
}

// A child whose input, output and errors all go elsewhere leaves the
// terminal to the caller; one that keeps any of them on it gets it.
TEST_F(ChildRunTest, TerminalIsHandedOverOnlyToChildrenThatUseIt) {
  WriteScript(dir_ / "TAPE.EXE", "exit 0\n");
  int handed = 0;
  SetChildTerminalHooks({[&] { ++handed; }, [&] { ++handed; }, nullptr});
  std::string errors;
  // Two calls mean that both hooks ran, and zero that neither did. The three cases with 2 each
  // leave just one of input, output and errors on the terminal.
  struct Case {
    bool input, redirect, collect;
    int handed;
  } cases[] = {
      {true, true, true, 0},
      {false, true, true, 2},
      {true, false, true, 2},
      {true, true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + std::to_string(c.redirect) + std::to_string(c.collect));
    handed = 0;
    options_.input = c.input ? std::optional<std::string>(kKeys) : std::nullopt;
    options_.error_output = c.collect ? &errors : nullptr;
    // The redirection sign has a meaning only through the interpreter, so every case runs that
    // way, even those without a report file.
    std::string command = c.redirect ? "D:\\TAPE.EXE >D:\\KXT$$$$$.TAP" : "D:\\TAPE.EXE";
    EXPECT_EQ(Run(command, true), 0);
    EXPECT_EQ(handed, c.handed);
  }
}

// ---- Swap space -------------------------------------------------------------------

// The child reports whether the swap file exists, is locked by its caller
// and reached it as an open descriptor.
void WriteSwapProbe(const std::string& path, const std::string& out) {
  // The probe gets the swap file's host path as its first argument. flock -n fails at once when
  // someone else holds the lock, which gives "locked". The links in /proc/$$/fd show the files the
  // child itself has open, and a name containing SWP among them means that the descriptor was
  // inherited. The output has four lines when the file exists and two when it is missing.
  WriteScript(path,
              "swp=\"$1\"\n"
              "{ if test -f \"$swp\"; then\n"
              "    echo exists\n"
              "    test -s \"$swp\" && echo filled || echo empty\n"
              "    flock -n \"$swp\" true 2>/dev/null && echo unlocked || echo locked\n"
              "  else\n"
              "    echo missing\n"
              "  fi\n"
              "  ls -l /proc/$$/fd | grep -q 'SWP' && echo inherited || echo private\n"
              "} > '" +
                  out + "'\n");
}

TEST_F(ChildRunTest, SwapFileIsCreatedLockedPrivateAndDeleted) {
  WriteSwapProbe(dir_ / "PROBE.EXE", out_);
  std::string swp = dir_ / "KXT$$$$$.SWP";
  // The probe needs the host path, while the runner is given the same file as a D: path through
  // Run's default.
  EXPECT_EQ(Run("D:\\PROBE.EXE " + swp, false), 0);
  EXPECT_EQ(ReadFile(out_), "exists\nempty\nlocked\nprivate\n");
  EXPECT_FALSE(Exists(swp));
}

// The swap file's path whole: cut, it would land in another directory (or
// none, and the child would not run).
TEST_F(ChildRunTest, ASwapFileDeeperThanADosPathIsMadeWhereItsPathSays) {
  WriteSwapProbe(dir_ / "PROBE.EXE", out_);
  std::string deep = dir_.path();
  while (deep.size() < 300) deep += "/" + std::string(60, 's');
  // Each step of the loop adds 61 characters, so the path passes 300 while every single directory
  // name stays at 60, within the limit for one name.
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  const std::string swp = deep + "/KXE$$$$$.SWP";
  // The probe's argument takes a short way there (an argument tail is cut).
  std::filesystem::create_directory_symlink(deep, dir_ / "deep");
  EXPECT_EQ(Run("D:\\PROBE.EXE " + dir_ / "deep/KXE$$$$$.SWP", false, swp), 0);
  EXPECT_EQ(ReadFile(out_), "exists\nempty\nlocked\nprivate\n");
  EXPECT_FALSE(Exists(swp));
}

TEST_F(ChildRunTest, LeftOverReadOnlySwapFileIsReplacedThenRemoved) {
  WriteSwapProbe(dir_ / "PROBE.EXE", out_);
  std::string swp = dir_ / "KXE$$$$$.SWP";
  WriteFile(swp, "left over by an interrupted run");
  // Write permission is removed so that simply opening the old file for writing would fail for an
  // ordinary user. The probe's "empty" further down shows that the old text is gone while the
  // child runs.
  ASSERT_EQ(chmod(swp.c_str(), 0444), 0);
  EXPECT_EQ(Run("D:\\PROBE.EXE " + swp, false, "D:\\KXE$$$$$.SWP"), 0);
  EXPECT_EQ(ReadFile(out_), "exists\nempty\nlocked\nprivate\n");
  EXPECT_FALSE(Exists(swp));
}

TEST_F(ChildRunTest, NoSwapSpaceRunsNothingAndCreatesNoFile) {
  std::string marker = dir_ / "RAN";
  WriteScript(dir_ / "MARK.EXE", "touch '" + marker + "'\n");
  std::string a_dir = dir_ / "a";
  ASSERT_EQ(mkdir(a_dir.c_str(), 0755), 0);
  // Drive A: is mapped to a real, writable directory, so its refusal can only come from the
  // diskette rule and not from a missing drive.
  setenv("KXP_DRIVE_A", a_dir.c_str(), 1);
  const std::string swp = dir_ / "KXT$$$$$.SWP: ";
  // The free space must be greater than the image, so 100000 bytes free for an image of 100000 is
  // still refused. The refusal names the host path where the drive is mapped, as for A:, and
  // otherwise the path as it was given, as for b: and Q:. An image size of 0 counts as unknown and
  // is refused without naming a file.
  struct Case {
    const char* what;
    int64_t image;
    std::optional<uint64_t> free;
    std::string swap;
    std::string refusal;  // what the caller is told; a prefix where it ends in ": "
  } cases[] = {
      {"free space equal to the image", 100000, 100000, "D:\\KXT$$$$$.SWP",
       swp + "no room for the swap file: 100000 bytes free, 100000 needed"},
      {"free space below the image", 100000, 99999, "D:\\KXT$$$$$.SWP",
       swp + "no room for the swap file: 99999 bytes free, 100000 needed"},
      {"drive full", 100000, 0, "D:\\KXT$$$$$.SWP",
       swp + "no room for the swap file: 0 bytes free, 100000 needed"},
      {"free space unknown", 100000, std::nullopt, "D:\\KXT$$$$$.SWP",
       swp + "no room for the swap file: free space unknown"},
      {"diskette drive A", 100000, uint64_t{1} << 40, "A:\\KXT$$$$$.SWP",
       a_dir + "/KXT$$$$$.SWP: no room for the swap file: a diskette drive"},
      {"diskette drive b", 100000, uint64_t{1} << 40, "b:KXT$$$$$.SWP",
       "b:KXT$$$$$.SWP: no room for the swap file: a diskette drive"},
      {"no swap path", 100000, uint64_t{1} << 40, "",
       "no memory for the swap image and no swap file"},
      {"unmapped drive", 100000, uint64_t{1} << 40, "Q:\\KXT$$$$$.SWP", "Q:\\KXT$$$$$.SWP: "},
      {"no image", 0, uint64_t{1} << 40, "D:\\KXT$$$$$.SWP",
       "the program's image size is not known"},
  };
  std::string refusal;
  options_.swap_refusal = &refusal;
  for (const Case& c : cases) {
    swap_.image = c.image;
    swap_.free = c.free;
    refusal.clear();
    EXPECT_EQ(Run("D:\\MARK.EXE", false, c.swap), kNoSwapSpace) << c.what;
    // An expected text that ends in ": " is compared as a prefix only, because the reason that
    // follows it is not fixed by this test.
    if (c.refusal.ends_with(": ")) {
      EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << c.what << ": " << refusal;
    } else {
      EXPECT_EQ(refusal, c.refusal) << c.what;
    }
    EXPECT_FALSE(Exists(marker)) << c.what;
    EXPECT_FALSE(Exists(dir_ / "KXT$$$$$.SWP")) << c.what;
    EXPECT_FALSE(Exists(a_dir + "/KXT$$$$$.SWP")) << c.what;
  }
  // One byte more than the image is enough.
  swap_.image = 100000;
  swap_.free = 100001;
  EXPECT_EQ(Run("D:\\MARK.EXE", false), 0);
  EXPECT_TRUE(Exists(marker));
}

TEST_F(ChildRunTest, DisketteCheckCanBeSwitchedOff) {
  std::string a_dir = dir_ / "a";
  ASSERT_EQ(mkdir(a_dir.c_str(), 0755), 0);
  setenv("KXP_DRIVE_A", a_dir.c_str(), 1);
  WriteSwapProbe(dir_ / "PROBE.EXE", out_);
  // Only the setting differs from the refused A: case in the test above, so the swap file is now
  // made on that drive and removed after the run.
  RunnerSettings().CheckSwapDrive = false;
  EXPECT_EQ(Run("D:\\PROBE.EXE " + a_dir + "/KXT$$$$$.SWP", false, "A:\\KXT$$$$$.SWP"), 0);
  EXPECT_EQ(ReadFile(out_), "exists\nempty\nlocked\nprivate\n");
  EXPECT_FALSE(Exists(a_dir + "/KXT$$$$$.SWP"));
}

TEST_F(ChildRunTest, SwapFileHeldByAnotherRunIsRefused) {
  std::string swp = dir_ / "KXT$$$$$.SWP";
  WriteScript(dir_ / "MARK.EXE", "touch '" + out_ + "'\n");
  WriteFile(swp, "");
  chmod(swp.c_str(), 0600);
  int fd = open(swp.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  pid_t holder = fork();
  // The lock is taken in another process, which then sleeps until it is killed. It leaves with
  // _exit so that the copied test program does not run its own clean-up or go on with further
  // tests.
  if (holder == 0) {
    // Another process holding the lock, like a second KXT during its child.
    if (flock(fd, LOCK_EX) != 0) _exit(1);
    pause();
    _exit(0);
  }
  // A flock lock belongs to the open file, which parent and child share after the fork. Closing
  // this copy leaves the lock in place as long as the holder keeps its own.
  close(fd);
  // Wait until the holder has the lock.
  for (int i = 0; i < 1000; ++i) {
    int probe = open(swp.c_str(), O_RDONLY | O_CLOEXEC);
    // The probe opens the file anew, so it competes with the holder even from this process. If it
    // gets the lock first, the close below releases it, and the holder's blocking flock then
    // succeeds. The loop allows about a thousand waits of one millisecond.
    bool locked = flock(probe, LOCK_EX | LOCK_NB) != 0;
    close(probe);
    if (locked) break;
    usleep(1000);
  }
  std::string refusal;
  options_.swap_refusal = &refusal;
  EXPECT_EQ(Run("D:\\MARK.EXE", false), kNoSwapSpace);
  EXPECT_EQ(refusal, swp + ": in use by another run");
  EXPECT_TRUE(Exists(swp));  // not ours to delete
  EXPECT_FALSE(Exists(out_));
  // The holder sleeps without end, so it has to be killed and then reaped; a child left over would
  // upset the test that expects waitpid to find none.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST_F(ChildRunTest, SecondRunWorksLikeTheFirst) {
  WriteSwapProbe(dir_ / "PROBE.EXE", out_);
  std::string swp = dir_ / "KXT$$$$$.SWP";
  for (int run = 0; run < 2; ++run) {
    unlink(out_.c_str());
    EXPECT_EQ(Run("D:\\PROBE.EXE " + swp, false), 0) << run;
    EXPECT_EQ(ReadFile(out_), "exists\nempty\nlocked\nprivate\n") << run;
    EXPECT_FALSE(Exists(swp)) << run;
  }
}

TEST_F(ChildRunTest, OnlyOneReservationAtATime) {
  WriteScript(dir_ / "MARK.EXE", "echo x >> '" + out_ + "'\n");
  // RunChild is not expected to return 99, so the later check also proves that the hook ran. The
  // inner run is refused before any hook is called, which keeps the hook from calling itself
  // without end.
  int nested = 99;
  SetChildTerminalHooks(
      {[&] { nested = Run("D:\\MARK.EXE", false, "D:\\OTHER.SWP"); }, nullptr, nullptr});
  EXPECT_EQ(Run("D:\\MARK.EXE", false), 0);
  EXPECT_EQ(nested, kNoSwapSpace);
  EXPECT_EQ(ReadFile(out_), "x\n");
  EXPECT_FALSE(Exists(dir_ / "OTHER.SWP"));
}

TEST_F(ChildRunTest, ExpandedMemoryIsTriedFirstAndGivenBack) {
  WriteSwapProbe(dir_ / "PROBE.EXE", out_);
  std::string swp = dir_ / "KXT$$$$$.SWP";
  swap_.image = 100000;  // 7 pages of 16 KB
  // 100000 bytes need seven pages, since six hold only 98304. With 7 pages the image fits and no
  // file is made; with 6 the runner falls back to the swap file. With 100 pages but expanded
  // memory switched off, the file is used as well.
  struct Case {
    uint16_t pages;
    bool use_expanded;
    const char* expected;
  } cases[] = {
      {7, true, "missing\nprivate\n"},
      {6, true, "exists\nempty\nlocked\nprivate\n"},
      {100, false, "exists\nempty\nlocked\nprivate\n"},
  };
  for (const Case& c : cases) {
    pagedstore::Reset(c.pages);
    RunnerSettings().UseExpandedMemory = c.use_expanded;
    RunnerSettings().ShowSwapMessages = false;
    unlink(out_.c_str());
    EXPECT_EQ(Run("D:\\PROBE.EXE " + swp, false), 0) << c.pages;
    EXPECT_EQ(ReadFile(out_), c.expected) << c.pages;
    // Free pages and handles must be back at their starting values, or each run would use up part
    // of the store.
    EXPECT_EQ(pagedstore::FreePages(), c.pages) << c.pages;
    EXPECT_EQ(pagedstore::HandlesInUse(), 0) << c.pages;
    EXPECT_FALSE(Exists(swp));
  }
}

// Captures what the runner writes to standard error.
class StderrCapture {
 public:
  // The descriptor itself is replaced, not a stream object, so text is caught however it is
  // written. The old descriptor is kept in saved_ until Finish.
  explicit StderrCapture(const std::string& path) : path_(path) {
    saved_ = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  // Only this call puts standard error back, so it must be made once, after the run and before the
  // checks, whose own messages would otherwise go into the file.
  std::string Finish() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    return ReadFile(path_);
  }

 private:
  std::string path_;
  int saved_;
};

TEST_F(ChildRunTest, SwapMessagesOnlyWhenSwitchedOn) {
  WriteScript(dir_ / "QUIET.EXE", "true\n");
  // Each message is wiped again by a return, blanks over its text and another return. In the last
  // case messages are switched on, but 100 pages are enough for the image, so the reservation in
  // memory silences them.
  struct Case {
    bool show;
    uint16_t pages;
    const char* expected;
  } cases[] = {
      {false, 0, ""},
      {true, 0, "Swapping out...\r               \r\r\nSwapping in...\r              \r"},
      {true, 100, ""},  // a reservation in memory switches them off
  };
  for (const Case& c : cases) {
    pagedstore::Reset(c.pages);
    RunnerSettings().ShowSwapMessages = c.show;
    StderrCapture capture(dir_ / "stderr");
    int result = Run("D:\\QUIET.EXE", false);
    std::string err = capture.Finish();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, c.expected) << c.show << " " << c.pages;
  }
  // The last case set this to true, so finding it false shows that a reservation in memory
  // switches the setting itself off, not just the messages of one run.
  EXPECT_FALSE(RunnerSettings().ShowSwapMessages);
}

TEST_F(ChildRunTest, HostSwapSpaceMeasuresTheHeapAndTheDrive) {
  HostSwapSpace host;
  EXPECT_GT(host.ImageSize(), 0);
  std::optional<uint64_t> free = host.FreeSpace("D:\\KXT$$$$$.SWP");
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  // A: counts as a diskette by its letter alone; the fixture has left the drive unmapped.
  EXPECT_TRUE(host.IsDisketteDrive("A:\\KXT$$$$$.SWP"));
  EXPECT_FALSE(host.ExtendedLargestFreeKb().has_value());
  // A real run with the host's own figures.
  options_.swap_space = nullptr;
  WriteSwapProbe(dir_ / "PROBE.EXE", out_);
  std::string swp = dir_ / "KXT$$$$$.SWP";
  // This is the overload without options, so neither the fixture's swap space nor any other
  // setting in options_ plays a part.
  EXPECT_EQ(RunChild("D:\\PROBE.EXE " + swp, false, "D:\\KXT$$$$$.SWP"), 0);
  EXPECT_EQ(ReadFile(out_), "exists\nempty\nlocked\nprivate\n");
  EXPECT_FALSE(Exists(swp));
}

// Runs without the fixture, so it sets up the program-wide settings itself and puts the defaults
// back at the end.
TEST(ChildRunnerSettingsTest, StartUpValues) {
  ChildRunnerSettings s;
  EXPECT_TRUE(s.UseExpandedMemory);
  EXPECT_FALSE(s.UseExtendedMemory);
  EXPECT_TRUE(s.ShowSwapMessages);
  RunnerSettings() = s;
  PrepareChildRunner();
  EXPECT_TRUE(RunnerSettings().UseExtendedMemory);
  EXPECT_TRUE(RunnerSettings().HiddenSwapFile);
  EXPECT_FALSE(RunnerSettings().ShowSwapMessages);
  RunnerSettings() = ChildRunnerSettings{};
}

// ---- The interpreter's text --------------------------------------------------------

TEST(InterpreterScriptTest, QuotesWordsAndKeepsTheLastRedirection) {
  ScopedEnv drive_d("KXP_DRIVE_D", "/kxp-d");
  // Only the last word that begins with the sign is a redirection: ">b" before it stays an
  // ordinary argument, and so does "a>b". A single quote closes the quoted text, adds an escaped
  // quote and opens it again, so it's becomes 'it'\''s'. A sign with nothing after it still counts
  // as a redirection, with an empty target.
  struct Case {
    std::string command;
    std::string script;
    bool redirect;
    std::string target;
  } cases[] = {
      {"TAPE.EXE SEARCH /P /S", "'TAPE.EXE' 'SEARCH' '/P' '/S'", false, ""},
      {"D:\\T.EXE a >D:\\R.TAP", "'/kxp-d/T.EXE' 'a'", true, "/kxp-d/R.TAP"},
      {"T a >b >D:\\R.TAP", "'T' 'a' '>b'", true, "/kxp-d/R.TAP"},
      {"T it's", "'T' 'it'\\''s'", false, ""},
      {"T a>b", "'T' 'a>b'", false, ""},
      {"T >", "'T'", true, ""},
  };
  for (const Case& c : cases) {
    int error = -1;
    // The results start with values that differ from the expected ones, so the checks fail if
    // InterpreterScript leaves any of them unset.
    bool redirect = !c.redirect;
    std::string target = "x";
    EXPECT_EQ(InterpreterScript(c.command, &error, &redirect, &target), c.script) << c.command;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(redirect, c.redirect) << c.command;
    EXPECT_EQ(target, c.target) << c.command;
  }
}

TEST(DosErrorTest, NearestCodes) {
  // Several host errors share one code: a path through a plain file and a loop of links are both
  // 3, the two permission errors are both 5, and EAGAIN, which fork can give when no more
  // processes are allowed, counts as lack of memory, 8.
  struct Case {
    int err;
    int dos;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {ELOOP, 3},  {EMFILE, 4},   {EACCES, 5},   {EPERM, 5},
               {ENOMEM, 8}, {EAGAIN, 8},  {E2BIG, 10}, {ENOEXEC, 11}, {ETXTBSY, 32}, {EIO, 31}};
  for (const Case& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.dos) << c.err;
}

}  // namespace
}  // namespace kxp::childrun
