// A console on fake devices, for unit tests of anything that draws on the
// screen or reads keys:
//
//   ConsoleTestRig rig;                      // attached and InitScreen'd
//   rig.keys().TypeText("y");                // keys typed after the prompt
//   EXPECT_EQ(AskQuestion("Go on ?"), 'Y');
//   EXPECT_EQ(rig.Text(7, 3, 6), "Go on ");  // row 7, column 3, 6 characters
//   EXPECT_EQ(rig.Attr(7, 3), kAttrCyan);
//   ProgramEnd end = rig.ExpectStop([] { FatalStop("Boom"); });
//   EXPECT_EQ(end.exit_code, 1);
//
// Line mode: ConsoleTestRig rig(ConsoleTestRig::kLineMode); the printed
// lines are rig.terminal().lines.
#ifndef KXP_CONSOLE_CONSOLE_TESTING_H_
#define KXP_CONSOLE_CONSOLE_TESTING_H_

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "console/console.h"
#include "platform/clock_testing.h"
#include "ui/keyboard_testing.h"
#include "ui/terminal_testing.h"
#include "ui/tone_testing.h"

namespace kxp {

class ConsoleTestRig {
 public:
  enum Mode { kFullScreen, kLineMode };

  // A program with a short title and a two-line usage text.
  static ConsoleProgram TestProgram() {
    return {"TEST PROGRAM", {"Usage line 1", "Usage line 2"}, {}};
  }

  explicit ConsoleTestRig(Mode mode = kFullScreen, ConsoleProgram program = TestProgram(),
                          bool init_screen = true)
      : terminal_(mode == kLineMode) {
    AttachConsole({&terminal_, &keys_, &tones_, &clock_});
    if (init_screen) InitScreen(program);
  }
  ~ConsoleTestRig() { DetachConsole(); }
  ConsoleTestRig(const ConsoleTestRig&) = delete;
  ConsoleTestRig& operator=(const ConsoleTestRig&) = delete;

  FakeTerminal& terminal() { return terminal_; }
  FakeKeySource& keys() { return keys_; }
  ToneRecorder& tones() { return tones_; }
  FakeClock& clock() { return clock_; }
  const ScreenBuffer& screen() const { return Screen(); }

  // `len` characters of row `row` from column `col` (code page 437 bytes).
  std::string Text(int row, int col, int len) const {
    return Screen().RowText(row, col, col + len - 1);
  }
  // A whole row without trailing blanks.
  std::string Row(int row) const { return std::string(TrimRight(Screen().RowText(row))); }
  uint8_t Attr(int row, int col) const { return Screen().at(row, col).attr; }
  unsigned char Char(int row, int col) const { return Screen().at(row, col).ch; }

  // Runs `fn`, which must end in FatalStop, and returns the ProgramEnd it
  // threw. Adds a test failure (and returns exit code -1) when it returns.
  ProgramEnd ExpectStop(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const ProgramEnd& end) {
      return end;
    }
    ADD_FAILURE_AT(__FILE__, __LINE__) << "expected a FatalStop";
    return {-1, "", ""};
  }

 private:
  FakeTerminal terminal_;
  FakeKeySource keys_;
  ToneRecorder tones_;
  FakeClock clock_;
};

}  // namespace kxp

#endif  // KXP_CONSOLE_CONSOLE_TESTING_H_
