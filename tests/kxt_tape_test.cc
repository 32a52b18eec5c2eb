// KXT cataloguing tapes end to end: the program in line mode (and once in
// full screen under tmux) with the sample tape program bin/faketape, its
// canned reports and real database files in a scratch directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"
#include "tests/testutil/tmux.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;
using ::testing::Not;
using tu::DecodeAllDta;
using tu::DecodeAllSum;
using tu::Dta;
using tu::ImageBytes;
using tu::SplitImages;
using tu::Sum;

const std::string kFixtures = KXP_SOURCE_DIR "/tests/fixtures/tape/";

std::string Blanks(size_t n) { return std::string(n, ' '); }

// A tape report of volume "Big" with `files` files of 1,000 bytes.
std::string BigReport(int files) {
  std::string report = "Volume title: Big\n";
  for (int i = 0; i < files; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "F%07d.TXT%14s  06-15-1993  10:30 AM \\DATA\n", i, "1,000");
    report += line;
  }
  return report;
}

// An entry of an earlier catalogue run.
std::string DtaImageOf(std::string_view name, std::string_view label, int32_t size = 0) {
  return ImageBytes(Dta(name, label, {.dir = "\\OLD", .size = size}));
}

std::string SumImageOf(std::string_view label, std::string_view comment) {
  SumRecord r = Sum(label, comment);
  r.VolumeCount = 1;
  return ImageBytes(r);
}

// The catalog stamp of the wall clock now, as a 32-bit pattern.
uint32_t StampNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<uint32_t>(
      EncodeStamp(static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                  static_cast<uint16_t>(tm.tm_mday), static_cast<uint16_t>(tm.tm_hour),
                  static_cast<uint16_t>(tm.tm_min), static_cast<uint16_t>(tm.tm_sec)));
}

int32_t Field32(const std::string& image, size_t offset) {
  return LoadI32(reinterpret_cast<const uint8_t*>(image.data() + offset));
}

class KxtTapeTest : public ::testing::Test {
 protected:
  KxtTapeTest() {
    std::filesystem::create_directory(tools_ / "bin");
    std::filesystem::create_directory(temp_ / "t");
    std::filesystem::create_symlink(tu::BinPath("faketape"), tools_ / "bin/faketape");
    WriteControlFile();
    tu::WriteFile(work_ / "MAIN.DTA", "");
    tu::WriteFile(work_ / "MAIN.SUM", "");
  }

  void WriteControlFile() {
    tu::WriteFile(work_ / "KXT.CTL", "; tape tests\nTAPEPROGRAMPATH " + tools_.path() +
                                         "/bin/faketape\n" + "KXPTEMPDIRECTORY " + temp_.path() +
                                         "/t\n" + "KXPSWAPDIRECTORY " + temp_.path() + "/t\n");
  }

  tu::RunResult Kxt(std::vector<std::string> args, const std::string& input = "",
                    const std::string& tape = kFixtures + "sample") {
    return KxtIn(work_.path(), "MAIN", args, input, {{"FAKETAPE_DIR", tape}});
  }

  // KXT on database `base` in `dir`; `env` adds to the tape log setting.
  tu::RunResult KxtIn(const std::string& dir, const std::string& base,
                      std::vector<std::string> args, const std::string& input,
                      std::map<std::string, std::string> env) const {
    std::vector<std::string> argv = {tu::BinPath("kxt"), "/BASE=" + base};
    argv.insert(argv.end(), args.begin(), args.end());
    tu::RunOptions opt;
    opt.cwd = dir;
    opt.stdin_text = input;
    opt.env = std::move(env);
    opt.env.emplace("FAKETAPE_DIR", kFixtures + "sample");
    opt.env.emplace("FAKETAPE_LOG", log());
    opt.unset_env = {"TERM"};
    return tu::Run(argv, opt);
  }

  std::string log() const { return temp_ / "tape.log"; }
  std::string Dta() const { return tu::ReadFile(work_ / "MAIN.DTA"); }
  std::string Sum() const { return tu::ReadFile(work_ / "MAIN.SUM"); }
  // The argument lines of the tape program's runs.
  std::vector<std::string> TapeRuns() const {
    std::vector<std::string> runs;
    std::string text = tu::ReadFile(log());
    size_t pos = 0;
    while ((pos = text.find("args: ", pos)) != std::string::npos) {
      size_t end = text.find('\n', pos);
      runs.push_back(text.substr(pos + 6, end - pos - 6));
      pos = end;
    }
    return runs;
  }
  void ExpectNoWorkFilesLeft() const {
    for (const char* name :
         {"KXT$$$$$.DTA", "KXT$$$$$.SUM", "KXT$$$$$.TAP", "KXT$$$$$.SWP", "KXT$$$$$.KXN"})
      EXPECT_FALSE(tu::Exists(temp_ / ("t/" + std::string(name)))) << name;
    for (const char* name : {"MAIN.$DT", "MAIN.$SU"})
      EXPECT_FALSE(tu::Exists(work_ / name)) << name;
  }

  tu::TempDir work_;   // the current directory: database and control file
  tu::TempDir temp_;   // temp and swap directory (t/), the tape log
  tu::TempDir tools_;  // bin/faketape
};

