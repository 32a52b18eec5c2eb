/*
 * Drives a private tmux server by running one tmux client process per request. Apart from the PATH
 * search, requests go through Cmd, which puts the object's socket name in front of the arguments.
 * Start has to succeed before keys can be sent or the screen read; the waits then poll fresh
 * captures.
 */
#include "tests/testutil/tmux.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace kxp::testing {

std::string Tmux::Program() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry means the current directory: "/usr/bin::/bin" tries "./tmux" second.
    std::string candidate = (dir.empty() ? "." : dir) + "/tmux";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

Tmux::Tmux() : program_(Program()) {
  // The process id separates concurrent test programs, the counter several objects within one.
  static int counter = 0;
  socket_ = "kxp-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

Tmux::~Tmux() { Cmd({"kill-server"}); }

RunResult Tmux::Cmd(std::vector<std::string> args) {
  std::vector<std::string> argv = {program_, "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

RunResult Tmux::Start(const std::string& dir, const std::string& shell_command,
                      const std::vector<std::string>& env) {
  std::vector<std::string> args = {"new-session", "-d", "-x", "80",  "-y",
                                   "25",          "-c", dir,  "env", "TERM=screen-256color",
                                   "LANG=C.UTF-8"};
  // Later assignments win in env, so a caller's "TERM=vt100" replaces the default above.
  args.insert(args.end(), env.begin(), env.end());
  args.insert(args.end(), {"sh", "-c", shell_command});
  RunResult started = Cmd(args);
  if (started.exit_code == 0) Cmd({"set-option", "remain-on-exit", "on"});
  return started;
}

std::string Tmux::Screen() { return Cmd({"capture-pane", "-p"}).out; }

std::vector<std::string> Tmux::Capture() {
  // Padding keeps row indexes 0 to 24 valid even when the capture fails.
  std::vector<std::string> rows = SplitLines(Screen());
  while (rows.size() < 25) rows.emplace_back();
  return rows;
}

std::string Tmux::Format(const std::string& format) {
  std::string out = Cmd({"display-message", "-p", format}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void Tmux::Keys(const std::string& key) { Cmd({"send-keys", key}); }

void Tmux::Type(const std::string& text) { Cmd({"send-keys", "-l", text}); }

bool Tmux::WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done) {
  // 400 pauses of 50 ms make 20 seconds, plus the time the captures take.
  for (int i = 0; i < 400; ++i) {
    if (done(Capture())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool Tmux::WaitFor(const std::string& text) {
  // Rows are searched singly, so text wrapped across two is not found.
  return WaitUntil([&](const std::vector<std::string>& rows) {
    for (const std::string& row : rows)
      if (row.find(text) != std::string::npos) return true;
    return false;
  });
}

}  // namespace kxp::testing
