/*
 * Checks the tape report program from the command line down to its exit code. The first tests call
 * the parser and the line, time and name functions directly, with exact strings, because the
 * reports are read by column and by marker. The fixture then builds real archives with shell
 * tools, hands them as tape files to a fake drive and compares whole reports line by line. The
 * drive's state is shared between the fixture and each tape it opens, so a test can swap the tape
 * files before a report and read the drive's operations after it. The last tests go through Run
 * and look at both output streams and the exit code.
 */
#include "kxp_tape/kxp_tape.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/full_listing.h"
#include "media/tape_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxptape {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Fields a case leaves out keep the defaults below, so {"-v", "2"} also checks that the tape, the
// available kilobytes and the help flag stay untouched. The empty Environment passed to ParseArgs
// keeps the caller's own $TAPE from changing the result.
TEST(KxpTapeArgs, KxtCommandLinesAndOptions) {
  struct Case {
    std::vector<std::string> args;
    int volume;
    std::string tape = kDefaultTape;
    uint64_t available = 0;
    bool help = false;
  } cases[] = {
      {{"SEARCH", "/P", "/S"}, 0},
      {{"search", "/p", "/s"}, 0},
      {{"Search", "/S", "/P"}, 0},
      {{"SEARCH", "\\*.*", "/P", "/S", "/V=3"}, 3},
      {{"search", "*.*", "/p", "/s", "/v=12"}, 12},
      {{"SEARCH", "*.*", "/P", "/S", "/V=999"}, 999},
      {{}, 0},
      {{"-v", "2"}, 2},
      {{"--volume=7"}, 7},
      {{"-v7", "-t", "img"}, 7, "img"},
      {{"--tape", "x", "--available=5"}, 0, "x", 5},
      {{"-h"}, 0, kDefaultTape, 0, true},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<Options> o = ParseArgs(c.args, {}, &error);
    ASSERT_TRUE(o) << ::testing::PrintToString(c.args) << ": " << error;
    EXPECT_EQ(o->volume, c.volume) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o->tape, c.tape);
    EXPECT_EQ(o->available_kbytes, c.available);
    EXPECT_EQ(o->help, c.help);
  }
}

