// A CD image (ISO 9660, made here with xorriso) in a drive: kxp-shelver
// catalogues it like any medium, with its volume identifier as the label,
// and KXE's deletions on it end in "ERROR" with the image unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records_testing.h"
#include "media/iso_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The constructor lays out the source tree, Make turns it into root_/cd.iso, and the programs then
// get that image as drive D through Options. Two of the three files lie in directories with long
// names, so that short and long names differ in the catalog.
class IsoMediaTest : public ::testing::Test {
 protected:
  IsoMediaTest() {
    for (const char* d : {"db", "work", "src/Program Files/Old Tools"}) {
      std::filesystem::create_directories(root_ / d);
    }
    tu::WriteFile(root_ / "src/README.TXT", "read me");
    tu::WriteFile(root_ / "src/Program Files/Old Tools/Setup Wizard.exe", "MZ setup");
    tu::WriteFile(root_ / "src/Program Files/LICENSE", "free");
  }
  // The image's volume identifier CD_2026 is the label that the tests look for. ASSERT_EQ returns
  // from the function it stands in, so this one must return void.
  void Make(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"/usr/bin/xorriso", "-as", "mkisofs",
                                     "-quiet",           "-V",  "CD_2026"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", root_ / "cd.iso", root_ / "src"});
    tu::RunResult r = tu::Run(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // KXP_DRIVE_D names the image file itself, not a directory. The working directory is apart from
  // the database's, so that files left behind in either can be told from each other.
  tu::RunOptions Options(const std::string& input) {
    tu::RunOptions o;
    o.cwd = root_ / "work";
    o.stdin_text = input;
    o.env = {
        {"PATH", "/usr/bin:/bin"}, {"KXP_DRIVE_D", root_ / "cd.iso"}, {"SHLBASE", root_ / "db"}};
    o.unset_env = {"SHELVER", "SHLPARM", "KXP_FAULTS", "TERM"};
    return o;
  }
  // One string per record, in the order of the DTA file, as directory|name|size@label.
  std::vector<std::string> Catalog() {
    std::vector<std::string> rows;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA")))
      rows.push_back(r.DirName.str() + "|" + r.FileName.str() + "|" + std::to_string(r.FileSize) +
                     "@" + r.VolumeLabel.str());
    return rows;
  }
  tu::TempDir root_;
};

TEST_F(IsoMediaTest, CataloguedWithItsLabelAndNeverWritten) {
  // xorriso's mkisofs writes Rock Ridge unless told --norock.
  for (const auto& options : {std::vector<std::string>{"-J", "-R"}, {"-R"}, {"--norock", "-J"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    // Each set of options starts from an empty database. Records and an index left by the round
    // before would otherwise mix with this round's.
    std::filesystem::remove_all(root_ / "db");
    std::filesystem::create_directory(root_ / "db");
    Make(options);
    const std::string image = tu::ReadFile(root_ / "cd.iso");
    tu::RunResult r =
        tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/D:", "/FARCHIVE"}, Options(""));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("kxp-shelver: catalogued 3 files of CD_2026"));
    const std::vector<std::string> catalogued = Catalog();
    // The sizes are the lengths of the contents written above: "free" is 4, "read me" 7, "MZ
    // setup" 8. In the records "Program Files" is cut to 12 characters, and the deeper directory
    // is kept as "~" and its last part.
    EXPECT_THAT(catalogued,
                ElementsAre("\\PROGRAM FILE|LICENSE |4@CD_2026", "\\|README  .TXT|7@CD_2026",
                            "~OLD TOOLS|SETUPW~1.EXE|8@CD_2026"));

    // The index keeps the long names.
    std::string warning;
    std::unique_ptr<catalog_index::IndexReader> index =
        catalog_index::IndexReader::Open(root_ / "db/ARCHIVE.KXI", &warning);
    ASSERT_TRUE(index) << warning;
    std::vector<std::string> paths;
    index->ForEachRow(
        "CD_2026", 0,
        [&](const catalog_index::FileRow& f) {
          paths.push_back(f.path + "|" + f.file_name + "|" + std::to_string(f.size));
          return true;
        },
        &warning);
    EXPECT_THAT(paths, ::testing::UnorderedElementsAre(
                           "Program Files/LICENSE|LICENSE|4", "README.TXT|README  .TXT|7",
                           "Program Files/Old Tools/Setup Wizard.exe|SETUPW~1.EXE|8"));
    // The reader is let go before kxe works on the same catalog.
    index.reset();

    // KXE chooses README.TXT; the deletion fails, the image stays as it was.
    r = tu::Run({tu::BinPath("kxe"), "*.*", "/DRIVE=D"}, Options("NYN\n\n"));
    EXPECT_THAT(r.out, HasSubstr("Delete : README.TXT   ERROR"));
    EXPECT_EQ(tu::ReadFile(root_ / "cd.iso"), image);
    // A deletion that failed must leave the file's record in the catalog as well.
    EXPECT_EQ(Catalog(), catalogued);
  }
}

TEST_F(IsoMediaTest, DamagedImageIsNotCatalogued) {
  Make({"-J", "-R"});
  const std::string image = tu::ReadFile(root_ / "cd.iso");
  // ISO 9660 volume descriptors start at sector 16, of 2048 bytes each. Keeping 19 sectors (0 to
  // 18, 38,912 bytes) leaves the start of the descriptors in place and cuts off what follows, so
  // the image looks like a CD until its contents are read.
  tu::WriteFile(root_ / "cd.iso", image.substr(0, 19 * 2048));
  tu::RunResult r =
      tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/D:", "/FARCHIVE"}, Options(""));
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("kxp-shelver: cannot read " + root_ / "cd.iso" + ": "));
  EXPECT_FALSE(tu::Exists(root_ / "db/ARCHIVE.DTA"));
}

// An image whose Rock Ridge continuation area leads back to itself would
// be read for ever: kxp-shelver names the image and why, catalogues
// nothing and leaves no work file.
TEST_F(IsoMediaTest, ContinuationAreaLoopIsRefused) {
  // A directory record is at most 255 bytes long, so a name of 240 characters does not fit in it
  // beside the other fields. Rock Ridge then moves part of it to a continuation area, which this
  // test needs.
  tu::WriteFile(root_ / ("src/" + std::string(240, 'n')), "long");
  Make({"-R"});
  const std::string looped = diskette::LoopedContinuation(tu::ReadFile(root_ / "cd.iso"));
  ASSERT_FALSE(looped.empty());
  tu::WriteFile(root_ / "cd.iso", looped);
  // A reader caught in the loop would be stopped after 120 seconds. timeout then exits with 124,
  // which fails the check for 1 below instead of hanging the test.
  tu::RunResult r = tu::Run(
      {"/usr/bin/timeout", "120", tu::BinPath("kxp-shelver"), "/CATALOG", "/D:", "/FARCHIVE"},
      Options(""));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // The message gives the record's plain ISO name: the long name in upper case, cut to eight
  // characters.
  EXPECT_THAT(r.err, HasSubstr("kxp-shelver: cannot read " + root_ / "cd.iso" +
                               ": refused: the directory record of NNNNNNNN"));
  EXPECT_THAT(r.err, HasSubstr("leads back to itself"));
  for (const char* d : {"db", "work"}) {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(root_ / d))
      left.push_back(e.path().filename().string());
    EXPECT_THAT(left, ElementsAre()) << d;
  }
}

}  // namespace
}  // namespace kxp
