// Line mode and the choice of back end. The full-screen back end is in
// terminal_curses.cc.
#include "ui/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/cp437.h"
#include "ui/terminal_curses.h"

namespace kxp {
namespace {

void WriteAllFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report it: the output is gone
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

extern "C" void IgnoreSignal(int) {}

class LineTerminal : public Terminal {
 public:
  ~LineTerminal() override { WritePending(); }
  bool line_mode() const override { return true; }
  void SwitchOffBreak() override { SwitchOffBreakSignal(); }
  void Show(const ScreenBuffer&) override {}
  void PrintLine(std::string_view cp437) override {
    pending_ += Cp437ToUtf8(cp437);
    pending_.push_back('\n');
    if (!held_ || pending_.size() >= kHeldBytes) WritePending();
  }
  void HoldLines(bool hold) override {
    WritePending();
    held_ = hold;
  }
  void Suspend() override { WritePending(); }
  void Resume(const ScreenBuffer&) override {}
  void Close(const ScreenBuffer&) override { WritePending(); }

 private:
  static constexpr size_t kHeldBytes = 64 * 1024;
  void WritePending() {
    WriteAllFd(STDOUT_FILENO, pending_);
    pending_.clear();
  }
  std::string pending_;
  bool held_ = false;
};

// Keys as bytes from standard input, read one at a time so that nothing
// meant for a child program is read ahead (TakeWaitingLineEnd alone looks
// at one byte that is already waiting).
class FdKeySource : public KeySource {
 public:
  explicit FdKeySource(int fd) : fd_(fd) {}

  std::optional<KeyCode> ReadKey() override {
    std::optional<unsigned char> b = NextByte();
    if (!b) return std::nullopt;
    // A terminal in line-editing mode hands over a key only with the line
    // end typed after it; that line end answers nothing (see ReadLine).
    key_line_open_ = *b != '\r' && *b != '\n' && CanonicalTerminal();
    return KeyForByte(*b);
  }
  bool KeyWaiting() override {
    if (peeked_) return true;
    if (ended_) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  void DiscardWaiting() override {
    if (!::isatty(fd_)) return;
    ::tcflush(fd_, TCIFLUSH);
    peeked_.reset();
    key_line_open_ = false;  // its line end went with the rest
  }
  bool TakeWaitingLineEnd() override {
    // One byte is looked at; one that is not a line end is kept for the
    // next read.
    while (!peeked_) {
      if (!KeyWaiting()) return false;
      std::optional<unsigned char> c = ReadOne();
      if (!c) return false;
      if (!SecondHalfOfCrLf(*c)) peeked_ = c;
    }
    if (*peeked_ != '\r' && *peeked_ != '\n') return false;
    peeked_.reset();
    key_line_open_ = false;
    return true;
  }
  std::optional<std::string> ReadLine() override {
    // The rest of the terminal line a key was read from ("y" and Enter at
    // "[Y/N]") is not the answer to this prompt.
    if (std::exchange(key_line_open_, false)) {
      while (std::optional<unsigned char> b = NextByte()) {
        if (*b == '\r' || *b == '\n') break;
      }
    }
    std::string line;
    bool any = false;
    while (std::optional<unsigned char> b = NextByte()) {
      any = true;
      if (*b == '\r' || *b == '\n') return line;
      line.push_back(static_cast<char>(*b));
    }
    if (!any) return std::nullopt;
    return line;
  }

 private:
  // The next byte; an LF right after a CR belongs to the same line end.
  std::optional<unsigned char> NextByte() {
    if (peeked_) return std::exchange(peeked_, std::nullopt);
    for (;;) {
      std::optional<unsigned char> c = ReadOne();
      if (!c || !SecondHalfOfCrLf(*c)) return c;
    }
  }

  // One byte, waiting for it; nullopt at the end of the input.
  std::optional<unsigned char> ReadOne() {
    for (;;) {
      if (ended_) return std::nullopt;
      unsigned char c;
      ssize_t n = ::read(fd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      return c;
    }
  }

  bool SecondHalfOfCrLf(unsigned char c) {
    return std::exchange(after_cr_, c == '\r') && c == '\n';
  }

  bool CanonicalTerminal() const {
    struct termios modes;
    return ::tcgetattr(fd_, &modes) == 0 && (modes.c_lflag & ICANON) != 0;
  }

  int fd_;
  bool after_cr_ = false;
  bool ended_ = false;
  bool key_line_open_ = false;           // a key was read from a terminal line not yet ended
  std::optional<unsigned char> peeked_;  // read by TakeWaitingLineEnd, not yet taken
};

class SilentTones : public TonePlayer {
 public:
  void Tone(int, int) override {}
};

class LineDevices : public HostDevices {
 public:
  LineDevices() : keys_(STDIN_FILENO) {}
  Terminal& terminal() override { return terminal_; }
  KeySource& keys() override { return keys_; }
  TonePlayer& tones() override { return tones_; }
  Clock& clock() override { return clock_; }

 private:
  LineTerminal terminal_;
  FdKeySource keys_;
  SilentTones tones_;
  HostClock clock_;
};

}  // namespace

bool WantFullScreen() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void SwitchOffBreakSignal() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = IgnoreSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

std::unique_ptr<HostDevices> OpenHostDevices(TerminalChoice choice) {
  bool full = choice == TerminalChoice::kFullScreen ||
              (choice == TerminalChoice::kAuto && WantFullScreen());
  if (full) {
    if (std::unique_ptr<HostDevices> curses = OpenCursesDevices()) return curses;
  }
  return std::make_unique<LineDevices>();
}

}  // namespace kxp
