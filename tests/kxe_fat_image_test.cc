// FAT diskette images the whole way: kxp-shelver catalogues an image and a
// library of images, KXE deletes chosen files inside them (the library's
// images found by their labels, no swapping) with kxp-shelver as SHELVER,
// and the images stay as fsck.fat finds them clean.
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

ft::ImageContents Disk(const std::string& label) {
  ft::ImageContents contents;
  contents.label = label;
  contents.dirs = {"Letters", "Letters/Old ones"};
  contents.files = {{"GONE.TXT", "gone"},
                    {"KEEP.TXT", "keep it"},
                    {"Letters/to the bank.txt", "dear"},
                    {"Letters/Old ones/draft.txt", "drafted"}};
  return contents;
}

class KxeWithFatImages : public ::testing::Test {
 protected:
  KxeWithFatImages() {
    for (const char* d : {"db", "work", "lib"}) std::filesystem::create_directory(root_ / d);
    EXPECT_EQ(ft::MakeFatImage(root_ / "lib/first.img", Disk("DISK01")), "");
    EXPECT_EQ(ft::MakeFatImage(root_ / "lib/second.ima", Disk("DISK02")), "");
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
  std::vector<std::string> Catalog() {
    std::vector<std::string> rows;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA")))
      rows.push_back(r.VolumeLabel.str() + " " + r.DirName.str() + " " + r.FileName.str());
    return rows;
  }
  tu::TempDir root_;
};

// One image as the drive: its label, its subdirectories and long names.
TEST_F(KxeWithFatImages, KxpShelverCataloguesAnImage) {
  const tu::RunResult r = Shelver(root_ / "lib/first.img");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("label DISK01: 4 files"));
  EXPECT_THAT(Catalog(), UnorderedElementsAre("DISK01 \\ GONE    .TXT", "DISK01 \\ KEEP    .TXT",
                                              "DISK01 \\LETTERS TOTHEB~1.TXT",
                                              "DISK01 ~OLDONE~1 DRAFT   .TXT"));
  for (const DtaRecord& rec : tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA"))) {
    if (rec.FileName != "GONE    .TXT") continue;
    EXPECT_EQ(rec.FileSize, 4);
    EXPECT_EQ(rec.Attribute, 0x20);
    const StampParts p = DecodeStamp(rec.FileStamp);
    EXPECT_EQ(std::vector<int>({p.year, p.month, p.day, p.hour, p.minute, p.second}),
              std::vector<int>({2010, 1, 1, 12, 0, 0}));
  }
  const std::vector<SumRecord> sums = tu::DecodeAllSum(tu::ReadFile(root_ / "db/ARCHIVE.SUM"));
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].TotalBytes, 2847 * 512);
  // The long names are in the index, current with the SUM record.
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> index =
      catalog_index::IndexReader::Open(root_ / "db/ARCHIVE.KXI", &warning);
  ASSERT_TRUE(index) << warning;
  EXPECT_EQ(index->StampOf("DISK01"), sums[0].CatalogStamp);
  std::vector<std::string> paths;
  index->ForEachRow(
      "DISK01", 0,
      [&](const catalog_index::FileRow& f) {
        paths.push_back(f.path + " " + std::to_string(f.size));
        return true;
      },
      &warning);
  EXPECT_THAT(paths, UnorderedElementsAre("GONE.TXT 4", "KEEP.TXT 7", "Letters/to the bank.txt 4",
                                          "Letters/Old ones/draft.txt 7"));
}

