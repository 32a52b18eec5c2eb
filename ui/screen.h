// The PC text screen: 80 columns by 25 rows of (code page 437 character,
// attribute byte) cells, with the operations the console and the widgets
// draw through. Positions are 1-based (column 1..80, row 1..25). The buffer
// is what a back end (ui/terminal.h) shows; nothing else draws.
#ifndef KXP_UI_SCREEN_H_
#define KXP_UI_SCREEN_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxp {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

// PC text attributes: low four bits foreground, next three background,
// top bit blink.
constexpr uint8_t kAttrCyan = 3;           // frames, "INFO: ", "ERR : ", questions
constexpr uint8_t kAttrLightGrey = 7;      // the start-up attribute of a PC
constexpr uint8_t kAttrLightCyan = 11;     // title line, info text, "[Y/N]", usage
constexpr uint8_t kAttrLightRed = 12;      // error text, fatal stop message
constexpr uint8_t kAttrYellow = 14;        // notes
constexpr uint8_t kAttrRed = 4;            // KXE: what is wrong with the diskette
constexpr uint8_t kAttrLightGreen = 10;    // KXE: "OK   "
constexpr uint8_t kAttrLightMagenta = 13;  // KXE: the next diskette
constexpr uint8_t kAttrWhite = 15;         // KXE: the diskette wanted
constexpr uint8_t kAttrWhiteOnRed = 79;    // KXE: the restart boxes
constexpr uint8_t MakeAttr(int fg, int bg) {
  return static_cast<uint8_t>((fg & 15) | ((bg & 7) << 4));
}

// Frame characters: double horizontal, single vertical lines.
constexpr unsigned char kFrameUpperLeft = 0xD5;
constexpr unsigned char kFrameLowerLeft = 0xD4;
constexpr unsigned char kFrameUpperRight = 0xB8;
constexpr unsigned char kFrameLowerRight = 0xBE;
constexpr unsigned char kFrameHorizontal = 0xCD;
constexpr unsigned char kFrameVertical = 0xB3;

struct Cell {
  unsigned char ch = ' ';
  uint8_t attr = kAttrLightGrey;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Cursor position and shape (start and end scan line, as on a colour
// adapter: 6..7 is the normal underline cursor).
struct CursorState {
  int col = 1;
  int row = 1;
  uint8_t start_line = 6;
  uint8_t end_line = 7;
  bool visible = true;
  friend bool operator==(const CursorState&, const CursorState&) = default;
};

// A saved rectangle of cells (screen save / restore).
struct SavedRect {
  int col1 = 1, row1 = 1, col2 = 0, row2 = 0;
  std::vector<Cell> cells;  // row by row
};

class ScreenBuffer {
 public:
  ScreenBuffer();

  // The cell at (row, col); positions outside the screen give a blank.
  Cell at(int row, int col) const;
  // The characters of a row (80 bytes of code page 437), or of columns
  // col1..col2 of it.
  std::string RowText(int row, int col1 = 1, int col2 = kScreenCols) const;

  // Writes text at (row, col) in attr. The cursor does not move; the text is
  // cut at column 80; nothing wraps or scrolls.
  void WriteAt(int row, int col, std::string_view text, uint8_t attr);
  // Fills `count` cells from (row, col) with ch in attr, cut at column 80.
  void Fill(int row, int col, int count, unsigned char ch, uint8_t attr);
  // Draws the frame characters around (col1,row1)-(col2,row2); the inside
  // is not touched.
  void Frame(int col1, int row1, int col2, int row2, uint8_t attr);
  // Moves the rows of the rectangle up by one; the bottom row becomes blank
  // in `fill_attr`.
  void ScrollUp(int col1, int row1, int col2, int row2, uint8_t fill_attr);
  // Blanks a rectangle in attr.
  void ClearRect(int col1, int row1, int col2, int row2, uint8_t attr);
  // Blanks the whole screen in the current text attribute.
  void Clear();

  // The attribute of console output (and of Clear).
  void SetTextAttr(uint8_t attr) { text_attr_ = attr; }
  uint8_t text_attr() const { return text_attr_; }

  // Console output: writes text at the cursor in the text attribute,
  // wrapping at column 80, and ends the line; passing the bottom row
  // scrolls the whole screen up.
  void WriteLine(std::string_view text);

  // Cursor.
  const CursorState& cursor() const { return cursor_; }
  void SetCursor(const CursorState& c);
  void GotoXY(int col, int row);
  void SetCursorShape(uint8_t start_line, uint8_t end_line);
  void HideCursor() { cursor_.visible = false; }
  void ShowCursor() { cursor_.visible = true; }

  // Screen save and restore of a rectangle (characters and attributes).
  SavedRect Save(int col1, int row1, int col2, int row2) const;
  void Restore(const SavedRect& saved);
  // The whole screen.
  SavedRect SaveAll() const { return Save(1, 1, kScreenCols, kScreenRows); }

  // Counts every change, so a back end can tell whether to redraw.
  uint64_t version() const { return version_; }

 private:
  Cell& cell(int row, int col) { return cells_[(row - 1) * kScreenCols + (col - 1)]; }
  void NewLine();

  std::array<Cell, kScreenCols * kScreenRows> cells_;
  uint8_t text_attr_ = kAttrLightGrey;
  CursorState cursor_;
  uint64_t version_ = 0;
};

// A row of the screen as a display line: code page 437 converted to UTF-8,
// trailing blanks removed.
std::string RowAsUtf8(const ScreenBuffer& screen, int row, int col1 = 1, int col2 = kScreenCols);
// Removes trailing blanks (and NULs) from a code page 437 text.
std::string_view TrimRight(std::string_view cp437);

}  // namespace kxp

#endif  // KXP_UI_SCREEN_H_
