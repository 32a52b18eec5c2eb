#include "ui/editfield.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace kxp {
namespace {

// Keys and lines from a script; refusals counted.
class ScriptIo : public EditFieldIo {
 public:
  explicit ScriptIo(bool line_mode = false) : line_mode_(line_mode) {}
  bool line_mode() override { return line_mode_; }
  std::optional<KeyCode> WaitKey() override {
    if (keys.empty()) return std::nullopt;
    KeyCode k = keys.front();
    keys.pop_front();
    return k;
  }
  std::optional<std::string> ReadLine() override {
    if (lines.empty()) return std::nullopt;
    std::string l = lines.front();
    lines.pop_front();
    return l;
  }
  void Refuse() override { ++refusals; }

  void Type(std::string_view text) {
    for (unsigned char c : text) keys.push_back(KeyForByte(c));
  }

  std::deque<KeyCode> keys;
  std::deque<std::string> lines;
  int refusals = 0;

 private:
  bool line_mode_;
};

EditFieldLayout Layout(int width, int max_length) {
  EditFieldLayout s;
  s.row = 7;
  s.col = 53;
  s.width = width;
  s.max_length = max_length;
  return s;
}

TEST(EditFieldTest, KeysEditTheText) {
  struct Case {
    const char* initial;
    std::vector<KeyCode> keys;  // Enter is added
    const char* result;
    int refusals;
  } cases[] = {
      {"", {'T', '1'}, "T1", 0},
      {"ABC", {kKeyBackspace}, "AB", 0},
      {"ABC", {kKeyHome, kKeyDelete}, "BC", 0},
      {"ABC", {kKeyLeft, kKeyLeft, 'x'}, "AxBC", 0},
      {"ABC", {kKeyHome, kKeyRight, kKeyBackspace, kKeyEnd, 'D'}, "BCD", 0},
      {"ABC", {kKeyEnd, kKeyDelete, kKeyHome, kKeyBackspace, kKeyLeft}, "ABC", 0},
      {"", {kKeyBackspace, kKeyDelete, kKeyTab, kKeyUp, kKeyCtrlC}, "", 0},
      // Full: a further character is refused; editing frees room again.
      {"ABCDEFGHIJK", {kKeyEnd, 'L', kKeyBackspace, 'Z'}, "ABCDEFGHIJZ", 1},
      // A character the code page has no form for.
      {"A", {kKeyUnmappedChar, 0x81}, "A\x81", 1},
      // The initial text is cut to the maximum length.
      {"ABCDEFGHIJKLMN", {}, "ABCDEFGHIJK", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    ScreenBuffer screen;
    ScriptIo io;
    io.keys.assign(c.keys.begin(), c.keys.end());
    io.keys.push_back(kKeyEnter);
    std::optional<std::string> r = EditLine(screen, io, Layout(11, 11), c.initial);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.result);
    EXPECT_EQ(io.refusals, c.refusals);
  }
}

TEST(EditFieldTest, EscGivesEmptyTextAndEndOfInputNothing) {
  ScreenBuffer screen;
  ScriptIo io;
  io.Type("MORE");
  io.keys.push_back(kKeyEsc);
  EXPECT_EQ(EditLine(screen, io, Layout(40, 40), "OLD COMMENT"), std::string());
  // A field that offers a stored value gives it back unchanged.
  io.keys.push_back(kKeyBackspace);
  io.Type("MORE");
  io.keys.push_back(kKeyEsc);
  EXPECT_EQ(EditLine(screen, io, Layout(40, 40), "OLD COMMENT", EscGives::kStartingText),
            "OLD COMMENT");
  EXPECT_EQ(screen.RowText(7, 53, 63), "OLD COMMENT");

  io.Type("AB");  // and then the input ends
  EXPECT_EQ(EditLine(screen, io, Layout(40, 40), ""), std::nullopt);
}

TEST(EditFieldTest, DrawsFieldAndCursorWhileEditing) {
  ScreenBuffer screen;
  screen.HideCursor();
  EditField field(Layout(11, 11), "AB");
  field.Draw(screen);
  EXPECT_EQ(screen.RowText(7, 53, 63), "AB         ");
  EXPECT_EQ(screen.at(7, 63).attr, kEditFieldAttr);
  EXPECT_EQ(screen.at(7, 64).attr, kAttrLightGrey);  // nothing past the width
  EXPECT_EQ(screen.cursor().col, 55);
  EXPECT_EQ(screen.cursor().row, 7);
  EXPECT_TRUE(screen.cursor().visible);
}

TEST(EditFieldTest, LongTextScrollsInsideTheField) {
  ScreenBuffer screen;
  EditField field(Layout(5, 20), "ABCDEFGH");
  bool refused = false;
  field.HandleKey(kKeyEnd, &refused);
  // The cursor after the last character stays inside the field.
  EXPECT_EQ(field.first(), 4);
  field.Draw(screen);
  EXPECT_EQ(screen.RowText(7, 53, 57), "EFGH ");
  EXPECT_EQ(screen.cursor().col, 57);
  field.HandleKey(kKeyHome, &refused);
  field.Draw(screen);
  EXPECT_EQ(field.first(), 0);
  EXPECT_EQ(screen.RowText(7, 53, 57), "ABCDE");
  EXPECT_EQ(screen.cursor().col, 53);
}

// A starting text is shown from its first character: the cursor starts
// after it only when that stays inside the field.
TEST(EditFieldTest, OpensShowingTheFirstCharacter) {
  struct Case {
    int width, max_length;
    std::string initial;
    int cursor;
  } cases[] = {
      {40, 40, std::string(39, 'A'), 39},
      {40, 40, "B" + std::string(39, 'A'), 0},  // a full 40-character comment
      {5, 20, "ABCDEFGH", 0},
      {5, 20, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    EditFieldLayout layout = Layout(c.width, c.max_length);
    layout.col = 35;  // as the comment field's
    EditField field(layout, c.initial);
    EXPECT_EQ(field.first(), 0);
    EXPECT_EQ(field.cursor(), c.cursor);
  }
}

TEST(EditFieldTest, LeavesCursorAsItWasAndShowsResult) {
  ScreenBuffer screen;
  screen.HideCursor();
  CursorState before = screen.cursor();
  ScriptIo io;
  io.Type("TAPE 7\n");
  EXPECT_EQ(EditLine(screen, io, Layout(11, 11), ""), "TAPE 7");
  EXPECT_EQ(screen.cursor(), before);
  EXPECT_EQ(screen.RowText(7, 53, 63), "TAPE 7     ");
  EXPECT_EQ(screen.at(7, 53).attr, kEditFieldDoneAttr);
}

TEST(EditFieldTest, LineModeReadsOneLine) {
  struct Case {
    std::string line;
    std::string result;
    int refusals;
  } cases[] = {
      {"WEEKLY TAPE", "WEEKLY TAPE", 0},
      {"", "", 0},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJK", 0},  // cut to the maximum
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\x81\xE1"
       "e",
       0},  // UTF-8 to code page 437
      {"A\xE2\x82\xAC"
       "B",
       "AB", 1},              // the euro sign has no form
      {"A\tB\x1B", "AB", 2},  // control characters
      {"\x1B", "", 0},        // Esc alone
      {"A\xFF"
       "B",
       "AB", 1},  // not UTF-8
      {"A\xC1\x81"
       "B",
       "AB", 2},  // an overlong 'A' is two stray bytes, not an 'A'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScreenBuffer screen;
    ScriptIo io(/*line_mode=*/true);
    io.lines.push_back(c.line);
    EXPECT_EQ(EditLine(screen, io, Layout(11, 11), ""), c.result);
    EXPECT_EQ(io.refusals, c.refusals);
    EXPECT_TRUE(io.lines.empty());
  }
  ScreenBuffer screen;
  ScriptIo io(true);
  EXPECT_EQ(EditLine(screen, io, Layout(11, 11), ""), std::nullopt);
}

// Line mode: the starting text is on the prompt row when it is printed,
// Enter alone keeps it, and a typed line replaces it.
TEST(EditFieldTest, LineModeShowsAndKeepsTheStartingText) {
  class PromptIo : public ScriptIo {
   public:
    explicit PromptIo(const ScreenBuffer& screen) : ScriptIo(true), screen_(screen) {}
    std::optional<std::string> ReadLine() override {
      row_at_read = screen_.RowText(7, 53, 63);
      return ScriptIo::ReadLine();
    }
    std::string row_at_read;

   private:
    const ScreenBuffer& screen_;
  };
  struct Case {
    std::string line;
    std::string result;
  } cases[] = {
      {"", "OLD COMMENT"},
      {"NEW", "NEW"},
      {" ", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.line + "'");
    ScreenBuffer screen;
    PromptIo io(screen);
    io.lines.push_back(c.line);
    EXPECT_EQ(EditLine(screen, io, Layout(11, 11), "OLD COMMENT AND MORE"), c.result);
    EXPECT_EQ(io.row_at_read, "OLD COMMENT");
    EXPECT_EQ(screen.at(7, 53).attr, kEditFieldDoneAttr);
  }
}

TEST(EditFieldTest, CodePage437Conversion) {
  EXPECT_EQ(CodePointToCp437(U'A'), 'A');
  EXPECT_EQ(CodePointToCp437(0xE9), 0x82);    // é
  EXPECT_EQ(CodePointToCp437(0x2591), 0xB0);  // light shade
  EXPECT_EQ(CodePointToCp437(0x20AC), std::nullopt);
  int refused = -1;
  EXPECT_EQ(Utf8ToCp437("\xC3", &refused), "");  // cut short
  EXPECT_EQ(refused, 1);
}

}  // namespace
}  // namespace kxp