// A library catalogued whole, then KXE deletes chosen files from both of
// its images: Enter at each mount prompt finds the image with the label.
TEST_F(KxeWithFatImages, KxeDeletesFromTheImagesOfALibrary) {
  tu::RunResult r = Shelver(root_ / "lib");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(Catalog().size(), 8u);
  // Offered in catalog order, by name and then label: the draft deep
  // down on DISK02 chosen, and GONE.TXT of both.
  r = tu::Run({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, Options(root_ / "lib",
                                                               "NY"
                                                               "YY"
                                                               "NN"
                                                               "NN"
                                                               "\n\n\n"));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Mount DISK01"));
  EXPECT_THAT(r.out, HasSubstr("Mount DISK02"));
  EXPECT_THAT(r.out, Not(HasSubstr("IO/ERROR")));
  EXPECT_THAT(r.out, Not(HasSubstr("ERROR ")));
  for (const char* image : {"lib/first.img", "lib/second.ima"}) {
    SCOPED_TRACE(image);
    EXPECT_EQ(ft::FsckComplaint(root_ / image), "");
    const std::string left = ft::BareListing(root_ / image);
    EXPECT_THAT(left, Not(HasSubstr("GONE.TXT")));
    EXPECT_THAT(left, HasSubstr("KEEP.TXT"));
    EXPECT_THAT(left, HasSubstr("to the bank.txt"));
  }
  EXPECT_THAT(ft::BareListing(root_ / "lib/first.img"), HasSubstr("draft.txt"));
  EXPECT_THAT(ft::BareListing(root_ / "lib/second.ima"), Not(HasSubstr("draft.txt")));
  // SHELVER ran for each image as the drive, not for the whole library.
  for (const std::string label : {"DISK01", "DISK02"}) {
    size_t seen = 0;
    for (size_t at = 0; (at = r.out.find("), label " + label + ":", at)) != std::string::npos; ++at)
      ++seen;
    EXPECT_EQ(seen, 1u) << label;
  }
  EXPECT_THAT(Catalog(),
              UnorderedElementsAre("DISK01 \\ KEEP    .TXT", "DISK01 \\LETTERS TOTHEB~1.TXT",
                                   "DISK01 ~OLDONE~1 DRAFT   .TXT", "DISK02 \\ KEEP    .TXT",
                                   "DISK02 \\LETTERS TOTHEB~1.TXT"));
  EXPECT_EQ(tu::DecodeAllSum(tu::ReadFile(root_ / "db/ARCHIVE.SUM")).size(), 2u);
  // The index follows: each image's rows as SHELVER found it again.
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> index =
      catalog_index::IndexReader::Open(root_ / "db/ARCHIVE.KXI", &warning);
  ASSERT_TRUE(index) << warning;
  for (const SumRecord& sum : tu::DecodeAllSum(tu::ReadFile(root_ / "db/ARCHIVE.SUM"))) {
    const std::string label(TrimBlanksRight(sum.VolumeLabel.view()));
    EXPECT_EQ(index->StampOf(label), sum.CatalogStamp) << label;
    std::vector<std::string> paths;
    index->ForEachRow(
        label, 0,
        [&](const catalog_index::FileRow& f) {
          paths.push_back(f.path);
          return true;
        },
        &warning);
    EXPECT_THAT(paths, Not(::testing::Contains("GONE.TXT"))) << label;
    EXPECT_EQ(paths.size(), label == "DISK01" ? 3u : 2u) << label;
  }
  // Nothing is left beside the images.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "lib"), {}), 2);
}

// No image with the label wanted: the drive is empty for that prompt.
TEST_F(KxeWithFatImages, ALabelTheLibraryLacksIsAnEmptyDrive) {
  ASSERT_EQ(Shelver(root_ / "lib").exit_code, 0);
  std::filesystem::remove(root_ / "lib/first.img");
  const tu::RunResult r =
      tu::Run({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, Options(root_ / "lib", "NNYNNNNN\n\n\x1b"));
  EXPECT_THAT(r.out, HasSubstr("Mount DISK01"));
  EXPECT_THAT(r.out, HasSubstr("IO/ERROR     on diskette drive !"));
  EXPECT_THAT(ft::BareListing(root_ / "lib/second.ima"), HasSubstr("GONE.TXT"));
}

// Two images with one label: both named, neither catalogued; the others
// still are, and the run says it failed. An image with neither a label nor
// a serial (an old DOS's boot sector) has no name to be mounted by.
TEST_F(KxeWithFatImages, TwoImagesWithOneLabelAreNeitherCatalogued) {
  std::filesystem::copy_file(root_ / "lib/first.img", root_ / "lib/copy.img");
  ft::ImageContents plain;
  plain.no_serial = true;
  EXPECT_EQ(ft::MakeFatImage(root_ / "lib/plain.img", plain), "");
  const tu::RunResult r = Shelver(root_ / "lib");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("images with one label DISK01: " + (root_ / "lib/copy.img") +
                               " (DISK01), " + (root_ / "lib/first.img") + " (DISK01)"));
  EXPECT_THAT(r.err, HasSubstr("plain.img has no volume label"));
  EXPECT_THAT(Catalog(), UnorderedElementsAre("DISK02 \\ GONE    .TXT", "DISK02 \\ KEEP    .TXT",
                                              "DISK02 \\LETTERS TOTHEB~1.TXT",
                                              "DISK02 ~OLDONE~1 DRAFT   .TXT"));
}

// A FAT short name freed by a deletion is given to the next file copied
// in: "longfile one.bak" removed by hand, "longfile new.bak" of the same
// size and time copied in gets LONGFI~1.BAK. The index says the chosen
// LONGFI~1.BAK is "longfile one.bak": not found, and the new file stays.
TEST_F(KxeWithFatImages, AReusedShortNameIsNotTheChosenFile) {
  const std::string image = root_ / "reused.img";
  ft::ImageContents contents;
  contents.label = "DISK03";
  contents.files = {{"longfile one.bak", "chosen"}, {"KEEP.TXT", "keep it"}};
  ASSERT_EQ(ft::MakeFatImage(image, contents), "");
  ASSERT_EQ(Shelver(image).exit_code, 0);
  ASSERT_EQ(
      tu::Run({"/usr/bin/mdel", "-i", image, "::/longfile one.bak"}, ft::MtoolsOptions()).exit_code,
      0);
  tu::WriteFileAt(root_ / "new.bak", "chosen", contents.files[0].mtime);
  ASSERT_EQ(tu::Run({"/usr/bin/mcopy", "-m", "-i", image, root_ / "new.bak", "::/longfile new.bak"},
                    ft::MtoolsOptions())
                .exit_code,
            0);
  const tu::RunResult dir = tu::Run({"/usr/bin/mdir", "-i", image, "::/"}, ft::MtoolsOptions());
  ASSERT_THAT(dir.out, HasSubstr("LONGFI~1 BAK"));
  ASSERT_THAT(dir.out, HasSubstr("longfile new.bak"));

  const tu::RunResult r =
      tu::Run({tu::BinPath("kxe"), "*.BAK", "/DRIVE=A"}, Options(image, "Y\n\n"));
  EXPECT_THAT(r.out, HasSubstr("Delete : LONGFI~1.BAK ERROR not found"));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(ft::BareListing(image), HasSubstr("longfile new.bak"));
  EXPECT_EQ(ft::FsckComplaint(image), "");
}

// In line mode each question is followed by the entry's full path, as the
// index has it, and its medium's label.
TEST_F(KxeWithFatImages, EachQuestionShowsTheFullPathAndTheLabel) {
  ASSERT_EQ(Shelver(root_ / "lib").exit_code, 0);
  const tu::RunResult r =
      tu::Run({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, Options(root_ / "lib", "QQ"));
  const std::vector<std::string> lines = tu::SplitLines(r.out);
  EXPECT_THAT(lines, ::testing::Contains("          in \\Letters\\Old ones\\draft.txt on DISK01"))
      << r.out;
}

// Two images of a library hold the label wanted: the line names both, and
// neither is taken.
TEST_F(KxeWithFatImages, TwoImagesWithTheLabelWantedAreBothNamed) {
  ASSERT_EQ(Shelver(root_ / "lib").exit_code, 0);
  std::filesystem::copy_file(root_ / "lib/first.img", root_ / "lib/copy.img");
  const tu::RunResult r =
      tu::Run({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, Options(root_ / "lib", "NNYNNNNN\n\n\x1b"));
  EXPECT_THAT(r.out, HasSubstr("DISK01       in 2 images: copy.img, first.img !")) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("Delete : GONE.TXT     OK")));
  EXPECT_THAT(ft::BareListing(root_ / "lib/first.img"), HasSubstr("GONE.TXT"));
  EXPECT_THAT(ft::BareListing(root_ / "lib/copy.img"), HasSubstr("GONE.TXT"));
  EXPECT_EQ(r.exit_code, 1);
}

// A damaged image is an error of that medium; nothing is written.
TEST_F(KxeWithFatImages, ADamagedImageIsNotCatalogued) {
  std::string bytes = tu::ReadFile(root_ / "lib/first.img");
  const size_t old_ones = bytes.find("OLDONE~1   \x10");
  ASSERT_NE(old_ones, std::string::npos);
  // The subdirectory made to point at its parent.
  const size_t letters = bytes.find("LETTERS    \x10");
  bytes.replace(old_ones + 26, 2, bytes, letters + 26, 2);
  tu::WriteFile(root_ / "lib/first.img", bytes);
  const tu::RunResult r = Shelver(root_ / "lib/first.img");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("loops"));
  EXPECT_THAT(r.err, HasSubstr("could not be read whole; nothing written"));
  EXPECT_FALSE(tu::Exists(root_ / "db/ARCHIVE.DTA"));
  EXPECT_EQ(tu::ReadFile(root_ / "lib/first.img"), bytes);
}

