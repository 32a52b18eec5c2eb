// The one-line edit field of the prompts: a field of a given width placed
// on the screen buffer (usually right after a prompt), holding a text of at
// most a given length that the user edits in place.
//
// Keys (full screen): printable characters are inserted at the cursor;
// Backspace deletes before it, Delete under it; Left, Right, Home and End
// move it; Enter returns the text, Esc returns an empty text or the
// starting text (the caller's choice, `EscGives`). A character that does
// not fit (the text is full) or that code page 437 has no form for is
// refused with the low beep. The field opens showing its text from the
// first character, the cursor after the text when that leaves the cursor
// inside the field, else on the first character. A text longer than the
// field scrolls sideways so that the cursor stays inside the field.
//
// Line mode: the field is drawn with its starting text (so the printed
// prompt row shows it) and one line of input is read. An empty line keeps
// the starting text, as Enter on the untouched field does; a line holding
// only Esc (0x1B) is Esc; any other line is the result (converted from
// UTF-8 to code page 437, control characters and characters without a code
// page 437 form left out with the low beep, cut to the maximum length). The
// field is drawn with the result afterwards.
#ifndef KXP_UI_EDITFIELD_H_
#define KXP_UI_EDITFIELD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/keyboard.h"
#include "ui/screen.h"

namespace kxp {

// Bright white on blue while editing; light grey once left.
inline constexpr uint8_t kEditFieldAttr = MakeAttr(15, 1);
inline constexpr uint8_t kEditFieldDoneAttr = kAttrLightGrey;

struct EditFieldLayout {
  int row = 1;
  int col = 1;         // the field's first column
  int width = 1;       // columns shown (cut at column 80)
  int max_length = 1;  // characters the text may hold (1..255)
  uint8_t attr = kEditFieldAttr;
  uint8_t done_attr = kEditFieldDoneAttr;
};

// What the field needs from the program's console.
class EditFieldIo {
 public:
  virtual ~EditFieldIo() = default;
  virtual bool line_mode() = 0;
  // Shows the screen and waits for a key; nullopt when input has ended.
  virtual std::optional<KeyCode> WaitKey() = 0;
  // Line mode: shows the prompt row and reads one line of input (the bytes
  // as typed); nullopt when input has ended.
  virtual std::optional<std::string> ReadLine() = 0;
  // The low beep of a refused key.
  virtual void Refuse() = 0;
};

// The editing state, for the widget below and for tests.
class EditField {
 public:
  enum class Outcome { kEditing, kEntered, kEscaped };

  // `initial` is cut to the maximum length; the cursor starts after it.
  EditField(const EditFieldLayout& layout, std::string_view initial);

  // Acts on one key; sets *refused when it was refused (beep).
  Outcome HandleKey(KeyCode key, bool* refused);
  // The field at its place, with the text from the first visible character,
  // and the cursor (shown) at the editing position.
  void Draw(ScreenBuffer& screen) const;

  const std::string& text() const { return text_; }
  int cursor() const { return cursor_; }  // 0-based position in text()
  int first() const { return first_; }    // first visible character

 private:
  int ShownColumns() const;  // the field's columns on the screen
  void KeepCursorVisible();

  EditFieldLayout layout_;
  std::string text_;
  int cursor_ = 0;
  int first_ = 0;
};

// Code page 437 for one Unicode code point, or nullopt when it has none
// (control characters 0x00-0x1F and 0x7F map to themselves).
std::optional<unsigned char> CodePointToCp437(uint32_t code_point);

// UTF-8 text to code page 437: characters without a form and bytes that are
// not UTF-8 are left out, and counted in *refused.
std::string Utf8ToCp437(std::string_view utf8, int* refused);

// What Esc leaves: an empty text (a field whose empty answer means "stop")
// or the starting text, unchanged (a field that offers a stored value).
enum class EscGives { kEmpty, kStartingText };

// Edits the text in the field and returns it (code page 437); after Esc an
// empty text or the starting text, as `esc` says. nullopt when the input
// ended. The cursor is given back as it was; the field is drawn in
// done_attr with the result.
std::optional<std::string> EditLine(ScreenBuffer& screen, EditFieldIo& io,
                                    const EditFieldLayout& layout, std::string_view initial,
                                    EscGives esc = EscGives::kEmpty);

}  // namespace kxp

#endif  // KXP_UI_EDITFIELD_H_
