// Terminal back ends: what shows the screen buffer to the user.
//
// Full-screen (both standard input and output are terminals and TERM is not
// "dumb"): curses draws the 80x25 buffer at the terminal's top-left and
// reads keys. Line mode (otherwise): no escape sequences at all; the console
// hands over finished lines of text, which are printed as plain UTF-8, and
// keys are bytes read from standard input.
//
// Only ui/terminal_*.cc include curses. A recording back end for
// tests is in ui/terminal_testing.h.
#ifndef KXP_UI_TERMINAL_H_
#define KXP_UI_TERMINAL_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "ui/keyboard.h"
#include "ui/screen.h"
#include "ui/tone.h"

namespace kxp {

class Terminal {
 public:
  virtual ~Terminal() = default;
  // True for line mode: the console then hands over lines through PrintLine.
  virtual bool line_mode() const = 0;
  // Stops the break key (Ctrl-C / SIGINT) from ending the program.
  virtual void SwitchOffBreak() = 0;
  // Full screen: brings the display up to date with the buffer.
  virtual void Show(const ScreenBuffer& screen) = 0;
  // Line mode: prints one finished line (code page 437; the caller has
  // removed trailing blanks).
  virtual void PrintLine(std::string_view cp437) = 0;
  // Line mode: while held, printed lines are gathered and written a block
  // at a time instead of one write each (a burst of lines that waits on
  // nothing). Every call writes what was gathered, and so do Suspend and
  // Close. By default every line is written at once.
  virtual void HoldLines(bool hold) { (void)hold; }
  // Gives the terminal back in its normal state, for a child program.
  virtual void Suspend() = 0;
  // Takes the terminal again after a child and redraws all of `screen`.
  virtual void Resume(const ScreenBuffer& screen) = 0;
  // Leaves for good: modes reset, cursor back. Full screen then prints the
  // final screen (rows 1 to the last non-blank one) on the normal screen.
  // Safe to call more than once.
  virtual void Close(const ScreenBuffer& screen) = 0;
};

// The host's terminal, keyboard, tones and clock, owned together.
class HostDevices {
 public:
  virtual ~HostDevices() = default;
  virtual Terminal& terminal() = 0;
  virtual KeySource& keys() = 0;
  virtual TonePlayer& tones() = 0;
  virtual Clock& clock() = 0;
};

enum class TerminalChoice { kAuto, kFullScreen, kLineMode };

// True when standard input and output are terminals and TERM is set and
// not "dumb".
bool WantFullScreen();

// Opens the back end (kAuto: full screen when WantFullScreen()). Falls back
// to line mode when curses cannot start. Installs the handlers that leave
// the terminal sane on SIGTERM, SIGHUP and at exit().
std::unique_ptr<HostDevices> OpenHostDevices(TerminalChoice choice = TerminalChoice::kAuto);

// The break key off for both back ends: a SIGINT sent from outside (kill
// -INT) neither ends the program halfway nor leaves the terminal in raw
// mode. A handler that does nothing rather than SIG_IGN, so that a child
// program gets the default action back.
void SwitchOffBreakSignal();

}  // namespace kxp

#endif  // KXP_UI_TERMINAL_H_
