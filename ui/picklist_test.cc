/*
 * Checks the pick list at three levels: the text fields of single entries, a PickList driven by
 * keys and drawn on a ScreenBuffer, and whole PickFile runs over a temporary directory. The
 * PickFile runs take their input from a FakeIo, which must be filled before the call. A script
 * that runs dry reads as the end of input, so a wrong one ends in kPickLeft instead of waiting for
 * ever. The expected screen positions follow from the default window, columns 2 to 79 and rows 6
 * to 21.
 */
#include "ui/picklist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

using ::kxp::testing::TempDir;
using ::kxp::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fixed date and the default time show up in the expected rows as " 6/05/93" and " 1:07p".
PickEntry File(const std::string& name, uint64_t size, int hour = 13, int minute = 7) {
  PickEntry e;
  e.name = name;
  e.size = size;
  e.year = 1993;
  e.month = 6;
  e.day = 5;
  e.hour = hour;
  e.minute = minute;
  return e;
}

PickEntry Dir(const std::string& name) {
  PickEntry e = File(name, 0);
  e.is_dir = true;
  return e;
}

std::vector<PickEntry> Files(int n) {
  std::vector<PickEntry> v;
  // Names count from 0, so the last of 30 is F29.DTA.
  for (int i = 0; i < n; ++i) v.push_back(File("F" + std::to_string(i) + ".DTA", 100));
  return v;
}

TEST(PickFieldsTest, SizeDateAndTime) {
  struct Case {
    uint64_t size;
    const char* kb;
  };
  // Sizes on both sides of a kilobyte boundary: 1024 is exactly 1, and 1025 starts a second. The
  // last case is 10240 full kilobytes and one byte.
  for (const Case& c : {Case{0, "0"}, Case{1, "1"}, Case{1024, "1"}, Case{1025, "2"},
                        Case{10 * 1024 * 1024 + 1, "10241"}}) {
    EXPECT_EQ(PickSizeField(File("A", c.size)), c.kb) << c.size;
  }
  EXPECT_EQ(PickSizeField(Dir("SUB")), "<dir>");

  PickEntry e = File("A", 0);
  EXPECT_EQ(PickDateField(e), " 6/05/93");
  // 2001 leaves 1, which has to be filled to "01", and a two-digit month leaves no leading blank.
  e.year = 2001;
  e.month = 12;
  e.day = 31;
  EXPECT_EQ(PickDateField(e), "12/31/01");

  struct Clock {
    int hour, minute;
    const char* text;
  };
  // Hours 0 and 12 are the ones that leave 0 on a 12-hour clock; the others check the hours around
  // them and the switch from a to p.
  for (const Clock& c : {Clock{0, 5, "12:05a"}, Clock{11, 59, "11:59a"}, Clock{12, 0, "12:00p"},
                         Clock{13, 7, " 1:07p"}, Clock{23, 30, "11:30p"}}) {
    EXPECT_EQ(PickTimeField(File("A", 0, c.hour, c.minute)), c.text);
  }
}

TEST(PickFieldsTest, EntryTextHasFixedColumns) {
  // The name gets 74 - 28 = 46 columns, so the fields start at offset 46 with one blank and the
  // size right-aligned in 9. 5000 bytes are 4 full kilobytes and a remainder, shown as 5.
  std::string text = PickEntryText(File("KXT.DTA", 5000), 74);
  ASSERT_EQ(text.size(), 74u);
  EXPECT_EQ(text.substr(0, 8), "KXT.DTA ");
  EXPECT_EQ(text.substr(46), "         5   6/05/93   1:07p");
  // A long name is cut, the fields stay in place.
  std::string long_text = PickEntryText(File(std::string(60, 'N'), 0), 74);
  EXPECT_EQ(long_text.substr(0, 46), std::string(46, 'N'));
  EXPECT_EQ(long_text.substr(46, 10), "         0");
}

