/*
 * Checks the reading of a volume's report on single file lines, on whole reports built in the
 * tests and on the canned reports of the fixtures. FileLine lays out a line in the report's
 * columns, and Seen collects what the reader hands to its sink, to be compared along with the
 * returned VolumeContents. Expected texts include their trailing blanks, because the record fields
 * are filled to a fixed width, 43 for a description. The last test feeds random lines to this
 * reader and to the volume list reader.
 */
#include "kxt/volume_contents.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kxt/volume_list.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxt {
namespace {

using Lines = std::vector<std::string>;

// Filled to 11 characters, as the reader requires of its caller.
const Text kLabel("TAPE01     ");

std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// A file line in the report's columns: name 1-12, size right-aligned in
// 13-26, date 29-38, time 41-45, " AM " or " PM " in 46-49, directory 50 on.
std::string FileLine(const char* name, const char* size, const char* date, const char* time,
                     const char* am_pm, const char* dir) {
  char buf[256];
  // The widths are minimums: a name over 12 or a size over 14 characters, a date other than 10 or
  // a time other than 5 would shift the AM/PM marker out of columns 46-49.
  std::snprintf(buf, sizeof buf, "%-12s%14s  %s  %s %s %s", name, size, date, time, am_pm, dir);
  return buf;
}

// The callbacks hold a pointer to this object, so it must stay in place and outlive the reader
// that was given its sink.
struct Seen {
  std::vector<std::string> errors;
  std::vector<DtaRecord> files;
  VolumeContentsSink Sink() {
    return {[this](const Text& t) { errors.push_back(t.str()); },
            [this](const DtaRecord& r) { files.push_back(r); }};
  }
};

TEST(FileLine, TheExampleLine) {
  Text line("README.TXT           1,234  06-15-1993  10:30 AM \\DOS\\UTIL");
  // Ties the FileLine helper to a line written out by hand, so that the other tests can rely on
  // its columns.
  ASSERT_EQ(line.str(),
            FileLine("README.TXT", "1,234", "06-15-1993", "10:30", "AM", "\\DOS\\UTIL"));
  ASSERT_TRUE(IsFileLine(line));
  DtaRecord e = FileEntry(line, kLabel, "VOL__001");
  EXPECT_EQ(e.FileName, "README  .TXT");
  EXPECT_EQ(e.FileSize, 1234);
  // The same number as CatalogClock gives for this date and time in the tape loop test: file
  // stamps and the catalog stamp share one encoding.
  EXPECT_EQ(e.FileStamp, 670737800);
  // Of a directory below the first level only the last part is kept, marked with "~".
  EXPECT_EQ(e.DirName, "~UTIL");
  EXPECT_EQ(e.VolumeLabel, kLabel);
  EXPECT_EQ(e.ArchiveName, "VOL__001");
  EXPECT_EQ(e.Attribute, 255);
  EXPECT_EQ(e.Description, Blanks(43));
}

TEST(FileLine, Directories) {
  // A trailing backslash is dropped except for a root, with or without a drive. Stored names are
  // cut to 13 characters including the leading "~" or backslash, so the 16 letters A to P end at
  // L.
  struct Case {
    const char* dir;
    const char* stored;
  } cases[] = {
      {"\\DOS", "\\DOS"},
      {"\\", "\\"},
      {"\\DOS\\", "\\DOS"},
      {"\\DOS\\UTIL\\BIN", "~BIN"},
      {"\\DOS\\UTIL\\", "~UTIL"},
      {"C:\\", "C:\\"},
      {"C:\\DOS\\UTIL", "~UTIL"},
      {"C:\\DOS", "C:\\DOS"},
      {"  \\WORK   ", "\\WORK"},
      {"\\A\\ABCDEFGHIJKLMNOP", "~ABCDEFGHIJKL"},
      {"\\ABCDEFGHIJKLMNOP", "\\ABCDEFGHIJKL"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Text line(FileLine("A.B", "1", "01-01-1990", "01:00", "AM", c.dir));
    EXPECT_EQ(FileEntry(line, kLabel, "").DirName, c.stored) << c.dir;
  }
}

TEST(FileLine, NamesSizesAndTimes) {
  // A size with a blank inside or no digits gives 0, and one too large for the field gives
  // kSaturatedSize, while 2,147,483,647 still fits. At 12 AM the hour is 0 and at 12 PM it stays
  // 12; "xx:yy" PM reads as 0:00 plus 12 hours. Names split at the first dot, the part before it
  // is filled to 8, and a leading path is dropped.
  struct Case {
    const char* name;
    const char* size;
    const char* time;
    const char* am_pm;
    const char* file_name;
    int32_t file_size;
    uint16_t hour, minute;
  } cases[] = {
      {"README.TXT", "1,234", "10:30", "AM", "README  .TXT", 1234, 10, 30},
      {"MAKEFILE", "0", "12:00", "PM", "MAKEFILE", 0, 12, 0},
      {"A.B", "", "12:30", "AM", "A       .B", 0, 0, 30},
      {"A.B", "", "12:45", "PM", "A       .B", 0, 12, 45},
      {"  X.C", "12 345", "01:15", "PM", "X       .C", 0, 13, 15},
      {"LONGNAME.TEX", "1,234,567,890", "11:59", "PM", "LONGNAME.TEX", 1234567890, 23, 59},
      {"BIG.IMG", "2,147,483,647", " 1: 5", "PM", "BIG     .IMG", 2147483647, 13, 5},
      {"HUGE.IMG", "4,294,967,296", "xx:yy", "PM", "HUGE    .IMG", kSaturatedSize, 12, 0},
      {"NOEXT", "12345678901234", "09:09", "AM", "NOEXT   ", kSaturatedSize, 9, 9},
      {"A.B.C", "-7", "09:09", "AM", "A       .B.C", -7, 9, 9},
      {"\\SUB\\F.TXT", "1", "09:09", "AM", "F       .TXT", 1, 9, 9},
  };
  for (const Case& c : cases) {
    Text line(FileLine(c.name, c.size, "06-15-1993", c.time, c.am_pm, "\\"));
    ASSERT_TRUE(IsFileLine(line)) << line.str();
    DtaRecord e = FileEntry(line, kLabel, "");
    EXPECT_EQ(e.FileName, c.file_name) << c.name;
    EXPECT_EQ(e.FileSize, c.file_size) << c.name;
    EXPECT_EQ(e.FileStamp, EncodeStamp(1993, 6, 15, c.hour, c.minute, 0)) << c.name;
  }
  // Dates: month 29-30, day 32-33, year 35-38; not a number counts 0.
  Text odd(FileLine("A.B", "1", " 6/ 5/1993", "01:00", "AM", "\\"));
  // Only the digit columns are read, so slashes serve as well as dashes, and a blank in place of a
  // leading zero is accepted.
  EXPECT_EQ(FileEntry(odd, kLabel, "").FileStamp, EncodeStamp(1993, 6, 5, 1, 0, 0));
  Text bad(FileLine("A.B", "1", "MM-DD-YYYY", "01:00", "AM", "\\"));
  EXPECT_EQ(FileEntry(bad, kLabel, "").FileStamp, EncodeStamp(0, 0, 0, 1, 0, 0));
}

TEST(FileLine, WhichLinesAreFileLines) {
  // Position and case both decide: after 45 characters the marker fills columns 46-49, after 44 it
  // sits one column too early, and "am" in lower case is not recognized. An empty directory is
  // accepted because the blank in column 49 is still there.
  struct Case {
    std::string line;
    bool file;
  } cases[] = {
      {FileLine("A.B", "1", "01-01-1990", "01:00", "AM", "\\"), true},
      {FileLine("A.B", "1", "01-01-1990", "01:00", "PM", "\\"), true},
      {FileLine("A.B", "1", "01-01-1990", "01:00", "am", "\\"), false},
      {FileLine("DOS", "<DIR>", "01-01-1990", "01:00", "PM", "\\"), false},
      {FileLine("A.B", "1", "01-01-1990", "01:00", "PM", "\\<DIR>"), false},
      {FileLine("A.B", "1", "01-01-1990", "01:00", "AM", ""), true},
      {std::string(45, 'x') + " AM", false},  // ends before column 49
      {std::string(44, 'x') + " AM \\", false},
      {std::string(45, 'x') + " PM \\", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFileLine(Text(c.line)), c.file) << c.line;
}

TEST(VolumeContents, FilesThenTheVolumeEntry) {
  Lines lines = {
      "TAPE  Tape backup utility",
      "Created on 06-15-1993 at 10:30 PM",
      "Volume title: Weekly full backup",
      "Volume Data Kbytes: 1,234",
      FileLine("README.TXT", "1,234", "06-15-1993", "10:30", "AM", "\\"),
      FileLine("DOS", "<DIR>", "06-01-1993", "09:00", "AM", "\\"),
      FileLine("COMMAND.COM", "54,619", "04-09-1991", "05:00", "AM", "\\DOS"),
      FileLine("FORMAT.COM", "22,717", "04-09-1991", "12:00", "PM", "\\DOS\\UTIL"),
      "3 files",
  };
  Seen seen;
  VolumeContents vc = ReadVolumeContents(lines, 3, kLabel, seen.Sink());
  // Four lines have the file layout, but the "<DIR>" one is left out, and the closing "3 files"
  // line is not used for the count.
  ASSERT_EQ(seen.files.size(), 3u);
  EXPECT_EQ(vc.file_count, 3);
  EXPECT_EQ(seen.files[0].FileName, "README  .TXT");
  EXPECT_EQ(seen.files[1].FileName, "COMMAND .COM");
  EXPECT_EQ(seen.files[2].FileName, "FORMAT  .COM");
  EXPECT_EQ(seen.files[2].DirName, "~UTIL");
  for (const DtaRecord& f : seen.files) EXPECT_EQ(f.ArchiveName, "VOL__003");
  const DtaRecord& v = vc.volume_entry;
  EXPECT_EQ(v.FileName, "VOL__003.TAP");
  EXPECT_EQ(v.DirName, "\\");
  EXPECT_EQ(v.VolumeLabel, kLabel);
  // The volume entry keeps the dots of the clean entry here, whereas its files carry the volume's
  // name without ".TAP".
  EXPECT_EQ(v.ArchiveName, "........");
  EXPECT_EQ(v.FileSize, 1234 * 1024);
  // 10:30 PM becomes hour 22.
  EXPECT_EQ(v.FileStamp, EncodeStamp(1993, 6, 15, 22, 30, 0));
  EXPECT_EQ(v.Attribute, 0);
  EXPECT_EQ(v.Description, "Weekly full backup" + Blanks(25));
  EXPECT_TRUE(seen.errors.empty());
}

TEST(VolumeContents, FilesBeforeTheTitleHaveNoArchiveName) {
  Lines lines = {
      FileLine("EARLY.TXT", "11", "03-01-1995", "09:00", "AM", "\\"),
      "Volume title: ",
      FileLine("LATE.TXT", "22", "03-02-1995", "09:00", "PM", "\\"),
  };
  Seen seen;
  VolumeContents vc = ReadVolumeContents(lines, 1, kLabel, seen.Sink());
  ASSERT_EQ(seen.files.size(), 2u);
  EXPECT_EQ(seen.files[0].ArchiveName, "");
  // The archive name is made from the volume number, so even a title line without a title sets it
  // for the files after it.
  EXPECT_EQ(seen.files[1].ArchiveName, "VOL__001");
  // With no third word to start from, the description falls back to the line's own text: 13
  // characters and 30 blanks.
  EXPECT_EQ(vc.volume_entry.Description, "Volume title:" + Blanks(30));
}

TEST(VolumeContents, MissingLinesLeaveTheCleanFields) {
  // No creation, title or data-size line: the entry is the clean one.
  Lines lines = {FileLine("ORPHAN.DAT", "33", "03-05-1995", "10:00", "AM", "\\DATA")};
  Seen seen;
  VolumeContents vc = ReadVolumeContents(lines, 2, kLabel, seen.Sink());
  ASSERT_EQ(seen.files.size(), 1u);
  EXPECT_EQ(seen.files[0].ArchiveName, "");
  const DtaRecord& v = vc.volume_entry;
  EXPECT_EQ(v.FileName, "VOL__002.TAP");
  EXPECT_EQ(v.DirName, "\\");
  EXPECT_EQ(v.VolumeLabel, kLabel);
  EXPECT_EQ(v.ArchiveName, "........");
  EXPECT_EQ(v.FileSize, 0);
  EXPECT_EQ(v.FileStamp, 0);
  EXPECT_EQ(v.Attribute, 0);
  EXPECT_EQ(v.Description, Blanks(43));

  // Each line sets only its own field.
  struct Case {
    const char* line;
    int32_t size, stamp;
    std::string description;
  } cases[] = {
      {"Created on 01-02-1994 at 08:00 AM", 0, EncodeStamp(1994, 1, 2, 8, 0, 0), Blanks(43)},
      {"Volume Data Kbytes: 2,048", 2048 * 1024, 0, Blanks(43)},
      {"Volume Data Kbytes: 5,000,000", kSaturatedSize, 0, Blanks(43)},
      {"Data Kbytes: 1 2", 2048, 0, Blanks(43)},
      // The title starts at the line's third word, wherever the marker is.
      {"My Volume title: Only", 0, 0, "title: Only" + Blanks(32)},
  };
  for (const Case& c : cases) {
    // The empty sink is allowed: the reader checks each callback before calling it, and the volume
    // entry is still gathered.
    VolumeContents one = ReadVolumeContents({c.line}, 1, kLabel, {});
    EXPECT_EQ(one.volume_entry.FileSize, c.size) << c.line;
    EXPECT_EQ(one.volume_entry.FileStamp, c.stamp) << c.line;
    EXPECT_EQ(one.volume_entry.Description, c.description) << c.line;
    EXPECT_EQ(one.file_count, 0);
  }
}

TEST(VolumeContents, LinesAreTestedForEveryKind) {
  // "Created on " only at the start; the last of each kind wins.
  Lines lines = {
      " Created on 01-02-1994 at 08:00 AM",
      "Created on 01-02-1994 at 08:00 AM",
      "Created on 01-03-1994 at 09:00 PM",
      "Volume title: First",
      "Volume title: Second",
      "Error: an error line that is a file line" + std::string(5, ' ') + " AM \\ERR",
  };
  Seen seen;
  VolumeContents vc = ReadVolumeContents(lines, 1, kLabel, seen.Sink());
  EXPECT_EQ(vc.volume_entry.FileStamp, EncodeStamp(1994, 1, 3, 21, 0, 0));
  EXPECT_EQ(vc.volume_entry.Description, "Second" + Blanks(37));
  // The last line is counted twice: it starts with "Error", and its 40 characters and 5 blanks put
  // " AM " exactly in columns 46-49 with the directory from column 50.
  ASSERT_EQ(seen.errors.size(), 1u);
  ASSERT_EQ(seen.files.size(), 1u);
  EXPECT_EQ(seen.files[0].DirName, "\\ERR");
}

TEST(VolumeContents, ErrorLinesAndReadingGoesOn) {
  // 106 characters long, so that the cut to 70 shows.
  std::string long_error = "Error " + std::string(100, 'y');
  Lines lines = {
      FileLine("A.TXT", "10", "01-02-1994", "07:00", "AM", "\\"),
      "Error reading file B.TXT",
      long_error,
      "ERROR upper case is not one",
      FileLine("C.TXT", "30", "01-02-1994", "07:30", "AM", "\\"),
  };
  Seen seen;
  ReadVolumeContents(lines, 1, kLabel, seen.Sink());
  EXPECT_EQ(seen.errors,
            (std::vector<std::string>{"Error reading file B.TXT", long_error.substr(0, 70)}));
  EXPECT_EQ(seen.files.size(), 2u);
}

// Only a report with an error line and not one file line is a volume the
// tape program could not read; directories are no files.
TEST(VolumeContents, UnreadableVolumes) {
  const std::string file = FileLine("A.TXT", "10", "01-02-1994", "07:00", "AM", "\\");
  const std::string dir = FileLine("DOS", "<DIR>", "01-02-1994", "07:00", "AM", "\\");
  // One file line is enough to keep a volume readable, even when the error comes after it and the
  // report may be cut short. A volume without files and without an error line is simply empty, and
  // a directory line does not help, since it is never counted as a file.
  struct Case {
    Lines lines;
    bool unreadable;
  } cases[] = {
      {{"Volume title: Monday", "Error: volume 1: Unrecognized archive format"}, true},
      {{"Error reading tape"}, true},
      {{dir, "Error: volume 1: Truncated input file"}, true},
      {{file, "Error: volume 1: Truncated input file"}, false},
      {{"Error reading file B.TXT", file}, false},
      {{"Volume title: Empty", "0 files"}, false},
      {{"error in lower case is no error line"}, false},
  };
  for (const Case& c : cases) {
    // The last line names the case, so no case may have an empty list of lines.
    SCOPED_TRACE(c.lines.back());
    Seen seen;
    EXPECT_EQ(VolumeUnreadable(ReadVolumeContents(c.lines, 1, kLabel, seen.Sink())), c.unreadable);
  }
}

TEST(VolumeContents, InfoLines) {
  EXPECT_EQ(VolumeContentsInfo(7), "Obtaining volume-contense of volume 7");
  DtaRecord e =
      FileEntry(Text(FileLine("A.B", "1", "01-01-1990", "01:00", "AM", "\\DOS")), kLabel, "");
  EXPECT_EQ(FoundFileInfo(e), "Found file A       .B   in \\DOS     ");
  // Longer than the 9 columns of the directory: the info line grows instead of cutting the name.
  e.DirName = "\\LONGERDIRNM";
  EXPECT_EQ(FoundFileInfo(e), "Found file A       .B   in \\LONGERDIRNM");
}

// These fixtures also feed the fake tape program in the tape loop tests, so an edit to one of them
// affects both.
Lines ReportLines(const std::string& tape, const std::string& file) {
  return testing::SplitLines(
      testing::ReadFile(std::string(KXP_SOURCE_DIR) + "/tests/fixtures/tape/" + tape + "/" + file));
}

// What the program tests expect of the canned reports.
TEST(VolumeContents, SampleTapeReports) {
  // The three files in each "sample" volume are behind the 16 records expected by
  // TwoTapesInOneRunShareTheCatalogStamp. Volume 1 of "errors" has files next to its error line
  // and so counts as readable.
  struct Case {
    const char* tape;
    int volume;
    size_t files;
    size_t errors;
    const char* title;  // null: no title line
    int32_t size;
  } cases[] = {
      {"sample", 1, 3, 0, "Weekly full backup", 1234 * 1024},
      {"sample", 2, 3, 0, "Daily incremental", 567 * 1024},
      {"errors", 1, 2, 1, "Monday", 100 * 1024},
      {"errors", 2, 1, 0, "Tuesday", 200 * 1024},
      {"sparse", 1, 2, 0, "Odd one", 0},
      {"sparse", 2, 1, 0, nullptr, 0},
      {"big", 1, 2, 0, "Big volume", kSaturatedSize},
  };
  for (const Case& c : cases) {
    Lines lines = ReportLines(c.tape, "vol" + std::to_string(c.volume) + ".txt");
    // Stops here when a fixture is missing or empty, instead of failing on every count below.
    ASSERT_FALSE(lines.empty()) << c.tape << c.volume;
    Seen seen;
    VolumeContents vc = ReadVolumeContents(lines, c.volume, kLabel, seen.Sink());
    EXPECT_EQ(seen.files.size(), c.files) << c.tape << c.volume;
    EXPECT_EQ(seen.errors.size(), c.errors) << c.tape << c.volume;
    std::string want = c.title ? c.title : "";
    EXPECT_EQ(vc.volume_entry.Description, want + Blanks(43 - static_cast<int>(want.size())));
    EXPECT_EQ(vc.volume_entry.FileSize, c.size) << c.tape << c.volume;
  }
  Seen seen;
  ReadVolumeContents(ReportLines("big", "vol1.txt"), 1, kLabel, seen.Sink());
  ASSERT_EQ(seen.files.size(), 2u);
  // The first size is beyond the field and saturates; the second is the largest int32_t and must
  // come through unchanged.
  EXPECT_EQ(seen.files[0].FileSize, kSaturatedSize);
  EXPECT_EQ(seen.files[1].FileSize, 2147483647);
}

}  // namespace
}  // namespace kxp::kxt

namespace kxp::kxt {
namespace {

// Lines glued from the fragments the readers look for, at random: both
// readers take any text without faults (run under the sanitizers in CI).
TEST(ReportReaders, TakeArbitraryLines) {
  // Besides the markers there are pieces meant to upset the parsing: a number too large for 32
  // bits, lone separators, a tab, a control character and a byte above 127.
  const char* fragments[] = {"Error",
                             "Volume #",
                             "Volume size:",
                             "Created on ",
                             "Volume title: ",
                             "Kbytes used:",
                             "Kbytes available:",
                             "Data Kbytes: ",
                             " AM ",
                             " PM ",
                             "<DIR>",
                             "\\",
                             ":",
                             ".",
                             ",",
                             "-",
                             "12",
                             "99999999999",
                             " ",
                             "\t",
                             "\x01",
                             "\xff",
                             "A"};
  // A fixed seed gives the same lines on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so the upper 16 are used; the
    // multiplication above wraps, which is well defined for unsigned numbers.
    return seed >> 16;
  };
  for (int round = 0; round < 300; ++round) {
    Lines lines;
    int count = static_cast<int>(next() % 12);
    for (int i = 0; i < count; ++i) {
      std::string line;
      // Zero is possible here and for the line count, so empty lines and empty reports are covered
      // too.
      int parts = static_cast<int>(next() % 40);
      for (int p = 0; p < parts; ++p) line += fragments[next() % std::size(fragments)];
      lines.push_back(line);
    }
    // Keeps to 1 to 999, the range the reader is specified for.
    int volume = static_cast<int>(next() % 999) + 1;
    VolumeContents vc = ReadVolumeContents(lines, volume, kLabel, {});
    // Must hold whatever a random title line contained: the description is cut or filled to its
    // full width, as records of fixed size need.
    EXPECT_EQ(vc.volume_entry.Description.length(), 43);
    EXPECT_LE(vc.volume_entry.FileName.length(), 12);
    for (bool volumes_only : {false, true}) {
      int entries = 0;
      VolumeListSink sink;
      sink.volume_entry = [&entries](const DtaRecord& e) {
        ++entries;
        EXPECT_EQ(e.Description.length(), 43);
      };
      VolumeList list = ReadVolumeList(lines, kLabel, volumes_only, sink);
      // One line can announce at most one volume.
      EXPECT_LE(list.volume_count, static_cast<int>(lines.size()));
      if (!volumes_only) {
        // Without volumes_only the volume entries come from reading each volume's contents;
        // entries from the list as well would put every volume into the catalog twice.
        EXPECT_EQ(entries, 0);
      }
    }
  }
}

}  // namespace
}  // namespace kxp::kxt
