#include "childrun/childrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "childrun/childcmd.h"
#include "platform/hostfs.h"

extern char** environ;

namespace kxp::childrun {

namespace {

ChildTerminalHooks& Hooks() {
  static ChildTerminalHooks hooks;
  return hooks;
}

void Message(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// At most one reservation at a time, program-wide.
bool g_reservation_held = false;

// The swap space held for one run; released when it goes out of scope.
class Reservation {
 public:
  explicit Reservation(SwapSpace& space) : space_(space) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() { Release(); }

  bool Reserve(std::string_view swap_path) {
    if (g_reservation_held) return Refused("another child's swap space is still held");
    ChildRunnerSettings& s = RunnerSettings();
    int64_t size = space_.ImageSize();
    if (size <= 0) return Refused("the program's image size is not known");
    uint32_t kb = static_cast<uint32_t>((size + 1023) / 1024);
    uint32_t pages = static_cast<uint32_t>((size + kExpandedPageSize - 1) / kExpandedPageSize);

    if (s.UseExpandedMemory) {
      std::optional<uint32_t> free_pages = space_.ExpandedFreePages();
      bool try_it = free_pages.has_value();
      if (try_it && !s.ExpandedFirst) {
        std::optional<uint32_t> xms =
            s.UseExtendedMemory ? space_.ExtendedLargestFreeKb() : std::nullopt;
        try_it = !(xms && *xms >= kb);
      }
      if (try_it && *free_pages >= pages && space_.AllocateExpanded(pages)) {
        kind_ = Kind::kExpanded;
        return Held(s);
      }
    }
    if (s.UseExtendedMemory && space_.ExtendedLargestFreeKb() && space_.AllocateExtended(kb)) {
      kind_ = Kind::kExtended;
      return Held(s);
    }
    return ReserveFile(swap_path, size);
  }

  void Release() {
    switch (kind_) {
      case Kind::kNone:
        return;
      case Kind::kExpanded:
        space_.ReleaseExpanded();
        break;
      case Kind::kExtended:
        if (!space_.ReleaseExtended()) return;
        break;
      case Kind::kFile:
        // Deleted while still locked, so no other process takes it over.
        hostfs::SetReadOnly(path_, false);
        hostfs::RemoveFile(path_);
        file_.Close();
        break;
    }
    kind_ = Kind::kNone;
    g_reservation_held = false;
  }

  // Why Reserve failed.
  const std::string& refusal() const { return refusal_; }

 private:
  enum class Kind { kNone, kExpanded, kExtended, kFile };

  bool Held(ChildRunnerSettings& s) {
    if (s.QuietInMemory) s.ShowSwapMessages = false;
    g_reservation_held = true;
    return true;
  }

  bool ReserveFile(std::string_view swap_path, int64_t size) {
    if (swap_path.empty()) return Refused("no memory for the swap image and no swap file");
    ChildRunnerSettings& s = RunnerSettings();
    if (s.CheckSwapDrive && space_.IsDisketteDrive(swap_path))
      return Refused(swap_path, "no room for the swap file: a diskette drive");
    std::optional<uint64_t> free_bytes = space_.FreeSpace(swap_path);
    if (!free_bytes) return Refused(swap_path, "no room for the swap file: free space unknown");
    if (*free_bytes <= static_cast<uint64_t>(size)) {
      return Refused(swap_path, "no room for the swap file: " + std::to_string(*free_bytes) +
                                    " bytes free, " + std::to_string(size) + " needed");
    }
    // A left-over file may be read-only (the result does not matter).
    hostfs::SetReadOnly(swap_path, false);
    std::optional<hostfs::File> file =
        hostfs::File::Open(swap_path, hostfs::OpenMode::kCreateShared);
    if (!file) return Refused(swap_path, std::strerror(errno));
    int fd = file->fd();
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
      return Refused(swap_path, std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return Refused(swap_path, "in use by another run");
    file_ = std::move(*file);
    path_ = std::string(swap_path);
    kind_ = Kind::kFile;
    g_reservation_held = true;
    return true;
  }

  bool Refused(std::string why) {
    refusal_ = std::move(why);
    return false;
  }
  bool Refused(std::string_view swap_path, const std::string& why) {
    return Refused(hostfs::ToHostPath(swap_path).value_or(std::string(swap_path)) + ": " + why);
  }

  SwapSpace& space_;
  Kind kind_ = Kind::kNone;
  hostfs::File file_;
  std::string path_;
  std::string refusal_;
};

// Signal dispositions of the caller while a child runs: the break keys
// belong to the child, and a child that stops reading its input must not
// end the caller.
class SignalsSetAside {
 public:
  SignalsSetAside() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &ignore, &saved_[i]);
  }
  ~SignalsSetAside() {
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  SignalsSetAside(const SignalsSetAside&) = delete;
  SignalsSetAside& operator=(const SignalsSetAside&) = delete;

  static constexpr size_t kCount = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGQUIT, SIGPIPE};

 private:
  struct sigaction saved_[kCount];
};

// Writes what the pipe takes without waiting; the rest is dropped.
void FeedInput(int fd, std::string_view input) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  while (!input.empty()) {
    ssize_t n = write(fd, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.remove_prefix(static_cast<size_t>(n));
  }
}

// A descriptor the child gets as its stdin or stdout, kept above 0..2: a
// caller started with one of those closed gets them back from open() and
// pipe(), and the child's first dup2 would then overwrite the second one.
hostfs::File AboveStdio(hostfs::File file) {
  if (!file.is_open() || file.fd() > STDERR_FILENO) return file;
  int moved = fcntl(file.fd(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  return moved < 0 ? hostfs::File() : hostfs::File::FromFd(moved, file.host_path());
}

// Reads what the child writes to its standard error while waiting for it
// to end, keeping the last kMaxErrorOutput bytes. The pipe is read without
// blocking, so a grandchild that keeps it open cannot hold the caller once
// the child has ended.
int CollectAndWait(pid_t pid, int err_fd, std::string& errors) {
  int flags = fcntl(err_fd, F_GETFL);
  if (flags >= 0) fcntl(err_fd, F_SETFL, flags | O_NONBLOCK);
  auto drain = [&] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(err_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0;  // true at the end of the pipe
      errors.append(buf, static_cast<size_t>(n));
      if (errors.size() > kMaxErrorOutput) errors.erase(0, errors.size() - kMaxErrorOutput);
    }
  };
  int status = 0;
  bool open = true;
  for (;;) {
    pid_t done = waitpid(pid, &status, open ? WNOHANG : 0);
    if (done < 0 && errno == EINTR) continue;
    if (done != 0) break;
    struct pollfd p = {err_fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) open = !drain();
  }
  if (open) drain();
  return status;
}

// The child's file actions (stdin, stdout, stderr) and attributes (the signals set
// aside back at their defaults, nothing blocked); destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool have_actions = false;
  bool have_attr = false;

  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (have_attr) posix_spawnattr_destroy(&attr);
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
  }

