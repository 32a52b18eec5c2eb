// What identifies a medium, end to end with kxp-shelver as a program:
// media whose labels are cut to one 11-character label are never merged
// (directories with long .volume-label lines, ISO images with long volume
// ids), labels that differ only in case are one medium (a library holding
// both is refused, a relabelled medium replaces its old records, and
// kxfind counts it once), and unlabelled FAT media are known by their
// volume serial, which KXE mounts them by.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records_testing.h"
#include "media/fat_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
namespace ft = kxp::fat::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

class MediaLabels : public ::testing::Test {
 protected:
  MediaLabels() {
    for (const char* d : {"db", "work", "lib"}) std::filesystem::create_directory(root_ / d);
  }
  tu::RunOptions Options(const std::string& drive, const std::string& input = "") {
    tu::RunOptions o = tu::ProgramOptions(
        root_ / "work", {{"KXP_DRIVE_A", drive}, {"SHLBASE", root_ / "db"}, {"TZ", "UTC"}});
    o.stdin_text = input;
    return o;
  }
  tu::RunResult Shelver(const std::string& drive) {
    return tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, Options(drive));
  }
  // A directory standing for a diskette labelled `label`, holding `files`.
  std::string Disk(const std::string& name, const std::string& label,
                   const std::vector<std::string>& files) {
    const std::string dir = root_ / name;
    std::filesystem::create_directories(dir);
    tu::WriteFile(dir + "/.volume-label", label + "\n");
    for (const std::string& f : files) tu::WriteFile(dir + "/" + f, f);
    return dir;
  }
  std::vector<std::string> Catalog() {
    std::vector<std::string> rows;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA")))
      rows.push_back(r.FileName.str() + "@" + r.VolumeLabel.str());
    return rows;
  }
  std::vector<std::string> Summaries() {
    std::vector<std::string> rows;
    for (const SumRecord& s : tu::DecodeAllSum(tu::ReadFile(root_ / "db/ARCHIVE.SUM")))
      rows.push_back(s.VolumeLabel.str());
    return rows;
  }
  // The index's media: label, and whole label where it keeps one.
  std::vector<std::string> IndexedMedia() {
    std::vector<std::string> media;
    std::string warning;
    std::unique_ptr<catalog_index::IndexReader> index =
        catalog_index::IndexReader::Open(root_ / "db/ARCHIVE.KXI", &warning);
    EXPECT_TRUE(index) << warning;
    if (!index) return media;
    index->ForEachMedium(
        [&](const catalog_index::IndexedMedium& m) {
          media.push_back(m.label + "|" + m.full_label.value_or("-"));
        },
        &warning);
    return media;
  }
  // The three files of the catalog, to be compared whole.
  std::string Files() {
    return tu::ReadFile(root_ / "db/ARCHIVE.DTA") + "|" + tu::ReadFile(root_ / "db/ARCHIVE.SUM") +
           "|" + tu::ReadFile(root_ / "db/ARCHIVE.KXI");
  }
  tu::TempDir root_;
};

// Two directories whose labels are cut to "BACKUP 2023": the second is
// refused with both labels named and nothing replaced; the first one
// catalogued again (whatever the case of its label) replaces its own
// records, and the second relabelled as the man page says is a medium of
// its own.
TEST_F(MediaLabels, LongLabelsCutAlikeAreNeverMerged) {
  const std::string jan = Disk("jan", "BACKUP 2023 JAN", {"JAN.TXT"});
  const std::string feb = Disk("feb", "BACKUP 2023 FEB", {"FEB.TXT"});
  tu::RunResult r = Shelver(jan);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("label BACKUP 2023 (cut from 'BACKUP 2023 JAN'): 1 file"));
  EXPECT_THAT(IndexedMedia(), ElementsAre("BACKUP 2023|BACKUP 2023 JAN"));
  const std::string before = Files();

  r = Shelver(feb);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("is labelled 'BACKUP 2023 FEB', catalogued as 'BACKUP 2023' like "
                               "'BACKUP 2023 JAN' in the catalog; nothing replaced: relabel"));
  EXPECT_THAT(r.out, Not(HasSubstr("catalogued 1 file")));
  EXPECT_EQ(Files(), before);
  EXPECT_THAT(Catalog(), ElementsAre("JAN     .TXT@BACKUP 2023"));

  // The same medium again, its label in other case: its own records go.
  tu::WriteFile(jan + "/.volume-label", "Backup 2023 Jan\n");
  tu::WriteFile(jan + "/MORE.TXT", "more");
  r = Shelver(jan);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Catalog(), ElementsAre("JAN     .TXT@Backup 2023", "MORE    .TXT@Backup 2023"));
  EXPECT_THAT(Summaries(), ElementsAre("Backup 2023"));
  EXPECT_THAT(IndexedMedia(), ElementsAre("Backup 2023|Backup 2023 Jan"));

  // Relabelled within its first 11 characters, the other one is catalogued.
  tu::WriteFile(feb + "/.volume-label", "FEB 2023\n");
  r = Shelver(feb);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Catalog(), ElementsAre("FEB     .TXT@FEB 2023", "JAN     .TXT@Backup 2023",
                                     "MORE    .TXT@Backup 2023"));
  EXPECT_THAT(Summaries(), ElementsAre("Backup 2023", "FEB 2023"));
}