TEST(PickListTest, DrawsFrameMarkerAndColours) {
  ScreenBuffer screen;
  PickList list({File("A.DTA", 10), Dir("SUB.DTA"), File("B.DTA", 2048)});
  // Two steps down put the highlight on index 2, drawn in row 6 + 1 + 2 = 9.
  ASSERT_EQ(list.HandleKey(kKeyDown), PickList::KeyResult::kMoved);
  ASSERT_EQ(list.HandleKey(kKeyDown), PickList::KeyResult::kMoved);
  list.Draw(screen);
  EXPECT_EQ(screen.at(6, 2).ch, kFrameUpperLeft);
  EXPECT_EQ(screen.at(6, 79).ch, kFrameUpperRight);
  EXPECT_EQ(screen.at(21, 2).ch, kFrameLowerLeft);
  EXPECT_EQ(screen.at(21, 79).ch, kFrameLowerRight);
  EXPECT_EQ(screen.at(12, 2).ch, kFrameVertical);
  EXPECT_EQ(screen.at(6, 40).ch, kFrameHorizontal);
  EXPECT_EQ(screen.at(6, 2).attr, 3);
  // Everything fits: no header.
  EXPECT_EQ(screen.RowText(6, 3, 78), std::string(76, static_cast<char>(kFrameHorizontal)));

  // Row 7: A.DTA, ordinary; row 8: the directory; row 9: highlighted B.DTA.
  EXPECT_EQ(screen.RowText(7, 3, 9), " A.DTA ");
  EXPECT_EQ(screen.at(7, 4).attr, 7);
  EXPECT_EQ(screen.at(8, 4).attr, 13);
  // The entry text starts in column 4; after 46 columns of name and one blank, the size takes
  // columns 51 to 59.
  EXPECT_EQ(screen.RowText(8, 51, 59), "    <dir>");
  EXPECT_EQ(screen.at(9, 3).ch, kPickMarker);
  EXPECT_EQ(screen.at(7, 3).ch, ' ');
  EXPECT_EQ(screen.at(9, 4).attr, 63);
  // The highlight covers the text, columns 4 to 77. The marker in column 3 and the blank in column
  // 78 lie outside it.
  EXPECT_EQ(screen.at(9, 77).attr, 63);
  EXPECT_EQ(screen.at(9, 78).ch, ' ');
  EXPECT_EQ(std::string(TrimRight(screen.RowText(9, 4, 78))),
            "B.DTA                                                  2   6/05/93   1:07p");
}

TEST(PickListTest, MoreHeaderShowsWhereEntriesLie) {
  ScreenBuffer screen;
  PickList list(Files(30));
  // 21 - 6 - 1 = 14 rows, so 16 of the 30 entries lie below at first.
  ASSERT_EQ(list.visible_rows(), 14);
  list.Draw(screen);
  std::string below = std::string(" .. More ") + ' ' + static_cast<char>(kPickArrowDown) + ' ';
  // The header starts in column 4 with nine characters of text, which puts the up arrow in column
  // 13 and the down arrow in column 14.
  EXPECT_EQ(screen.RowText(6, 4, 15), below);
  EXPECT_EQ(screen.at(6, 4).attr, 14);

  list.HandleKey(kKeyPgDn);  // entries above and below
  list.Draw(screen);
  EXPECT_EQ(screen.at(6, 13).ch, kPickArrowUp);
  EXPECT_EQ(screen.at(6, 14).ch, kPickArrowDown);

  // The largest top is 30 - 14 = 16, which puts entry 29 in row 7 + 13 = 20.
  list.HandleKey(kKeyEnd);
  list.Draw(screen);
  EXPECT_EQ(screen.at(6, 13).ch, kPickArrowUp);
  EXPECT_EQ(screen.at(6, 14).ch, ' ');
  EXPECT_EQ(screen.at(20, 3).ch, kPickMarker);  // the last entry on the last row
  EXPECT_EQ(screen.RowText(20, 4, 9), "F29.DT");
}

