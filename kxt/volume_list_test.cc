/*
 * Checks the volume list code from the bottom up: first the field parsers with tables of text and
 * expected value, then whole reports given as line lists, and last the canned reports on disk. The
 * report tests run ReadVolumeList, with a Seen object collecting what the sink receives wherever
 * the handed-out lines and entries matter. Many run with volumes_only both off and on, since that
 * flag decides whether the lines after a header are consumed and whether entries come out. The
 * tests share constants and helpers but no changing state, so their order does not matter.
 */
#include "kxt/volume_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp::kxt {
namespace {

using Lines = std::vector<std::string>;

// Filled with blanks to 11 characters, the form the reader expects of a label.
const Text kLabel("TAPE01     ");

// The cast would turn a negative n into a huge length, so n must be 0 or more.
std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// Everything a reader hands out, in order.
struct Seen {
  std::vector<std::string> errors;
  std::vector<DtaRecord> entries;
  // The callbacks hold this object's address, so the Seen must stay in place for as long as the
  // sink or a reader made from it is in use.
  VolumeListSink Sink() {
    return {[this](const Text& t) { errors.push_back(t.str()); },
            [this](const DtaRecord& r) { entries.push_back(r); }};
  }
};

using testing::SplitLines;

// The same text goes through both functions, so each row shows the plain number and its value
// times 1024. The limits differ for that reason: 2,097,151 KB is 2147482624 bytes and fits, while
// one more KB makes 2^31 and saturates, though 2,097,152 as bytes is harmless. Commas are dropped
// wherever they stand, but a blank between digits makes the text no number.
TEST(ReportValues, KilobyteAndByteSizes) {
  struct Case {
    const char* text;
    int32_t kilobytes;  // KilobyteSize
    int32_t bytes;      // ByteSize
  } cases[] = {
      {"1,234,567", 1264196608, 1234567},
      {"12,345", 12641280, 12345},
      {"  12,345  ", 12641280, 12345},
      {"\t1,024\r", 1048576, 1024},
      {"567", 580608, 567},
      {"0", 0, 0},
      {"", 0, 0},
      {"   ", 0, 0},
      {"abc", 0, 0},
      {"12x", 0, 0},
      {"1 234", 0, 0},
      {",,1,,2,,", 12288, 12},
      {"+7", 7168, 7},
      {"-5", -5120, -5},
      {"-", 0, 0},
      // The largest that fit, and the first that do not: saturated.
      {"2,097,151", 2147482624, 2097151},
      {"2,097,152", kSaturatedSize, 2097152},
      {"2,147,483,647", kSaturatedSize, 2147483647},
      {"2,147,483,648", kSaturatedSize, kSaturatedSize},
      {"4,294,967,296", kSaturatedSize, kSaturatedSize},
      {"-2,147,483,648", kSaturatedSize, INT32_MIN},
      {"-2,147,483,649", kSaturatedSize, kSaturatedSize},
      {"123456789012345678901234567890", kSaturatedSize, kSaturatedSize},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KilobyteSize(c.text), c.kilobytes) << '"' << c.text << '"';
    EXPECT_EQ(ByteSize(c.text), c.bytes) << '"' << c.text << '"';
  }
}

