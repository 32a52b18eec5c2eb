// KXT cataloguing tapes end to end: the program in line mode (and once in
// full screen under tmux) with the sample tape program bin/faketape, its
// canned reports and real database files in a scratch directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/records.h"
#include "tests/testutil/testutil.h"
#include "tests/testutil/tmux.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFixtures = KXP_SOURCE_DIR "/tests/fixtures/tape/";

std::string Blanks(size_t n) { return std::string(n, ' '); }

std::string DtaImageOf(std::string_view name, std::string_view label, int32_t size = 0) {
  DtaRecord r;
  r.SetFileName(name);
  r.SetDirName("\\OLD");
  r.SetVolumeLabel(label);
  r.SetArchiveName(kNoArchive);
  r.FileSize = size;
  r.SetDescription(Blanks(43));
  DtaImage i = EncodeDta(r);
  return std::string(i.begin(), i.end());
}

std::string SumImageOf(std::string_view label, std::string_view comment) {
  SumRecord r;
  r.SetVolumeLabel(label);
  r.SetComment(comment);
  r.VolumeCount = 1;
  SumImage i = EncodeSum(r);
  return std::string(i.begin(), i.end());
}

std::vector<std::string> Split(const std::string& bytes, size_t size) {
  EXPECT_EQ(bytes.size() % size, 0u);
  std::vector<std::string> out;
  for (size_t i = 0; i + size <= bytes.size(); i += size) out.push_back(bytes.substr(i, size));
  return out;
}

std::vector<DtaRecord> DecodeAllDta(const std::string& bytes) {
  std::vector<DtaRecord> out;
  for (const std::string& img : Split(bytes, kDtaRecordSize)) {
    DtaRecord r;
    DecodeDta(reinterpret_cast<const uint8_t*>(img.data()), r);
    out.push_back(r);
  }
  return out;
}

std::vector<SumRecord> DecodeAllSum(const std::string& bytes) {
  std::vector<SumRecord> out;
  for (const std::string& img : Split(bytes, kSumRecordSize)) {
    SumRecord r;
    DecodeSum(reinterpret_cast<const uint8_t*>(img.data()), r);
    out.push_back(r);
  }
  return out;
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
    std::vector<std::string> argv = {tu::BinPath("kxt"), "/BASE=MAIN"};
    argv.insert(argv.end(), args.begin(), args.end());
    tu::RunOptions opt;
    opt.cwd = work_.path();
    opt.stdin_text = input;
    opt.env = {{"FAKETAPE_DIR", tape}, {"FAKETAPE_LOG", log()}};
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
    for (const char* name : {"KXT$$$$$.DTA", "KXT$$$$$.SUM", "KXT$$$$$.TAP", "KXT$$$$$.SWP"})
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
  std::vector<std::string> images = Split(Dta(), kDtaRecordSize);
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

  std::vector<std::string> sums = Split(Sum(), kSumRecordSize);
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

  std::vector<std::string> images = Split(Dta(), kDtaRecordSize);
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
  std::vector<std::string> sums = Split(Sum(), kSumRecordSize);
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

TEST_F(KxtTapeTest, ErrorLinesShownAndTheRunGoesOn) {
  tu::RunResult r = Kxt({"/TAPENAME=T1"}, "", kFixtures + "errors");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("ERR : Error reading tape block 17, retrying\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Error: volume 2 header damaged\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Error reading file B.TXT\n"));
  EXPECT_EQ(DecodeAllDta(Dta()).size(), 5u);  // A, C, D and two volume entries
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
                        "FAKETAPE_HOLD_UNTIL=" + hold, "FAKETAPE_STDERR=tape drive warming up"})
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
