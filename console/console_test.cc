/*
 * Checks the console routines against fakes: each test but the last builds a ConsoleTestRig, which
 * stands in for terminal, keys and tones, then calls the routines and reads back the screen cells,
 * printed lines, recorded tones or keys left over. The console state and screen buffer are shared
 * by the whole program, so a test builds its rig first and then adjusts Console() or Screen().
 * Keys have to be queued before the call that waits for them. Stops run inside ExpectStop, which
 * hands back the ProgramEnd that FatalStop throws, so a test can go on looking at the screen
 * afterwards.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_testing.h"

namespace kxp {
namespace {

// The tones of GoodBeep and BadBeep as the fake player records them: frequency in Hz, then
// duration in ms.
const ToneEvent kHigh{1500, 300};
const ToneEvent kLow{200, 300};

TEST(Console, InitScreenDrawsTitleBox) {
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen,
                     {"KXT  V  2.10   SHELVER <tm>  Catalog tapes   ", {}, {}});
  EXPECT_EQ(rig.Char(1, 1), 0xD5);
  EXPECT_EQ(rig.Char(1, 80), 0xB8);
  EXPECT_EQ(rig.Char(4, 1), 0xD4);
  EXPECT_EQ(rig.Char(4, 80), 0xBE);
  EXPECT_EQ(rig.Char(1, 40), 0xCD);
  EXPECT_EQ(rig.Char(3, 1), 0xB3);
  EXPECT_EQ(rig.Attr(1, 1), kAttrCyan);
  // The shading takes columns 2..10 and 71..79, nine cells a side, which leaves column 11 free
  // before the title at column 12.
  for (int row : {2, 3}) {
    EXPECT_EQ(rig.Text(row, 2, 9), "\xB0\xB0\xB0\xB1\xB1\xB1\xB2\xB2\xB2");
    EXPECT_EQ(rig.Text(row, 71, 9), "\xB2\xB2\xB2\xB1\xB1\xB1\xB0\xB0\xB0");
    EXPECT_EQ(rig.Attr(row, 2), kAttrCyan);
    EXPECT_EQ(rig.Attr(row, 79), kAttrCyan);
  }
  // Text() gives back exactly the width asked for, so the title's three trailing blanks count
  // towards the 45; Row() drops trailing blanks, which is why the empty row 5 below compares equal
  // to "".
  EXPECT_EQ(rig.Text(2, 12, 45), "KXT  V  2.10   SHELVER <tm>  Catalog tapes   ");
  EXPECT_EQ(rig.Attr(2, 12), kAttrLightCyan);
  EXPECT_EQ(rig.Row(5), "");
  EXPECT_FALSE(rig.screen().cursor().visible);
  EXPECT_TRUE(rig.terminal().break_off);
  // Row 5 is one above the message area, so the first NextLine(1) lands on row 6.
  EXPECT_EQ(Console().current_line, 5);
  EXPECT_EQ(Console().stop_row, 5);
}

TEST(Console, InitScreenTextAttribute) {
  {
    // The inner scope ends the first rig before the second is built, because both would work on
    // the one console of the program.
    ConsoleTestRig rig(ConsoleTestRig::kFullScreen, {"KXE", {}, 7});
    EXPECT_EQ(rig.screen().text_attr(), 7);
  }
  // With false the rig leaves InitScreen to the test, so the attribute can be set before
  // InitScreen sees it.
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, ConsoleTestRig::TestProgram(), false);
  Screen().SetTextAttr(0x1E);
  InitScreen(ConsoleTestRig::TestProgram());  // KXT keeps the attribute it found
  EXPECT_EQ(rig.screen().text_attr(), 0x1E);
  EXPECT_EQ(rig.Attr(10, 10), 0x1E);  // the screen was cleared in it
}

TEST(Console, NextLineZeroThenOne) {
  ConsoleTestRig rig;
  EXPECT_EQ(NextLine(0), 5);
  EXPECT_EQ(NextLine(1), 6);
  EXPECT_EQ(NextLine(0), 6);
}

TEST(Console, NextLineScrollsOnlyTheMessageArea) {
  ConsoleTestRig rig;
  Screen().Frame(1, 5, 80, 22, kAttrCyan);
  // Rows 22..25 are filled with a, b, c and d, one letter a row, so that a scroll reaching below
  // row 21 would show up as a changed letter.
  for (int row = 22; row <= 25; ++row)
    Screen().Fill(row, 1, 80, static_cast<unsigned char>('a' + row - 22), 7);
  for (int row = 6; row <= 21; ++row) Screen().WriteAt(row, 2, "row" + std::to_string(row), 11);
  const std::string row5 = rig.Text(5, 1, 80);
  Console().current_line = 20;
  EXPECT_EQ(NextLine(3), 21);  // 21, then two scrolls
  // Two scrolls move each row up by two: row 8's text ends on row 6 and row 21's on row 19. Rows
  // 20 and 21 come in blank, but keep the frame in columns 1 and 80, since only columns 2..79
  // move.
  EXPECT_EQ(rig.Text(6, 2, 5), "row8 ");
  EXPECT_EQ(rig.Text(19, 2, 5), "row21");
  EXPECT_EQ(rig.Row(20), "\xB3" + std::string(78, ' ') + "\xB3");
  EXPECT_EQ(rig.Row(21), "\xB3" + std::string(78, ' ') + "\xB3");
  // Forty more scrolls exceed the 16 rows of the area, so everything written there has left it;
  // the current line must stay at 21 and the rows and frame around the area must be untouched.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(NextLine(1), 21);
  EXPECT_EQ(Console().current_line, 21);
  EXPECT_EQ(rig.Text(5, 1, 80), row5);
  for (int row = 22; row <= 25; ++row)
    EXPECT_EQ(rig.Text(row, 1, 80), std::string(80, static_cast<char>('a' + row - 22))) << row;
  EXPECT_EQ(rig.Char(6, 1), 0xB3);
  EXPECT_EQ(rig.Char(21, 80), 0xB3);
}

TEST(Console, AskYesNoFiltersKeys) {
  struct Case {
    // TypeAhead() keys count as waiting and fall to the discard at the prompt, while Type() keys
    // survive it. In the last case both 'y' go, 'q' is ignored and 'n' answers; without the
    // discard the answer would be 'Y'.
    std::vector<KeyCode> ahead;  // typed before the prompt: discarded
    std::vector<KeyCode> typed;
    char answer;
    size_t left;  // keys not read
  } cases[] = {
      {{}, {'y'}, 'Y', 0},
      {{}, {'N'}, 'N', 0},
      {{}, {kKeyEsc, kKeyEnter, 'x', kKeyUp, kKeyCtrlC, 'n', 'y'}, 'N', 1},
      {{'y', 'y'}, {'q', 'n'}, 'N', 0},
  };
  for (const Case& c : cases) {
    ConsoleTestRig rig;
    Console().current_line = 9;
    for (KeyCode k : c.ahead) rig.keys().TypeAhead(k);
    for (KeyCode k : c.typed) rig.keys().Type(k);
    EXPECT_EQ(AskYesNo(), c.answer);
    // Reading stops at the first valid key: in the third case five keys are ignored, 'n' answers
    // and the 'y' behind it stays for the next reader.
    EXPECT_EQ(rig.keys().pending(), c.left);
    EXPECT_EQ(rig.tones().tones, std::vector<ToneEvent>{kHigh});  // no sound for ignored keys
    // The prompt stood in columns 74..78. Its text is blanked, but the cells keep the prompt's
    // attribute, as the next check shows.
    EXPECT_EQ(rig.Text(9, 72, 7), "       ");
    EXPECT_EQ(rig.Attr(9, 74), kAttrLightCyan);
  }
}

TEST(Console, AskYesNoShowsPromptWhileWaiting) {
  ConsoleTestRig rig(ConsoleTestRig::kLineMode);
  rig.keys().TypeText("y");
  EXPECT_EQ(AskQuestion("Read another tape ?"), 'Y');
  ASSERT_EQ(rig.terminal().lines.size(), 2u);  // the blank row before, then the prompt
  EXPECT_EQ(rig.terminal().lines[0], "");
  // A printed row starts at column 2, hence the leading blank. The 19 characters of the question
  // fill columns 3..21, and 52 blanks lead up to "[Y/N]" at column 74.
  EXPECT_EQ(rig.terminal().lines[1], " Read another tape ?" + std::string(52, ' ') + "[Y/N]");
  EXPECT_EQ(rig.Text(7, 3, 19), "Read another tape ?");
  EXPECT_EQ(rig.Attr(7, 3), kAttrCyan);
}

TEST(Console, ReadAnswerAcceptsOnlyENQY) {
  struct Case {
    std::string keys;
    char answer;
  } cases[] = {{"e", 'E'}, {"abcQ", 'Q'}, {"\x1b\ry", 'Y'}, {"zzn", 'N'}};
  for (const Case& c : cases) {
    ConsoleTestRig rig;
    // If this 'e' were not discarded, the cases that expect Q, Y and N would all return 'E'.
    rig.keys().TypeAheadText("e");  // waiting before: discarded
    rig.keys().TypeText(c.keys);
    EXPECT_EQ(ReadAnswer(), c.answer) << c.keys;
    EXPECT_EQ(rig.tones().tones, std::vector<ToneEvent>{kHigh});
    EXPECT_EQ(rig.Row(5), "");  // draws nothing
  }
}

// Line mode: the line end right behind a one-key answer belongs to it; one
// that arrives later (after a pause) is input of its own. Full screen keeps
// every key.
TEST(Console, LineEndBehindAKeyBelongsToItsAnswer) {
  enum Ask { kYesNo, kAnswer };
  struct Case {
    ConsoleTestRig::Mode mode;
    Ask ask;
    // The pause separates input already waiting when the key is read from input that arrives
    // later. "y" followed by a late "\nT2\n" therefore leaves an empty line to be read first. In
    // "y\n\nT2\n" only the first line end goes with the 'y', so the next line is empty there too.
    std::string before_pause, after_pause;
    char answer;
    std::string next_line;  // what ReadLineInput gives next; "(enter)" for WaitKey's Enter
  } cases[] = {
      {ConsoleTestRig::kLineMode, kYesNo, "y\nT2\n", "", 'Y', "T2"},
      {ConsoleTestRig::kLineMode, kYesNo, "x\nq\nn\nT2\n", "", 'N',
       "T2"},  // ignored keys take theirs too
      {ConsoleTestRig::kLineMode, kYesNo, "y", "\nT2\n", 'Y', ""},
      {ConsoleTestRig::kLineMode, kYesNo, "yT2\n", "", 'Y', "T2"},
      {ConsoleTestRig::kLineMode, kYesNo, "y\n\nT2\n", "", 'Y', ""},
      {ConsoleTestRig::kLineMode, kAnswer, "q\nT2\n", "", 'Q', "T2"},
      {ConsoleTestRig::kFullScreen, kYesNo, "y\n", "", 'Y', "(enter)"},
  };
  for (const Case& c : cases) {
    ConsoleTestRig rig(c.mode);
    rig.keys().TypeText(c.before_pause);
    rig.keys().Pause();
    rig.keys().TypeText(c.after_pause);
    EXPECT_EQ(c.ask == kYesNo ? AskYesNo() : ReadAnswer(), c.answer) << c.before_pause;
    if (c.next_line == "(enter)")
      EXPECT_EQ(WaitKey(), kKeyEnter);
    else
      EXPECT_EQ(ReadLineInput(40), c.next_line) << c.before_pause;
  }
}

TEST(Console, KeyboardInputEndedStopsWithError) {
  ConsoleTestRig rig;
  // Neither 'x' is an answer, so AskYesNo reads on until the input runs out and WaitKey stops the
  // program.
  rig.keys().TypeText("xx");
  ProgramEnd end = rig.ExpectStop([] { AskYesNo(); });
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.message, "Keyboard input ended");
  EXPECT_EQ(rig.Text(5, 1, 20), "Keyboard input ended");
}

TEST(Console, FatalStopCases) {
  struct Case {
    std::string text;
    uint8_t stop_row;
    std::vector<std::string> rows;  // from the stop row on
    // Zero means that no attribute is checked, for the stops that write nothing.
    uint8_t attr;
    std::vector<ToneEvent> tones;
    int exit_code;
  } cases[] = {
      {"", 5, {""}, 0, {}, 0},
      {"", 23, {""}, 0, {}, 0},
      {"?", 5, {"Usage line 1", "Usage line 2"}, kAttrLightCyan, {kHigh}, 0},
      {"?", 23, {"Usage line 1", "Usage line 2"}, kAttrLightCyan, {kHigh}, 0},
      {"No databases found !", 5, {"No databases found !", ""}, kAttrLightRed, {kLow}, 1},
      {"Unable to open original SUM file",
       23,
       {"Unable to open original SUM file", ""},
       kAttrLightRed,
       {kLow},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.stop_row));
    ConsoleTestRig rig;
    Console().stop_row = c.stop_row;
    ProgramEnd end = rig.ExpectStop([&] { FatalStop(Text(c.text)); });
    EXPECT_EQ(end.exit_code, c.exit_code);
    EXPECT_EQ(end.message, c.text);
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(rig.Row(c.stop_row + static_cast<int>(i)), c.rows[i]);
    if (c.attr) {
      EXPECT_EQ(rig.Attr(c.stop_row, 1), c.attr);
    }
    EXPECT_EQ(rig.tones().tones, c.tones);
    EXPECT_TRUE(rig.screen().cursor().visible);
    // The row above the stop row must survive: with stop row 5 it is the bottom of the title box,
    // with 23 it is row 22, blank here because no frame was drawn.
    EXPECT_EQ(rig.Row(c.stop_row - 1), c.stop_row == 5
                                           ? std::string("\xD4") + std::string(78, '\xCD') + "\xBE"
                                           : std::string(""));
  }
}

TEST(Console, FatalStopCutsTextAt255AndWraps) {
  ConsoleTestRig rig;
  ProgramEnd end = rig.ExpectStop([] { FatalStop(Text(std::string(300, 'm'))); });
  EXPECT_EQ(end.message.size(), 255u);
  // The 255 characters left fill rows 5..7 with 240 and put the last 15 on row 8.
  EXPECT_EQ(rig.Row(5), std::string(80, 'm'));
  EXPECT_EQ(rig.Row(8), std::string(15, 'm'));
}

TEST(Console, RestoreCursorGivesBackShapeAndAttribute) {
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, ConsoleTestRig::TestProgram(), false);
  // Cursor and attribute are set before InitScreen, which hides the one and changes the other to
  // 7; RestoreCursor has to bring back these values, not those InitScreen set.
  Screen().SetCursor({7, 9, 0, 7, true});
  Screen().SetTextAttr(0x17);
  InitScreen({"KXE", {}, 7});
  EXPECT_FALSE(rig.screen().cursor().visible);
  RestoreCursor();
  EXPECT_EQ(rig.screen().cursor(), (CursorState{7, 9, 0, 7, true}));
  EXPECT_EQ(rig.screen().text_attr(), 0x17);
}

TEST(Console, TonesAndSoundSwitch) {
  ConsoleTestRig rig;
  // A count of 0 plays the tune once, three tones; a count of 2 gives six.
  AlertTune(0);
  std::vector<ToneEvent> tune = {{440, 140}, {550, 140}, {660, 140}};
  EXPECT_EQ(rig.tones().tones, tune);
  rig.tones().tones.clear();
  AlertTune(2);
  EXPECT_EQ(rig.tones().tones.size(), 6u);
  rig.tones().tones.clear();
  Console().sound_on = false;
  GoodBeep();
  BadBeep();
  AlertTune(3);
  EXPECT_TRUE(rig.tones().tones.empty());
}

TEST(Console, InfoAndErrorLines) {
  ConsoleTestRig rig;
  Screen().Frame(1, 5, 80, 22, kAttrCyan);
  EXPECT_EQ(InfoLine("Reading volumes"), 6);
  EXPECT_EQ(ErrorLine(Text(std::string(100, 'e')), 2), 8);
  EXPECT_EQ(rig.Text(6, 3, 21), "INFO: Reading volumes");
  EXPECT_EQ(rig.Attr(6, 3), kAttrCyan);
  EXPECT_EQ(rig.Attr(6, 8), kAttrCyan);
  EXPECT_EQ(rig.Attr(6, 9), kAttrLightCyan);
  EXPECT_EQ(rig.Text(8, 3, 6), "ERR : ");
  EXPECT_EQ(rig.Attr(8, 9), kAttrLightRed);
  // The text starts at column 9 and is cut after 71 characters, at column 79. WriteAt alone would
  // allow column 80 and overwrite the frame.
  EXPECT_EQ(rig.Text(8, 79, 1), "e");
  EXPECT_EQ(rig.Char(8, 80), 0xB3);  // cut inside the frame
  EXPECT_EQ(rig.tones().tones, std::vector<ToneEvent>{kLow});
}

TEST(Console, LineModePrintsEachRowOnceWhenPassed) {
  ConsoleTestRig rig(ConsoleTestRig::kLineMode);
  Screen().Frame(1, 5, 80, 22, kAttrCyan);
  Console().stop_row = 23;
  InfoLine("one");
  EXPECT_TRUE(rig.terminal().lines.empty());  // not passed yet
  InfoLine("two", 2);
  std::vector<std::string> want = {" INFO: one", "", " INFO: two"};
  // "two" stands on row 8, so n3 goes to row 9 and n15 to row 21; n16 is the first to scroll. Rows
  // must be printed before they scroll away, and not again when they move up.
  for (int i = 3; i <= 20; ++i) {  // the area scrolls from the 14th on
    InfoLine(Text("n" + std::to_string(i)));
    want.push_back(" INFO: n" + std::to_string(i));
  }
  // The stop prints n20 first, which was still the current row and not yet passed, and then its
  // own text.
  rig.ExpectStop([] { FatalStop("Bad thing"); });
  want.push_back("Bad thing");
  EXPECT_EQ(rig.terminal().lines, want);
  EXPECT_EQ(rig.terminal().shows, 0);
}

// The lines of a LineBatch are held by the terminal, and what it holds is
// written before the program waits for a key and at the batch's end
// (batches nest); a stop inside a batch lets go of it before its text.
TEST(Console, LineBatchHoldsLinesUntilTheProgramWaits) {
  ConsoleTestRig rig(ConsoleTestRig::kLineMode);
  Screen().Frame(1, 5, 80, 22, kAttrCyan);
  Console().stop_row = 23;
  FakeTerminal& t = rig.terminal();
  {
    const LineBatch batch;
    EXPECT_TRUE(t.held);
    { const LineBatch inner; }
    EXPECT_TRUE(t.held);
    InfoLine("one");
    InfoLine("two");
    const size_t writes = t.held_writes.size();
    rig.keys().TypeText("x");
    WaitKey();
    ASSERT_GT(t.held_writes.size(), writes);
    // The last write covers every line printed so far, including "two", the current row that
    // WaitKey prints before it waits.
    EXPECT_EQ(t.held_writes.back(), t.lines.size());
    EXPECT_TRUE(t.held);
  }
  EXPECT_FALSE(t.held);
  {
    const LineBatch batch;
    InfoLine("three");
    // ExpectStop catches the exception inside the scope, so the batch outlives the stop; its
    // destructor then runs on a terminal that has already let go.
    rig.ExpectStop([] { FatalStop("Bad thing"); });
    EXPECT_FALSE(t.held);
  }
  EXPECT_FALSE(t.held);
  EXPECT_EQ(t.lines.back(), "Bad thing");
}

TEST(Console, LineModeUsageAndReadLine) {
  ConsoleTestRig rig(ConsoleTestRig::kLineMode);
  rig.keys().TypeText("MY TAPE LABEL TOO LONG\n");
  Screen().Frame(1, 5, 80, 22, kAttrCyan);
  uint8_t row = NextLine(2);
  WriteAt(row, 3, "Label : ", kAttrCyan);
  // The line is cut to 11 characters and its rest is dropped, so the next ReadLineInput finds the
  // end of the input and not "EL TOO LONG".
  EXPECT_EQ(ReadLineInput(11), "MY TAPE LAB");
  rig.ExpectStop([] { ReadLineInput(11); });
  rig.ExpectStop([] { FatalStop("?"); });
  // The label row appears once although two reads waited on it, and trailing blanks are not
  // printed.
  std::vector<std::string> want = {"", " Label :", "Keyboard input ended", "Usage line 1",
                                   "Usage line 2"};
  EXPECT_EQ(rig.terminal().lines, want);
}

TEST(Console, StopRoutineReplacesStopText) {
  ConsoleTestRig rig;
  std::vector<std::string> seen;
  // The routine holds a reference to the local `seen`, so it must not be called after this test
  // has returned.
  SetStopRoutine([&](const Text& t) {
    seen.push_back(t.str());
    ShowStopText(t);
    FatalStop("nested");  // ignored: the first text decides
  });
  ProgramEnd end = rig.ExpectStop([] { FatalStop(""); });
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.message, "");
  EXPECT_EQ(seen, std::vector<std::string>{""});
  // The routine stays set after a stop and is called once for each: two stops, two entries.
  end = rig.ExpectStop([] { FatalStop("No masks supplied !"); });
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(Console, ChildHandOverRedrawsAndDiscardsKeys) {
  ConsoleTestRig rig;
  rig.keys().TypeAheadText("yyy");
  SuspendConsole();
  EXPECT_TRUE(rig.terminal().suspended);
  ResumeConsole();
  EXPECT_FALSE(rig.terminal().suspended);
  EXPECT_EQ(rig.terminal().resumes, 1);
  EXPECT_EQ(rig.keys().pending(), 0u);
}

TEST(Console, TypeAheadHoldsFifteen) {
  ConsoleTestRig rig;
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(TypeAhead('\r', 0));
  // The sixteenth key is refused and dropped, so the take below still gives 15, and a second take
  // gives none.
  EXPECT_FALSE(TypeAhead('\n', 0));
  EXPECT_EQ(TakeTypeAhead().size(), 15u);
  EXPECT_TRUE(TakeTypeAhead().empty());
}

TEST(Console, UnattachedConsoleStillStops) {
  // Detaching first makes the outcome independent of the tests run before. With no devices
  // FatalStop must still throw, since its callers rely on it not returning.
  DetachConsole();
  try {
    FatalStop("Unable to read original SUM file");
    FAIL();
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exit_code, 1);
  }
}

}  // namespace
}  // namespace kxp
