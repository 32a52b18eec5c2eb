#include "kxe/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/records.h"
#include "console/console_testing.h"
#include "kxe/work_file.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

namespace tu = kxp::testing;

int32_t Stamp(uint16_t year, uint16_t month, uint16_t day) {
  return EncodeStamp(year, month, day, 23, 59, 59);
}

TEST(Selection, NameWithoutBlanks) {
  EXPECT_EQ(NameWithoutBlanks("README  .TXT"), "README.TXT");
  EXPECT_EQ(NameWithoutBlanks("A B C"), "ABC");
  EXPECT_EQ(NameWithoutBlanks("MAKEFILE"), "MAKEFILE");
}

TEST(Selection, ClassifyEntry) {
  const std::vector<Text> masks = {"*.TXT", "=TMP"};
  const std::vector<Text> exclusions = {"*.BAK", "TMP*.TXT"};
  const MonthYear none{};
  const MonthYear dec93{12, 1993};
  struct Case {
    const char* name;
    int32_t stamp;
    bool exclusions_present;
    MonthYear limit;
    Offer offer;
  } cases[] = {
      {"README.TXT", Stamp(1999, 1, 1), false, none, Offer::kPlain},
      {"MAKEFILE", Stamp(1999, 1, 1), false, none, Offer::kNone},
      {"MYTMP.BAK", Stamp(1999, 1, 1), false, none, Offer::kPlain},
      // Exclusions count only when the list is present.
      {"MYTMP.BAK", Stamp(1999, 1, 1), true, none, Offer::kNone},
      {"TMPA.TXT", Stamp(1999, 1, 1), true, none, Offer::kNone},
      {"README.TXT", Stamp(1999, 1, 1), true, none, Offer::kPlain},
      // The age limit: before December 1993 is too old; the rest is not
      // offered at all.
      {"README.TXT", Stamp(1993, 11, 30), false, dec93, Offer::kTooOld},
      {"README.TXT", Stamp(1993, 12, 1), false, dec93, Offer::kNone},
      {"README.TXT", Stamp(1992, 12, 31), false, dec93, Offer::kTooOld},
      {"MAKEFILE", Stamp(1980, 1, 1), false, dec93, Offer::kNone},
      // Month or year 0: no limit.
      {"README.TXT", Stamp(1999, 1, 1), false, {0, 1993}, Offer::kPlain},
      // Dates from 2023 on are stored as negative numbers; read unsigned.
      {"README.TXT", Stamp(2030, 5, 1), false, {6, 2030}, Offer::kTooOld},
      {"README.TXT", Stamp(2030, 6, 1), false, {6, 2030}, Offer::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.stamp));
    EXPECT_EQ(ClassifyEntry(c.name, c.stamp, masks, exclusions, c.exclusions_present, c.limit),
              c.offer);
  }
}

