#include "ui/editfield.h"

#include <algorithm>
#include <array>

#include "platform/cp437.h"

namespace kxp {

namespace {

int ClampLength(int n) { return std::clamp(n, 1, 255); }

bool Printable(KeyCode key) {
  unsigned char c = KeyChar(key);
  return c >= 0x20 && c != 0x7F;
}

}  // namespace

EditField::EditField(const EditFieldLayout& layout, std::string_view initial) : layout_(layout) {
  layout_.max_length = ClampLength(layout_.max_length);
  layout_.width = std::max(1, layout_.width);
  text_.assign(initial.substr(0, static_cast<size_t>(layout_.max_length)));
  // The text is shown from its first character: a text that leaves no room
  // for the cursor after it opens with the cursor at its start.
  cursor_ = static_cast<int>(text_.size()) < ShownColumns() ? static_cast<int>(text_.size()) : 0;
  KeepCursorVisible();
}

int EditField::ShownColumns() const {
  return std::max(1, std::min(layout_.width, kScreenCols - layout_.col + 1));
}

void EditField::KeepCursorVisible() {
  // One column is kept for the cursor after the last character.
  const int shown = ShownColumns();
  if (cursor_ < first_) first_ = cursor_;
  if (cursor_ >= first_ + shown) first_ = cursor_ - shown + 1;
}

EditField::Outcome EditField::HandleKey(KeyCode key, bool* refused) {
  *refused = false;
  const int len = static_cast<int>(text_.size());
  switch (key) {
    case kKeyEnter:
      return Outcome::kEntered;
    case kKeyEsc:
      return Outcome::kEscaped;
    case kKeyBackspace:
      if (cursor_ > 0) {
        text_.erase(static_cast<size_t>(cursor_ - 1), 1);
        --cursor_;
      }
      break;
    case kKeyDelete:
      if (cursor_ < len) text_.erase(static_cast<size_t>(cursor_), 1);
      break;
    case kKeyLeft:
      if (cursor_ > 0) --cursor_;
      break;
    case kKeyRight:
      if (cursor_ < len) ++cursor_;
      break;
    case kKeyHome:
      cursor_ = 0;
      break;
    case kKeyEnd:
      cursor_ = len;
      break;
    case kKeyUnmappedChar:
      *refused = true;
      break;
    default:
      if (!Printable(key)) break;  // other keys do nothing
      if (len >= layout_.max_length) {
        *refused = true;
        break;
      }
      text_.insert(text_.begin() + cursor_, static_cast<char>(KeyChar(key)));
      ++cursor_;
      break;
  }
  KeepCursorVisible();
  return Outcome::kEditing;
}

void EditField::Draw(ScreenBuffer& screen) const {
  screen.Fill(layout_.row, layout_.col, layout_.width, ' ', layout_.attr);
  std::string_view visible = std::string_view(text_).substr(static_cast<size_t>(first_));
  if (visible.size() > static_cast<size_t>(layout_.width))
    visible = visible.substr(0, static_cast<size_t>(layout_.width));
  screen.WriteAt(layout_.row, layout_.col, visible, layout_.attr);
  int col = std::min(layout_.col + cursor_ - first_, kScreenCols);
  CursorState c = screen.cursor();
  c.col = col;
  c.row = layout_.row;
  c.visible = true;
  screen.SetCursor(c);
}

std::optional<unsigned char> CodePointToCp437(uint32_t code_point) {
  if (code_point < 0x80) return static_cast<unsigned char>(code_point);
  // The upper half, looked up once.
  static const std::array<uint32_t, 128> upper = [] {
    std::array<uint32_t, 128> t{};
    for (int c = 0; c < 128; ++c)
      t[static_cast<size_t>(c)] = Cp437ToUnicode(static_cast<unsigned char>(0x80 + c));
    return t;
  }();
  for (size_t i = 0; i < upper.size(); ++i)
    if (upper[i] == code_point) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

std::string Utf8ToCp437(std::string_view utf8, int* refused) {
  std::string out;
  int bad = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(utf8.substr(i), cp);
    if (len == 0) {
      ++bad;  // not UTF-8: this byte alone is dropped
      ++i;
      continue;
    }
    if (std::optional<unsigned char> b = CodePointToCp437(cp)) {
      out.push_back(static_cast<char>(*b));
    } else {
      ++bad;
    }
    i += len;
  }
  if (refused) *refused = bad;
  return out;
}

std::optional<std::string> EditLine(ScreenBuffer& screen, EditFieldIo& io,
                                    const EditFieldLayout& layout, std::string_view initial,
                                    EscGives esc) {
  const CursorState saved = screen.cursor();
  std::string result;
  if (io.line_mode()) {
    // The field shows its text while the prompt row is printed, and Enter
    // alone keeps that text, as Enter on the untouched field does in full
    // screen (a stored comment is not lost to an empty answer).
    const std::string start(initial.substr(0, static_cast<size_t>(ClampLength(layout.max_length))));
    const int shown = std::max(1, layout.width);
    screen.Fill(layout.row, layout.col, shown, ' ', layout.attr);
    screen.WriteAt(layout.row, layout.col,
                   std::string_view(start).substr(0, static_cast<size_t>(shown)), layout.attr);
    std::optional<std::string> line = io.ReadLine();
    if (!line) {
      screen.SetCursor(saved);
      return std::nullopt;
    }
    if (line->empty() || *line == "\x1b") {
      // Enter alone keeps the text, as on the untouched field; Esc alone is Esc.
      if (line->empty() || esc == EscGives::kStartingText) result = start;
      line->clear();
    }
    int refused = 0;
    std::string converted = Utf8ToCp437(*line, &refused);
    for (char ch : converted) {
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
        ++refused;
        continue;
      }
      if (result.size() < static_cast<size_t>(ClampLength(layout.max_length))) result.push_back(ch);
    }
    for (int i = 0; i < refused; ++i) io.Refuse();
  } else {
    EditField field(layout, initial);
    EditField::Outcome outcome = EditField::Outcome::kEditing;
    while (outcome == EditField::Outcome::kEditing) {
      field.Draw(screen);
      std::optional<KeyCode> key = io.WaitKey();
      if (!key) {
        screen.SetCursor(saved);
        return std::nullopt;
      }
      bool refused = false;
      outcome = field.HandleKey(*key, &refused);
      if (refused) io.Refuse();
    }
    if (outcome == EditField::Outcome::kEntered) {
      result = field.text();
    } else if (esc == EscGives::kStartingText) {
      result.assign(initial.substr(0, static_cast<size_t>(ClampLength(layout.max_length))));
    }
  }
  // The result from its start, in the attribute of a finished field.
  int width = std::max(1, layout.width);
  screen.Fill(layout.row, layout.col, width, ' ', layout.done_attr);
  screen.WriteAt(layout.row, layout.col,
                 std::string_view(result).substr(0, static_cast<size_t>(width)), layout.done_attr);
  screen.SetCursor(saved);
  return result;
}

}  // namespace kxp