TEST_F(KxtTapeTest, EmptyDatabaseGetsTheTapeInOrder) {
  uint32_t before = StampNow();
  tu::RunResult r = Kxt({"/TAPENAME=T1", "/TAPECOMM=FIRST_BACKUP"});
  uint32_t after = StampNow();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  std::vector<DtaRecord> dta = DecodeAllDta(Dta());
  std::vector<std::string> names;
  for (const DtaRecord& d : dta) names.push_back(d.FileName.str());
  EXPECT_EQ(names, (std::vector<std::string>{"BUDGET  .XLS", "COMMAND .COM", "FORMAT  .COM",
                                             "LETTER  .DOC", "MAKEFILE", "README  .TXT",
                                             "VOL__001.TAP", "VOL__002.TAP"}));
  std::vector<std::string> images = SplitImages(Dta(), kDtaRecordSize);
  ASSERT_EQ(images.size(), 8u);
  // A file entry, byte by byte where it matters.
  const std::string& budget = images[0];
  EXPECT_EQ(budget.substr(0, 13),
            "\x0c"
            "BUDGET  .XLS");
  EXPECT_EQ(budget.substr(13, 6), "\x05~1993");
  EXPECT_EQ(budget.substr(27, 12), "\x0bT1         ");
  EXPECT_EQ(budget.substr(39, 9), "\x08VOL__002");
  EXPECT_EQ(Field32(budget, 48), 301056);
  EXPECT_EQ(Field32(budget, 52), EncodeStamp(1993, 6, 22, 0, 1, 0));  // 12:01 AM is hour 0
  EXPECT_EQ(static_cast<uint8_t>(budget[56]), 255);
  EXPECT_EQ(budget.substr(57), "\x2b" + Blanks(43));
  // A volume entry.
  const std::string& vol1 = images[6];
  EXPECT_EQ(vol1.substr(0, 14), "\x0cVOL__001.TAP\x01");
  EXPECT_EQ(vol1.substr(39, 9), "\x08........");
  EXPECT_EQ(Field32(vol1, 48), 1234 * 1024);
  EXPECT_EQ(Field32(vol1, 52), EncodeStamp(1993, 6, 15, 22, 30, 0));
  EXPECT_EQ(static_cast<uint8_t>(vol1[56]), 0);
  EXPECT_EQ(vol1.substr(57, 19), "\x2bWeekly full backup");

  std::vector<std::string> sums = SplitImages(Sum(), kSumRecordSize);
  ASSERT_EQ(sums.size(), 1u);
  const std::string& s = sums[0];
  EXPECT_EQ(s.substr(0, 12), "\x0bT1         ");
  uint32_t stamp = static_cast<uint32_t>(Field32(s, 12));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(Field32(s, 16), (118765 + 1801) * 1024);
  EXPECT_EQ(Field32(s, 20), 1801 * 1024);
  EXPECT_EQ(LoadU16(reinterpret_cast<const uint8_t*>(s.data() + 24)), 2);
  EXPECT_EQ(Field32(s, 26), 118765 * 1024);
  EXPECT_EQ(s.substr(30),
            "\x28"
            "FIRST BACKUP" +
                Blanks(28));

  EXPECT_EQ(TapeRuns(), (std::vector<std::string>{"SEARCH /P /S", "SEARCH \\*.* /P /S /V=1",
                                                  "SEARCH \\*.* /P /S /V=2"}));
  std::string log = tu::ReadFile(this->log());
  EXPECT_THAT(log, HasSubstr("stdin: \\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\nstdout: " +
                             temp_.path() + "/t/KXT$$$$$.TAP\n"));
  EXPECT_THAT(r.out, HasSubstr("INFO: 2 volumes found on tape\n"));
  EXPECT_THAT(r.out, HasSubstr("INFO: Found file BUDGET  .XLS in ~1993\n"));
  EXPECT_THAT(r.out, HasSubstr("INFO: Tape  file VOL__002.TAP on T1\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Read another tape ?")));
  ExpectNoWorkFilesLeft();
}

TEST_F(KxtTapeTest, SameTapeTwiceGivesTheSameRecords) {
  ASSERT_EQ(Kxt({"/TAPENAME=T1", "/TAPECOMM=ONE"}).exit_code, 0);
  const std::string dta = Dta();
  std::vector<SumRecord> first = DecodeAllSum(Sum());
  // The stored comment now wins over /TAPECOMM=.
  ASSERT_EQ(Kxt({"/TAPENAME=T1", "/TAPECOMM=TWO"}).exit_code, 0);
  EXPECT_EQ(Dta(), dta);
  std::vector<SumRecord> second = DecodeAllSum(Sum());
  ASSERT_EQ(second.size(), 1u);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(second[0].Comment, "ONE" + Blanks(37));
  EXPECT_EQ(second[0].TotalBytes, first[0].TotalBytes);
}

// A tape first catalogued without a comment has 40 blanks stored: a later
// /TAPECOMM= gives it one.
TEST_F(KxtTapeTest, BlankStoredCommentTakesTapeComm) {
  ASSERT_EQ(Kxt({"/TAPENAME=T1"}).exit_code, 0);
  ASSERT_EQ(DecodeAllSum(Sum()).at(0).Comment, Blanks(40));
  ASSERT_EQ(Kxt({"/TAPENAME=T1", "/TAPECOMM=SECOND_RUN"}).exit_code, 0);
  std::vector<SumRecord> sums = DecodeAllSum(Sum());
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].Comment, "SECOND RUN" + Blanks(30));
}

TEST_F(KxtTapeTest, OtherLabelsKeptExactlyAndSameLabelReplaced) {
  // A diskette of the tape's label loses its entries too; records of other
  // labels keep every byte (even one after a name's last character).
  std::string odd = DtaImageOf("ODD     .BIN", "DISK 2", 77);
  odd[10] = '\xEE';
  const std::vector<std::string> other_dta = {DtaImageOf("ZZTOP   .TXT", "DISK 1", 5), odd,
                                              DtaImageOf("ALPHA   .TXT", "t1         ")};
  const std::vector<std::string> other_sum = {SumImageOf("DISK 1", "diskette"),
                                              SumImageOf("ZZ", "last")};
  tu::WriteFile(work_ / "MAIN.DTA", other_dta[0] + DtaImageOf("FLOPPY  .DOC", "T1         ") +
                                        other_dta[1] + DtaImageOf("README  .TXT", "T1         ") +
                                        other_dta[2]);
  tu::WriteFile(work_ / "MAIN.SUM", other_sum[0] + SumImageOf("T1         ", "") + other_sum[1]);
  ASSERT_EQ(Kxt({"/TAPENAME=T1"}).exit_code, 0);

  std::vector<std::string> images = SplitImages(Dta(), kDtaRecordSize);
  ASSERT_EQ(images.size(), 11u);
  int tape = 0;
  std::vector<std::string> kept;
  for (const std::string& img : images) {
    if (img.substr(27, 12) == "\x0bT1         ") {
      ++tape;
      EXPECT_NE(img.substr(0, 13),
                "\x0c"
                "FLOPPY  .DOC");
    } else {
      kept.push_back(img);
    }
  }
  EXPECT_EQ(tape, 8);
  EXPECT_EQ(kept, (std::vector<std::string>{other_dta[2], other_dta[1], other_dta[0]}));  // sorted
  std::vector<std::string> sums = SplitImages(Sum(), kSumRecordSize);
  ASSERT_EQ(sums.size(), 3u);
  EXPECT_EQ(sums[0], other_sum[0]);
  EXPECT_EQ(sums[2], other_sum[1]);
  // The stored comment was empty (length 0), so /TAPECOMM= (none) applies.
  EXPECT_EQ(sums[1].substr(30), "\x28" + Blanks(40));
}

