// kxp-tape on a SIMH tape image (one file holding the tape's records and
// tape marks), made here from GNU tar archives: KXT catalogues it through
// kxp-tape with the archives' volume titles, and a damaged image reaches
// KXT as error lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records.h"
#include "media/tape_testing.h"
#include "platform/sha256.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// DTA text fields have a fixed width and keep their trailing blanks, so expected values must be
// padded: a Description is 43 characters, as in "Sources 2001" (12) plus Blanks(31).
std::string Blanks(size_t n) { return std::string(n, ' '); }

class KxpTapeSimhTest : public ::testing::Test {
 protected:
  KxpTapeSimhTest() {
    // --sort=name fixes the member order and touch fixes the dates, so the archives don't depend
    // on the directory's own order or on the clock. COMMAND.COM, at 30000 bytes, makes one.tar
    // span several 10240-byte records, while everything in two.tar fits in one. The blank in "main
    // file.c" makes its catalog name differ from its real path.
    Sh("mkdir -p v1/DOS v2/src && printf hello > v1/README.TXT && "
       "head -c 30000 /dev/zero > v1/DOS/COMMAND.COM && printf 12345678 > 'v2/src/main file.c' && "
       "touch -d '1993-06-15 00:05' v1/README.TXT v1/DOS/COMMAND.COM 'v2/src/main file.c' && "
       "cd v1 && tar --sort=name -cf ../one.tar -V 'Weekly full backup' README.TXT DOS && "
       "cd ../v2 && tar --sort=name -cf ../two.tar -V 'Sources 2001' src");
    one_ = tu::ReadFile(dir_ / "one.tar");
    two_ = tu::ReadFile(dir_ / "two.tar");
  }
  // Returns void because ASSERT_EQ needs that, which is also why the constructor can't assert by
  // itself. A failure returns from here only; the constructor goes on to its next step.
  void Sh(const std::string& command) {
    const std::string error = tape::Shell(dir_.path(), command);
    ASSERT_EQ(error, "");
  }
  // The two archives as a SIMH image, tar's records of 10240 bytes each.
  tape::SimhWriter Image() const {
    tape::SimhWriter w;
    w.File(one_).File(two_);
    return w;
  }

