// A scripted keyboard for tests.
#ifndef KXP_UI_KEYBOARD_TESTING_H_
#define KXP_UI_KEYBOARD_TESTING_H_

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "ui/keyboard.h"

namespace kxp {

// Scripted keys for tests. Keys given to Type() arrive after the program
// starts to wait; keys given to TypeAhead() are already waiting and are
// thrown away by DiscardWaiting() (unless set_terminal(false)). Pause()
// makes the keys typed after it arrive only once the program waits again:
// until then nothing is waiting.
class FakeKeySource : public KeySource {
 public:
  void Type(KeyCode key) { later_.push_back(key); }
  // Each byte through KeyForByte ('\n' is Enter).
  void TypeText(std::string_view text) {
    for (unsigned char c : text) later_.push_back(KeyForByte(c));
  }
  void TypeAhead(KeyCode key) { ahead_.push_back(key); }
  void TypeAheadText(std::string_view text) {
    for (unsigned char c : text) ahead_.push_back(KeyForByte(c));
  }
  void Pause() { later_.push_back(kPause); }
  // false: behave like keys from a pipe, which are never discarded.
  void set_terminal(bool terminal) { terminal_ = terminal; }

  int discards() const { return discards_; }
  size_t pending() const {
    return ahead_.size() + later_.size() -
           static_cast<size_t>(std::count(later_.begin(), later_.end(), kPause));
  }
  int reads() const { return reads_; }

  std::optional<KeyCode> ReadKey() override {
    // Waiting lets paused keys arrive.
    while (ahead_.empty() && !later_.empty() && later_.front() == kPause) later_.pop_front();
    std::deque<KeyCode>& q = ahead_.empty() ? later_ : ahead_;
    if (q.empty()) return std::nullopt;
    KeyCode k = q.front();
    q.pop_front();
    ++reads_;
    return k;
  }
  bool KeyWaiting() override {
    return !ahead_.empty() || (!later_.empty() && later_.front() != kPause);
  }
  void DiscardWaiting() override {
    ++discards_;
    if (terminal_) ahead_.clear();
  }
  std::optional<std::string> ReadLine() override {
    std::string line;
    bool any = false;
    while (auto k = ReadKey()) {
      any = true;
      if (*k == kKeyEnter) return line;
      if (KeyChar(*k) != 0) line.push_back(static_cast<char>(KeyChar(*k)));
    }
    if (!any) return std::nullopt;
    return line;
  }
  bool TakeWaitingLineEnd() override {
    std::deque<KeyCode>& q = ahead_.empty() ? later_ : ahead_;
    if (q.empty() || q.front() != kKeyEnter) return false;
    q.pop_front();
    ++reads_;
    return true;
  }

 private:
  static constexpr KeyCode kPause = 0xFFFE;  // no key has this code
  std::deque<KeyCode> ahead_;
  std::deque<KeyCode> later_;
  bool terminal_ = true;
  int discards_ = 0;
  int reads_ = 0;
};

}  // namespace kxp

#endif  // KXP_UI_KEYBOARD_TESTING_H_
