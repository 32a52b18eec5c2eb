// The database pick list in KXT's full-screen mode, on a terminal that tmux
// provides: frame, marker and entry fields on the screen, and a pick made
// with the arrow keys and Enter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tmux program on PATH, or "".
std::string TmuxPath() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/tmux";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string Glyph(unsigned char c) { return Cp437ToUtf8(std::string(1, static_cast<char>(c))); }

class Tmux {
 public:
  Tmux(std::string program, const tu::TempDir& dir)
      : program_(std::move(program)), socket_(dir / "tmux.sock") {}
  ~Tmux() { Cmd({"kill-server"}); }

  tu::RunResult Cmd(std::vector<std::string> args) {
    std::vector<std::string> argv = {program_, "-S", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return tu::Run(argv);
  }

  std::vector<std::string> Capture() {
    std::vector<std::string> rows;
    std::istringstream in(Cmd({"capture-pane", "-p", "-t", "kxt"}).out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }

  // Waits (a bounded while) until `done` holds for the screen's rows.
  std::vector<std::string> WaitUntil(
      const std::function<bool(const std::vector<std::string>&)>& done, const std::string& what) {
    std::vector<std::string> rows;
    for (int i = 0; i < 200; ++i) {
      rows = Capture();
      if (done(rows)) return rows;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "screen never showed " << what;
    return rows;
  }

  std::vector<std::string> WaitFor(const std::string& text) {
    return WaitUntil(
        [&](const std::vector<std::string>& rows) {
          for (const std::string& r : rows) {
            if (r.find(text) != std::string::npos) return true;
          }
          return false;
        },
        "'" + text + "'");
  }

 private:
  std::string program_;
  std::string socket_;
};

TEST(PickListFullScreen, ShowsTheListAndPicksWithArrowsAndEnter) {
  const std::string program = TmuxPath();
  if (program.empty()) GTEST_SKIP() << "tmux is not installed";
  tu::TempDir dir;
  tu::WriteFile(dir / "TAPE.EXE", "");
  tu::WriteFile(dir / "KXT.CTL", "TAPEPROGRAMPATH TAPE.EXE\n");
  tu::WriteFile(dir / "ALPHA.DTA", "");
  tu::WriteFile(dir / "BETA.DTA", std::string(5000, 'b'));
  tu::WriteFile(dir / "BETA.SUM", "");
  std::tm t{};
  t.tm_year = 93;
  t.tm_mon = 5;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 9;
  t.tm_isdst = -1;
  utimbuf times{std::mktime(&t), std::mktime(&t)};
  ASSERT_EQ(utime((dir / "BETA.DTA").c_str(), &times), 0);

  Tmux tmux(program, dir);
  const std::string command = "cd " + dir.path() + " && exec " + tu::BinPath("kxt") + " /NOFILES";
  ASSERT_EQ(tmux.Cmd({"-f", "/dev/null", "new-session", "-d", "-s", "kxt", "-x", "80", "-y", "25",
                      command})
                .exit_code,
            0);
  tmux.Cmd({"set-option", "-t", "kxt", "remain-on-exit", "on"});

  std::vector<std::string> rows = tmux.WaitFor("BETA.DTA");
  ASSERT_GE(rows.size(), 21u);
  // Rows 6 and 21: the frame from column 2 to 79.
  EXPECT_THAT(rows[5], StartsWith(" " + Glyph(0xD5) + Glyph(0xCD)));
  EXPECT_THAT(rows[5], HasSubstr(Glyph(0xCD) + Glyph(0xB8)));
  EXPECT_THAT(rows[20], StartsWith(" " + Glyph(0xD4) + Glyph(0xCD)));
  // Row 7: the marker on the first entry; row 8: BETA.DTA with 5 KB and
  // its date and time.
  EXPECT_THAT(rows[6], StartsWith(" " + Glyph(0xB3) + Glyph(0x10) + "ALPHA.DTA "));
  EXPECT_THAT(rows[7], StartsWith(" " + Glyph(0xB3) + " BETA.DTA "));
  EXPECT_THAT(rows[7], HasSubstr("        5   6/05/93   2:09p"));

  tmux.Cmd({"send-keys", "-t", "kxt", "Down"});
  rows = tmux.WaitFor(Glyph(0x10) + "BETA.DTA");
  EXPECT_THAT(rows[6], StartsWith(" " + Glyph(0xB3) + " ALPHA.DTA "));
  tmux.Cmd({"send-keys", "-t", "kxt", "Enter"});

  // The list is gone; the message-area frame and the note are there. (Once
  // KXT has ended, its last screen is printed on the normal screen, so the
  // rows are found from the note's row.)
  auto note_row = [](const std::vector<std::string>& rows) {
    size_t note = 0;
    while (note < rows.size() && rows[note].find("KXT will only collect") == std::string::npos)
      ++note;
    return note;
  };
  rows = tmux.WaitUntil(
      [&](const std::vector<std::string>& r) {
        size_t n = note_row(r);
        return n + 16 < r.size() && r[n + 16].rfind(Glyph(0xD4), 0) == 0;
      },
      "the note inside the message-area frame");
  const size_t note = note_row(rows);
  ASSERT_GE(note, 1u);
  ASSERT_LT(note + 16, rows.size());
  EXPECT_THAT(rows[note - 1], StartsWith(Glyph(0xD5) + Glyph(0xCD)));
  EXPECT_THAT(rows[note],
              StartsWith(Glyph(0xB3) +
                         " KXT will only collect volumes and no internal files from the tape(s)"));
  for (size_t r = note + 1; r < note + 16; ++r)
    EXPECT_THAT(rows[r], ::testing::Not(HasSubstr(".DTA"))) << r;
  EXPECT_THAT(rows[note + 16], StartsWith(Glyph(0xD4) + Glyph(0xCD)));
}

}  // namespace
}  // namespace kxp
