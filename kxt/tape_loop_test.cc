#include "kxt/tape_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "console/console_testing.h"
#include "kxt/tape_run.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxt {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;
using tu::DecodeAllSum;
using tu::ImageBytes;
using tu::Sum;

const ToneEvent kLow{200, 300};

// A new fixture is built for each test, so a test starts with an empty MAIN.DTA and MAIN.SUM and
// with nothing catalogued.
class TapeLoopTest : public ::testing::Test {
 protected:
  TapeLoopTest() {
    settings_.database.base_location = std::string(dir_ / "MAIN.DTA");
    // The trailing slash is needed because file names are appended to the directory as it stands.
    settings_.control.temp_dir = std::string(dir_.path() + "/");
    settings_.control.swap_dir = settings_.control.temp_dir;
    settings_.control.tape_program = std::string(tu::BinPath("faketape"));
    settings_.start_time = {1993, 6, 15, 10, 30, 5};
    tu::WriteFile(dir_ / "MAIN.DTA", "");
    tu::WriteFile(dir_ / "MAIN.SUM", "");
  }

  // Replaces the whole SUM file, the one TapeLabelAndComment derives from the MAIN.DTA path.
  void Sums(const std::string& images) { tu::WriteFile(dir_ / "MAIN.SUM", images); }

  // Must stay ahead of tape_log_, whose initialiser uses dir_: members are initialised in the
  // order of their declaration.
  tu::TempDir dir_;
  tu::ScopedEnv tape_dir_{"FAKETAPE_DIR", KXP_SOURCE_DIR "/tests/fixtures/tape/sample"};
  tu::ScopedEnv tape_log_{"FAKETAPE_LOG", dir_ / "tape.log"};
  KxtSettings settings_;
};

TEST_F(TapeLoopTest, CatalogClockIsTheStartTime) {
  // The literal pins the encoding itself; the next check only shows that the six fields, seconds
  // included, are passed on in order.
  EXPECT_EQ(CatalogClock({1993, 6, 15, 10, 30, 0}), 670737800);
  EXPECT_EQ(CatalogClock(settings_.start_time), EncodeStamp(1993, 6, 15, 10, 30, 5));
}

TEST_F(TapeLoopTest, StoredCommentLastMatchWins) {
  ConsoleTestRig rig;
  Sums(ImageBytes(Sum("T1         ", "first")) + ImageBytes(Sum("OTHER      ", "other")) +
       ImageBytes(Sum("T1         ", "second")) + ImageBytes(Sum("T1", "not padded")));
  settings_.single_tape_label = "T1";
  // The label is filled to 11 before the lookup, so the last record, with a bare "T1", does not
  // match. The comment comes back as stored, not filled to 40.
  EXPECT_EQ(TapeLabelAndComment(settings_).comment, "second");

  // Trailing bytes too few for a record make the read fail, although a matching record stands
  // before them.
  Sums(ImageBytes(Sum("T1         ", "first")) + "partial");
  EXPECT_EQ(rig.ExpectStop([&] { TapeLabelAndComment(settings_); }).message,
            "Unable to read original SUM file");
  std::filesystem::remove(dir_ / "MAIN.SUM");
  EXPECT_EQ(rig.ExpectStop([&] { TapeLabelAndComment(settings_); }).message,
            "Unable to open original SUM file");
}