  // 0, or the error number of the first step that failed. A descriptor of
  // -1 is not redirected.
  int Prepare(int stdin_fd, int stdout_fd, int stderr_fd) {
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) return err;
    have_actions = true;
    if (stdin_fd >= 0) {
      if (int err = posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO); err != 0)
        return err;
    }
    if (stdout_fd >= 0) {
      if (int err = posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO); err != 0)
        return err;
    }
    if (stderr_fd >= 0) {
      if (int err = posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO); err != 0)
        return err;
    }
    if (int err = posix_spawnattr_init(&attr); err != 0) return err;
    have_attr = true;
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : SignalsSetAside::kSignals) sigaddset(&defaults, sig);
    if (int err = posix_spawnattr_setsigdefault(&attr, &defaults); err != 0) return err;
    sigset_t none;
    sigemptyset(&none);
    if (int err = posix_spawnattr_setsigmask(&attr, &none); err != 0) return err;
    return posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
};

// The child's environment: the caller's with `extra` set over it, as
// "NAME=value" texts (the vector the start's pointers point into).
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced =
        std::any_of(extra.begin(), extra.end(), [&](const auto& set) { return set.first == name; });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// Starts the child and waits for it. 0 when it was started (and has
// ended), else the DOS error code.
int StartAndWait(const ChildStart& start, const std::optional<std::string>& input,
                 const ChildRunOptions& options) {
  // The redirection target is opened here, as the interpreter would open
  // it, but without following a symbolic link planted at the fixed name.
  hostfs::File out;
  if (start.redirect) {
    errno = 0;
    std::optional<hostfs::File> opened =
        hostfs::File::Open(start.redirect_path, hostfs::OpenMode::kCreateShared);
    if (!opened) return DosErrorFromErrno(errno && errno != ENOENT ? errno : EACCES);
    out = AboveStdio(std::move(*opened));
    if (!out.is_open()) return DosErrorFromErrno(errno);
  }
  hostfs::File pipe_in, pipe_out;
  if (input) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return DosErrorFromErrno(errno);
    pipe_in = AboveStdio(hostfs::File::FromFd(fds[0], ""));
    pipe_out = hostfs::File::FromFd(fds[1], "");
    if (!pipe_in.is_open()) return DosErrorFromErrno(errno);
  }

  hostfs::File err_read, err_write;
  if (options.error_output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return DosErrorFromErrno(errno);
    err_read = hostfs::File::FromFd(fds[0], "");
    err_write = AboveStdio(hostfs::File::FromFd(fds[1], ""));
    if (!err_write.is_open()) return DosErrorFromErrno(errno);
  }

  SpawnSetup setup;
  if (int err = setup.Prepare(input ? pipe_in.fd() : -1, out.is_open() ? out.fd() : -1,
                              err_write.is_open() ? err_write.fd() : -1);
      err != 0)
    return DosErrorFromErrno(err);

  std::vector<char*> argv;
  for (const std::string& a : start.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_texts;
  std::vector<char*> env;
  if (!options.environment.empty()) {
    env_texts = ChildEnvironment(options.environment);
    for (std::string& e : env_texts) env.push_back(e.data());
    env.push_back(nullptr);
  }
  char** envp = env.empty() ? environ : env.data();

  pid_t pid = -1;
  int rc = start.search_path ? posix_spawnp(&pid, start.program.c_str(), &setup.actions,
                                            &setup.attr, argv.data(), envp)
                             : posix_spawn(&pid, start.program.c_str(), &setup.actions, &setup.attr,
                                           argv.data(), envp);
  pipe_in.Close();
  err_write.Close();
  if (rc != 0) return DosErrorFromErrno(rc);
  if (input) {
    FeedInput(pipe_out.fd(), *input);
    pipe_out.Close();
  }
  int status = 0;
  if (err_read.is_open()) {
    status = CollectAndWait(pid, err_read.fd(), *options.error_output);
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (options.exit) {
    *options.exit = ChildExit{};
    if (WIFEXITED(status)) options.exit->status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) options.exit->signal = WTERMSIG(status);
  }
  return kChildEnded;
}

}  // namespace

