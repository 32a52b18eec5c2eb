// Helpers for tests: scratch directories, small files, running programs.
#ifndef KXP_TESTS_TESTUTIL_TESTUTIL_H_
#define KXP_TESTS_TESTUTIL_TESTUTIL_H_

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kxp::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable (nullptr: removes it) for the length of a
// scope, then restores what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory for the length of a scope (throws when it
// cannot), then goes back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// The same, with `mtime` as the file's modification time.
void WriteFileAt(const std::string& path, const std::string& bytes, std::time_t mtime);
std::string ReadFile(const std::string& path);  // empty when missing
bool Exists(const std::string& path);
// The lines of a text, split at '\n' (no empty line after a final '\n').
std::vector<std::string> SplitLines(const std::string& text);

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdin_text;                  // fed to the program, then closed
  std::string cwd;                         // empty: inherit
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unset_env;
};

// Options for a run of one of the programs in `cwd` with `env` added and
// nothing of the caller's that steers it: PATH only /usr/bin:/bin, and
// SHLBASE, SHELVER, SHLPARM, KXP_FAULTS and TERM removed.
RunOptions ProgramOptions(const std::string& cwd, std::map<std::string, std::string> env = {});

// Runs `argv` (argv[0] a path) and waits for it.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program running with its standard input and output on pipes, for a
// test that answers it as a person would: wait for what it prints, change
// something, type the next key. Killed when still running at destruction.
class Session {
 public:
  // options.stdin_text is typed at once; the input stays open.
  explicit Session(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Type(const std::string& text);
  // Waits until standard output so far holds `text` at least `count`
  // times; false when it does not after about 20 seconds, or the program
  // has closed its output without it.
  bool WaitFor(const std::string& text, int count = 1);
  // Waits until `done(out())` holds; false when it does not after about
  // 20 seconds, or the program has closed its output first.
  bool WaitUntil(const std::function<bool(const std::string& out)>& done);
  // Ends the program at once (SIGKILL), as a power loss would; Finish()
  // then gives exit code -1.
  void Kill();
  const std::string& out() const { return result_.out; }
  // Closes the input, waits for the end and returns everything printed.
  RunResult Finish();

 private:
  // Reads what has arrived within timeout_ms; false once both outputs
  // are closed.
  bool Pump(int timeout_ms);

  int pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  RunResult result_;
};

// Runs `argv` with its standard error on a pseudo-terminal (standard input
// and output on /dev/null, through python3's pty module); *terminal gets
// what it wrote there.
RunResult RunWithStderrOnTerminal(const std::vector<std::string>& argv, const RunOptions& options,
                                  std::string* terminal);

// What `sha256sum` prints for the file at `path`: its 64 hex digits
// (empty when it fails).
std::string Sha256sum(const std::string& path);

// Path of a built program: KXP_BIN_DIR "/" name.
std::string BinPath(const std::string& name);

}  // namespace kxp::testing

#endif  // KXP_TESTS_TESTUTIL_TESTUTIL_H_