TEST_F(KxtTapeTest, NoVolumesNoUpdate) {
  ASSERT_EQ(Kxt({"/TAPENAME=T1"}).exit_code, 0);
  const std::string dta = Dta(), sum = Sum();
  tu::RunResult r = Kxt({"/TAPENAME=T1"}, "", kFixtures + "novolumes");
  EXPECT_EQ(r.exit_code, 1) << r.out;  // a tape without an update
  EXPECT_THAT(r.out, HasSubstr("INFO: 0 volumes found on tape\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : No volumes on tape, no updates done !\n"));
  EXPECT_EQ(Dta(), dta);
  EXPECT_EQ(Sum(), sum);
  ExpectNoWorkFilesLeft();
}

// A volume whose report has an error line and no file would replace the
// tape's records with almost nothing: the tape keeps its old records, the
// volumes after it are not read, and the next tape of the run is
// catalogued as usual. A volume with an error line and files is catalogued
// (ErrorLinesShownAndTheRunGoesOn).
TEST_F(KxtTapeTest, UnreadableVolumeKeepsTheTapesRecords) {
  ASSERT_EQ(Kxt({"/TAPENAME=T1"}).exit_code, 0);
  const std::string dta = Dta(), sum = Sum();
  ASSERT_EQ(DecodeAllDta(dta).size(), 8u);
  tu::RunResult r = Kxt({"/TAPENAME=T1"}, "", kFixtures + "unreadable");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERR : Error: volume 1: Unrecognized archive format\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 1 could not be read, no updates done !\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Sorting")));
  EXPECT_EQ(Dta(), dta);
  EXPECT_EQ(Sum(), sum);
  ExpectNoWorkFilesLeft();
  EXPECT_EQ(TapeRuns().size(), 3u + 2u);  // the first run's three, then the list and volume 1

  // Two tapes in one run: the unreadable one first (its two runs), then T2.
  tu::WriteFile(tools_ / "bin/first_unreadable",
                "#!/bin/sh\n"
                "n=$(cat \"$0.count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$0.count\"\n"
                "[ $n -le 2 ] && FAKETAPE_DIR='" +
                    kFixtures +
                    "unreadable'; export FAKETAPE_DIR\n"
                    "exec '" +
                    tu::BinPath("faketape") + "' \"$@\"\n");
  ASSERT_EQ(::chmod((tools_ / "bin/first_unreadable").c_str(), 0755), 0);
  tu::WriteFile(work_ / "KXT.CTL", "TAPEPROGRAMPATH " + tools_.path() +
                                       "/bin/first_unreadable\nKXPTEMPDIRECTORY " + temp_.path() +
                                       "/t\nKXPSWAPDIRECTORY " + temp_.path() + "/t\n");
  r = Kxt({}, "T1\n\ny\nT2\nsecond\nn\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 1 could not be read, no updates done !\n"));
  std::vector<SumRecord> sums = DecodeAllSum(Sum());
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(ImageBytes(sums[0]), sum);  // T1 as it was
  EXPECT_EQ(sums[1].VolumeLabel, "T2         ");
  EXPECT_EQ(DecodeAllDta(Dta()).size(), 16u);
  ExpectNoWorkFilesLeft();
}

// A volume read only in part (an error line beside its files): a tape
// catalogued before keeps its records and the volumes after it are not
// read; a tape new to the catalog gets what was read.
TEST_F(KxtTapeTest, PartialVolumeKeepsACataloguedTapesRecords) {
  ASSERT_EQ(Kxt({"/TAPENAME=T1"}).exit_code, 0);
  const std::string dta = Dta(), sum = Sum();
  tu::RunResult r = Kxt({"/TAPENAME=T1"}, "", kFixtures + "partial");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERR : Error: volume 1: read error: record at byte 30744 has "
                               "errors\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 1 read only in part, no updates done !\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Sorting")));
  EXPECT_EQ(Dta(), dta);
  EXPECT_EQ(Sum(), sum);
  EXPECT_EQ(TapeRuns().size(), 3u + 2u);  // the list and volume 1
  ExpectNoWorkFilesLeft();

  r = Kxt({"/TAPENAME=T2"}, "", kFixtures + "partial");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 1 read only in part, the files read whole are "
                               "catalogued\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Tape catalogued in part !\n"));
  EXPECT_EQ(DecodeAllDta(Dta()).size(), 16u);  // T1's eight and T2's eight
  EXPECT_EQ(DecodeAllSum(Sum()).size(), 2u);
  ExpectNoWorkFilesLeft();
}

// A run in which a tape got no update exits 1, also when another tape of
// the run was catalogued; what the tape program said on its standard error
// and its exit status are shown after its run.
TEST_F(KxtTapeTest, TapeWithoutUpdateGivesExitCodeOne) {
  auto script = [&](const std::string& name, const std::string& body) {
    tu::WriteFile(tools_ / ("bin/" + name), "#!/bin/sh\n" + body);
    EXPECT_EQ(::chmod((tools_ / ("bin/" + name)).c_str(), 0755), 0);
    return tools_ / ("bin/" + name);
  };
  // The first tape's three runs see the sample tape, later runs an empty one.
  const std::string second_empty =
      script("second_empty",
             "n=$(cat \"$0.count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$0.count\"\n"
             "[ $n -gt 3 ] && FAKETAPE_DIR='" +
                 kFixtures +
                 "novolumes'; export FAKETAPE_DIR\n"
                 "exec '" +
                 tu::BinPath("faketape") + "' \"$@\"\n");
  struct Case {
    std::string program, input;
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {script("quiet7", "echo 'no tape in drive' >&2\nexit 7\n"),
       "",
       {"/TAPENAME=T1"},
       {"INFO: no tape in drive\n", "INFO: Tape-program exit code 7\n"}},
      {"/etc/passwd", "", {"/TAPENAME=T1"}, {"INFO: Tape-program exit code 126\n"}},
      {second_empty, "T1\n\ny\nT2\n\nn\n", {}, {"INFO: 2 volumes found on tape\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    tu::WriteFile(work_ / "KXT.CTL", "TAPEPROGRAMPATH " + c.program + "\nKXPTEMPDIRECTORY " +
                                         temp_.path() + "/t\nKXPSWAPDIRECTORY " + temp_.path() +
                                         "/t\n");
    tu::RunResult r = Kxt(c.args, c.input);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("ERR : No volumes on tape, no updates done !\n"));
    for (const std::string& line : c.shown) EXPECT_THAT(r.out, HasSubstr(line));
  }
  // The first tape of the last run is in the database.
  ASSERT_EQ(DecodeAllSum(Sum()).size(), 1u);
  EXPECT_EQ(DecodeAllSum(Sum())[0].VolumeLabel, "T1         ");
}

