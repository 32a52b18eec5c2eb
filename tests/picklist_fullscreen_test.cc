// The database pick list in KXT's full-screen mode, on a terminal that tmux
// provides: frame, marker and entry fields on the screen, and a pick made
// with the arrow keys and Enter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "tests/testutil/testutil.h"
#include "tests/testutil/tmux.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Glyph(unsigned char c) { return Cp437ToUtf8(std::string(1, static_cast<char>(c))); }

TEST(PickListFullScreen, ShowsTheListAndPicksWithArrowsAndEnter) {
  if (tu::Tmux::Program().empty()) GTEST_SKIP() << "tmux is not installed";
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

  tu::Tmux tmux;
  ASSERT_EQ(tmux.Start(dir.path(), "exec " + tu::BinPath("kxt") + " /NOFILES").exit_code, 0);

  ASSERT_TRUE(tmux.WaitFor("BETA.DTA")) << tmux.Screen();
  std::vector<std::string> rows = tmux.Capture();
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

  tmux.Keys("Down");
  ASSERT_TRUE(tmux.WaitFor(Glyph(0x10) + "BETA.DTA")) << tmux.Screen();
  rows = tmux.Capture();
  EXPECT_THAT(rows[6], StartsWith(" " + Glyph(0xB3) + " ALPHA.DTA "));
  tmux.Keys("Enter");

  // The list is gone; the message-area frame and the note are there. (Once
  // KXT has ended, its last screen is printed on the normal screen, so the
  // rows are found from the note's row.)
  auto note_row = [](const std::vector<std::string>& rows) {
    size_t note = 0;
    while (note < rows.size() && rows[note].find("KXT will only collect") == std::string::npos)
      ++note;
    return note;
  };
  EXPECT_TRUE(tmux.WaitUntil([&](const std::vector<std::string>& r) {
    size_t n = note_row(r);
    return n + 16 < r.size() && r[n + 16].rfind(Glyph(0xD4), 0) == 0;
  })) << "the note inside the message-area frame:\n"
      << tmux.Screen();
  rows = tmux.Capture();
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