// Each case must give nullopt together with a message. The volume cases sit at the edges: 0 is
// refused because Options uses it for the volume list, and 1000 is one past the 999 accepted
// above. "1x" shows that trailing characters are refused, not cut off.
TEST(KxpTapeArgs, AnythingElseIsAUsageError) {
  const std::vector<std::vector<std::string>> bad = {
      {"SEARCH"},
      {"SEARCH", "/P"},
      {"SEARCH", "/P", "/S", "/V=1"},  // a volume without the mask
      {"SEARCH", "*.*", "/P", "/S"},   // the mask without a volume
      {"SEARCH", "*.TXT", "/P", "/S", "/V=1"},
      {"SEARCH", "*.*", "/P", "/S", "/V=0"},
      {"SEARCH", "*.*", "/P", "/S", "/V=1000"},
      {"SEARCH", "*.*", "/P", "/S", "/V=1x"},
      {"SEARCH", "/P", "/P", "/S"},
      {"SEARCH", "/P", "/S", "/X"},
      {"--bogus"},
      {"-v"},
      {"-v", "x"},
      {"--tape="},
      {"file"},
      {"--available=-1"},
  };
  for (const auto& args : bad) {
    std::string error;
    EXPECT_FALSE(ParseArgs(args, {}, &error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

TEST(KxpTapeArgs, EnvironmentGivesTheDefaults) {
  std::string error;
  // The braces fill Environment in field order, so "tapes" is $TAPE and "12" is
  // $KXP_TAPE_AVAILABLE_KB. A new field put before these two would shift the meaning of such
  // initializers throughout these tests.
  std::optional<Options> o = ParseArgs({"SEARCH", "/P", "/S"}, {"tapes", "12"}, &error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->tape, "tapes");
  EXPECT_EQ(o->available_kbytes, 12u);
  // Both sources are given here, and the command line must win over the environment for each
  // value.
  o = ParseArgs({"--tape=other", "--available=3"}, {"tapes", "12"}, &error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->tape, "other");
  EXPECT_EQ(o->available_kbytes, 3u);
  o = ParseArgs({}, {"", ""}, &error);  // empty means unset
  ASSERT_TRUE(o);
  EXPECT_EQ(o->tape, kDefaultTape);
  // A malformed number in the environment is a failure even with no arguments at all, and the
  // message has to name the variable, since the user typed nothing wrong.
  EXPECT_FALSE(ParseArgs({}, {std::nullopt, "12k"}, &error));
  EXPECT_THAT(error, HasSubstr("KXP_TAPE_AVAILABLE_KB"));
}

TEST(KxpTapeLines, FileLineColumns) {
  const std::string line = FileLine("README.TXT", 1234, {1993, 6, 15, 10, 30}, "\\DOS\\UTIL");
  EXPECT_EQ(line, "README.TXT           1,234  06-15-1993  10:30 AM \\DOS\\UTIL");
  // Columns count from 1 and include both ends, as in the header's description of FileLine. Those
  // left out of the table (27-28, 31, 34, 39-40 and 43) are separators, which the whole-line
  // comparison above covers.
  struct Columns {
    int from, to;
    std::string text;
  } columns[] = {
      {1, 12, "README.TXT  "}, {13, 26, "         1,234"}, {29, 30, "06"},
      {32, 33, "15"},          {35, 38, "1993"},           {41, 42, "10"},
      {44, 45, "30"},          {46, 49, " AM "},           {50, 58, "\\DOS\\UTIL"},
  };
  for (const Columns& c : columns) {
    // Turns a column range into offset and length: 13-26 becomes substr(12, 14).
    EXPECT_EQ(line.substr(static_cast<size_t>(c.from - 1), static_cast<size_t>(c.to - c.from + 1)),
              c.text)
        << c.from << "-" << c.to;
  }
  // "<DIR>" right-aligned in the size columns 13-26.
  EXPECT_EQ(DirLine("DOS", {1993, 6, 1, 21, 0}, "\\"),
            "DOS" + std::string(18, ' ') + "<DIR>  06-01-1993  09:00 PM \\");
}

// The size field has 14 characters and must not push the later columns to the right.
// 99,999,999,999 fills it exactly; 100,000,000,000 would need 15, so its commas go and the 12
// digits are right-aligned. UINT64_MAX has 20 digits and is shown as fourteen nines.
TEST(KxpTapeLines, SizesInTheirFourteenColumns) {
  struct Case {
    uint64_t size;
    std::string columns;
  } cases[] = {
      {0, "             0"},           {999, "           999"},
      {1000, "         1,000"},        {2147483647, " 2,147,483,647"},
      {99999999999, "99,999,999,999"}, {100000000000, "  100000000000"},  // commas no longer fit
      {UINT64_MAX, "99999999999999"},                                     // nor the digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileLine("A", c.size, {}, "\\").substr(12, 14), c.columns) << c.size;
  }
}

TEST(KxpTapeLines, TwelveHourClock) {
  struct Case {
    int hour, minute;
    std::string clock;  // columns 26-33 of the creation line
  } cases[] = {
      {0, 5, "12:05 AM"},  {1, 0, "01:00 AM"},   {11, 59, "11:59 AM"},
      {12, 0, "12:00 PM"}, {13, 15, "01:15 PM"}, {23, 59, "11:59 PM"},
  };
  for (const Case& c : cases) {
    // "Created on 02-03-2001 at " is 25 characters long, which puts the clock in columns 26-33.
    const std::string line = CreationLine({2001, 2, 3, c.hour, c.minute});
    EXPECT_EQ(line, "Created on 02-03-2001 at " + c.clock) << c.hour;
    // The file line must show the same clock in columns 41-49, with a blank after AM or PM. For
    // 13:15 that is "01:15" + " " + "PM" + " ", nine characters.
    EXPECT_EQ(FileLine("A", 1, {2001, 2, 3, c.hour, c.minute}, "\\").substr(40, 9),
              c.clock.substr(0, 5) + " " + c.clock.substr(6) + " ")
        << c.hour;
  }
}

TEST(KxpTapeLines, TimesBeforeDosBeginAtItsStart) {
  ReportTime t = ToReportTime(0);  // 1970 anywhere on earth
  EXPECT_EQ(CreationLine(t), "Created on 01-01-1980 at 12:00 AM");
  // The time is built with mktime from local fields, so the expected text holds in whatever time
  // zone the test runs. tm_mon counts from 0, so 1 is February, and tm_isdst = -1 leaves the
  // daylight saving question to the library.
  std::tm tm{};
  tm.tm_year = 2001 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 16;
  tm.tm_min = 5;
  tm.tm_isdst = -1;
  t = ToReportTime(std::mktime(&tm));
  EXPECT_EQ(CreationLine(t), "Created on 02-03-2001 at 04:05 PM");
}

// A time past the catalog's last one is shown as that one (minutes only),
// not as whatever date it would wrap to in the catalog.
TEST(KxpTapeLines, TimesPastTheCatalogsEndAreHeldAtIt) {
  std::tm tm{};
  tm.tm_year = 2230 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  EXPECT_EQ(CreationLine(ToReportTime(std::mktime(&tm))), "Created on 12-31-2065 at 11:59 PM");
  // With a 64-bit time_t this value lies in a year that the int tm_year of std::tm cannot hold, so
  // there are no broken-down fields to compare with the limit. The last catalog time is still
  // expected.
  EXPECT_EQ(CreationLine(ToReportTime(std::numeric_limits<std::time_t>::max())),
            "Created on 12-31-2065 at 11:59 PM");
}

// A reader takes a line that begins with "Error" for a message, so a file name must not start one.
// "Errors.txt" has 10 characters and leaves room for a blank in front; "ErrorLog.txt" fills all 12
// columns, so its first word is upper-cased instead.
TEST(KxpTapeLines, NameStartingWithErrorIsNoErrorLine) {
  EXPECT_EQ(FileLine("Errors.txt", 1, {}, "\\").substr(0, 12), " Errors.txt ");
  EXPECT_EQ(FileLine("ErrorLog.txt", 1, {}, "\\").substr(0, 12), "ERRORLog.txt");
}

TEST(KxpTapeNames, ArchivePathsAsDosPaths) {
  // Eight names of ten letters and "last" make a directory of 8 * 11 + 5 = 93 characters with
  // backslashes. It is shortened from the front, so the part nearest the file survives.
  const std::string deep =
      "abcdefghij/abcdefghij/abcdefghij/abcdefghij/abcdefghij/abcdefghij/"
      "abcdefghij/abcdefghij/last/file";
  // A slash separates parts, and empty or "." parts vanish. A backslash inside an archive name is
  // an ordinary character there, so it becomes "_" and does not open a new directory level. The
  // accented letter turns into the single byte 0x82 of code page 437.
  struct Case {
    std::string path, dir, name;
  } cases[] = {
      {"README.TXT", "\\", "README.TXT"},
      {"./dos/util/format.com", "\\dos\\util", "format.com"},
      {"/abs/x", "\\abs", "x"},
      {"dir/", "\\", "dir"},
      {"a//b", "\\a", "b"},
      {"we:ird\\na<m>e/x", "\\we_ird_na_m_e", "x"},
      {"caf\u00e9/line\nbreak", "\\caf\x82", "line_break"},
      {deep, "\\...\\last", "file"},
  };
  for (const Case& c : cases) {
    std::optional<DosPath> p = SplitArchivePath(c.path);
    ASSERT_TRUE(p) << c.path;
    EXPECT_EQ(p->dir, c.dir) << c.path;
    EXPECT_EQ(p->name, c.name) << c.path;
  }
  // A path with no part left names no entry, so there is no DosPath to return. Archives made of
  // "." do hold such an entry for their root.
  EXPECT_FALSE(SplitArchivePath("./"));
  EXPECT_FALSE(SplitArchivePath(""));
}

// One letter per marker changes case, which is enough because the markers are matched by their
// exact spelling, and the text stays readable. The last case shows the other conversions: two
// UTF-8 bytes become one code page byte, and a tab becomes "_".
TEST(KxpTapeNames, FreeTextLosesItsMarkers) {
  EXPECT_EQ(ReportText("Volume #2 Kbytes used: <DIR> Kbytes available:"),
            "volume #2 kbytes used: <dIR> kbytes available:");
  EXPECT_EQ(ReportText("Data Kbytes: 5, Volume size: 3, Volume title: x"),
            "Data kbytes: 5, volume size: 3, volume title: x");
  EXPECT_EQ(ReportText("Error Created on "), "error created on ");
  EXPECT_EQ(ReportText("caf\u00e9\t!"), "caf\x82_!");
}

// ---- Reports on a fake drive --------------------------------------------------------------

class KxpTapeReportTest : public ::testing::Test {
 protected:
  // Builds the three tape files most report tests use. The touch comes after the files are
  // written, since creating a file in docs changes the directory's own time, and before tar, which
  // stores the times. --sort=name fixes the order of the members.
  KxpTapeReportTest() {
    std::filesystem::create_directories(src_ / "docs");
    tu::WriteFile(src_ / "README.TXT", "hello");
    tu::WriteFile(src_ / "docs/a long name.text", std::string(1500, 'x'));
    EXPECT_EQ(tape::Shell(src_.path(),
                          "touch -d '2001-02-03 16:05' README.TXT docs 'docs/a long name.text' && "
                          "tar --sort=name -cf labelled.tar -V 'Weekly full backup' README.TXT && "
                          "tar --sort=name -cf plain.tar docs"),
              "");
    // Index i is volume i + 1: an archive with a label, one without, and 15 bytes that are no
    // archive.
    state_->files = {tu::ReadFile(src_ / "labelled.tar"), tu::ReadFile(src_ / "plain.tar"),
                     "not an archive\n"};
  }
  // Opens a fresh tape over the shared state. 123456 is the capacity figure that the volume list
  // prints as "Kbytes available:".
  std::unique_ptr<tape::TapeMedium> Drive() {
    return tape::DriveTape(std::make_unique<tape::FakeDrive>(state_), 123456);
  }
  std::vector<std::string> List() {
    std::ostringstream out;
    auto tape = Drive();
    EXPECT_TRUE(WriteVolumeList(*tape, "/dev/nst0", out));
    return tu::SplitLines(out.str());
  }
  std::vector<std::string> Contents(int volume) {
    std::ostringstream out;
    auto tape = Drive();
    EXPECT_TRUE(WriteVolumeContents(*tape, "/dev/nst0", volume, out));
    return tu::SplitLines(out.str());
  }
  // The expected "Volume #" line: 8 characters, a number 3 wide and 27 blanks, so "Volume size:"
  // starts in column 39, followed by the size right-aligned in 10.
  static std::string Header(int volume, uint64_t kbytes) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Volume #%3d%27sVolume size: %10s", volume, "",
                  Thousands(kbytes).c_str());
    return buf;
  }

  tu::TempDir src_;
  // Must outlive the drives: List and Contents destroy theirs on return, and the tests read ops
  // afterwards.
  std::shared_ptr<tape::FakeDriveState> state_ = std::make_shared<tape::FakeDriveState>();
};

TEST_F(KxpTapeReportTest, VolumeListOfADrive) {
  std::vector<std::string> lines = List();
  // Plain division gives the same as rounding up here, because GNU tar pads an archive to whole
  // records of 10240 bytes.
  const uint64_t kb1 = state_->files[0].size() / 1024, kb2 = state_->files[1].size() / 1024;
  // Two lines at the top, four for each of the three volumes (starting at 2, 6 and 10) and two
  // totals: 2 + 3 * 4 + 2 = 16.
  ASSERT_EQ(lines.size(), 16u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "KXP-TAPE  Tape report of /dev/nst0");
  EXPECT_EQ(lines[2], Header(1, kb1));
  EXPECT_THAT(lines[3], ::testing::StartsWith("Created on "));
  EXPECT_EQ(lines[4], "Volume title: Weekly full backup");
  EXPECT_EQ(lines[6], Header(2, kb2));
  EXPECT_EQ(lines[7], "Created on 02-03-2001 at 04:05 PM");  // the first entry's time
  EXPECT_EQ(lines[8], "Volume title: Volume 2");
  EXPECT_EQ(lines[10], Header(3, 1));  // 15 bytes are one kilobyte
  // No entry supplies a time for the unreadable volume, so its line shows the earliest report
  // time.
  EXPECT_EQ(lines[11], "Created on 01-01-1980 at 12:00 AM");
  EXPECT_EQ(lines[12], "Volume title: Volume 3");
  // The volume's error is its contents report's, not told twice.
  EXPECT_EQ(lines[13], "");
  EXPECT_EQ(lines[14], "Tape Kbytes available:        123,456");
  // The number is right-aligned in 14 columns, so that it ends in the same column as the available
  // figure above. With archives of 10 KB each it is 10 + 10 + 1 = 21.
  EXPECT_EQ(lines[15], "Tape Kbytes used:      " +
                           std::string(14 - std::to_string(kb1 + kb2 + 1).size(), ' ') +
                           std::to_string(kb1 + kb2 + 1));
  // Has to come before the Contents call below, which moves the drive as well.
  EXPECT_THAT(state_->ops, ElementsAre("rewind"));  // one pass over the tape
  EXPECT_THAT(Contents(3), ::testing::Contains("Error: volume 3: Unrecognized archive format"));
}

TEST_F(KxpTapeReportTest, VolumeContentsOfADrive) {
  std::vector<std::string> lines = Contents(2);
  // The directory and the file are both listed, but "1 files" counts just the file. "a long
  // name.text" loses its blanks, is cut to six letters plus "~1", and keeps three letters of its
  // extension.
  EXPECT_THAT(lines, ElementsAre("KXP-TAPE  Tape report of /dev/nst0", "Reading volume 2 ...",
                                 "Created on 02-03-2001 at 04:05 PM", "Volume title: Volume 2", "",
                                 DirLine("docs", {2001, 2, 3, 16, 5}, "\\"),
                                 FileLine("alongn~1.tex", 1500, {2001, 2, 3, 16, 5}, "\\docs"), "",
                                 "1 files", "Volume Data Kbytes: 10"));
  // Volume n is reached by rewinding and passing n - 1 file marks, so volume 2 takes "fsf 1".
  EXPECT_THAT(state_->ops, ElementsAre("rewind", "fsf 1"));
  lines = Contents(3);
  EXPECT_THAT(lines, ::testing::Contains("Error: volume 3: Unrecognized archive format"));
  EXPECT_THAT(lines, ::testing::Contains("Volume title: Volume 3"));
  // A volume past the end of the tape gets no creation or title line, unlike volume 3, which
  // exists but cannot be read.
  lines = Contents(4);
  EXPECT_THAT(lines, ElementsAre("KXP-TAPE  Tape report of /dev/nst0", "Reading volume 4 ...",
                                 "Error: no volume 4 on the tape"));
}

// The full listing: one line per file line, in the report's order, with
// the archive's own path, the exact size and the time to the second.
TEST_F(KxpTapeReportTest, TheFullListingFollowsTheFileLines) {
  std::unique_ptr<tape::TapeMedium> tape = Drive();
  std::ostringstream out;
  const std::string listing_path = src_ / "KXT$$$$$.KXN";
  std::optional<FullListingWriter> listing = FullListingWriter::Create(listing_path);
  ASSERT_TRUE(listing);
  ASSERT_TRUE(WriteVolumeContents(*tape, "/dev/nst0", 2, out, &*listing));
  // Close has to succeed before the file is read back; its result also tells whether the listing
  // was written.
  ASSERT_TRUE(listing->Close());
  std::vector<std::string> file_lines;
  for (const std::string& line : tu::SplitLines(out.str())) {
    // Picks out file lines as a reader by columns would: AM or PM in 46-49 and no "<DIR>". The
    // size check comes first because substr throws when its start lies past the end of a shorter
    // line.
    if (line.size() > 49 && (line.substr(45, 4) == " AM " || line.substr(45, 4) == " PM ") &&
        line.find("<DIR>") == std::string::npos) {
      file_lines.push_back(line);
    }
  }
  const std::vector<std::string> lines = tu::SplitLines(tu::ReadFile(listing_path));
  ASSERT_EQ(lines.size(), file_lines.size());
  ASSERT_EQ(lines.size(), 1u);
  const std::optional<FullListingEntry> e = ParseFullListingLine(lines[0]);
  ASSERT_TRUE(e) << lines[0];
  // The listing keeps the long path that the report had to shorten to "alongn~1.tex".
  EXPECT_EQ(e->path, "docs/a long name.text");
  EXPECT_EQ(e->size, 1500u);
}

// A GNU tar multi-volume set, one part per tape file: the member is listed
// once, where it begins, with its whole size; the parts' cuts are no
// errors while the next tape file goes on with the member, and one when a
// part is missing.
TEST_F(KxpTapeReportTest, MultiVolumeSetOnADrive) {
  tu::WriteFile(src_ / "big.bin", std::string(300000, 'b'));
  // -L 100 ends each part after 100 * 1024 = 102400 bytes, so 300000 bytes of data and the headers
  // need three parts. Input from /dev/null keeps tar from waiting at a prompt for the next volume.
  ASSERT_EQ(tape::Shell(src_.path(),
                        "touch -d '2001-02-03 16:05' big.bin && tar -M -L 100 -cf "
                        "1.tar -f 2.tar -f 3.tar big.bin </dev/null"),
            "");
  state_->files = {tu::ReadFile(src_ / "1.tar"), tu::ReadFile(src_ / "2.tar"),
                   tu::ReadFile(src_ / "3.tar")};
  auto errors = [](const std::vector<std::string>& lines) {
    std::vector<std::string> e;
    for (const std::string& l : lines) {
      // rfind with position 0 can match just at the start, so this is a prefix test.
      if (l.rfind("Error", 0) == 0) e.push_back(l);
    }
    return e;
  };
  std::vector<std::string> one = Contents(1);
  EXPECT_THAT(one, ::testing::Contains(FileLine("big.bin", 300000, {2001, 2, 3, 16, 5}, "\\")));
  EXPECT_THAT(one, ::testing::Contains("1 files"));
  EXPECT_THAT(errors(one), ElementsAre());
  // The later parts hold nothing but the rest of big.bin, which was already listed in volume 1, so
  // they count no files.
  for (int v : {2, 3}) {
    std::vector<std::string> part = Contents(v);
    EXPECT_THAT(part, ::testing::Contains("0 files")) << v;
    EXPECT_THAT(errors(part), ElementsAre()) << v;
  }
  EXPECT_THAT(errors(List()), ElementsAre());
  // The middle part left out: the first one's cut is an error again.
  state_->files.erase(state_->files.begin() + 1);
  // Volume 2 is now the old third part. It continues the same member, but not from where volume 1
  // stops, so a continuation of the right name is not enough to excuse the cut.
  EXPECT_THAT(errors(Contents(1)),
              ElementsAre(::testing::StartsWith("Error: volume 1: Truncated input file")));
}

// A zip member whose name cannot be read (flagged UTF-8, and it is not) is
// an error line, never left out in silence.
TEST_F(KxpTapeReportTest, UnreadableNameIsAnErrorLine) {
  ASSERT_EQ(tape::Shell(src_.path(),
                        "mkdir z && printf x > z/ok.txt && printf y > "
                        "\"z/$(printf 'bad\\377.txt')\" && cd z && zip -q ../b.zip *"),
            "");
  std::string zip = tu::ReadFile(src_ / "b.zip");
  // Bytes 6 and 7 of a zip local header are its flags, low byte first, and bit 11 marks the name
  // as UTF-8; that is 0x08 in byte 7. The byte 0xFF (octal 377) cannot occur in UTF-8, while
  // "ok.txt" stays valid under the flag.
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos;
       at = zip.find("PK\x03\x04", at + 4))
    zip[at + 7] = static_cast<char>(zip[at + 7] | 0x08);
  state_->files = {zip};
  std::vector<std::string> lines = Contents(1);
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(
                         "Error: volume 1: a member's name cannot be read: Pathname cannot be")));
  // The readable member is still listed and counted, so one bad name does not end the report.
  EXPECT_THAT(lines, ::testing::Contains("1 files"));
}

