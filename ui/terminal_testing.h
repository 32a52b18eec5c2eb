// A terminal back end for tests: records what the console hands over.
#ifndef KXP_UI_TERMINAL_TESTING_H_
#define KXP_UI_TERMINAL_TESTING_H_

#include <string>
#include <string_view>
#include <vector>

#include "ui/screen.h"
#include "ui/terminal.h"

namespace kxp {

// Records what the console hands to the terminal.
class FakeTerminal : public Terminal {
 public:
  explicit FakeTerminal(bool line_mode = false) : line_mode_(line_mode) {}
  bool line_mode() const override { return line_mode_; }
  void SwitchOffBreak() override { break_off = true; }
  void Show(const ScreenBuffer&) override { ++shows; }
  void PrintLine(std::string_view cp437) override { lines.emplace_back(cp437); }
  void Suspend() override { suspended = true; }
  void Resume(const ScreenBuffer&) override {
    suspended = false;
    ++resumes;
  }
  void Close(const ScreenBuffer&) override { closed = true; }
  void HoldLines(bool hold) override {
    held = hold;
    held_writes.push_back(lines.size());
  }

  std::vector<std::string> lines;  // line mode output, code page 437
  int shows = 0;
  int resumes = 0;
  bool break_off = false;
  bool suspended = false;
  bool closed = false;
  bool held = false;                // HoldLines' last word
  std::vector<size_t> held_writes;  // at each HoldLines call: lines.size()

 private:
  bool line_mode_;
};

}  // namespace kxp

#endif  // KXP_UI_TERMINAL_TESTING_H_
