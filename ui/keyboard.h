// The PC keyboard: keys as PC key codes (scan code in the high byte,
// character code in the low byte; extended keys have character 0), the key
// source interface the back ends implement (a scripted fake for tests is
// in ui/keyboard_testing.h).
#ifndef KXP_UI_KEYBOARD_H_
#define KXP_UI_KEYBOARD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxp {

using KeyCode = uint16_t;

constexpr KeyCode kKeyEnter = 0x1C0D;
constexpr KeyCode kKeyEsc = 0x011B;
constexpr KeyCode kKeyBackspace = 0x0E08;
constexpr KeyCode kKeyTab = 0x0F09;
constexpr KeyCode kKeyUp = 0x4800;
constexpr KeyCode kKeyDown = 0x5000;
constexpr KeyCode kKeyLeft = 0x4B00;
constexpr KeyCode kKeyRight = 0x4D00;
constexpr KeyCode kKeyPgUp = 0x4900;
constexpr KeyCode kKeyPgDn = 0x5100;
constexpr KeyCode kKeyHome = 0x4700;
constexpr KeyCode kKeyEnd = 0x4F00;
constexpr KeyCode kKeyInsert = 0x5200;
constexpr KeyCode kKeyDelete = 0x5300;
constexpr KeyCode kKeyCtrlC = 0x2E03;
// A typed character that has no code page 437 form: delivered so that an
// edit field can refuse it audibly instead of it vanishing.
constexpr KeyCode kKeyUnmappedChar = 0xFF00;

// The character code of a key (0 for an extended key).
constexpr unsigned char KeyChar(KeyCode key) { return static_cast<unsigned char>(key & 0xFF); }
constexpr uint8_t KeyScan(KeyCode key) { return static_cast<uint8_t>(key >> 8); }
// The character with a-z turned into A-Z.
constexpr unsigned char KeyUpper(KeyCode key) {
  unsigned char c = KeyChar(key);
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The key for one input byte: CR and LF are Enter, 0x1B is Esc, 0x08 and
// 0x7F are Backspace, 0x09 is Tab, 0x03 is Ctrl-C; every other byte is a
// character key with scan code 0.
constexpr KeyCode KeyForByte(unsigned char c) {
  switch (c) {
    case '\r':
    case '\n':
      return kKeyEnter;
    case 0x1B:
      return kKeyEsc;
    case 0x08:
    case 0x7F:
      return kKeyBackspace;
    case 0x09:
      return kKeyTab;
    case 0x03:
      return kKeyCtrlC;
    default:
      return c;
  }
}

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Waits for one key. nullopt when the input has ended (end of file on a
  // pipe or file); a terminal never ends.
  virtual std::optional<KeyCode> ReadKey() = 0;
  // True when a key can be read without waiting.
  virtual bool KeyWaiting() = 0;
  // Throws away the keys typed ahead. Only a terminal keyboard discards:
  // keys from a pipe or file were put there on purpose and stay.
  virtual void DiscardWaiting() = 0;
  // One line of input (line mode): the characters up to Enter, without it.
  // nullopt when the input ends before any character or Enter.
  virtual std::optional<std::string> ReadLine() = 0;
  // Line mode: reads a line end (Enter) when one is already waiting as the
  // very next input, without waiting for one; true when it did. Anything
  // else that is waiting stays to be read.
  virtual bool TakeWaitingLineEnd() { return false; }
};

}  // namespace kxp

#endif  // KXP_UI_KEYBOARD_H_