// KXE asks for BACKUP 2023 (JAN's entries): FEB, cut alike, is another
// medium and is named by its whole label; JAN is the one.
TEST_F(MediaLabels, KxeTakesNoMediumCutAlikeForTheOneWanted) {
  const std::string jan = Disk("jan", "BACKUP 2023 JAN", {"OLD.TXT", "KEEP.TXT"});
  const std::string feb = Disk("feb", "BACKUP 2023 FEB", {"OLD.TXT", "KEEP.TXT"});
  ASSERT_EQ(Shelver(jan).exit_code, 0);
  const std::string drive = root_ / "drive";
  std::filesystem::create_directory_symlink(feb, drive);
  tu::RunOptions o = Options(drive);
  o.env["PATH"] = "/usr/bin:/bin";
  tu::Session kxe({tu::BinPath("kxe"), "OLD.TXT", "/DRIVE=A"}, o);
  kxe.Type("Y");
  ASSERT_TRUE(kxe.WaitFor("Mount BACKUP 2023")) << kxe.out();
  kxe.Type("\n");
  ASSERT_TRUE(kxe.WaitFor("Mount BACKUP 2023", 2)) << kxe.out();
  EXPECT_THAT(kxe.out(), HasSubstr("BACKUP 2023 FEB is currently mounted !"));
  EXPECT_TRUE(tu::Exists(feb + "/OLD.TXT"));
  std::filesystem::remove(drive);
  std::filesystem::create_directory_symlink(jan, drive);
  kxe.Type("\n");
  const tu::RunResult r = kxe.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Delete : OLD.TXT      OK"));
  EXPECT_FALSE(tu::Exists(jan + "/OLD.TXT"));
  EXPECT_TRUE(tu::Exists(feb + "/OLD.TXT"));
}

// ISO volume ids are longer than a diskette's label: BACKUP_2023_01 and
// BACKUP_2023_02 are both cut to BACKUP_2023.
TEST_F(MediaLabels, IsoVolumeIdsCutAlikeAreNeverMerged) {
  std::filesystem::create_directory(root_ / "src");
  tu::WriteFile(root_ / "src/README.TXT", "read me");
  for (const char* id : {"BACKUP_2023_01", "BACKUP_2023_02"}) {
    const tu::RunResult made =
        tu::Run({"/usr/bin/xorriso", "-as", "mkisofs", "-quiet", "-R", "-V", id, "-o",
                 root_ / (std::string(id) + ".iso"), root_ / "src"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  tu::RunResult r = Shelver(root_ / "BACKUP_2023_01.iso");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(IndexedMedia(), ElementsAre("BACKUP_2023|BACKUP_2023_01"));
  const std::string before = Files();
  r = Shelver(root_ / "BACKUP_2023_02.iso");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("'BACKUP_2023_02', catalogued as 'BACKUP_2023' like "
                               "'BACKUP_2023_01' in the catalog; nothing replaced"));
  EXPECT_EQ(Files(), before);
  // The first image again is the same medium.
  EXPECT_EQ(Shelver(root_ / "BACKUP_2023_01.iso").exit_code, 0);
  EXPECT_THAT(Summaries(), ElementsAre("BACKUP_2023"));
}

ft::ImageContents Holding(const std::string& label, const std::string& file) {
  ft::ImageContents contents;
  contents.label = label;
  contents.files = {{file, "the same file"}};
  return contents;
}

// disk1 and DISK1 are one medium to KXE, which could never tell which of
// two such images to load: a library holding both catalogues neither,
// names both, and catalogues its other images; kxfind counts what is
// catalogued once per medium.
TEST_F(MediaLabels, ImagesOfOneLabelInAnyCaseAreNeitherCatalogued) {
  ASSERT_EQ(ft::MakeFatImage(root_ / "lib/lower.img", Holding("disk1", "SAME.TXT")), "");
  ASSERT_EQ(ft::MakeFatImage(root_ / "lib/upper.img", Holding("DISK1", "SAME.TXT")), "");
  ASSERT_EQ(ft::MakeFatImage(root_ / "lib/other.img", Holding("OTHER", "SAME.TXT")), "");
  const tu::RunResult r = Shelver(root_ / "lib");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err,
              HasSubstr("images with one label disk1: " + (root_ / "lib/lower.img") + " (disk1), " +
                        (root_ / "lib/upper.img") + " (DISK1); none of them catalogued"));
  EXPECT_THAT(Catalog(), ElementsAre("SAME    .TXT@OTHER"));
  EXPECT_THAT(Summaries(), ElementsAre("OTHER"));
  const tu::RunResult found = tu::Run(
      {tu::BinPath("kxfind"), "--copies-below", "2", root_ / "db/ARCHIVE", "*.*"}, Options(""));
  EXPECT_THAT(found.out, HasSubstr("on 1 medium: OTHER"));
}

// The same label in other case, catalogued image by image, is the same
// medium catalogued again: its old records, SUM record and index rows are
// replaced, its comment kept, and kxfind finds one copy on one medium.
TEST_F(MediaLabels, ALabelInOtherCaseIsTheSameMedium) {
  ASSERT_EQ(ft::MakeFatImage(root_ / "lower.img", Holding("disk1", "OLD.TXT")), "");
  ASSERT_EQ(ft::MakeFatImage(root_ / "upper.img", Holding("DISK1", "NEW.TXT")), "");
  ASSERT_EQ(Shelver(root_ / "lower.img").exit_code, 0);
  // A comment given to the medium meanwhile (as KXT's prompt stores one).
  std::vector<SumRecord> sums = tu::DecodeAllSum(tu::ReadFile(root_ / "db/ARCHIVE.SUM"));
  ASSERT_EQ(sums.size(), 1u);
  sums[0].SetComment(std::string("Letters").append(33, ' '));
  tu::WriteFile(root_ / "db/ARCHIVE.SUM", tu::ImageBytes(sums[0]));
  // (The index's rows stay current: the stamp is the same.)
  const tu::RunResult r = Shelver(root_ / "upper.img");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Catalog(), ElementsAre("NEW     .TXT@DISK1"));
  sums = tu::DecodeAllSum(tu::ReadFile(root_ / "db/ARCHIVE.SUM"));
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].VolumeLabel, "DISK1");
  EXPECT_EQ(std::string(TrimBlanksRight(sums[0].Comment.view())), "Letters");
  EXPECT_THAT(IndexedMedia(), ElementsAre("DISK1|DISK1"));
  const tu::RunResult found =
      tu::Run({tu::BinPath("kxfind"), root_ / "db/ARCHIVE", "*.TXT"}, Options(""));
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_THAT(found.out, HasSubstr("(1 hit on 1 medium)"));
}

