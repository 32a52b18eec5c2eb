/*
 * Moves a highlight through a list and paints one screenful of it into a screen buffer. The caller
 * keeps a ListCursor, feeds it keys with the current entry count, and hands it with the lines to
 * DrawList. DrawList does not clamp, so a cursor whose list has shrunk must go through Clamp
 * first. ListCell and GroupedNumber prepare the fixed-width column text that callers join into
 * lines.
 */
#include "console/list_view.h"

#include <algorithm>

namespace kxp {
namespace {

// The pick list's colours, so that every list of the package looks alike.
constexpr uint8_t kTitleAttr = kAttrLightCyan;
constexpr uint8_t kHeaderAttr = kAttrYellow;
constexpr uint8_t kNormalAttr = kAttrLightGrey;
constexpr uint8_t kAlternateAttr = kAttrLightMagenta;
constexpr uint8_t kHighlightAttr = 63;  // bright white on cyan
constexpr uint8_t kKeyNameAttr = kAttrLightCyan;
constexpr uint8_t kKeyTextAttr = kAttrCyan;

}  // namespace

bool ListCursor::HandleKey(KeyCode key, int count) {
  switch (key) {
    case kKeyUp:
      --selected;
      break;
    case kKeyDown:
      ++selected;
      break;
    case kKeyPgUp:
      // Both move by a page, so the highlight keeps its screen row: 99 with top 79 becomes 78 with
      // top 58. Clamp mends any overshoot.
      selected -= kListRows;
      top -= kListRows;
      break;
    case kKeyPgDn:
      selected += kListRows;
      top += kListRows;
      break;
    case kKeyHome:
      selected = 0;
      break;
    case kKeyEnd:
      selected = count - 1;
      break;
    default:
      return false;
  }
  Clamp(count);
  return true;
}

void ListCursor::Clamp(int count) {
  // The max() calls keep the upper bounds from going below 0 for an empty or short list, which
  // std::clamp does not allow.
  selected = std::clamp(selected, 0, std::max(count - 1, 0));
  top = std::clamp(top, 0, std::max(count - kListRows, 0));
  // Scrolls just far enough: with 100 entries, End from the top gives selected 99 and top 99 - 21
  // + 1 = 79.
  if (selected < top) top = selected;
  if (selected >= top + kListRows) top = selected - kListRows + 1;
}

void DrawList(ScreenBuffer& buffer, const ListScreen& screen, const std::vector<ListLine>& lines,
              const ListCursor& cursor) {
  buffer.HideCursor();
  buffer.ClearRect(1, 1, kScreenCols, kScreenRows, kNormalAttr);
  buffer.WriteAt(kListTitleRow, 1, screen.title, kTitleAttr);
  buffer.WriteAt(kListHeaderRow, 1, screen.header, kHeaderAttr);
  for (int r = 0; r < kListRows; ++r) {
    const int i = cursor.top + r;
    if (i >= static_cast<int>(lines.size())) break;
    const ListLine& line = lines[static_cast<size_t>(i)];
    const int row = kListFirstRow + r;
    if (i == cursor.selected) {
      // Filled first so that the bar reaches the right edge even behind a short text.
      buffer.Fill(row, 1, kScreenCols, ' ', kHighlightAttr);
      buffer.WriteAt(row, 1, line.text, kHighlightAttr);
    } else {
      buffer.WriteAt(row, 1, line.text,
                     line.kind == ListLineKind::kAlternate ? kAlternateAttr : kNormalAttr);
    }
  }
  buffer.WriteAt(kListMessageRow, 1, screen.message, screen.error ? kAttrLightRed : kAttrYellow);
  int col = 1;
  for (const ListKey& k : screen.keys) {
    if (col > kScreenCols) break;
    buffer.WriteAt(kListKeyRow, col, k.first, kKeyNameAttr);
    col += static_cast<int>(k.first.size()) + 1;
    buffer.WriteAt(kListKeyRow, col, k.second, kKeyTextAttr);
    col += static_cast<int>(k.second.size()) + 2;
  }
}

std::string ListCell(std::string_view text, int width, bool right) {
  if (width <= 0) return "";
  const size_t w = static_cast<size_t>(width);
  // One cell goes to the '<', so width - 1 characters of the end remain; width 1 gives "<" alone.
  if (text.size() > w) return "<" + std::string(text.substr(text.size() - (w - 1)));
  std::string fill(w - text.size(), ' ');
  return right ? fill + std::string(text) : std::string(text) + fill;
}

std::string GroupedNumber(unsigned long long value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of 3: in 1234567 before the 2 (6 left) and
    // the 5 (3 left).
    if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace kxp