TEST_F(KxtTapeTest, VolumesOnly) {
  tu::RunResult r = Kxt({"/NOFILES", "/TAPENAME=T1"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<DtaRecord> dta = DecodeAllDta(Dta());
  ASSERT_EQ(dta.size(), 2u);
  EXPECT_EQ(dta[0].FileName, "VOL__001.TAP");
  EXPECT_EQ(dta[0].FileSize, 1234 * 1024);
  EXPECT_EQ(dta[1].Description, "Daily incremental" + Blanks(26));
  EXPECT_EQ(TapeRuns(), std::vector<std::string>{"SEARCH /P /S"});
  EXPECT_THAT(r.out,
              HasSubstr("KXT will only collect volumes and no internal files from the tape(s)"));
}

TEST_F(KxtTapeTest, TwoTapesInOneRunShareTheCatalogStamp) {
  tu::RunResult r = Kxt({}, "T1\nfirst tape\nyT2\nsecond tape\nN");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Read another tape ?"));
  std::vector<SumRecord> sums = DecodeAllSum(Sum());
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].VolumeLabel, "T1         ");
  EXPECT_EQ(sums[0].Comment, "first tape" + Blanks(30));
  EXPECT_EQ(sums[1].VolumeLabel, "T2         ");
  EXPECT_EQ(sums[1].Comment, "second tape" + Blanks(29));
  EXPECT_EQ(sums[0].CatalogStamp, sums[1].CatalogStamp);
  EXPECT_EQ(DecodeAllDta(Dta()).size(), 16u);
  EXPECT_EQ(TapeRuns().size(), 6u);
}

// A script answers "Read another tape ?" with "y" and its line end; the
// next line is the next label.
TEST_F(KxtTapeTest, PipedAnswerTakesItsLineEnd) {
  tu::RunResult r = Kxt({}, "T1\n\ny\nT2\n\nn\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("KXT aborted")));
  std::vector<SumRecord> sums = DecodeAllSum(Sum());
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].VolumeLabel, "T1         ");
  EXPECT_EQ(sums[1].VolumeLabel, "T2         ");
  EXPECT_EQ(TapeRuns().size(), 6u);
}

TEST_F(KxtTapeTest, EmptyLabelAborts) {
  tu::WriteFile(work_ / "MAIN.DTA", DtaImageOf("A", "T1         "));
  const std::string dta = Dta();
  tu::RunResult r = Kxt({}, "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("KXT aborted\n"));
  EXPECT_EQ(Dta(), dta);
  EXPECT_EQ(Sum(), "");
  EXPECT_TRUE(TapeRuns().empty());
}

// Error lines are shown and reading goes on. A tape new to the catalog
// whose reports have error lines is catalogued with what was read, each
// volume read in part named, and the run ends with exit code 1; the same
// tape once catalogued keeps its records.
TEST_F(KxtTapeTest, ErrorLinesShownAndTheRunGoesOn) {
  tu::RunResult r = Kxt({"/TAPENAME=T1"}, "", kFixtures + "errors");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("ERR : Error reading tape block 17, retrying\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Error: volume 2 header damaged\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Error reading file B.TXT\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 1 read only in part, the files read whole are "
                               "catalogued\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Volume 2 read only")));
  EXPECT_THAT(r.out, HasSubstr("ERR : Tape catalogued in part !\n"));
  EXPECT_EQ(DecodeAllDta(Dta()).size(), 5u);  // A, C, D and two volume entries
  ASSERT_EQ(DecodeAllSum(Sum()).size(), 1u);
  ExpectNoWorkFilesLeft();

  // Catalogued now: a reading with error lines leaves its records.
  const std::string dta = Dta(), sum = Sum();
  r = Kxt({"/TAPENAME=T1"}, "", kFixtures + "errors");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume list read only in part, no updates done !\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Obtaining volume-contense")));
  EXPECT_EQ(Dta(), dta);
  EXPECT_EQ(Sum(), sum);
  ExpectNoWorkFilesLeft();
}

TEST_F(KxtTapeTest, SizesSaturate) {
  ASSERT_EQ(Kxt({"/TAPENAME=BIG"}, "", kFixtures + "big").exit_code, 0);
  for (const DtaRecord& d : DecodeAllDta(Dta()))
    EXPECT_EQ(d.FileSize, 2147483647) << d.FileName.str();
  std::vector<SumRecord> sums = DecodeAllSum(Sum());
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].TotalBytes, 2147483647);
  EXPECT_EQ(sums[0].FreeBytes, 2147483647);
}

TEST_F(KxtTapeTest, TooManyVolumesStopsBeforeAnyUpdate) {
  tu::TempDir tape;
  std::string report = "TAPE  Tape backup utility  Release 3.10\n";
  for (int v = 1; v <= 1000; ++v)
    report += "Volume #  " + std::to_string(v) + "   Volume size: 1\n";
  tu::WriteFile(tape / "volumes.txt", report);
  tu::WriteFile(work_ / "MAIN.DTA", DtaImageOf("A", "T1         "));
  const std::string dta = Dta();
  tu::RunResult r = Kxt({"/TAPENAME=T1"}, "", tape.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("Too many volumes on tape\n"));
  EXPECT_EQ(Dta(), dta);
  EXPECT_EQ(TapeRuns().size(), 1u);
}

