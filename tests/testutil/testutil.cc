/*
 * Runs programs as child processes for tests and sets up what they run in: temporary directories,
 * files, environment variables and the working directory, which the scoped types put back or
 * remove when they are destroyed. Spawn starts the child on three pipes and hands the parent's
 * ends to one of two users. Run feeds the input, collects both outputs until they close and then
 * reaps the child. Session keeps the child alive between calls, so a test can type, wait for
 * output and type again; its waiting methods and Finish gather output through Pump.
 */
#include "tests/testutil/testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kxp::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kxp-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminating
  // NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // Errors go into ec throughout, since an exception leaving a destructor would end the test
  // program.
  std::error_code ec;
  // Make everything writable again so read-only fixtures can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only on the next increment, so a directory without read
    // permission is opened up here before the walk descends into it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The value is copied because the pointer from getenv may not outlive the setenv below. An unset
  // old_ records that the variable did not exist, so the destructor removes it instead of leaving
  // it empty.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path().string()) {
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot change to " + dir);
}

ScopedCwd::~ScopedCwd() { (void)!chdir(old_.c_str()); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too: the stream stays in its failed state through the write.
  if (!f) throw std::runtime_error("cannot write " + path);
}

void WriteFileAt(const std::string& path, const std::string& bytes, std::time_t mtime) {
  WriteFile(path, bytes);
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b", and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

RunResult RunWithStderrOnTerminal(const std::vector<std::string>& argv, const RunOptions& options,
                                  std::string* terminal) {
  // The script must close its own copy of the terminal's slave end, or reading the master would
  // never end. On Linux that read fails with an I/O error once the last slave end is closed, which
  // is why OSError ends the loop. A program killed by signal 9 makes p.wait() return -9, which
  // arrives in exit_code as 247.
  static constexpr char kScript[] =
      "import os, pty, subprocess, sys\n"
      "m, s = pty.openpty()\n"
      "p = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL,\n"
      "                     stdout=subprocess.DEVNULL, stderr=s)\n"
      "os.close(s)\n"
      "got = b''\n"
      "while True:\n"
      "    try:\n"
      "        d = os.read(m, 4096)\n"
      "    except OSError:\n"
      "        break\n"
      "    if not d:\n"
      "        break\n"
      "    got += d\n"
      "open(sys.argv[1], 'wb').write(got)\n"
      "sys.exit(p.wait())\n";
  TempDir dir;
  WriteFile(dir.path() + "/on_terminal.py", kScript);
  std::vector<std::string> run = {"/usr/bin/python3", dir.path() + "/on_terminal.py",
                                  dir.path() + "/pty.out"};
  run.insert(run.end(), argv.begin(), argv.end());
  RunResult r = Run(run, options);
  *terminal = ReadFile(dir.path() + "/pty.out");
  return r;
}

std::string Sha256sum(const std::string& path) {
  const RunResult r = Run({"/usr/bin/sha256sum", "--", path});
  if (r.exit_code != 0 || r.out.size() < 64) return "";
  return r.out.substr(0, 64);
}

std::string BinPath(const std::string& name) {
  return std::string(KXP_TESTUTIL_BIN_DIR) + "/" + name;
}

namespace {

// Nothing here closes the descriptors or reaps the process; whoever calls Spawn takes on both.
struct Child {
  pid_t pid = -1;
  int in_fd = -1, out_fd = -1, err_fd = -1;  // the parent's ends
};

// Starts argv with stdin, stdout and stderr on pipes.
Child Spawn(const std::vector<std::string>& argv, const RunOptions& options) {
  // A test binary started with 0, 1 or 2 closed would get its pipes there,
  // and the dup2 calls below would cross them.
  for (int fd = 0; fd <= 2; ++fd) {
    // open returns the lowest free descriptor, so going upwards from 0 fills exactly the one found
    // closed.
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  }
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC makes the child's original pipe ends vanish at execve, while the dup2 copies on 0 to
  // 2 stay. Otherwise the child would hold the write end of its own stdin and never read end of
  // file.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  // Environment for the child.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  // Removal comes before the additions, so a name in both unset_env and env ends up set.
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The pointer arrays point into args and env_strings, which must not change once the pointers
  // are taken. They are built before the fork, leaving the child little to do but system calls.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // 126 means the working directory could not be entered, 127 that execve failed. execve does
    // not search PATH, so argv[0] has to be a path. _exit keeps the child from flushing stdio
    // buffers copied from the parent.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // While the parent held the write ends of the output pipes, its reads would never reach end of
  // file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // With SIGPIPE ignored, writing to a child that has closed its stdin fails with EPIPE instead of
  // killing the test program.
  signal(SIGPIPE, SIG_IGN);
  return {pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunOptions ProgramOptions(const std::string& cwd, std::map<std::string, std::string> env) {
  RunOptions options;
  options.cwd = cwd;
  options.env = std::move(env);
  // Set after env is taken over, so this PATH replaces one the caller passed.
  options.env["PATH"] = "/usr/bin:/bin";
  options.unset_env = {"SHLBASE", "SHELVER", "SHLPARM", "KXP_FAULTS", "TERM"};
  return options;
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  const Child child = Spawn(argv, options);
  const pid_t pid = child.pid;

  RunResult result;
  size_t written = 0;
  int in_fd = child.in_fd;
  if (options.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = child.out_fd, err_fd = child.err_fd;
  char buf[65536];
  // Both outputs are polled together: reading one to its end first could hang on a child blocked
  // on the other's full pipe.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Any event counts, not just POLLIN: a hangup with no data left must reach read, whose 0
      // closes the descriptor.
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w =
            write(in_fd, options.stdin_text.data() + written, options.stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A write error only stops the feeding; a child that ignores its input is no failure of
        // Run.
        if (w < 0 || written == options.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
      } else {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) {
          close(fd);
          (fd == out_fd ? out_fd : err_fd) = -1;
        } else {
          (fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
        }
      }
    }
  }
  // The child may close both outputs with input still unsent; closing stdin lets it see end of
  // file before the wait.
  if (in_fd >= 0) close(in_fd);
  result.exit_code = WaitExit(pid);
  return result;
}

Session::Session(const std::vector<std::string>& argv, const RunOptions& options) {
  const Child child = Spawn(argv, options);
  pid_ = child.pid;
  in_fd_ = child.in_fd;
  out_fd_ = child.out_fd;
  err_fd_ = child.err_fd;
  // Unlike in Run, stdin stays open here even without text, until Finish closes it.
  if (!options.stdin_text.empty()) Type(options.stdin_text);
}

Session::~Session() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    (void)Finish();
  }
}

void Session::Type(const std::string& text) {
  size_t done = 0;
  while (in_fd_ >= 0 && done < text.size()) {
    ssize_t w = write(in_fd_, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

// False means no more output can come, because both pipes are closed or poll failed. A timeout or
// an interrupted poll returns true, so callers may simply try again.
bool Session::Pump(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return false;
  int r = poll(fds, static_cast<nfds_t>(n), timeout_ms);
  if (r < 0 && errno == EINTR) return true;
  if (r <= 0) return r == 0;
  char buf[65536];
  for (int i = 0; i < n; ++i) {
    if (!fds[i].revents) continue;
    // A reference to the member, so that setting it to -1 below takes the pipe out of later polls.
    int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) {
      close(fd);
      fd = -1;
    } else {
      (&fd == &out_fd_ ? result_.out : result_.err).append(buf, static_cast<size_t>(got));
    }
  }
  return true;
}

// Counts matches in the whole stdout so far, not just new output, and overlapping ones too: "aa"
// occurs twice in "aaa". It gives up after 200 rounds of at most 100 ms, about 20 seconds for a
// silent child.
bool Session::WaitFor(const std::string& text, int count) {
  auto seen = [&] {
    int found = 0;
    for (size_t at = result_.out.find(text); at != std::string::npos;
         at = result_.out.find(text, at + 1))
      ++found;
    return found >= count;
  };
  for (int i = 0; i < 200 && !seen(); ++i) {
    if (!Pump(100)) return seen();
  }
  return seen();
}

bool Session::WaitUntil(const std::function<bool(const std::string& out)>& done) {
  for (int i = 0; i < 200 && !done(result_.out); ++i) {
    if (!Pump(100)) return done(result_.out);
  }
  return done(result_.out);
}

void Session::Kill() {
  // pid_ is kept, so that Finish can still reap the child and gather its last output.
  if (pid_ > 0) kill(pid_, SIGKILL);
}

// stdin is closed first, so a child reading to end of file can exit; the outputs are then drained
// before the wait. Resetting pid_ lets a second call return the same result and stops the
// destructor from signalling a reused process id.
RunResult Session::Finish() {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  while (Pump(-1)) {
  }
  if (pid_ > 0) {
    result_.exit_code = WaitExit(pid_);
    pid_ = -1;
  }
  return result_;
}

}  // namespace kxp::testing