// Short names are numbered within each directory of the report.
TEST_F(KxpTapeReportTest, ShortNamesAreNumberedWithinADirectory) {
  // The two names with the bytes 0xE9 and 0xE8 both come out as "caf_", so just the number tells
  // them apart. The fourth long name lies in sub, where counting starts again at ~1.
  ASSERT_EQ(tape::Shell(src_.path(),
                        "mkdir n n/sub && for f in longfilename1.txt longfilename2.txt "
                        "longfilename3.txt sub/longfilename4.txt \"$(printf 'caf\\351.txt')\" "
                        "\"$(printf 'caf\\350.txt')\"; do printf x > \"n/$f\"; done && "
                        "touch -d '2001-02-03 16:05' n/* n/sub/* && "
                        "tar --sort=name -cf n.tar -C n .  "),
            "");
  state_->files = {tu::ReadFile(src_ / "n.tar")};
  const ReportTime t{2001, 2, 3, 16, 5};
  std::vector<std::string> lines = Contents(1);
  for (const std::string& line :
       {FileLine("caf_~1.txt", 1, t, "\\"), FileLine("caf_~2.txt", 1, t, "\\"),
        FileLine("longfi~1.txt", 1, t, "\\"), FileLine("longfi~2.txt", 1, t, "\\"),
        FileLine("longfi~3.txt", 1, t, "\\"), FileLine("longfi~1.txt", 1, t, "\\sub")}) {
    EXPECT_THAT(lines, ::testing::Contains(line)) << ::testing::PrintToString(lines);
  }
}