TEST(PickListTest, KeysMoveTheHighlight) {
  struct Step {
    KeyCode key;
    int selected, top;
  };
  PickList list(Files(30));
  // The steps run on one list, each from where the one before left it. The second PgDn meets the
  // limit: top would be 28 but stops at 16, while the highlight goes from 15 to 29. The next PgUp
  // then gives 16 - 14 = 2 and 29 - 14 = 15.
  const Step steps[] = {
      {kKeyUp, 0, 0},     {kKeyDown, 1, 0},  {kKeyPgDn, 15, 14}, {kKeyPgDn, 29, 16},
      {kKeyDown, 29, 16}, {kKeyPgUp, 15, 2}, {kKeyHome, 0, 0},   {kKeyEnd, 29, 16},
      {kKeyUp, 28, 16},   {kKeyPgUp, 14, 2}, {kKeyPgUp, 0, 0},
  };
  for (const Step& s : steps) {
    list.HandleKey(s.key);
    EXPECT_EQ(list.selected(), s.selected) << "key " << s.key;
    EXPECT_EQ(list.top(), s.top) << "key " << s.key;
  }
  EXPECT_EQ(list.HandleKey(kKeyEnter), PickList::KeyResult::kChosen);
  EXPECT_EQ(list.HandleKey(kKeyEsc), PickList::KeyResult::kLeft);
  // A plain character is a key code with scan code 0, which matches none of the list's keys.
  EXPECT_EQ(list.HandleKey('x'), PickList::KeyResult::kIgnored);
}

// Scripted console for PickFile.
class FakeIo : public PickListIo {
 public:
  explicit FakeIo(bool line_mode) : line_mode_(line_mode) {}
  bool line_mode() override { return line_mode_; }
  std::optional<KeyCode> WaitKey() override {
    if (keys.empty()) return std::nullopt;
    KeyCode k = keys.front();
    keys.pop_front();
    return k;
  }
  // Stores a copy, since PickFile's lines are gone once it has printed them.
  void PrintLine(std::string_view text) override { printed.emplace_back(text); }
  std::optional<std::string> ReadLine() override {
    if (input.empty()) return std::nullopt;
    std::string l = input.front();
    input.pop_front();
    return l;
  }

  // Reads take from the front, so whatever one run leaves over goes to the next run with the same
  // FakeIo.
  std::deque<KeyCode> keys;
  std::deque<std::string> input;
  std::vector<std::string> printed;

 private:
  bool line_mode_;
};

class PickFileTest : public ::testing::Test {
 protected:
  PickFileTest() {
    WriteFile(root_ / "A.DTA", std::string(3000, 'a'));
    WriteFile(root_ / "B.DTA", "b");
    WriteFile(root_ / "NOTES.TXT", "n");
    // The directory's name fits *.DTA too, and the tests expect it third, after A.DTA and B.DTA.
    // NOTES.TXT is there for the mask to leave out.
    std::filesystem::create_directory(root_ / "SUB.DTA");
    WriteFile(root_ / "SUB.DTA/C.DTA", "c");
  }

  TempDir root_;
  // Must be declared after root_, whose path it reads while the members are being initialised.
  kxp::testing::ScopedEnv drive_d_{"KXP_DRIVE_D", root_.path()};
  ScreenBuffer screen_;
};

TEST_F(PickFileTest, ArrowsAndEnterChooseAFullPath) {
  FakeIo io(false);
  io.keys = {kKeyDown, kKeyEnter};
  PickResult r = PickFile("D:\\", "*.DTA", screen_, io);
  EXPECT_EQ(r.status, kPickChosen);
  EXPECT_EQ(r.path, "D:\\B.DTA");
  // The list stays on the screen: A.DTA (3 KB) above the marker on B.DTA.
  EXPECT_THAT(screen_.RowText(7, 3, 60), HasSubstr("A.DTA"));
  EXPECT_EQ(screen_.RowText(7, 51, 59), "        3");
  EXPECT_EQ(screen_.at(8, 3).ch, kPickMarker);
  EXPECT_THAT(screen_.RowText(9, 4, 60), HasSubstr("<dir>"));
  EXPECT_THAT(screen_.RowText(10, 4, 60), ::testing::Not(HasSubstr("NOTES")));
}

