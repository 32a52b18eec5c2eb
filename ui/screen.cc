#include "ui/screen.h"

#include <algorithm>

#include "platform/cp437.h"

namespace kxp {
namespace {

bool OnScreen(int row, int col) {
  return row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols;
}

// Clips a rectangle to the screen; false when nothing is left.
bool Clip(int& col1, int& row1, int& col2, int& row2) {
  // The arguments are changed in place, so callers loop over the clipped values. A rectangle
  // passed in with its corners swapped also counts as empty.
  col1 = std::max(col1, 1);
  row1 = std::max(row1, 1);
  col2 = std::min(col2, kScreenCols);
  row2 = std::min(row2, kScreenRows);
  return col1 <= col2 && row1 <= row2;
}

}  // namespace

ScreenBuffer::ScreenBuffer() { cells_.fill(Cell{}); }

Cell ScreenBuffer::at(int row, int col) const {
  if (!OnScreen(row, col)) return Cell{};
  return cells_[(row - 1) * kScreenCols + (col - 1)];
}

std::string ScreenBuffer::RowText(int row, int col1, int col2) const {
  std::string out;
  if (row < 1 || row > kScreenRows) return out;
  // Out-of-range columns shorten the result instead of padding it, so an index into the string
  // counts from the clipped col1.
  col1 = std::max(col1, 1);
  col2 = std::min(col2, kScreenCols);
  for (int c = col1; c <= col2; ++c) out.push_back(static_cast<char>(at(row, c).ch));
  return out;
}

void ScreenBuffer::WriteAt(int row, int col, std::string_view text, uint8_t attr) {
  if (row < 1 || row > kScreenRows) return;
  for (size_t i = 0; i < text.size(); ++i) {
    // Characters left of column 1 are skipped but still use up their positions: "ABC" at column -1
    // leaves only C, in column 1.
    int c = col + static_cast<int>(i);
    if (c > kScreenCols) break;
    if (c < 1) continue;
    cell(row, c) = Cell{static_cast<unsigned char>(text[i]), attr};
  }
  ++version_;
}

void ScreenBuffer::Fill(int row, int col, int count, unsigned char ch, uint8_t attr) {
  if (row < 1 || row > kScreenRows) return;
  // The end stays at col + count even when the start is clipped: column -1 with count 4 fills
  // columns 1 and 2.
  for (int c = std::max(col, 1); c < col + count && c <= kScreenCols; ++c)
    cell(row, c) = Cell{ch, attr};
  ++version_;
}

void ScreenBuffer::Frame(int col1, int row1, int col2, int row2, uint8_t attr) {
  if (col1 > col2 || row1 > row2) return;
  // Each cell is tested on its own instead of clipping the rectangle, which would pull an
  // off-screen border onto the screen edge.
  auto put = [&](int r, int c, unsigned char ch) {
    if (OnScreen(r, c)) cell(r, c) = Cell{ch, attr};
  };
  for (int c = col1 + 1; c < col2; ++c) {
    put(row1, c, kFrameHorizontal);
    put(row2, c, kFrameHorizontal);
  }
  for (int r = row1 + 1; r < row2; ++r) {
    put(r, col1, kFrameVertical);
    put(r, col2, kFrameVertical);
  }
  put(row1, col1, kFrameUpperLeft);
  put(row1, col2, kFrameUpperRight);
  put(row2, col1, kFrameLowerLeft);
  put(row2, col2, kFrameLowerRight);
  ++version_;
}

void ScreenBuffer::ScrollUp(int col1, int row1, int col2, int row2, uint8_t fill_attr) {
  if (!Clip(col1, row1, col2, row2)) return;
  // A row's cells lie side by side: one copy per row (KXT scrolls the
  // message area for every file line of a tape).
  const int width = col2 - col1 + 1;
  for (int r = row1; r < row2; ++r) std::copy_n(&cell(r + 1, col1), width, &cell(r, col1));
  std::fill_n(&cell(row2, col1), width, Cell{' ', fill_attr});
  ++version_;
}

void ScreenBuffer::ClearRect(int col1, int row1, int col2, int row2, uint8_t attr) {
  if (!Clip(col1, row1, col2, row2)) return;
  for (int r = row1; r <= row2; ++r)
    for (int c = col1; c <= col2; ++c) cell(r, c) = Cell{' ', attr};
  ++version_;
}

void ScreenBuffer::Clear() {
  ClearRect(1, 1, kScreenCols, kScreenRows, text_attr_);
  cursor_.col = 1;
  cursor_.row = 1;
}

void ScreenBuffer::NewLine() {
  cursor_.col = 1;
  if (cursor_.row >= kScreenRows) {
    ScrollUp(1, 1, kScreenCols, kScreenRows, text_attr_);
    cursor_.row = kScreenRows;
  } else {
    ++cursor_.row;
  }
}

void ScreenBuffer::WriteLine(std::string_view text) {
  for (unsigned char ch : text) {
    // Wrapping waits for the next character, so a text that ends exactly in column 80 takes one
    // row, not two. Column 81 exists only until NewLine runs.
    if (cursor_.col > kScreenCols) NewLine();
    cell(cursor_.row, cursor_.col) = Cell{ch, text_attr_};
    ++cursor_.col;
  }
  NewLine();
  ++version_;
}

void ScreenBuffer::SetCursor(const CursorState& c) {
  cursor_ = c;
  cursor_.col = std::clamp(cursor_.col, 1, kScreenCols);
  cursor_.row = std::clamp(cursor_.row, 1, kScreenRows);
  ++version_;
}

void ScreenBuffer::GotoXY(int col, int row) {
  cursor_.col = std::clamp(col, 1, kScreenCols);
  cursor_.row = std::clamp(row, 1, kScreenRows);
  ++version_;
}

void ScreenBuffer::SetCursorShape(uint8_t start_line, uint8_t end_line) {
  cursor_.start_line = start_line;
  cursor_.end_line = end_line;
  ++version_;
}

SavedRect ScreenBuffer::Save(int col1, int row1, int col2, int row2) const {
  SavedRect s;
  if (!Clip(col1, row1, col2, row2)) return s;
  s.col1 = col1;
  s.row1 = row1;
  s.col2 = col2;
  s.row2 = row2;
  for (int r = row1; r <= row2; ++r)
    for (int c = col1; c <= col2; ++c) s.cells.push_back(at(r, c));
  return s;
}

void ScreenBuffer::Restore(const SavedRect& saved) {
  size_t i = 0;
  for (int r = saved.row1; r <= saved.row2; ++r)
    for (int c = saved.col1; c <= saved.col2; ++c) {
      if (i >= saved.cells.size()) return;
      if (OnScreen(r, c)) cell(r, c) = saved.cells[i];
      // Counts off-screen cells too, keeping the index in step with the row-by-row order.
      ++i;
    }
  ++version_;
}

std::string_view TrimRight(std::string_view cp437) {
  while (!cp437.empty() && (cp437.back() == ' ' || cp437.back() == '\0')) cp437.remove_suffix(1);
  return cp437;
}

std::string RowAsUtf8(const ScreenBuffer& screen, int row, int col1, int col2) {
  // The string must have a name here, because TrimRight returns a view into it.
  std::string text = screen.RowText(row, col1, col2);
  return Cp437ToUtf8(TrimRight(text));
}

}  // namespace kxp