TEST(Selection, PromptLineAndAnswers) {
  struct Case {
    std::string keys;
    char answer;
    std::string text;  // at column 71
    int mark_col;
    uint8_t mark_attr;
  } cases[] = {
      {"y", 'Y', "[e/Y/n/q]", 74, 14},
      {"xN", 'N', "[e/y/N/q]", 76, 14},
      {"\n q", 'Q', "[e/y/n/Q]", 78, 14},
      {"E", 'E', "[E/y/n/q]", 72, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ConsoleTestRig rig;
    rig.keys().TypeText(c.keys);
    EXPECT_EQ(AskAboutEntry("README.TXT", "", 1234, Stamp(1993, 11, 30), false), c.answer);
    const int row = 6;
    EXPECT_EQ(rig.Text(row, 2, 9), "Delete : ");
    EXPECT_EQ(rig.Attr(row, 2), 3);
    EXPECT_EQ(rig.Text(row, 11, 12), "README.TXT  ");
    EXPECT_EQ(rig.Attr(row, 11), 11);
    EXPECT_EQ(rig.Text(row, 24, 9), "         ");
    EXPECT_EQ(rig.Attr(row, 24), 11);
    EXPECT_EQ(rig.Text(row, 35, 10), "      1234");
    EXPECT_EQ(rig.Attr(row, 35), 10);
    EXPECT_EQ(rig.Text(row, 46, 8), "11/30/93");
    EXPECT_EQ(rig.Attr(row, 46), 13);
    EXPECT_EQ(rig.Text(row, 71, 9), c.text);
    EXPECT_EQ(rig.Attr(row, 71), 11);
    EXPECT_EQ(rig.Char(row, c.mark_col), static_cast<unsigned char>(c.answer));
    EXPECT_EQ(rig.Attr(row, c.mark_col), c.mark_attr);
    // The high beep before the wait.
    ASSERT_FALSE(rig.tones().tones.empty());
    EXPECT_EQ(rig.tones().tones[0].hz, 1500);
  }
}

TEST(Selection, TooOldPrompt) {
  ConsoleTestRig rig;
  rig.keys().TypeText("Y");
  AskAboutEntry("A", "", -2147483647 - 1, Stamp(2030, 1, 2), true);
  EXPECT_EQ(rig.Text(6, 11, 12), "A           ");
  EXPECT_EQ(rig.Text(6, 24, 9), "(too old)");
  EXPECT_EQ(rig.Attr(6, 24), 12);
  // Never cut: eleven characters reach column 45.
  EXPECT_EQ(rig.Text(6, 35, 11), "-2147483648");
  EXPECT_EQ(rig.Text(6, 46, 8), "01/02/30");
  // The choice text, before the answer replaced it, began at column 71.
  ConsoleTestRig shown;
  shown.keys().Pause();
  EXPECT_EQ(shown.ExpectStop([] { AskAboutEntry("A", "", 1, Stamp(1990, 1, 1), true); }).message,
            "Keyboard input ended");
  EXPECT_EQ(shown.Text(6, 71, 9), "[E/Y/N/Q]");
  ConsoleTestRig plain;
  plain.ExpectStop([] { AskAboutEntry("A", "", 1, Stamp(1990, 1, 1), false); });
  EXPECT_EQ(plain.Text(6, 71, 9), "  [Y/N/Q]");
}

// The chosen entries' whole records go to KXE$$$$$.DTA; the work file is
// left to the ordering, so that a selection broken off leaves no plan.
TEST(Selection, RunWritesTheChosenEntries) {
  tu::TempDir dir;
  std::string dta;
  std::vector<std::string> images;
  for (const char* name : {"README  .TXT", "OTHER   .DOC", "MAKEFILE", "NOTES   .TXT"}) {
    DtaRecord r;
    r.SetFileName(name);
    r.SetDirName("~SUB");
    r.SetVolumeLabel("VOL 1");
    r.FileStamp = Stamp(1993, 1, 1);
    r.FileSize = static_cast<int32_t>(images.size());
    DtaImage image = EncodeDta(r);
    images.emplace_back(image.begin(), image.end());
    dta += images.back();
  }
  tu::WriteFile(dir / "MAIN.DTA", dta);
  ConsoleTestRig rig;
  KxeSettings s;
  KxeRun run;
  s.database.base_location = std::string(dir / "MAIN.DTA");
  s.control.temp_dir = std::string(dir.path() + "/");
  s.masks = {"*.TXT", "MAKEFILE"};
  rig.keys().TypeText("YNY");
  RunSelection(s, run);
  EXPECT_EQ(run.selected_count, 2u);
  EXPECT_FALSE(run.chosen_file);
  EXPECT_EQ(tu::ReadFile(dir / "KXE$$$$$.DTA"), images[0] + images[3]);
  EXPECT_FALSE(tu::Exists(dir / "KXE$$$$$.FIL"));
  // Three prompts on rows 6 to 8, the separator line in attribute 7 below.
  EXPECT_EQ(rig.Text(8, 11, 9), "NOTES.TXT");
  EXPECT_EQ(rig.Text(9, 2, 78), std::string(78, '-'));
  EXPECT_EQ(rig.Attr(9, 2), 7);
}

// A transcript tells namesakes, twins and media apart: in line mode the
// entry's full path and label follow its prompt line, before the answer.
TEST(Selection, LineModeShowsTheFullPathAndTheLabel) {
  ConsoleTestRig rig(ConsoleTestRig::kLineMode);
  DtaRecord entry;
  entry.FileName = PaddedFileName("LONGFI~1.BAK");
  entry.SetDirName("\\SUB");
  entry.SetVolumeLabel(std::string("disk1\0\0", 7));
  ChosenName full;
  full.rows = 1;
  full.path = "SUB/longfile one.bak";
  rig.keys().TypeText("y");
  EXPECT_EQ(AskAboutEntry("LONGFI~1.BAK", EntryWhere(entry, full), 10, Stamp(1993, 1, 1), false),
            'Y');
  const std::vector<std::string>& lines = rig.terminal().lines;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("Delete : LONGFI~1.BAK"), std::string::npos);
  EXPECT_EQ(lines.back(), "          in \\SUB\\longfile one.bak on DISK1");
  // Without a full name: the catalogued directory and name.
  EXPECT_EQ(EntryWhere(entry, ChosenName{}).str(), "          in \\SUB\\LONGFI~1.BAK on DISK1");
  entry.SetDirName("\\");
  EXPECT_EQ(EntryWhere(entry, ChosenName{}).str(), "          in \\LONGFI~1.BAK on DISK1");
  // A name that is no UTF-8 is shown, not refused.
  full.path = "caf\xe9.bak";
  EXPECT_EQ(EntryWhere(entry, full).str(), "          in \\caf_.bak on DISK1");
}

}  // namespace
}  // namespace kxp::kxe
