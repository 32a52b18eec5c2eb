/*
 * Checks the screen buffer's clipping, scrolling, wrapping and save/restore through its public
 * calls, then the mapping of bytes to keys and the fake key source. Each test builds its own
 * objects, so no state carries over between them.
 */
#include "ui/screen.h"

#include <gtest/gtest.h>

#include "ui/keyboard_testing.h"

namespace kxp {
namespace {

TEST(ScreenBuffer, WriteAtCutsAtColumn80AndLeavesCursor) {
  ScreenBuffer s;
  s.GotoXY(5, 5);
  // Columns 78 to 80 take A, B and C; D and E are dropped.
  s.WriteAt(3, 78, "ABCDE", 12);
  EXPECT_EQ(s.RowText(3, 78, 80), "ABC");
  EXPECT_EQ(s.at(3, 80).attr, 12);
  EXPECT_EQ(s.RowText(4), std::string(80, ' '));  // no wrap
  EXPECT_EQ(s.cursor().col, 5);
  EXPECT_EQ(s.cursor().row, 5);
  s.WriteAt(26, 1, "X", 7);  // off screen: ignored
  // A and B fall on columns -1 and 0, so only C is visible.
  s.WriteAt(1, -1, "ABC", 7);
  EXPECT_EQ(s.RowText(1, 1, 2), "C ");
}

TEST(ScreenBuffer, FrameDrawsBorderOnly) {
  ScreenBuffer s;
  s.WriteAt(3, 5, "x", 7);
  s.Frame(1, 2, 10, 5, 3);
  EXPECT_EQ(s.at(2, 1).ch, 0xD5);
  EXPECT_EQ(s.at(2, 10).ch, 0xB8);
  EXPECT_EQ(s.at(5, 1).ch, 0xD4);
  EXPECT_EQ(s.at(5, 10).ch, 0xBE);
  EXPECT_EQ(s.at(2, 5).ch, 0xCD);
  EXPECT_EQ(s.at(5, 5).ch, 0xCD);
  EXPECT_EQ(s.at(3, 1).ch, 0xB3);
  EXPECT_EQ(s.at(4, 10).ch, 0xB3);
  EXPECT_EQ(s.at(3, 1).attr, 3);
  EXPECT_EQ(s.at(3, 5).ch, 'x');  // inside untouched
  EXPECT_EQ(s.at(3, 11).ch, ' ');
}

TEST(ScreenBuffer, ScrollUpMovesOnlyTheRectangle) {
  ScreenBuffer s;
  // Each row is filled with its own digit, so a row's content tells where it came from. Columns 1
  // and 80 lie outside the scrolled rectangle and must keep their digit.
  for (int r = 1; r <= 6; ++r) s.Fill(r, 1, 80, static_cast<unsigned char>('0' + r), 7);
  s.ScrollUp(2, 2, 79, 5, 3);
  EXPECT_EQ(s.RowText(1), std::string(80, '1'));
  EXPECT_EQ(s.RowText(2), "2" + std::string(78, '3') + "2");
  EXPECT_EQ(s.RowText(4), "4" + std::string(78, '5') + "4");
  EXPECT_EQ(s.RowText(5), "5" + std::string(78, ' ') + "5");
  EXPECT_EQ(s.at(5, 2).attr, 3);
  EXPECT_EQ(s.RowText(6), std::string(80, '6'));
}

TEST(ScreenBuffer, WriteLineWrapsAndScrollsTheWholeScreenAtTheBottom) {
  ScreenBuffer s;
  s.SetTextAttr(12);
  s.WriteAt(1, 1, "top", 7);
  s.GotoXY(1, 24);
  // Row 24 takes 80 characters and row 25 the other 5. The line end then scrolls once, which puts
  // them in rows 23 and 24.
  s.WriteLine(std::string(85, 'x'));  // rows 24 and 25, then the screen scrolls
  EXPECT_EQ(s.RowText(23), std::string(80, 'x'));
  EXPECT_EQ(s.RowText(24, 1, 6), "xxxxx ");
  EXPECT_EQ(s.RowText(25), std::string(80, ' '));
  EXPECT_EQ(s.at(23, 1).attr, 12);
  EXPECT_EQ(s.cursor().row, 25);
  EXPECT_EQ(s.cursor().col, 1);
  EXPECT_EQ(s.RowText(1, 1, 3), "   ");  // "top" scrolled away
}

TEST(ScreenBuffer, SaveAndRestoreRectangle) {
  ScreenBuffer s;
  s.WriteAt(10, 10, "HELLO", 14);
  // The saved area is larger than the word, so a wrong row stride in Restore would shift HELLO.
  SavedRect saved = s.Save(9, 9, 20, 11);
  s.ClearRect(1, 1, 80, 25, 7);
  s.WriteAt(1, 1, "kept", 7);
  s.Restore(saved);
  EXPECT_EQ(s.RowText(10, 10, 14), "HELLO");
  EXPECT_EQ(s.at(10, 10).attr, 14);
  EXPECT_EQ(s.RowText(1, 1, 4), "kept");
}

TEST(ScreenBuffer, ClearUsesTextAttribute) {
  ScreenBuffer s;
  s.SetTextAttr(0x1F);
  s.WriteAt(5, 5, "z", 7);
  s.Clear();
  EXPECT_EQ(s.at(5, 5), (Cell{' ', 0x1F}));
  EXPECT_EQ(s.cursor().row, 1);
}

TEST(ScreenBuffer, RowAsUtf8TrimsAndMapsGlyphs) {
  ScreenBuffer s;
  // The space after \xCD also ends the hex escape, which would otherwise take in the A.
  s.WriteAt(1, 1, "\xD5\xCD A  ", 3);
  EXPECT_EQ(RowAsUtf8(s, 1), "\u2552\u2550 A");
}

TEST(Keyboard, ByteToKey) {
  struct Case {
    unsigned char byte;
    KeyCode key;
  } cases[] = {{'\r', kKeyEnter},     {'\n', kKeyEnter}, {0x1B, kKeyEsc},   {0x7F, kKeyBackspace},
               {0x08, kKeyBackspace}, {'a', 'a'},        {0x03, kKeyCtrlC}, {0xB0, 0xB0}};
  for (const Case& c : cases) EXPECT_EQ(KeyForByte(c.byte), c.key) << int(c.byte);
  EXPECT_EQ(KeyUpper('y'), 'Y');
  // A key without a character has no upper case and gives 0.
  EXPECT_EQ(KeyUpper(kKeyUp), 0);
}

TEST(Keyboard, FakeDiscardsOnlyTypeAheadOfATerminal) {
  FakeKeySource keys;
  keys.TypeAheadText("ab");
  keys.TypeText("c\n");
  // Only "ab" was typed ahead, so "c" is still there to answer the next prompt.
  keys.DiscardWaiting();
  EXPECT_EQ(keys.ReadLine(), "c");
  EXPECT_EQ(keys.ReadLine(), std::nullopt);

  FakeKeySource pipe;
  pipe.set_terminal(false);
  pipe.TypeAheadText("ab");
  // Piped input is the prepared answer to later prompts, so discarding must leave it alone.
  pipe.DiscardWaiting();
  EXPECT_EQ(pipe.ReadKey(), KeyCode{'a'});
}

}  // namespace
}  // namespace kxp
