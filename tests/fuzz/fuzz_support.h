// Shared pieces of the fuzz harnesses (tests/fuzz/*_fuzz.cc). Each harness
// defines LLVMFuzzerTestOneInput and is linked either with libFuzzer
// (KXP_FUZZ builds, `make fuzz`) or with replay_main.cc, the plain driver
// that replays the seed corpus and a fixed number of mutations of it under
// `make test`.
//
// A harness checks properties of its own and calls Check() for them; a
// failed check aborts, which both drivers report as a crash.
#ifndef KXP_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define KXP_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock_testing.h"
#include "ui/keyboard_testing.h"
#include "ui/terminal_testing.h"
#include "ui/tone_testing.h"

namespace kxp::fuzz {

// Aborts with `what` on stderr unless `ok`.
void Check(bool ok, const char* what);

// Reads the input front to back: single bytes for a harness's choices, and
// the rest as the text under test. Past the end every byte is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Up to the next `delimiter` (dropped) or the end.
  std::string_view Until(char delimiter);
  std::string_view Rest();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A console on fake devices (full screen, no keys typed: a prompt ends the
// run with "Keyboard input ended") for the life of the guard.
class FakeConsole {
 public:
  FakeConsole();
  ~FakeConsole();
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

 private:
  FakeTerminal terminal_;
  FakeKeySource keys_;
  ToneRecorder tones_;
  FakeClock clock_;
};

// A directory of this process's own (made at the first call under TMPDIR,
// removed with everything in it when the process exits), ending in '/'.
const std::string& ScratchDir();
// Writes `bytes` to ScratchDir() + name (replacing it); the host path.
std::string WriteScratch(std::string_view name, std::string_view bytes);

}  // namespace kxp::fuzz

#endif  // KXP_TESTS_FUZZ_FUZZ_SUPPORT_H_