ChildRunnerSettings& RunnerSettings() {
  static ChildRunnerSettings settings;
  return settings;
}

void PrepareChildRunner() {
  ChildRunnerSettings& s = RunnerSettings();
  s.UseExtendedMemory = true;
  s.HiddenSwapFile = true;
  s.ShowSwapMessages = false;
}

void SetChildTerminalHooks(ChildTerminalHooks hooks) { Hooks() = std::move(hooks); }

int DosErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return 2;  // file not found
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;  // path not found
    case EMFILE:
    case ENFILE:
      return 4;  // too many open files
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;  // access denied
    case ENOMEM:
    case EAGAIN:
      return 8;  // not enough memory
    case E2BIG:
      return 10;  // bad environment
    case ENOEXEC:
    case ELIBBAD:
      return 11;  // bad format
    case ETXTBSY:
      return 32;  // sharing violation
    default:
      return 31;  // general failure
  }
}

int RunChild(std::string_view command, bool use_interpreter, std::string_view swap_file_path) {
  return RunChild(command, use_interpreter, swap_file_path, ChildRunOptions{});
}

int RunChild(std::string_view command, bool use_interpreter, std::string_view swap_file_path,
             const ChildRunOptions& options) {
  Reservation reservation(options.swap_space ? *options.swap_space : HostSwap());
  if (!reservation.Reserve(swap_file_path)) {
    if (options.swap_refusal) *options.swap_refusal = reservation.refusal();
    return kNoSwapSpace;
  }

  if (command.empty()) use_interpreter = true;
  ChildStart start =
      use_interpreter ? InterpreterStart(command, std::getenv("COMSPEC")) : DirectStart(command);

  ChildTerminalHooks& hooks = Hooks();
  std::optional<std::string> input = options.input;
  if (!input && hooks.take_type_ahead) {
    std::string keys = hooks.take_type_ahead();
    if (!keys.empty()) input = std::move(keys);
  }

  // A child kept off the terminal on all three streams does not need it.
  const bool uses_terminal = !(input && start.redirect && options.error_output);
  const bool messages = RunnerSettings().ShowSwapMessages;
  if (messages) Message("Swapping out...\r               \r");
  if (uses_terminal && hooks.before_child) hooks.before_child();
  int result;
  {
    SignalsSetAside signals;
    result = start.error ? start.error : StartAndWait(start, input, options);
  }
  if (uses_terminal && hooks.after_child) hooks.after_child();
  if (messages) Message("\r\nSwapping in...\r              \r");
  return result;
}

}  // namespace kxp::childrun