TEST_F(PickFileTest, EscLeavesAndEmptyDirectoryCannotBeSetUp) {
  FakeIo io(false);
  // The first run uses up both keys, so the second finds the queue empty at once.
  io.keys = {kKeyDown, kKeyEsc};
  EXPECT_EQ(PickFile("D:\\", "*.DTA", screen_, io).status, kPickLeft);
  // Input ended while waiting.
  EXPECT_EQ(PickFile("D:\\", "*.DTA", screen_, io).status, kPickLeft);
  // The queue is still empty, so a run that got as far as waiting would report kPickLeft.
  // kPickInitFailed shows that it stopped before that, for a missing directory as well as for a
  // mask without matches.
  EXPECT_EQ(PickFile("D:\\", "*.XYZ", screen_, io).status, kPickInitFailed);
  EXPECT_EQ(PickFile("D:\\NOPE\\", "*.DTA", screen_, io).status, kPickInitFailed);
}

TEST_F(PickFileTest, EnterOnADirectoryEntersItAndDotDotGoesBack) {
  FakeIo io(false);
  // SUB.DTA is the third entry; inside: "..", C.DTA.
  io.keys = {kKeyEnd, kKeyEnter, kKeyDown, kKeyEnter};
  // Inside the subdirectory the path is "D:SUB.DTA\", relative to D's current directory, so this
  // also checks that the result is completed from the root.
  PickResult r = PickFile("D:", "*.DTA", screen_, io);
  EXPECT_EQ(r.status, kPickChosen);
  EXPECT_EQ(r.path, "D:\\SUB.DTA\\C.DTA");  // the full path

  // After each change of directory the highlight is on the first entry, so the second Enter takes
  // ".." and the third A.DTA.
  io.keys = {kKeyEnd, kKeyEnter, kKeyEnter, kKeyEnter};  // in, "..", A.DTA
  r = PickFile("D:\\", "*.DTA", screen_, io);
  EXPECT_EQ(r.path, "D:\\A.DTA");
}

// The chosen entry comes back as a full path whatever form the directory
// was given in (the working directory is D's root here).
TEST_F(PickFileTest, ChosenPathIsFullForEveryFormOfTheDirectory) {
  kxp::testing::ScopedCwd cwd(root_.path());
  // C gets the same directory as D, so the drive letter in the result shows which drive was used.
  kxp::testing::ScopedEnv drive_c("KXP_DRIVE_C", root_.path());
  struct Case {
    std::string dir, path;
  } cases[] = {
      {"D:\\", "D:\\A.DTA"},
      {"D:", "D:\\A.DTA"},
      {"", "C:\\A.DTA"},                              // the current directory
      {"SUB.DTA\\", "C:\\SUB.DTA\\C.DTA"},            // relative to it
      {"\\SUB.DTA\\", "C:\\SUB.DTA\\C.DTA"},          // from the current drive's root
      {root_.path() + "/", root_.path() + "/A.DTA"},  // a host path stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    FakeIo io(false);
    // Enter alone takes the first entry. SUB.DTA as the starting directory has no "..", so its
    // first entry is C.DTA.
    io.keys = {kKeyEnter};
    PickResult r = PickFile(c.dir, "*.DTA", screen_, io);
    EXPECT_EQ(r.status, kPickChosen);
    EXPECT_EQ(r.path, c.path);
  }
}

