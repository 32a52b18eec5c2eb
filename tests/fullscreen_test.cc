// KXT in full-screen mode on a real terminal: a tmux pane of 80x25. Checks
// where the title box and the stop message appear, and that the terminal is
// left sane (normal screen, cursor shown, cooked modes) after every way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/testutil/testutil.h"
#include "tests/testutil/tmux.h"

namespace kxp {
namespace {

using testing::BinPath;
using testing::ReadFile;
using testing::TempDir;
using testing::Tmux;
using testing::WriteFile;

// Code points of a UTF-8 line, one per terminal cell.
std::u32string Cells(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

std::u32string U32(const std::string& ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// The run script: KXT (its pid first in kxt.pid), then its exit code and
// the terminal's modes afterwards.
std::string Script(const std::string& kxt_args) {
  return "sh -c 'echo $$ > kxt.pid; exec " + BinPath("kxt") + " " + kxt_args +
         "'; echo rc=$? > rc.txt; stty -a > stty.txt; echo done; sleep 600";
}

void ExpectTitleBox(const std::vector<std::string>& rows) {
  std::u32string top = Cells(rows[0]), row2 = Cells(rows[1]), row3 = Cells(rows[2]),
                 bottom = Cells(rows[3]);
  ASSERT_EQ(top.size(), 80u) << rows[0];
  EXPECT_EQ(top[0], U'\u2552');
  EXPECT_EQ(top[1], U'\u2550');
  EXPECT_EQ(top[79], U'\u2555');
  ASSERT_EQ(bottom.size(), 80u) << rows[3];
  EXPECT_EQ(bottom[0], U'\u2558');
  EXPECT_EQ(bottom[79], U'\u255B');
  ASSERT_EQ(row2.size(), 80u) << rows[1];
  EXPECT_EQ(row2[0], U'\u2502');
  EXPECT_EQ(row2.substr(1, 9), U"\u2591\u2591\u2591\u2592\u2592\u2592\u2593\u2593\u2593");
  EXPECT_EQ(row2.substr(11, 45), U32("KXT  V  2.10   SHELVER <tm>  Catalog tapes   "));
  EXPECT_EQ(row2.substr(70, 9), U"\u2593\u2593\u2593\u2592\u2592\u2592\u2591\u2591\u2591");
  EXPECT_EQ(row2[79], U'\u2502');
  ASSERT_EQ(row3.size(), 80u) << rows[2];
  EXPECT_EQ(row3[79], U'\u2502');
}

// Cooked modes back: line editing, echo, signals, CR to NL.
void ExpectSaneModes(const std::string& stty) {
  std::vector<std::string> words;
  std::string word;
  for (char c : stty + " ") {
    if (c == ' ' || c == '\n' || c == ';') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"})
    EXPECT_NE(std::find(words.begin(), words.end(), mode), words.end()) << mode << " missing in:\n"
                                                                        << stty;
}

class FullScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Tmux::Program().empty()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(FullScreen, StopMessageOnRow5AndFinalScreenKept) {
  TempDir dir;
  Tmux tmux;
  ASSERT_EQ(tmux.Start(dir.path(), Script("/NOFILESX")).exit_code, 0);
  ASSERT_TRUE(tmux.WaitFor("done"));
  std::vector<std::string> rows = tmux.Capture();
  // Printed on the normal screen after leaving full-screen mode.
  ExpectTitleBox(rows);
  EXPECT_EQ(rows[4], "Invalid command-line parameter : /NOFILESX");
  EXPECT_EQ(ReadFile(dir / "rc.txt"), "rc=1\n");
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  ExpectSaneModes(ReadFile(dir / "stty.txt"));
}

// Two databases: the chooser's list waits for a key; Esc stops the run.
TEST_F(FullScreen, LiveScreenAndEscape) {
  TempDir dir;
  for (const char* f : {"A.DTA", "A.SUM", "B.DTA", "B.SUM", "TAPE.EXE"}) WriteFile(dir / f, "");
  Tmux tmux;
  ASSERT_EQ(tmux.Start(dir.path(), Script("")).exit_code, 0);
  ASSERT_TRUE(tmux.WaitFor("B.DTA")) << ReadFile(dir / "stty.txt");
  std::vector<std::string> rows = tmux.Capture();
  ExpectTitleBox(rows);
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "0");  // hidden for the whole run
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("done"));
  rows = tmux.Capture();
  ExpectTitleBox(rows);
  EXPECT_EQ(rows[4], "Error on selection !");
  EXPECT_EQ(ReadFile(dir / "rc.txt"), "rc=1\n");
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  ExpectSaneModes(ReadFile(dir / "stty.txt"));
}

// Ctrl-C is an ordinary key and a SIGINT from outside is ignored (the break
// key is off); SIGTERM ends the program with the terminal sane.
TEST_F(FullScreen, CtrlCIgnoredAndSigtermLeavesTerminalSane) {
  TempDir dir;
  for (const char* f : {"A.DTA", "A.SUM", "B.DTA", "B.SUM", "TAPE.EXE"}) WriteFile(dir / f, "");
  Tmux tmux;
  ASSERT_EQ(tmux.Start(dir.path(), Script("")).exit_code, 0);
  ASSERT_TRUE(tmux.WaitFor("B.DTA"));
  tmux.Keys("C-c");
  std::string pid = ReadFile(dir / "kxt.pid");
  ASSERT_FALSE(pid.empty());
  testing::Run({"/bin/kill", "-INT", pid.substr(0, pid.find('\n'))});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(testing::Exists(dir / "rc.txt"));  // still running
  testing::Run({"/bin/kill", "-TERM", pid.substr(0, pid.find('\n'))});
  ASSERT_TRUE(tmux.WaitFor("done"));
  EXPECT_EQ(ReadFile(dir / "rc.txt"), "rc=143\n");
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  ExpectSaneModes(ReadFile(dir / "stty.txt"));
}

// Other ways a signal ends the run (a hang-up, an abort from a crash): the
// terminal is given back before the signal's default action.
TEST_F(FullScreen, HangUpAndAbortLeaveTerminalSane) {
  struct Case {
    const char* signal;
    const char* rc;
  } cases[] = {{"-HUP", "rc=129\n"}, {"-ABRT", "rc=134\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    TempDir dir;
    for (const char* f : {"A.DTA", "A.SUM", "B.DTA", "B.SUM", "TAPE.EXE"}) WriteFile(dir / f, "");
    Tmux tmux;
    ASSERT_EQ(tmux.Start(dir.path(), "ulimit -c 0; " + Script("")).exit_code, 0);
    ASSERT_TRUE(tmux.WaitFor("B.DTA"));
    std::string pid = ReadFile(dir / "kxt.pid");
    ASSERT_FALSE(pid.empty());
    testing::Run({"/bin/kill", c.signal, pid.substr(0, pid.find('\n'))});
    ASSERT_TRUE(tmux.WaitFor("done"));
    EXPECT_EQ(ReadFile(dir / "rc.txt"), c.rc);
    EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
    ExpectSaneModes(ReadFile(dir / "stty.txt"));
  }
}

// A control character in a name on the screen is a code page 437 glyph
// there (ESC is the arrow U+2190): it never reaches the terminal, which
// would otherwise clear the screen and lose the title box.
TEST_F(FullScreen, AControlCharacterOfANameIsShownAsItsGlyph) {
  TempDir dir;
  for (const char* f : {"A.DTA", "A.SUM", "B\x1b[2J\x1b[HX.DTA", "B\x1b[2J\x1b[HX.SUM", "TAPE.EXE"})
    WriteFile(dir / f, "");
  Tmux tmux;
  ASSERT_EQ(tmux.Start(dir.path(), Script("")).exit_code, 0);
  ASSERT_TRUE(tmux.WaitFor("[HX.DTA"));
  std::vector<std::string> rows = tmux.Capture();
  ExpectTitleBox(rows);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
    return row.find("B\u2190[2J\u2190[HX.DTA") != std::string::npos;
  })) << tmux.Screen();
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("done"));
}

}  // namespace
}  // namespace kxp
