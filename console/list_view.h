// A full-screen list on the console's screen: a title line, a header line
// of column names, the list rows with one highlighted, a message line and
// a line of keys, in the colours of the pick list (ui/picklist.h). Draws
// into the screen buffer only; the terminal back end shows it, so a
// terminal without colours still tells the highlight by reverse video.
//
// Rows: 1 title, 2 header, 3..23 the list, 24 message, 25 keys.
#ifndef KXP_CONSOLE_LIST_VIEW_H_
#define KXP_CONSOLE_LIST_VIEW_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/keyboard.h"
#include "ui/screen.h"

namespace kxp {

inline constexpr int kListTitleRow = 1;
inline constexpr int kListHeaderRow = 2;
inline constexpr int kListFirstRow = 3;
inline constexpr int kListLastRow = 23;
inline constexpr int kListRows = kListLastRow - kListFirstRow + 1;
inline constexpr int kListMessageRow = 24;
inline constexpr int kListKeyRow = 25;

// Which entry is highlighted and which is on the first list row.
struct ListCursor {
  int selected = 0;
  int top = 0;
  // Up, Down, PgUp, PgDn, Home and End move over `count` entries; true
  // when the key was one of them.
  bool HandleKey(KeyCode key, int count);
  // Keeps both within `count` entries and the selection on the screen.
  void Clamp(int count);
};

// A key and what it does, for the key line: ("Enter", "open").
using ListKey = std::pair<std::string, std::string>;

enum class ListLineKind { kNormal, kAlternate };

struct ListLine {
  std::string text;  // code page 437, cut at 80
  ListLineKind kind = ListLineKind::kNormal;
};

// What one screen of the list shows; `lines` are all entries, of which
// those from cursor.top on are drawn.
struct ListScreen {
  std::string title;    // code page 437
  std::string header;   // code page 437
  std::string message;  // code page 437; drawn in the error colour when `error`
  bool error = false;
  std::vector<ListKey> keys;
};

// Clears the screen and draws `screen` and the entries `lines`.
void DrawList(ScreenBuffer& buffer, const ListScreen& screen, const std::vector<ListLine>& lines,
              const ListCursor& cursor);

// Text for a column: `text` cut or filled with blanks to `width`; `right`
// aligns it right. A text longer than the column keeps its end (a path's
// last part is what tells it apart), marked with a leading '<'.
std::string ListCell(std::string_view text, int width, bool right = false);

// A byte count as the lists show it, with thousands separators
// ("1,234,567").
std::string GroupedNumber(unsigned long long value);

}  // namespace kxp

#endif  // KXP_CONSOLE_LIST_VIEW_H_
