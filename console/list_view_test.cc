/*
 * Tests the list's cursor arithmetic, the drawn rows with their colours, and the text helpers. The
 * cursor test is one running sequence on a single cursor, so each expectation depends on the keys
 * before it. The drawing test reads text and attributes back from a ScreenBuffer and needs no
 * terminal.
 */
#include "console/list_view.h"

#include <gtest/gtest.h>

namespace kxp {
namespace {

TEST(ListCursor, MovesWithinTheEntriesAndKeepsTheSelectionShown) {
  ListCursor c;
  EXPECT_TRUE(c.HandleKey(kKeyUp, 100));
  EXPECT_EQ(c.selected, 0);
  EXPECT_TRUE(c.HandleKey(kKeyEnd, 100));
  EXPECT_EQ(c.selected, 99);
  // The last page starts at entry 79, so entry 99 sits on the last of the 21 rows.
  EXPECT_EQ(c.top, 100 - kListRows);
  EXPECT_TRUE(c.HandleKey(kKeyPgUp, 100));
  EXPECT_EQ(c.selected, 99 - kListRows);
  EXPECT_TRUE(c.HandleKey(kKeyHome, 100));
  EXPECT_EQ(c.selected, 0);
  EXPECT_EQ(c.top, 0);
  // 21 steps down from entry 0 reach entry 21, one past the last row shown, so the list scrolls by
  // exactly one.
  for (int i = 0; i < kListRows; ++i) c.HandleKey(kKeyDown, 100);
  EXPECT_EQ(c.selected, kListRows);
  EXPECT_EQ(c.top, 1);
  EXPECT_FALSE(c.HandleKey(kKeyEnter, 100));
  // No entries: nothing to select, nothing breaks.
  ListCursor none;
  EXPECT_TRUE(none.HandleKey(kKeyPgDn, 0));
  EXPECT_EQ(none.selected, 0);
  EXPECT_EQ(none.top, 0);
}

TEST(ListView, DrawsTitleHeaderLinesMessageAndKeys) {
  ScreenBuffer b;
  ListScreen s{"TITLE", "HEADER", "3 files", false, {{"Enter", "open"}, {"q", "quit"}}};
  std::vector<ListLine> lines;
  for (int i = 0; i < 30; ++i)
    lines.push_back({"line " + std::to_string(i), ListLineKind::kNormal});
  lines[1].kind = ListLineKind::kAlternate;
  ListCursor c;
  c.selected = 1;
  DrawList(b, s, lines, c);
  EXPECT_EQ(TrimRight(b.RowText(kListTitleRow)), "TITLE");
  EXPECT_EQ(TrimRight(b.RowText(kListHeaderRow)), "HEADER");
  EXPECT_EQ(TrimRight(b.RowText(kListFirstRow)), "line 0");
  // Rows 3 to 23 hold entries 0 to 20; the other nine of the 30 are not drawn.
  EXPECT_EQ(TrimRight(b.RowText(kListLastRow)), "line 20");
  EXPECT_EQ(TrimRight(b.RowText(kListMessageRow)), "3 files");
  EXPECT_EQ(TrimRight(b.RowText(kListKeyRow)), "Enter open  q quit");
  // The highlight spans the row; an alternate line not highlighted has its colour.
  EXPECT_EQ(b.at(kListFirstRow + 1, 80).attr, 63);
  EXPECT_EQ(b.at(kListFirstRow, 1).attr, kAttrLightGrey);
  // Moving the highlight off entry 1 lets its alternate colour show.
  c.selected = 0;
  DrawList(b, s, lines, c);
  EXPECT_EQ(b.at(kListFirstRow + 1, 1).attr, kAttrLightMagenta);
}

TEST(ListView, CellsAndNumbers) {
  EXPECT_EQ(ListCell("ab", 4), "ab  ");
  EXPECT_EQ(ListCell("ab", 4, true), "  ab");
  EXPECT_EQ(ListCell("abcdef", 4), "<def");
  EXPECT_EQ(GroupedNumber(0), "0");
  EXPECT_EQ(GroupedNumber(999), "999");
  EXPECT_EQ(GroupedNumber(1000), "1,000");
  EXPECT_EQ(GroupedNumber(1234567), "1,234,567");
}

}  // namespace
}  // namespace kxp