  // Runs KXT in work_ with the TAPE variable naming the image. The first call sets up the control
  // file and an empty MAIN database; later calls in the same test find KXT.CTL and keep whatever
  // the database holds by then. The symlink gives the control file a short path to kxp-tape.
  tu::RunResult Kxt(const std::string& tape, const std::vector<std::string>& args) {
    if (!tu::Exists(work_ / "KXT.CTL")) {
      std::filesystem::create_directory(work_ / "t");
      std::filesystem::create_symlink(tu::BinPath("kxp-tape"), work_ / "kt");
      tu::WriteFile(work_ / "KXT.CTL", "TAPEPROGRAMPATH " + work_.path() +
                                           "/kt\nKXPTEMPDIRECTORY " + work_.path() + "/t\n");
      tu::WriteFile(work_ / "MAIN.DTA", "");
      tu::WriteFile(work_ / "MAIN.SUM", "");
    }
    tu::RunOptions opt;
    opt.cwd = work_.path();
    opt.env = {{"TAPE", tape}};
    opt.unset_env = {"TERM"};
    std::vector<std::string> argv = {tu::BinPath("kxt"), "/BASE=MAIN"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tu::Run(argv, opt);
  }

  // Decodes MAIN.DTA in file order, which lets a test check the catalog's sorting too. An empty
  // file gives no records, and a partial record at the end is passed over without an error.
  std::vector<DtaRecord> Catalog() const {
    std::vector<DtaRecord> out;
    const std::string bytes = tu::ReadFile(work_ / "MAIN.DTA");
    for (size_t i = 0; i + kDtaRecordSize <= bytes.size(); i += kDtaRecordSize) {
      DtaRecord d;
      DecodeDta(reinterpret_cast<const uint8_t*>(bytes.data() + i), d);
      out.push_back(d);
    }
    return out;
  }

  // dir_ holds the sources, archives and tape images; work_ is KXT's current directory, with its
  // database and temporary files.
  tu::TempDir dir_;
  tu::TempDir work_;
  std::string one_;
  std::string two_;
};

TEST_F(KxpTapeSimhTest, KxtCataloguesTheImageWithItsVolumeTitles) {
  tape::SimhWriter w = Image();
  w.End();
  tu::WriteFile(dir_ / "tape.tap", w.bytes);
  tu::RunResult r = Kxt(dir_ / "tape.tap", {"/TAPENAME=WEEKLY_1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("INFO: 2 volumes found on tape\n"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("ERR ")));
  std::vector<std::string> lines;
  for (const DtaRecord& d : Catalog()) {
    EXPECT_EQ(d.VolumeLabel, "WEEKLY 1   ");
    lines.push_back(d.FileName.str() + "|" + d.DirName.str() + "|" + d.ArchiveName.str() + "|" +
                    std::to_string(d.FileSize) + "|" + d.Description.str());
  }
  EXPECT_THAT(lines, ElementsAre("COMMAND .COM|\\DOS|VOL__001|30000|" + Blanks(43),
                                 "README  .TXT|\\|VOL__001|5|" + Blanks(43),
                                 "VOL__001.TAP|\\|........|" + std::to_string(one_.size()) +
                                     "|Weekly full backup" + Blanks(25),
                                 "VOL__002.TAP|\\|........|" + std::to_string(two_.size()) +
                                     "|Sources 2001" + Blanks(31),
                                 "mainfi~1.c|\\src|VOL__002|8|" + Blanks(43)));
  const std::string sum = tu::ReadFile(work_ / "MAIN.SUM");
  ASSERT_EQ(sum.size(), kSumRecordSize);
  SumRecord s;
  DecodeSum(reinterpret_cast<const uint8_t*>(sum.data()), s);
  EXPECT_EQ(s.VolumeCount, 2);
  // The index keeps the full paths, each with its tape file.
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> index =
      catalog_index::IndexReader::Open(work_ / "MAIN.KXI", &warning);
  ASSERT_TRUE(index) << warning;
  std::vector<std::string> paths;
  index->ForEachRow(
      "WEEKLY 1", 0,
      [&](const catalog_index::FileRow& f) {
        paths.push_back(f.path + "@" + (f.tape_file ? std::to_string(*f.tape_file) : "-") + " " +
                        (f.sha256 ? Sha256Hex(*f.sha256) : "-"));
        return true;
      },
      &warning);
  // Each with the SHA-256 of its bytes, as sha256sum gives it.
  EXPECT_THAT(paths, ::testing::UnorderedElementsAre(
                         "README.TXT@1 " + tu::Sha256sum(dir_ / "v1/README.TXT"),
                         "DOS/COMMAND.COM@1 " + tu::Sha256sum(dir_ / "v1/DOS/COMMAND.COM"),
                         "src/main file.c@2 " + tu::Sha256sum(dir_ / "v2/src/main file.c")));
  EXPECT_EQ(s.UsedBytes, static_cast<int64_t>((one_.size() + 1023) / 1024 * 1024 +
                                              (two_.size() + 1023) / 1024 * 1024));
}

// A record read with errors late in the second volume (in the archive's
// last record), then an image cut off inside a record: each reaches KXT as
// an error line, once. The first tape is new to the catalog: catalogued
// with every member, its volume 2 named as read in part, exit code 1.
TEST_F(KxpTapeSimhTest, DamagedImagesGiveErrorLines) {
  tape::SimhWriter bad;
  bad.File(one_);
  bad.Record(two_.substr(0, 10240)).Record(two_.substr(10240), /*bad=*/true).Mark();
  tu::WriteFile(dir_ / "bad.tap", bad.bytes);
  tu::RunResult r = Kxt(dir_ / "bad.tap", {"/TAPENAME=T1"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("INFO: 2 volumes found on tape\n"));
  const std::string error_line =
      "ERR : Error: volume 2: read error: record at byte " +
      std::to_string(one_.size() + 8 * (one_.size() / 10240) + 4 + 10240 + 8) + " has errors\n";
  EXPECT_THAT(r.out, HasSubstr(error_line));
  EXPECT_EQ(r.out.find(error_line), r.out.rfind(error_line)) << "shown twice:\n" << r.out;
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 2 read only in part, the files read whole are "
                               "catalogued\n"));
  EXPECT_EQ(Catalog().size(), 5u);

  tape::SimhWriter cut = Image();
  tu::WriteFile(dir_ / "cut.tap", cut.bytes.substr(0, one_.size() + 5000));
  r = Kxt(dir_ / "cut.tap", {"/TAPENAME=T2"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERR : Error: tape image damaged: record at byte " +
                               std::to_string(one_.size() + 8 * (one_.size() / 10240) + 4) +
                               " runs past the end\n"));
}

// A record read with errors in the volume's first records, inside a
// member's data after a whole member: a tape new to the catalog gets every
// member read whole, before the record and after it (the scan finds the
// next member's header), not the member the record cuts; the record and
// the volume are named, the exit code is 1. The same image read again
// under that label leaves the tape's records as they were.
TEST_F(KxpTapeSimhTest, RecordReadWithErrorsEarlyMakesThePartialTape) {
  Sh("printf z > v1/Z.TXT && touch -d '1993-06-15 00:05' v1/Z.TXT && cd v1 && "
     "tar --sort=name -cf ../three.tar -V 'Partial' README.TXT DOS Z.TXT");
  const std::string three = tu::ReadFile(dir_ / "three.tar");
  // The label, README.TXT and COMMAND.COM's header in record 0, its data
  // on to record 3, Z.TXT's header in record 3.
  ASSERT_EQ(three.size(), 4u * 10240);
  tape::SimhWriter whole;
  whole.File(three).File(two_);
  tape::SimhWriter bad;
  bad.Record(three.substr(0, 10240)).Record(three.substr(10240, 10240), /*bad=*/true);
  bad.Record(three.substr(20480, 10240)).Record(three.substr(30720)).Mark().File(two_);
  tu::WriteFile(dir_ / "whole.tap", whole.bytes);
  tu::WriteFile(dir_ / "bad.tap", bad.bytes);

  tu::RunResult r = Kxt(dir_ / "bad.tap", {"/TAPENAME=T1"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string error_line =
      "ERR : Error: volume 1: read error: record at byte 10248 has errors\n";
  EXPECT_THAT(r.out, HasSubstr(error_line));
  EXPECT_EQ(r.out.find(error_line), r.out.rfind(error_line)) << "shown twice:\n" << r.out;
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 1 read only in part, the files read whole are "
                               "catalogued\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Tape catalogued in part !\n"));
  std::vector<std::string> names;
  for (const DtaRecord& d : Catalog()) names.push_back(d.FileName.str());
  EXPECT_THAT(names, ElementsAre("README  .TXT", "VOL__001.TAP", "VOL__002.TAP", "Z       .TXT",
                                 "mainfi~1.c"));

  // Catalogued whole, then read again with the bad record: kept.
  r = Kxt(dir_ / "whole.tap", {"/TAPENAME=T1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string dta = tu::ReadFile(work_ / "MAIN.DTA");
  const std::string sum = tu::ReadFile(work_ / "MAIN.SUM");
  EXPECT_EQ(Catalog().size(), 6u);
  r = Kxt(dir_ / "bad.tap", {"/TAPENAME=T1"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 1 read only in part, no updates done !\n"));
  EXPECT_EQ(tu::ReadFile(work_ / "MAIN.DTA"), dta);
  EXPECT_EQ(tu::ReadFile(work_ / "MAIN.SUM"), sum);
}

}  // namespace
}  // namespace kxp
