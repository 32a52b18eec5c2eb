// A tmux server of a test's own, for driving the full-screen programs in a
// real 80x25 terminal: start a command in a pane, send keys, read the screen.
#ifndef KXP_TESTS_TESTUTIL_TMUX_H_
#define KXP_TESTS_TESTUTIL_TMUX_H_

#include <functional>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp::testing {

class Tmux {
 public:
  // The tmux program on PATH, or "" when there is none.
  static std::string Program();

  Tmux();   // a private server socket, so nobody else's sessions are touched
  ~Tmux();  // kills the server
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  RunResult Cmd(std::vector<std::string> args);

  // Runs `shell_command` (sh -c) in an 80x25 pane in `dir`, with
  // TERM=screen-256color, LANG=C.UTF-8 and the "NAME=value" words of `env`;
  // the pane stays after the command ends. Exit code 0 when started.
  RunResult Start(const std::string& dir, const std::string& shell_command,
                  const std::vector<std::string>& env = {});

  std::string Screen();                           // the pane as captured
  std::vector<std::string> Capture();             // its rows, at least 25
  std::string Format(const std::string& format);  // display-message -p
  void Keys(const std::string& key);              // a key name: "Enter", "Down", "C-c"
  void Type(const std::string& text);             // literal text

  // Polls the rows until `done` holds; false after about 20 seconds.
  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done);
  bool WaitFor(const std::string& text);

 private:
  std::string program_;
  std::string socket_;
};

}  // namespace kxp::testing

#endif  // KXP_TESTS_TESTUTIL_TMUX_H_