TEST_F(TapeLoopTest, SingleTapeCommentOnlyWithoutAStoredOne) {
  const std::string blanks40(40, ' ');
  // Blanks-only and empty stored comments count as none and give way to the parameter, filled to
  // 12 + 28 = 40. A comment with text is returned untouched: "KEEP ME" is not filled, and the
  // blank before "X" stays.
  struct Case {
    const char* name;
    std::string sums;
    std::string expected;
  } cases[] = {
      {"nothing stored", ImageBytes(Sum("OTHER      ", "X")),
       "FIRST BACKUP" + std::string(28, ' ')},
      {"stored comment", ImageBytes(Sum("T1         ", "KEEP ME")), "KEEP ME"},
      {"stored blanks", ImageBytes(Sum("T1         ", blanks40)),
       "FIRST BACKUP" + std::string(28, ' ')},
      {"stored blank", ImageBytes(Sum("T1         ", " ")), "FIRST BACKUP" + std::string(28, ' ')},
      {"stored text and blanks", ImageBytes(Sum("T1         ", " X" + std::string(38, ' '))),
       " X" + std::string(38, ' ')},
      {"stored empty", ImageBytes(Sum("T1         ", "")), "FIRST BACKUP" + std::string(28, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleTestRig rig;
    Sums(c.sums);
    settings_.single_tape_label = "T1";
    settings_.single_tape_comment = "FIRST BACKUP";
    TapeIdentity tape = TapeLabelAndComment(settings_);
    EXPECT_EQ(tape.label, "T1         ");
    EXPECT_EQ(tape.comment, c.expected);
    // Row 7 is where the label prompt would appear; with the label given, neither prompt is
    // written and no key is read.
    EXPECT_EQ(rig.Row(7), "");  // no prompt
    EXPECT_EQ(rig.keys().reads(), 0);
  }
}

TEST_F(TapeLoopTest, PromptsEditLabelAndStoredComment) {
  ConsoleTestRig rig;
  // This comment fills all 40 places. Its trailing blanks are trimmed before editing, so End goes
  // to the place after "OLD" and " NEW" still fits.
  Sums(ImageBytes(Sum("T1         ", "OLD" + std::string(37, ' '))));
  rig.keys().TypeText("T1\n");
  rig.keys().Type(kKeyEnd);
  rig.keys().TypeText(" NEW\n");
  TapeIdentity tape = TapeLabelAndComment(settings_);
  EXPECT_EQ(tape.label, "T1         ");
  EXPECT_EQ(tape.comment, "OLD NEW" + std::string(33, ' '));
  EXPECT_EQ(rig.Row(7), "  Place tape in drive and enter unique tape-label : T1");
  EXPECT_EQ(rig.Attr(7, 3), kAttrCyan);
  EXPECT_EQ(rig.Row(8), "  Summary comment for this tape : OLD NEW");
  // The field follows its prompt directly: column 3 plus the prompt's 32 characters gives 35.
  EXPECT_EQ(rig.Text(8, 35, 7), "OLD NEW");
}

// Esc leaves the comment field with the comment it started with, whatever
// was typed; without a stored comment that is blanks.
TEST_F(TapeLoopTest, EscOnTheCommentKeepsTheStoredOne) {
  // In line mode Esc has to arrive as a line of its own, hence the newline after it.
  struct Case {
    ConsoleTestRig::Mode mode;
    std::string stored, keys, comment;
  } cases[] = {
      {ConsoleTestRig::kFullScreen, "OLD" + std::string(37, ' '), "T1\n\bX\x1b",
       "OLD" + std::string(37, ' ')},
      {ConsoleTestRig::kFullScreen, "", "T1\nX\x1b", std::string(40, ' ')},
      {ConsoleTestRig::kLineMode, "OLD" + std::string(37, ' '), "T1\n\x1b\n",
       "OLD" + std::string(37, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ConsoleTestRig rig(c.mode);
    Sums(ImageBytes(Sum("T1         ", c.stored)));
    rig.keys().TypeText(c.keys);
    EXPECT_EQ(TapeLabelAndComment(settings_).comment, c.comment);
  }
}

TEST_F(TapeLoopTest, EmptyLabelAborts) {
  // In order: Enter at once, Esc after typing, a character deleted again, and blanks only. The
  // last is not empty as typed and is caught only by the trimming; otherwise it would become a
  // label of 11 blanks.
  for (const char* keys : {"\n", "AB\x1b", "A\b\n", "   \n"}) {
    SCOPED_TRACE(keys);
    ConsoleTestRig rig;
    rig.keys().TypeText(keys);
    ProgramEnd end = rig.ExpectStop([&] { TapeLabelAndComment(settings_); });
    EXPECT_EQ(end.message, "KXT aborted");
    EXPECT_EQ(end.exit_code, 1);
  }
}

TEST_F(TapeLoopTest, LineModePromptsReadLines) {
  ConsoleTestRig rig(ConsoleTestRig::kLineMode);
  rig.keys().TypeText("T2\nmy comment\n");
  TapeIdentity tape = TapeLabelAndComment(settings_);
  EXPECT_EQ(tape.label, "T2         ");
  EXPECT_EQ(tape.comment, "my comment" + std::string(30, ' '));
  EXPECT_THAT(rig.terminal().lines,
              ::testing::Contains(" Place tape in drive and enter unique tape-label :"));
}

TEST_F(TapeLoopTest, TapeProgramGetsKeystrokesAndScreenComesBack) {
  ConsoleTestRig rig;
  // A mark outside the message row, to show that the screen is put back after the tape program has
  // had the terminal.
  WriteAt(12, 10, "KEEP", kAttrYellow);
  settings_.control.tape_program = std::string(tu::BinPath("faketape"));
  // Kept in a variable so that the lock on the report lasts until the report has been read below.
  filelock::FileLock report_lock = RunTapeProgram(settings_, "SEARCH /P /S");
  EXPECT_TRUE(report_lock.held());
  std::string log = tu::ReadFile(dir_ / "tape.log");
  EXPECT_THAT(log, HasSubstr("args: SEARCH /P /S\n"));
  EXPECT_THAT(log, HasSubstr("stdin: \\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\n"));
  EXPECT_THAT(log, HasSubstr("stdout: " + dir_.path() + "/KXT$$$$$.TAP\n"));
  EXPECT_EQ(rig.Text(12, 10, 4), "KEEP");
  EXPECT_FALSE(rig.screen().cursor().visible);
  std::string info = rig.Row(6);
  EXPECT_EQ(info.substr(0, 8), "  INFO: ");
  // The temporary directory makes the program path long, so the expected text is cut to 70 as
  // TapeRunInfo does.
  Text expected(settings_.control.tape_program);
  expected.append(" executing, please wait ...");
  EXPECT_EQ(info.substr(8), expected.view().substr(0, 70));
  std::vector<std::string> report;
  ReadTapeReport(settings_, [&](const Text& line) {
    report.push_back(line.str());
    return true;
  });
  EXPECT_THAT(report, ::testing::Contains("Tape Kbytes used:           1,801"));
}

TEST_F(TapeLoopTest, NoReportStops) {
  ConsoleTestRig rig;
  settings_.control.tape_program = std::string(dir_ / "missing-program");
  // The directory does not exist either, so not even the redirection can create a report.
  settings_.control.temp_dir = std::string(dir_ / "no-such-dir/");
  TapeUpdate update;
  update.tape_label = "T1         ";
  // Called directly, without CatalogTape, so that no database step comes before the missing
  // report.
  ProgramEnd end = rig.ExpectStop([&] { ReadTapeVolumeList(settings_, update, "", 0); });
  EXPECT_EQ(end.message, "Tape-program did not create file");
}

// Another run holds the report: nothing is run and nothing of its report
// is touched.
TEST_F(TapeLoopTest, ReportLockedByAnotherRunStopsBeforeTheTapeProgram) {
  ConsoleTestRig rig;
  settings_.control.tape_program = std::string(tu::BinPath("faketape"));
  const std::string report = dir_ / "KXT$$$$$.TAP";
  tu::WriteFile(report, "the other run's report");
  ::chmod(report.c_str(), 0600);
  // Held to the end of the test by this same process, so the lock must also conflict between two
  // holders within one process.
  filelock::FileLock other;
  ASSERT_EQ(filelock::LockWorkFile(report, other).status, filelock::LockStatus::kLocked);
  ProgramEnd end = rig.ExpectStop([&] { (void)RunTapeProgram(settings_, "SEARCH /P /S"); });
  EXPECT_EQ(end.message, "Tape-program did not create file");
  EXPECT_EQ(end.host_reason, report + ": in use by another program");
  EXPECT_EQ(tu::ReadFile(report), "the other run's report");
  // faketape writes this log when it runs; its absence shows that the lock was tried before the
  // program was started.
  EXPECT_FALSE(tu::Exists(dir_ / "tape.log"));
}

TEST_F(TapeLoopTest, TwoTapesInOneRunShareTheCatalogStamp) {
  ConsoleTestRig rig;
  // The y and n answer "Read another tape ?" with a single key, no Enter; the other texts are
  // label and comment for each tape.
  rig.keys().TypeText("T1\nfirst\nyT2\nsecond\nn");
  EXPECT_TRUE(TapeLoop(settings_));
  std::vector<SumRecord> sums = DecodeAllSum(tu::ReadFile(dir_ / "MAIN.SUM"));
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].VolumeLabel, "T1         ");
  EXPECT_EQ(sums[1].VolumeLabel, "T2         ");
  for (const SumRecord& s : sums) {
    // TapeLoop works out the stamp once, before its first tape, so both records are expected to
    // carry the start time.
    EXPECT_EQ(s.CatalogStamp, CatalogClock(settings_.start_time));
    EXPECT_EQ(s.VolumeCount, 2);
  }
  EXPECT_EQ(sums[1].Comment, "second" + std::string(34, ' '));
  // Both tapes are read from the same sample, so the 16 records are eight for each label.
  EXPECT_EQ(tu::ReadFile(dir_ / "MAIN.DTA").size(), 16 * kDtaRecordSize);
  EXPECT_EQ(rig.keys().pending(), 0u);
  for (const char* gone : {"KXT$$$$$.TAP", "KXT$$$$$.DTA", "KXT$$$$$.SUM"})
    EXPECT_FALSE(tu::Exists(dir_ / gone)) << gone;
}

TEST_F(TapeLoopTest, ErrorLinesOfTheReportAreShownAndReadingGoesOn) {
  ConsoleTestRig rig;
  ::setenv("FAKETAPE_DIR", KXP_SOURCE_DIR "/tests/fixtures/tape/errors", 1);
  // With a label given, TapeLoop returns after one tape and asks nothing, so no keys are queued.
  settings_.single_tape_label = "T1";
  TapeLoop(settings_);
  bool shown = false;
  // The row of the error line depends on how many messages came before it, so the whole message
  // area is searched.
  for (int row = kMessageTop; row <= kMessageBottom; ++row)
    if (rig.Row(row).rfind("  ERR : Error", 0) == 0) shown = true;
  EXPECT_TRUE(shown);
  EXPECT_THAT(rig.tones().tones, ::testing::Contains(kLow));
  // T1 is new to the catalog, so what could be read is still merged; a tape catalogued before
  // would have kept its old records.
  EXPECT_FALSE(tu::ReadFile(dir_ / "MAIN.DTA").empty());
}

}  // namespace
}  // namespace kxp::kxt