TEST_F(KxpTapeReportTest, NoOtherLineOfTheContentsLooksLikeAFileLine) {
  // The title would put " AM " into columns 46-49 of its line.
  const std::string title = std::string(31, 'x') + " AM y";
  EXPECT_EQ(tape::Shell(src_.path(), "tar -cf t.tar -V '" + title + "' README.TXT"), "");
  state_->files = {tu::ReadFile(src_ / "t.tar")};
  std::vector<std::string> lines = Contents(1);
  ASSERT_GE(lines.size(), 4u);
  // "Volume title: " has 14 characters and the x's add 31, so " AM " would begin in column 46. The
  // blank put in front of the line moves it to 47.
  EXPECT_EQ(lines[3], " Volume title: " + title);
  EXPECT_NE(lines[3].substr(45, 4), " AM ");
  // Guards the premise: without the extra blank this title would indeed pass for a file line.
  EXPECT_EQ(("Volume title: " + title).substr(45, 4), " AM ");
}

// A tape that cannot be opened is reported inside the report, for either kind, with exit code 0
// and nothing on the error stream. The caller thus finds the reason where it reads everything
// else.
TEST(KxpTapeRun, MissingDriveGivesAnErrorLine) {
  for (int volume : {0, 1}) {
    std::ostringstream out, err;
    std::vector<std::string> args = {"SEARCH", "/P", "/S"};
    if (volume) args = {"SEARCH", "*.*", "/P", "/S", "/V=1"};
    int code = kxptape::Run(args, {"/nonexistent/nst0", std::nullopt}, out, err);
    EXPECT_EQ(code, kExitOk);
    EXPECT_EQ(out.str(),
              "KXP-TAPE  Tape report of /nonexistent/nst0\n"
              "Error: cannot open /nonexistent/nst0: No such file or directory\n");
    EXPECT_EQ(err.str(), "");
  }
}

TEST(KxpTapeRun, ReportThatCannotBeWrittenFails) {
  tu::TempDir dir;
  // A stream without a buffer has its badbit set from the start, so every write fails. The tape is
  // an existing directory, which leaves the output as the cause of the failure.
  std::ostream broken(nullptr);
  std::ostringstream err;
  EXPECT_EQ(kxptape::Run({}, {dir.path(), std::nullopt}, broken, err), kExitWrite);
  EXPECT_EQ(err.str(), "kxp-tape: cannot write the report\n");
  std::ostringstream out;
  // A usage error must leave the report stream empty, so that no half report can be read. The
  // message goes to err, whose exact text was compared before this call for that reason.
  EXPECT_EQ(kxptape::Run({"SEARCH", "/X"}, {}, out, err), kExitUsage);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(kxptape::Run({"--help"}, {}, out, err), kExitOk);
  EXPECT_THAT(out.str(), HasSubstr("Usage: kxp-tape"));
  EXPECT_THAT(out.str(), Not(HasSubstr("\t")));
}

}  // namespace
}  // namespace kxp::kxptape