// Host names are UTF-8; the list shows them in code page 437.
TEST_F(PickFileTest, NonAsciiNamesAreShownInCodePage437) {
  WriteFile(root_ / "K\xC3\xB6ln.DTA", "k");
  FakeIo io(false);
  // With four entries End goes to index 3 and Up to index 2, which is drawn in row 9.
  io.keys = {kKeyEnd, kKeyUp, kKeyEnter};  // Köln.DTA comes before SUB.DTA
  PickResult r = PickFile("D:\\", "*.DTA", screen_, io);
  EXPECT_EQ(r.path, "D:\\K\xC3\xB6ln.DTA");  // the name as on disk
  EXPECT_EQ(screen_.RowText(9, 4, 11), "K\x94ln.DTA");
  // Width 40 leaves 12 columns for the name. It is 13 bytes in UTF-8, so cutting before converting
  // would lose its last letter; converted, without the euro sign, it has 8 and is filled with
  // blanks.
  EXPECT_EQ(PickEntryText({"Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC.DTA"}, 40).substr(0, 10),
            "Gr\x81\xE1.DTA  ");
}

TEST_F(PickFileTest, LineModeTakesANumber) {
  FakeIo io(true);
  // Three refused lines, empty, not a number and beyond the three entries, then a number with
  // blanks around it. Each refusal prints the prompt again but not the list, hence the three
  // further lines counted below.
  io.input = {"", "x", "9", " 2 "};
  PickResult r = PickFile("D:\\", "*.DTA", screen_, io);
  EXPECT_EQ(r.status, kPickChosen);
  EXPECT_EQ(r.path, "D:\\B.DTA");
  ASSERT_GE(io.printed.size(), 4u);
  EXPECT_THAT(io.printed[0], ::testing::StartsWith("  1  A.DTA "));
  EXPECT_THAT(io.printed[1], ::testing::StartsWith("  2  B.DTA "));
  EXPECT_THAT(io.printed[2], ::testing::StartsWith("  3  SUB.DTA "));
  EXPECT_THAT(io.printed[2], HasSubstr("<dir>"));
  EXPECT_EQ(io.printed[3], kPickPrompt);
  // Each line that is not a number of the list asks again.
  EXPECT_EQ(io.printed.size(), 4u + 3u);

  FakeIo esc(true);
  esc.input = {"\x1b"};
  EXPECT_EQ(PickFile("D:\\", "*.DTA", screen_, esc).status, kPickLeft);
  FakeIo ended(true);
  EXPECT_EQ(PickFile("D:\\", "*.DTA", screen_, ended).status, kPickLeft);

  FakeIo into(true);
  // 3 enters SUB.DTA, where ".." is number 1 and C.DTA number 2.
  into.input = {"3", "2"};
  EXPECT_EQ(PickFile("D:\\", "*.DTA", screen_, into).path, "D:\\SUB.DTA\\C.DTA");
  EXPECT_THAT(into.printed, ::testing::Contains(::testing::StartsWith("  1  ..  ")));
}

TEST_F(PickFileTest, EntryTakesTheFileTime) {
  struct tm t {};
  t.tm_year = 93;
  t.tm_mon = 5;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 9;
  // Lets mktime work out whether summer time applies; a wrong fixed value could shift the hour.
  t.tm_isdst = -1;
  // mktime takes the fields as local time and PickEntryFrom converts back to local time, so the
  // expected text needs no fixed time zone.
  struct utimbuf times {
    mktime(&t), mktime(&t)
  };
  ASSERT_EQ(utime((root_ / "B.DTA").c_str(), &times), 0);
  auto entry = hostfs::StatEntry("D:\\B.DTA");
  ASSERT_TRUE(entry);
  PickEntry e = PickEntryFrom(*entry);
  EXPECT_EQ(PickDateField(e), " 6/05/93");
  EXPECT_EQ(PickTimeField(e), " 2:09p");
}

}  // namespace
}  // namespace kxp