// Each field fails on its own: an unreadable month becomes 0 while day and year are kept. In the
// "1x:30 PM" row the hour reads as 0 and PM then lifts it to 12. In the "xAM" row columns 32 and
// 33 hold "xA", which is no marker, so the hour stays 10.
TEST(ReportValues, CreationLineColumnsAndAmPm) {
  struct Case {
    const char* line;
    uint16_t year, month, day, hour, minute;
  } cases[] = {
      {"Created on 06-15-1993 at 10:30 AM", 1993, 6, 15, 10, 30},
      {"Created on 06-15-1993 at 10:30 PM", 1993, 6, 15, 22, 30},
      {"Created on 06-15-1993 at 12:00 PM", 1993, 6, 15, 12, 0},
      {"Created on 06-15-1993 at 12:00 AM", 1993, 6, 15, 0, 0},
      {"Created on 06-15-1993 at 12:59 AM", 1993, 6, 15, 0, 59},
      {"Created on 06-15-1993 at 12:59 PM", 1993, 6, 15, 12, 59},
      {"Created on 06-15-1993 at 01:05 PM", 1993, 6, 15, 13, 5},
      {"Created on 06-15-1993 at 11:59 PM", 1993, 6, 15, 23, 59},
      {"Created on 06-15-1993 at 01:05 pm", 1993, 6, 15, 1, 5},
      {"Created on  6- 5-1993 at  1: 5 PM", 1993, 6, 5, 13, 5},
      // Only the columns count, not the separators.
      {"Created on 06/15/1993 -- 10.30 xAM", 1993, 6, 15, 10, 30},
      {"Created on xx-15-1993 at 1x:30 PM", 1993, 0, 15, 12, 30},
      {"Created on 06-15-1993", 1993, 6, 15, 0, 0},
      {"Created on ", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Both sides pass through EncodeStamp, so this proves the columns and the hour rule but not
    // the encoding itself.
    EXPECT_EQ(CreationStamp(c.line), EncodeStamp(c.year, c.month, c.day, c.hour, c.minute, 0))
        << c.line;
  }
  // A literal value pins the encoding too, which the table above cannot do.
  EXPECT_EQ(CreationStamp("Created on 06-15-1993 at 10:30 AM"), 670737800);
}

// Covers the edges of the rule: 12 goes both ways, 0 PM becomes 12, and 13 PM is not raised again.
// A blank marker leaves the hour as it is.
TEST(ReportValues, TwentyFourHour) {
  EXPECT_EQ(TwentyFourHour(12, "PM"), 12);
  EXPECT_EQ(TwentyFourHour(12, "AM"), 0);
  EXPECT_EQ(TwentyFourHour(1, "PM"), 13);
  EXPECT_EQ(TwentyFourHour(0, "PM"), 12);
  EXPECT_EQ(TwentyFourHour(11, "AM"), 11);
  EXPECT_EQ(TwentyFourHour(13, "PM"), 13);
  EXPECT_EQ(TwentyFourHour(5, "  "), 5);
}

// Trimming touches the ends only, so the two blanks inside "Weekly  full backup" stay. A line
// without a third word yields itself, trimmed, as the title. The last row has 47 characters of
// title and loses the final four.
TEST(ReportValues, Titles) {
  struct Case {
    const char* line;
    const char* title;
  } cases[] = {
      {"Volume title:    Weekly  full backup   ", "Weekly  full backup"},
      {"Volume title: Daily", "Daily"},
      {"Volume title: ", "Volume title:"},
      {"Volume title:", "Volume title:"},
      {"Volume title: \tTabbed\t", "Tabbed"},
      {"Volume title: 0123456789012345678901234567890123456789ABCDEFG",
       "0123456789012345678901234567890123456789ABC"},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeTitle(c.line), c.title) << c.line;
}

// Checks the starting state of an entry, which the reader relies on before it fills in size, stamp
// and title. The names at 1, 10 and 999 show the zero padding up to the highest volume number.
TEST(ReportValues, CleanVolumeEntry) {
  DtaRecord e = CleanVolumeEntry(10, kLabel);
  EXPECT_EQ(e.FileName, "VOL__010.TAP");
  EXPECT_EQ(e.DirName, "\\");
  EXPECT_EQ(e.VolumeLabel, kLabel);
  EXPECT_EQ(e.ArchiveName, "........");
  EXPECT_EQ(e.FileSize, 0);
  EXPECT_EQ(e.FileStamp, 0);
  EXPECT_EQ(e.Attribute, 0);
  EXPECT_EQ(e.Description, Blanks(43));
  EXPECT_EQ(CleanVolumeEntry(1, kLabel).FileName, "VOL__001.TAP");
  EXPECT_EQ(CleanVolumeEntry(999, kLabel).FileName, "VOL__999.TAP");
  EXPECT_EQ(VolumeBaseName(3), "VOL__003");
}

// The second header has no creation or title line, which is accepted because volumes_only is off.
// The early figure of 1 Kbyte must give way to the later 118,765.
TEST(VolumeList, CountsVolumesAndTakesTheLastSpaceLines) {
  Lines lines = {
      "TAPE  Tape backup utility",
      "Tape Kbytes available:    1",
      "Volume #  1                           Volume size:      1,234",
      "Created on 06-15-1993 at 10:30 PM",
      "Volume title: Weekly",
      "Volume #  2",
      "Tape Kbytes available:    118,765",
      "Tape Kbytes used:           1,801",
  };
  Seen seen;
  VolumeList list = ReadVolumeList(lines, kLabel, false, seen.Sink());
  EXPECT_EQ(list.status, VolumeListStatus::kOk);
  EXPECT_EQ(list.volume_count, 2);
  EXPECT_EQ(list.available_bytes, 118765 * 1024);
  EXPECT_EQ(list.used_bytes, 1801 * 1024);
  EXPECT_TRUE(seen.entries.empty());  // volume entries only with /NOFILES
  EXPECT_TRUE(seen.errors.empty());
}

// The number is found by counting words, not by looking behind the colon. In "Kbytes available:
// 12,345 77" the fourth word is 77, so 12,345 is passed over. Leading blanks do not count as a
// word. The last row holds both patterns, and its fourth word, 1, sets both totals.
TEST(VolumeList, SpaceLinesTakeTheFourthWord) {
  struct Case {
    const char* line;
    int32_t available;
    int32_t used;
  } cases[] = {
      {"Tape Kbytes available: 12,345", 12641280, 0},
      {"Tape Kbytes available: none", 0, 0},
      {"Kbytes available: 12,345 77", 77 * 1024, 0},
      {"  Total Kbytes used:   2,000  ", 0, 2048000},
      {"Tape Kbytes available: 3,000,000,000", kSaturatedSize, 0},
      {"Kbytes available: x 1 Kbytes used:", 1024, 1024},
  };
  for (const Case& c : cases) {
    // An empty sink is allowed: the reader tests each callback before calling it.
    VolumeList list = ReadVolumeList({c.line}, kLabel, false, {});
    EXPECT_EQ(list.available_bytes, c.available) << c.line;
    EXPECT_EQ(list.used_bytes, c.used) << c.line;
  }
}

// A report without headers is a valid result even in volumes-only mode, because the reader is not
// waiting for a creation line when it ends.
TEST(VolumeList, NoVolumes) {
  VolumeList list =
      ReadVolumeList({"No volumes found", "Tape Kbytes available: 10"}, kLabel, true, {});
  EXPECT_EQ(list.status, VolumeListStatus::kOk);
  EXPECT_EQ(list.volume_count, 0);
  EXPECT_EQ(VolumesFoundInfo(list.volume_count), "0 volumes found on tape");
  SumRecord rec = TapeSumRecord(list, kLabel, Text(Blanks(40)), 5);
  EXPECT_EQ(rec.VolumeCount, 0);
  EXPECT_EQ(rec.FreeBytes, 10240);
}

// The error test is case-sensitive and wants the word in column 1, so three of the five candidate
// lines are handed out. "Error Kbytes used: 5" counts twice, as an error and as a used figure of 5
// * 1024 = 5120.
TEST(VolumeList, ErrorLinesAreHandedOutAndReadingGoesOn) {
  std::string long_error = "Error " + std::string(100, 'x');
  Lines lines = {
      "Error reading tape",      "Volume #  1",          long_error,   "error in lower case",
      " Error not at the start", "Error Kbytes used: 5", "Volume #  2"};
  Seen seen;
  VolumeList list = ReadVolumeList(lines, kLabel, false, seen.Sink());
  EXPECT_EQ(list.volume_count, 2);
  EXPECT_EQ(list.used_bytes, 5120);
  // ASSERT rather than EXPECT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(seen.errors.size(), 3u);
  EXPECT_EQ(seen.errors[0], "Error reading tape");
  // What remains is "Error " and 64 of the 100 x characters.
  EXPECT_EQ(seen.errors[1], long_error.substr(0, 70));
  EXPECT_EQ(seen.errors[2], "Error Kbytes used: 5");
}

// The error line between the volumes is accepted because the first title line has already ended
// its volume; directly after a header it would make the report kWrongRelease. The second volume
// covers the fallbacks for a header without a size label and for an empty title.
TEST(VolumeList, VolumesOnlyBuildsOneEntryPerVolume) {
  Lines lines = {
      "Volume #  1                           Volume size:      1,234",
      "Created on 06-15-1993 at 10:30 PM",
      "Volume title:    Weekly  full backup   ",
      "Error between volumes",
      "Volume #  2 2,048",
      "Created on 12-31-2022 at 11:59 PM",
      "Volume title: ",
  };
  Seen seen;
  VolumeList list = ReadVolumeList(lines, kLabel, true, seen.Sink());
  EXPECT_EQ(list.status, VolumeListStatus::kOk);
  EXPECT_EQ(list.volume_count, 2);
  ASSERT_EQ(seen.entries.size(), 2u);
  const DtaRecord& a = seen.entries[0];
  EXPECT_EQ(a.FileName, "VOL__001.TAP");
  EXPECT_EQ(a.DirName, "\\");
  EXPECT_EQ(a.VolumeLabel, kLabel);
  EXPECT_EQ(a.ArchiveName, "........");
  EXPECT_EQ(a.FileSize, 1234 * 1024);
  EXPECT_EQ(a.FileStamp, EncodeStamp(1993, 6, 15, 22, 30, 0));
  EXPECT_EQ(a.Attribute, 0);
  // The title has 19 characters, and 24 blanks fill it to 43.
  EXPECT_EQ(a.Description, "Weekly  full backup" + Blanks(24));
  const DtaRecord& b = seen.entries[1];
  EXPECT_EQ(b.FileName, "VOL__002.TAP");
  EXPECT_EQ(b.FileSize, 2048 * 1024);  // no "Volume size:": from column 12 on
  EXPECT_EQ(b.FileStamp, 2141586340);  // 2022-12-31 23:59
  // With no third word the line itself becomes the title: 13 characters and 30 blanks.
  EXPECT_EQ(b.Description, "Volume title:" + Blanks(30));
  EXPECT_EQ(seen.errors, std::vector<std::string>{"Error between volumes"});
  EXPECT_EQ(TapeFileInfo(a, kLabel), "Tape  file VOL__001.TAP on TAPE01     ");
}

TEST(VolumeList, VolumesOnlyTestsTheTitleLineForSpace) {
  // The header's next two lines are consumed; the space tests then look at
  // the title line.
  Lines lines = {"Volume #  1  Volume size: 1", "Created on 01-01-1990 at 01:00 AM",
                 "Volume title: A 9 Kbytes used:"};
  // The words are "Volume", "title:", "A" and "9", so the fourth is taken as the used figure.
  EXPECT_EQ(ReadVolumeList(lines, kLabel, true, {}).used_bytes, 9 * 1024);
}

// Runs the count to its limit and then one past it. The first part needs all 999 volumes accepted
// with their entries; the second reuses the same lines with one more header.
TEST(VolumeList, TenthVolumeAndTheLimit) {
  Lines lines;
  for (int v = 1; v <= 999; ++v) {
    lines.push_back("Volume #" + std::to_string(v) + "   Volume size: 1");
    lines.push_back("Created on 01-01-1990 at 01:00 AM");
    lines.push_back("Volume title: T" + std::to_string(v));
  }
  Seen seen;
  VolumeList list = ReadVolumeList(lines, kLabel, true, seen.Sink());
  EXPECT_EQ(list.status, VolumeListStatus::kOk);
  EXPECT_EQ(list.volume_count, 999);
  // Guards the two index accesses below.
  ASSERT_EQ(seen.entries.size(), 999u);
  EXPECT_EQ(seen.entries[9].FileName, "VOL__010.TAP");
  EXPECT_EQ(seen.entries[998].FileName, "VOL__999.TAP");
  EXPECT_EQ(TapeSumRecord(list, kLabel, "", 0).VolumeCount, 999);

  // One more: the reading stops at it (the report is read as it comes, so
  // what came before has been handed out) and nothing after it is seen.
  lines.insert(lines.begin(), "Error first");
  // This header is refused when it is counted, before an entry is begun for it, so the number of
  // entries stays at 999.
  lines.push_back("Volume #1000");
  lines.push_back("Error after");
  for (bool volumes_only : {false, true}) {
    Seen more;
    list = ReadVolumeList(lines, kLabel, volumes_only, more.Sink());
    EXPECT_EQ(list.status, VolumeListStatus::kTooManyVolumes);
    EXPECT_EQ(more.entries.size(), volumes_only ? 999u : 0u);
    // "Error first" is handed out; "Error after" is not, because ReadVolumeList leaves its loop at
    // the refused header.
    EXPECT_EQ(more.errors.size(), 1u);
  }
}

// The first two cases end too early and are caught by Finish; the other four are refused by Line
// at the offending line. The match is strict: a blank line in between, a leading blank, a missing
// blank after "title:" or swapped lines each refuse the report.
TEST(VolumeList, VolumesOnlyNeedsCreationAndTitleLines) {
  const Lines cases[] = {
      {"Volume #  1"},
      {"Volume #  1", "Created on 01-01-1990 at 01:00 AM"},
      {"Volume #  1", "", "Created on 01-01-1990 at 01:00 AM", "Volume title: X"},
      {"Volume #  1", " Created on 01-01-1990 at 01:00 AM", "Volume title: X"},
      {"Volume #  1", "Created on 01-01-1990 at 01:00 AM", "Volume title:X"},
      {"Volume #  1", "Volume title: X", "Created on 01-01-1990 at 01:00 AM"},
  };
  for (const Lines& lines : cases) {
    EXPECT_EQ(ReadVolumeList(lines, kLabel, true, {}).status, VolumeListStatus::kWrongRelease)
        << lines.size();
    // Without /NOFILES those lines are not looked at.
    EXPECT_EQ(ReadVolumeList(lines, kLabel, false, {}).status, VolumeListStatus::kOk);
  }
  // Entries of earlier volumes are out already.
  Seen seen;
  // The second volume lacks its creation line, so its title line is refused and its half-built
  // entry is not handed out.
  Lines lines = {"Volume #  1", "Created on 01-01-1990 at 01:00 AM", "Volume title: X",
                 "Volume #  2", "Volume title: Y"};
  EXPECT_EQ(ReadVolumeList(lines, kLabel, true, seen.Sink()).status,
            VolumeListStatus::kWrongRelease);
  EXPECT_EQ(seen.entries.size(), 1u);
}

// Total is used plus available, here 24 + 1000 = 1024, while both parts are also stored unchanged.
TEST(VolumeList, SumRecord) {
  VolumeList list;
  list.volume_count = 3;
  list.available_bytes = 1000;
  list.used_bytes = 24;
  Text comment("FIRST BACKUP" + Blanks(28));
  SumRecord rec = TapeSumRecord(list, kLabel, comment, 670737800);
  EXPECT_EQ(rec.VolumeLabel, kLabel);
  EXPECT_EQ(rec.CatalogStamp, 670737800);
  EXPECT_EQ(rec.TotalBytes, 1024);
  EXPECT_EQ(rec.UsedBytes, 24);
  EXPECT_EQ(rec.VolumeCount, 3);
  EXPECT_EQ(rec.FreeBytes, 1000);
  EXPECT_EQ(rec.Comment, comment);

  // The sum of 4,000,000,000 fits neither int32_t nor the record, so the total saturates.
  list.available_bytes = 2000000000;
  list.used_bytes = 2000000000;
  EXPECT_EQ(TapeSumRecord(list, kLabel, comment, 0).TotalBytes, kSaturatedSize);
  // An already saturated part plus 0 is exactly INT32_MAX, which is still in range and passes
  // through with the same value.
  list.used_bytes = kSaturatedSize;
  list.available_bytes = 0;
  EXPECT_EQ(TapeSumRecord(list, kLabel, comment, 0).TotalBytes, kSaturatedSize);
}

// The canned reports of the sample tape program say what the program tests
// expect of them.
TEST(VolumeList, SampleTapeReports) {
  // KXP_SOURCE_DIR has to be defined by the build as a string literal, so that the fixtures are
  // found from any working directory.
  std::string dir = std::string(KXP_SOURCE_DIR) + "/tests/fixtures/tape/";
  struct Case {
    const char* tape;
    int volumes;
    int32_t available, used;
  } cases[] = {
      {"sample", 2, 118765 * 1024, 1801 * 1024},  {"novolumes", 0, 120566 * 1024, 0},
      {"errors", 2, 1000 * 1024, 300 * 1024},     {"sparse", 2, 500 * 1024, 110 * 1024},
      {"big", 1, kSaturatedSize, kSaturatedSize},
  };
  for (const Case& c : cases) {
    Lines lines = SplitLines(testing::ReadFile(dir + c.tape + "/volumes.txt"));
    // An empty report would read as kOk with no volumes, so it is stopped here, before the
    // comparisons.
    ASSERT_FALSE(lines.empty()) << c.tape;
    // Count and space figures must agree in both modes. With volumes_only on, kOk also shows that
    // each header in these reports is followed directly by its creation and title lines.
    for (bool volumes_only : {false, true}) {
      Seen seen;
      VolumeList list = ReadVolumeList(lines, kLabel, volumes_only, seen.Sink());
      EXPECT_EQ(list.status, VolumeListStatus::kOk) << c.tape;
      EXPECT_EQ(list.volume_count, c.volumes) << c.tape;
      EXPECT_EQ(list.available_bytes, c.available) << c.tape;
      EXPECT_EQ(list.used_bytes, c.used) << c.tape;
      EXPECT_EQ(seen.entries.size(), volumes_only ? static_cast<size_t>(c.volumes) : 0u);
      // The expected two errors hold in both modes, so in that report the error lines stand
      // outside the header, creation and title sequence.
      EXPECT_EQ(seen.errors.size(), std::string(c.tape) == "errors" ? 2u : 0u) << c.tape;
    }
  }
}

}  // namespace
}  // namespace kxp::kxt