// A FAT medium without a label ("NO NAME", or none at all) is catalogued
// by its volume serial as DOS prints it; two such media are two media, not
// refused and not merged; KXE mounts such an image by the serial and
// deletes the chosen file from it.
TEST_F(MediaLabels, UnlabelledFatMediaAreKnownByTheirSerial) {
  ft::ImageContents none = Holding("", "FIRST.TXT");
  none.serial = "1A2B3C4D";
  ft::ImageContents no_name = Holding("NO NAME", "SECOND.TXT");
  no_name.serial = "00C0FFEE";
  ASSERT_EQ(ft::MakeFatImage(root_ / "lib/none.img", none), "");
  ASSERT_EQ(ft::MakeFatImage(root_ / "lib/noname.img", no_name), "");
  // And one whose root entry says NO NAME, as mlabel writes it.
  ft::ImageContents relabelled = Holding("OLDNAME", "THIRD.TXT");
  relabelled.serial = "DEADBEEF";
  ASSERT_EQ(ft::MakeFatImage(root_ / "lib/relabelled.img", relabelled), "");
  ASSERT_EQ(tu::Run({"/usr/bin/mlabel", "-i", root_ / "lib/relabelled.img", "::NO NAME"},
                    ft::MtoolsOptions())
                .exit_code,
            0);

  tu::RunResult r = Shelver(root_ / "lib");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(Catalog(), UnorderedElementsAre("FIRST   .TXT@1A2B-3C4D", "SECOND  .TXT@00C0-FFEE",
                                              "THIRD   .TXT@DEAD-BEEF"));
  EXPECT_THAT(Summaries(), ElementsAre("00C0-FFEE", "1A2B-3C4D", "DEAD-BEEF"));
  // One image as the drive: the same label.
  r = Shelver(root_ / "lib/none.img");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("label 1A2B-3C4D: 1 file"));
  EXPECT_EQ(Catalog().size(), 3u);

  // KXE: SECOND.TXT chosen (catalog order: FIRST, SECOND, THIRD), its
  // image found by the serial at the mount prompt.
  r = tu::Run({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, Options(root_ / "lib", "NYN\n\n"));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Mount 00C0-FFEE"));
  EXPECT_THAT(r.out, Not(HasSubstr("IO/ERROR")));
  EXPECT_THAT(r.out, HasSubstr("Delete : SECOND.TXT   OK"));
  EXPECT_THAT(ft::BareListing(root_ / "lib/noname.img"), Not(HasSubstr("SECOND.TXT")));
  EXPECT_THAT(ft::BareListing(root_ / "lib/none.img"), HasSubstr("FIRST.TXT"));
  EXPECT_EQ(ft::FsckComplaint(root_ / "lib/noname.img"), "");
  EXPECT_THAT(Catalog(), UnorderedElementsAre("FIRST   .TXT@1A2B-3C4D", "THIRD   .TXT@DEAD-BEEF"));
}

}  // namespace
}  // namespace kxp