TEST_F(KxtTapeTest, MissingTapeReportStops) {
  tu::TempDir empty;  // faketape finds no report and writes nothing
  tu::RunResult r = Kxt({"/TAPENAME=T1"}, "", empty.path() + "/none");
  // The shell still creates the (empty) report: no volumes.
  EXPECT_THAT(r.out, HasSubstr("No volumes on tape, no updates done !"));
  // No interpreter to start it with: nothing ran, and the empty report the
  // run locked is no report of a tape without volumes.
  {
    tu::ScopedEnv comspec("COMSPEC", (work_ / "no-such-shell").c_str());
    tu::WriteFile(work_ / "MAIN.DTA", DtaImageOf("A", "T1         "));
    const std::string dta = Dta();
    r = Kxt({"/TAPENAME=T1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.out, HasSubstr("Tape-program did not create file\n"));
    EXPECT_THAT(r.err, HasSubstr("could not be started"));
    EXPECT_EQ(Dta(), dta);
    std::filesystem::remove(work_ / "MAIN.DTA");
    tu::WriteFile(work_ / "MAIN.DTA", "");
  }
  // A temp directory the report cannot be created in.
  tu::WriteFile(work_ / "KXT.CTL", "TAPEPROGRAMPATH " + tools_.path() + "/bin/faketape\n");
  std::filesystem::create_directory(work_ / "KXT$$$$$.TAP");  // not a file
  r = Kxt({"/TAPENAME=T1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("Tape-program did not create file\n"));
  EXPECT_EQ(Dta(), "");
}

// The disk of the database fills up while the new DTA file is written: the
// database file stays as it was. A tmpfs of its own, in a mount namespace.
TEST_F(KxtTapeTest, FullDiskLeavesTheDatabaseAsItWas) {
  if (tu::Run({"/usr/bin/unshare", "-rm", "true"}).exit_code != 0)
    GTEST_SKIP() << "unshare -rm (user and mount namespaces) is not permitted here";
  std::string dta;
  for (int i = 0; i < 1000; ++i) dta += DtaImageOf("F" + std::to_string(i), "DISK 1", i);
  tu::WriteFile(work_ / "MAIN.DTA", dta);
  tu::WriteFile(work_ / "MAIN.SUM", SumImageOf("DISK 1", "full"));
  std::filesystem::create_directory(temp_ / "db");
  std::filesystem::create_directory(temp_ / "out");
  // 160 KB hold the database (101,000 bytes) but not a second copy of it.
  const std::string script =
      "set -e; mount -t tmpfs -o size=160k tmpfs \"$DB\"; cp \"$SRC\"/MAIN.DTA \"$SRC\"/MAIN.SUM "
      "\"$SRC\"/KXT.CTL \"$DB\"/; cd \"$DB\"; set +e; \"$KXT\" /BASE=MAIN /TAPENAME=T1 > "
      "\"$OUT\"/out.txt "
      "2>&1 < /dev/null; echo $? > \"$OUT\"/rc; cp MAIN.DTA \"$OUT\"/after.dta; cp MAIN.SUM "
      "\"$OUT\"/after.sum; ls -a > \"$OUT\"/ls";
  tu::RunOptions opt;
  opt.env = {{"DB", temp_ / "db"},
             {"SRC", work_.path()},
             {"OUT", temp_ / "out"},
             {"KXT", tu::BinPath("kxt")},
             {"FAKETAPE_DIR", kFixtures + "sample"}};
  opt.unset_env = {"TERM"};
  tu::RunResult r = tu::Run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string out = tu::ReadFile(temp_ / "out/out.txt");
  EXPECT_THAT(out, HasSubstr("Unable to write original DTA file\n"));
  EXPECT_EQ(tu::ReadFile(temp_ / "out/rc"), "1\n");
  EXPECT_EQ(tu::ReadFile(temp_ / "out/after.dta"), dta);
  EXPECT_EQ(tu::ReadFile(temp_ / "out/after.sum"), SumImageOf("DISK 1", "full"));
  EXPECT_THAT(tu::ReadFile(temp_ / "out/ls"), Not(HasSubstr("$DT")));
  // The temporary file still holds everything the database was to receive.
  EXPECT_EQ(tu::ReadFile(temp_ / "t/KXT$$$$$.DTA").size(), 1008 * kDtaRecordSize);
}

// A read error in the middle of a volume's report (a fault in the second
// buffer of it): the file lines before it are catalogued and shown, then
// the run stops; the database is untouched.
TEST_F(KxtTapeTest, ReadErrorInTheMiddleOfAReportHandlesTheLinesBeforeIt) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  tu::TempDir tape;
  tu::WriteFile(tape / "volumes.txt", tu::ReadFile(kFixtures + "sample/volumes.txt"));
  std::string report = BigReport(3000);
  ASSERT_GT(report.size(), 2u * 65536);
  tu::WriteFile(tape / "vol1.txt", report);
  tu::WriteFile(work_ / "MAIN.DTA", DtaImageOf("OLD     .TXT", "DISK 1"));
  const std::string dta = Dta();
  // The volume list takes two reads (its text, then the end); the fourth
  // read is the second buffer of volume 1's report.
  tu::RunResult r = KxtIn(work_.path(), "MAIN", {"/TAPENAME=T1"}, "",
                          {{"FAKETAPE_DIR", tape.path()}, {"KXP_FAULTS", "read:KXT$$$$$.TAP:4"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("INFO: Found file F0000000.TXT in \\DATA\n"));
  EXPECT_THAT(r.out, HasSubstr("Error on KXT$$$$$.TAP\n"));
  EXPECT_THAT(r.err, HasSubstr("KXT$$$$$.TAP: Input/output error\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("F0002999.TXT")));
  size_t shown = 0;
  for (size_t pos = 0; (pos = r.out.find("INFO: Found file F", pos)) != std::string::npos; ++pos)
    ++shown;
  // Every whole line of the first 65536 bytes.
  EXPECT_EQ(shown, (65536u - 18) / 55);  // 55 bytes a line
  EXPECT_EQ(Dta(), dta);
}

// Four files that differ only in case: the chosen DTA file's own SUM file
// (the one whose name is spelled the same) is read and rewritten.
TEST_F(KxtTapeTest, SumFileSpelledLikeTheChosenDtaFile) {
  std::filesystem::remove(work_ / "MAIN.DTA");
  std::filesystem::remove(work_ / "MAIN.SUM");
  const std::string upper_dta = DtaImageOf("UPPER   .TXT", "DISK 1");
  const std::string upper_sum = SumImageOf("T1         ", "upper comment");
  tu::WriteFile(work_ / "A.DTA", upper_dta);
  tu::WriteFile(work_ / "A.SUM", upper_sum);
  tu::WriteFile(work_ / "a.dta", "");
  tu::WriteFile(work_ / "a.sum", SumImageOf("T1         ", "lower comment"));
  tu::RunOptions opt;
  opt.cwd = work_.path();
  opt.stdin_text = "2\n";  // the second entry of the list: a.dta
  opt.env = {{"FAKETAPE_DIR", kFixtures + "sample"}, {"FAKETAPE_LOG", log()}};
  opt.unset_env = {"TERM"};
  tu::RunResult r = tu::Run({tu::BinPath("kxt"), "/TAPENAME=T1"}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(tu::ReadFile(work_ / "A.DTA"), upper_dta);
  EXPECT_EQ(tu::ReadFile(work_ / "A.SUM"), upper_sum);
  EXPECT_EQ(DecodeAllDta(tu::ReadFile(work_ / "a.dta")).size(), 8u);
  std::vector<SumRecord> sums = DecodeAllSum(tu::ReadFile(work_ / "a.sum"));
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].Comment, "lower comment");  // the stored comment of a's own SUM file
  EXPECT_EQ(sums[0].VolumeCount, 2);
}

// ---- Failures through the host file layer's fault seam -----------------------------

// A failed file operation at each step of the update stops KXT with its
// message; until the DTA merge writes, the database is as it was.
TEST_F(KxtTapeTest, FailedFileOperationsStopWithTheirMessage) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  std::string dta;
  for (int i = 0; i < 3000; ++i) dta += DtaImageOf("F" + std::to_string(i), "DISK 1", i);
  const std::string sum = SumImageOf("DISK 1", "kept");
  struct Case {
    const char* faults;
    const char* message;
    const char* reason;  // on standard error after the final screen
  } cases[] = {
      {"write:KXT$$$$$.SUM", "Unable to write temporary SUM file",
       "KXT$$$$$.SUM: No space left on device"},
      {"read:KXT$$$$$.TAP", "Error on KXT$$$$$.TAP", "KXT$$$$$.TAP: Input/output error"},
      {"read:KXT$$$$$.DTA", "Unable to read temporary DTA file",
       "KXT$$$$$.DTA: Input/output error"},
      // The sort's first run file cannot be written (a small heap, no paged
      // store): the next element is refused.
      {"write:STEMP*:1+", "Unable to pass element to MSort", ""},
      // The new file beside the database cannot be made (as in a read-only
      // directory): the database file itself is not at fault.
      {"create:MAIN.$DT", "Unable to open original DTA file", "MAIN.$DT: Input/output error"},
      // Both new files are written before either is renamed: the DTA file
      // is not replaced either.
      {"write:MAIN.$SU", "Unable to write original SUM file", "MAIN.$SU: No space left on device"},
      {"rename:MAIN.$DT", "Unable to write original DTA file", "MAIN.DTA: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    tu::WriteFile(work_ / "MAIN.DTA", dta);
    tu::WriteFile(work_ / "MAIN.SUM", sum);
    tu::RunResult r =
        KxtIn(work_.path(), "MAIN", {"/TAPENAME=T1"}, "",
              {{"KXP_FAULTS", c.faults}, {"KXP_HEAP", "64K"}, {"KXP_EMS_PAGES", "0"}});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string(c.message) + "\n"));
    if (*c.reason != '\0') {
      EXPECT_THAT(r.err, ::testing::EndsWith(std::string(c.reason) + "\n"));
      EXPECT_THAT(r.err, ::testing::StartsWith("kxt: "));
    }
    EXPECT_EQ(Dta(), dta);
    EXPECT_EQ(Sum(), sum);
    for (const char* name : {"MAIN.$DT", "MAIN.$SU"})
      EXPECT_FALSE(tu::Exists(work_ / name)) << name;
  }
}

// The temp directory's file system fills while the tape program writes a
// report: the report may be cut anywhere, so KXT stops before any merge
// and the database keeps the tape's old records. A tmpfs of its own.
TEST_F(KxtTapeTest, ReportCutByAFullDiskStopsBeforeAnyMerge) {
  if (tu::Run({"/usr/bin/unshare", "-rm", "true"}).exit_code != 0)
    GTEST_SKIP() << "unshare -rm (user and mount namespaces) is not permitted here";
  tu::TempDir tape;
  tu::WriteFile(tape / "volumes.txt", tu::ReadFile(kFixtures + "sample/volumes.txt"));
  std::string report = BigReport(4000);
  tu::WriteFile(tape / "vol1.txt", report);  // 220 KB, more than the tmpfs holds
  tu::WriteFile(tape / "vol2.txt", tu::ReadFile(kFixtures + "sample/vol2.txt"));
  const std::string dta = DtaImageOf("OLD     .TXT", "T1         ");
  tu::WriteFile(work_ / "MAIN.DTA", dta);
  // The swap file stays off the small file system.
  tu::WriteFile(work_ / "KXT.CTL", "TAPEPROGRAMPATH " + tools_.path() + "/bin/faketape\n" +
                                       "KXPTEMPDIRECTORY " + temp_.path() + "/t\n" +
                                       "KXPSWAPDIRECTORY " + temp_.path() + "\n");
  std::filesystem::create_directory(temp_ / "out");
  const std::string script =
      "set -e; mount -t tmpfs -o size=64k tmpfs \"$T\"; cd \"$W\"; set +e; \"$KXT\" /BASE=MAIN "
      "/TAPENAME=T1 > \"$OUT\"/out.txt 2> \"$OUT\"/err.txt < /dev/null; echo $? > \"$OUT\"/rc";
  tu::RunOptions opt;
  opt.env = {{"T", temp_ / "t"},
             {"W", work_.path()},
             {"OUT", temp_ / "out"},
             {"KXT", tu::BinPath("kxt")},
             {"FAKETAPE_DIR", tape.path()}};
  opt.unset_env = {"TERM"};
  tu::RunResult r = tu::Run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string out = tu::ReadFile(temp_ / "out/out.txt");
  EXPECT_THAT(out, HasSubstr("Error on KXT$$$$$.TAP\n"));
  EXPECT_THAT(out, Not(HasSubstr("Sorting temporary DTA file")));
  EXPECT_THAT(tu::ReadFile(temp_ / "out/err.txt"),
              HasSubstr("KXT$$$$$.TAP: no room left on its file system, the report may be cut\n"));
  EXPECT_EQ(tu::ReadFile(temp_ / "out/rc"), "1\n");
  EXPECT_EQ(Dta(), dta);
  EXPECT_EQ(Sum(), "");
}

// ---- Runs at the same time --------------------------------------------------------------

// A first run held inside its tape program (the stand-in waits for a gate
// file) while a second program starts; then the first run is let go.
class KxtConcurrentTest : public KxtTapeTest {
 protected:
  std::string started() const { return temp_ / "started"; }
  std::string gate() const { return temp_ / "gate"; }

  // Starts the first run on MAIN in the background, held in its tape
  // program run number `held_run` (1: the volume list).
  void StartFirstRun(const std::vector<std::string>& args, const std::string& input = "",
                     int held_run = 1) {
    first_ = std::thread([this, args, input, held_run] {
      first_result_ = KxtIn(work_.path(), "MAIN", args, input,
                            {{"FAKETAPE_STARTED", started()},
                             {"FAKETAPE_GATE", gate()},
                             {"FAKETAPE_GATE_RUN", std::to_string(held_run)}});
    });
    // Until the held run has begun (a minute at most, as the gate does).
    for (int i = 0; i < 3000; ++i) {
      if (tu::ReadFile(started()).size() >= 8u * static_cast<size_t>(held_run)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the first run did not reach its tape program";
  }

  tu::RunResult FinishFirstRun() {
    tu::WriteFile(gate(), "");
    if (first_.joinable()) first_.join();
    return first_result_;
  }

  ~KxtConcurrentTest() override {
    if (first_.joinable()) FinishFirstRun();
  }

  std::thread first_;
  tu::RunResult first_result_;
};

TEST_F(KxtConcurrentTest, SecondDatabaseSharingTheTempDirectoryStopsBeforeWritingAnything) {
  tu::TempDir other;
  tu::WriteFile(other / "KXT.CTL", tu::ReadFile(work_ / "KXT.CTL"));  // the same temp directory
  const std::string other_dta = DtaImageOf("KEEP    .TXT", "DISK 9", 9);
  const std::string other_sum = SumImageOf("DISK 9", "other");
  tu::WriteFile(other / "OTHER.DTA", other_dta);
  tu::WriteFile(other / "OTHER.SUM", other_sum);
  tu::WriteFile(work_ / "MAIN.DTA", DtaImageOf("OLD     .TXT", "DISK 1", 1));

  StartFirstRun({"/TAPENAME=T1"});
  const std::string temp_dta = tu::ReadFile(temp_ / "t/KXT$$$$$.DTA");
  tu::RunResult second = KxtIn(other.path(), "OTHER", {"/TAPENAME=T2"}, "", {});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_THAT(second.out, HasSubstr("Unable to open temporary DTA file\n"));
  EXPECT_THAT(second.err, HasSubstr("KXT$$$$$.DTA: in use by another program"));
  // Nothing of the first run's work files was touched.
  EXPECT_EQ(tu::ReadFile(temp_ / "t/KXT$$$$$.DTA"), temp_dta);
  EXPECT_EQ(temp_dta.size(), kDtaRecordSize);
  EXPECT_EQ(tu::ReadFile(other / "OTHER.DTA"), other_dta);
  EXPECT_EQ(tu::ReadFile(other / "OTHER.SUM"), other_sum);

  tu::RunResult first = FinishFirstRun();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  std::vector<DtaRecord> dta = DecodeAllDta(Dta());
  ASSERT_EQ(dta.size(), 9u);
  for (const DtaRecord& d : dta) EXPECT_NE(d.VolumeLabel, "DISK 9") << d.FileName.str();
  EXPECT_EQ(TapeRuns().size(), 3u);  // the second run started no tape program
  ExpectNoWorkFilesLeft();
}

TEST_F(KxtConcurrentTest, SecondRunOnTheSameDatabaseStops) {
  // The first run is held in its second tape's volume list (run 4), after
  // its first tape's DTA file has been replaced: the lock went with it.
  StartFirstRun({}, "T1\nfirst\nyT2\nsecond\nN", /*held_run=*/4);
  const std::string dta = Dta(), sum = Sum();
  ASSERT_EQ(DecodeAllDta(dta).size(), 8u);
  tu::RunResult second = Kxt({"/TAPENAME=T3"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_THAT(second.out, HasSubstr("Database in use by another program\n"));
  EXPECT_THAT(second.err, HasSubstr("MAIN.DTA: in use by another program\n"));
  EXPECT_EQ(Dta(), dta);
  EXPECT_EQ(Sum(), sum);

  tu::RunResult first = FinishFirstRun();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  std::vector<SumRecord> sums = DecodeAllSum(Sum());
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].VolumeLabel, "T1         ");
  EXPECT_EQ(sums[1].VolumeLabel, "T2         ");
  EXPECT_EQ(DecodeAllDta(Dta()).size(), 16u);
  EXPECT_EQ(TapeRuns().size(), 6u);
}

TEST_F(KxtConcurrentTest, UpgradeDuringARunStopsAndTheRunKeepsItsUpdate) {
  // A format 2.01 record: a short description, which UPGRADE would fill.
  DtaRecord old;
  old.SetFileName("OLD     .TXT");
  old.SetVolumeLabel("DISK 1");
  old.SetArchiveName(kNoArchive);
  old.SetDescription("short");
  DtaImage image = EncodeDta(old);
  const std::string old_image(image.begin(), image.end());
  tu::WriteFile(work_ / "MAIN.DTA", old_image);

  StartFirstRun({"/TAPENAME=T1"});
  tu::RunResult upgrade = tu::Run({tu::BinPath("upgrade"), work_ / "MAIN"});
  EXPECT_EQ(upgrade.exit_code, 16);
  EXPECT_EQ(upgrade.out + upgrade.err, "Database in use by another program\n");
  EXPECT_EQ(Dta(), old_image);
  EXPECT_FALSE(tu::Exists(work_ / "MAIN.$$$"));

  tu::RunResult first = FinishFirstRun();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  std::vector<std::string> images = SplitImages(Dta(), kDtaRecordSize);
  ASSERT_EQ(images.size(), 9u);
  EXPECT_EQ(images[5], old_image);  // right after MAKEFILE, as it was
  // Once the run has ended, the conversion goes ahead.
  EXPECT_EQ(tu::Run({tu::BinPath("upgrade"), work_ / "MAIN"}).exit_code, 0);
  EXPECT_NE(SplitImages(Dta(), kDtaRecordSize)[5], old_image);
}

// ---- Full screen ------------------------------------------------------------------------

TEST_F(KxtTapeTest, FullScreenWithTypedLabelAndComment) {
  if (tu::Tmux::Program().empty()) GTEST_SKIP() << "tmux is not installed";
  tu::Tmux tmux;
  const std::string command = tu::BinPath("kxt") + " /BASE=MAIN; echo $? > rc.txt; sleep 600";
  tu::RunResult start = tmux.Start(
      work_.path(), command, {"FAKETAPE_DIR=" + kFixtures + "sample", "FAKETAPE_LOG=" + log()});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  ASSERT_TRUE(tmux.WaitFor("enter unique tape-label :")) << tmux.Screen();
  tmux.Cmd({"send-keys", "-l", "TAPX"});
  tmux.Cmd({"send-keys", "BSpace"});
  tmux.Cmd({"send-keys", "-l", "E 9"});
  ASSERT_TRUE(tmux.WaitFor("Place tape in drive and enter unique tape-label : TAPE 9"))
      << tmux.Screen();
  tmux.Cmd({"send-keys", "Enter"});
  ASSERT_TRUE(tmux.WaitFor("Summary comment for this tape :")) << tmux.Screen();
  tmux.Cmd({"send-keys", "-l", "Weekly "});
  tmux.Cmd({"send-keys", "Home"});
  tmux.Cmd({"send-keys", "-l", "My "});
  ASSERT_TRUE(tmux.WaitFor("Summary comment for this tape : My Weekly")) << tmux.Screen();
  tmux.Cmd({"send-keys", "Enter"});
  ASSERT_TRUE(tmux.WaitFor("Read another tape ?")) << tmux.Screen();
  EXPECT_THAT(tmux.Screen(), HasSubstr("INFO: Sorting temporary SUM file"));
  // The question throws away keys typed before it waits: answer until done.
  for (int i = 0; i < 200 && !tu::Exists(work_ / "rc.txt"); ++i) {
    tmux.Cmd({"send-keys", "n"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tu::ReadFile(work_ / "rc.txt"), "0\n");

  std::vector<SumRecord> sums = DecodeAllSum(Sum());
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].VolumeLabel, "TAPE 9     ");
  EXPECT_EQ(sums[0].Comment, "My Weekly" + Blanks(31));
  EXPECT_EQ(DecodeAllDta(Dta()).size(), 8u);
  EXPECT_EQ(TapeRuns().size(), 3u);
}

// A full stored comment opens from its first character; Esc after editing
// it leaves it as stored, and the tape is catalogued with it.
TEST_F(KxtTapeTest, FullScreenEscKeepsTheStoredComment) {
  if (tu::Tmux::Program().empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string comment = "Monthly full backup of the office server";  // 40 characters
  ASSERT_EQ(comment.size(), 40u);
  tu::WriteFile(work_ / "MAIN.SUM", SumImageOf("T1         ", comment));
  tu::Tmux tmux;
  const std::string command = tu::BinPath("kxt") + " /BASE=MAIN; echo $? > rc.txt; sleep 600";
  ASSERT_EQ(tmux.Start(work_.path(), command,
                       {"FAKETAPE_DIR=" + kFixtures + "sample", "FAKETAPE_LOG=" + log()})
                .exit_code,
            0);
  ASSERT_TRUE(tmux.WaitFor("enter unique tape-label :")) << tmux.Screen();
  tmux.Type("T1");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Summary comment for this tape : " + comment)) << tmux.Screen();
  tmux.Keys("DC");  // Delete under the cursor, on the first character
  ASSERT_TRUE(tmux.WaitFor("Summary comment for this tape : " + comment.substr(1) + " "))
      << tmux.Screen();
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("Read another tape ?")) << tmux.Screen();
  for (int i = 0; i < 200 && !tu::Exists(work_ / "rc.txt"); ++i) {
    tmux.Keys("n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tu::ReadFile(work_ / "rc.txt"), "0\n");
  std::vector<SumRecord> sums = DecodeAllSum(Sum());
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].Comment, comment);
  EXPECT_EQ(DecodeAllDta(Dta()).size(), 8u);
}

// While the tape program runs, KXT's screen stays on the terminal with
// "executing, please wait ..." on it, and what the program writes to its
// standard error does not land on it; it is shown as an info line after.
TEST_F(KxtTapeTest, FullScreenStaysWhileTheTapeProgramRuns) {
  if (tu::Tmux::Program().empty()) GTEST_SKIP() << "tmux is not installed";
  tu::Tmux tmux;
  const std::string hold = temp_ / "go";
  const std::string command = "clear; echo SHELL SCREEN; " + tu::BinPath("kxt") +
                              " /BASE=MAIN /TAPENAME=T1; echo $? > rc.txt; sleep 600";
  ASSERT_EQ(tmux.Start(work_.path(), command,
                       {"FAKETAPE_DIR=" + kFixtures + "sample", "FAKETAPE_LOG=" + log(),
                        "FAKETAPE_GATE=" + hold, "FAKETAPE_STDERR=tape drive warming up"})
                .exit_code,
            0);
  // The first run has started and is held.
  for (int i = 0; i < 400 && tu::ReadFile(log()).find("stdout:") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(tmux.WaitFor("executing, please wait ...")) << tmux.Screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for stray output to show
  std::string during = tmux.Screen();
  EXPECT_THAT(during, HasSubstr("Catalog tapes"));
  EXPECT_THAT(during, HasSubstr("INFO: Obtaining volume-information from tape"));
  EXPECT_THAT(during, Not(HasSubstr("SHELL SCREEN")));
  EXPECT_THAT(during, Not(HasSubstr("warming up")));
  EXPECT_EQ(TapeRuns().size(), 1u);
  tu::WriteFile(hold, "");
  for (int i = 0; i < 400 && !tu::Exists(work_ / "rc.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(tu::ReadFile(work_ / "rc.txt"), "0\n");
  EXPECT_THAT(tmux.Screen(), HasSubstr("INFO: tape drive warming up"));
  EXPECT_EQ(DecodeAllDta(Dta()).size(), 8u);
}

}  // namespace
}  // namespace kxp