// A damaged image in a library (no FAT file system in it, or cut short in
// its boot sector) is named on stderr and not catalogued; the others are,
// and the run says it failed. A file not named as an image is no image.
TEST_F(KxeWithFatImages, ADamagedImageInALibraryIsNamed) {
  tu::WriteFile(root_ / "lib/garbage.img", std::string(4096, 'x'));
  tu::WriteFile(root_ / "lib/cut.IMA", tu::ReadFile(root_ / "lib/first.img").substr(0, 300));
  tu::WriteFile(root_ / "lib/notes.txt", "not an image\n");
  const tu::RunResult r = Shelver(root_ / "lib");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr(root_ / "lib/garbage.img: not a FAT image: bad boot sector (no jump "
                                       "instruction); not catalogued"));
  EXPECT_THAT(r.err, HasSubstr(root_ / "lib/cut.IMA: not a FAT image: no boot sector (image too "
                                       "short); not catalogued"));
  EXPECT_THAT(r.err, Not(HasSubstr("notes.txt")));
  EXPECT_EQ(Catalog().size(), 8u);
}

// At KXE's mount prompt a library without a sound image of the label
// wanted names its damaged images, any of which may be it; an image of it
// that does not read is named and not taken.
TEST_F(KxeWithFatImages, TheMountPromptNamesDamagedImages) {
  ASSERT_EQ(Shelver(root_ / "lib").exit_code, 0);
  const std::string first = tu::ReadFile(root_ / "lib/first.img");
  tu::WriteFile(root_ / "lib/first.img", std::string(4096, 'x'));
  tu::RunResult r =
      tu::Run({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, Options(root_ / "lib", "NNYNNNNN\n\n\x1b"));
  EXPECT_THAT(r.out, HasSubstr("DISK01       not found; damaged: first.img !")) << r.out;
  EXPECT_EQ(r.exit_code, 1);
  tu::WriteFile(root_ / "lib/first.img", first.substr(0, 10000));
  r = tu::Run({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, Options(root_ / "lib", "NNYNNNNN\n\n\x1b"));
  EXPECT_THAT(r.out, HasSubstr("DISK01       in a damaged image: first.img !")) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("Delete :")));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(tu::ReadFile(root_ / "lib/first.img"), first.substr(0, 10000));
}

// A mounted file system is a diskette whatever it holds: an image on it
// makes no library of it (tmpfs, which has no label, in a private mount
// namespace).
TEST_F(KxeWithFatImages, AMountedDisketteHoldingAnImageIsNoLibrary) {
  if (tu::Run({"/usr/bin/unshare", "-rm", "true"}).exit_code != 0)
    GTEST_SKIP() << "unshare -rm (user and mount namespaces) is not permitted";
  std::filesystem::create_directory(root_ / "mnt");
  const std::string script =
      "mount -t tmpfs -o size=4m tmpfs \"$1\" && cp \"$2\" \"$1/\" || exit 9\n"
      "\"$3\" /CATALOG /A: /FARCHIVE\n";
  const tu::RunResult r =
      tu::Run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh", root_ / "mnt",
               root_ / "lib/first.img", tu::BinPath("kxp-shelver")},
              Options(root_ / "mnt"));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("the medium in drive A: has no volume label"));
  EXPECT_FALSE(tu::Exists(root_ / "db/ARCHIVE.DTA"));
}

}  // namespace
}  // namespace kxp
