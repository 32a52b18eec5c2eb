// One tree of names on every kind of medium: a directory diskette, a FAT
// image made by mtools, ISO 9660 images made by xorriso (Joliet alone, Rock
// Ridge alone, both). Each lists the same full paths, and where the medium
// keeps no short names of its own the same short names, numbered within
// their directory and upper case by code page 437's rule, and the same DOS
// directories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/diskette_medium.h"
#include "media/fat_diskette.h"
#include "media/fat_testing.h"
#include "media/iso_image.h"
#include "tests/testutil/testutil.h"

namespace kxp::diskette {
namespace {

namespace tu = kxp::testing;
namespace ft = kxp::fat::testing;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// 104 characters: the longest Joliet name xorriso writes.
const std::string kLongest = std::string(100, 'a') + ".txt";

struct Named {
  std::string path;      // UTF-8
  std::string dos_name;  // as catalogued, code page 437, padded
  std::string dos_dir;
};

// The tree, with what a medium without short names of its own catalogues.
const std::vector<Named>& Tree() {
  static const std::vector<Named> tree = {
      {"caf\u00e9.txt", "CAF\x90    .TXT", "\\"},
      {"longfilename1.txt", "LONGFI~1.TXT", "\\"},
      {"longfilename2.txt", "LONGFI~2.TXT", "\\"},
      {"longfilename3.txt", "LONGFI~3.TXT", "\\"},
      {"na\u00efve report.txt", "NAIVER~1.TXT", "\\"},
      {kLongest, "AAAAAA~1.TXT", "\\"},
      {"DOCS/g.txt", "G       .TXT", "\\DOCS"},
      {"dir/f.txt", "F       .TXT", "\\DIR"},
      {"dir/\u00e9t\u00e9.txt", "\x90T\x90     .TXT", "\\DIR"},
  };
  return tree;
}

std::vector<std::string> Lines(const MediumContents& listing) {
  std::vector<std::string> lines;
  for (const MediumFile& f : listing.files) {
    lines.push_back(f.path + "|" + f.file_name + "|" + f.dos_dir + "|" + f.dir_name);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Expected(const std::vector<Named>& tree) {
  std::vector<std::string> lines;
  for (const Named& n : tree) {
    lines.push_back(n.path + "|" + n.dos_name + "|" + n.dos_dir + "|" + n.dos_dir);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class MediumNamesTest : public ::testing::Test {
 protected:
  MediumNamesTest() {
    for (const Named& n : Tree()) {
      const std::filesystem::path at = std::filesystem::path(dir_ / "src") / n.path;
      std::filesystem::create_directories(at.parent_path());
      tu::WriteFile(at, n.path);
    }
  }
  std::string Iso(const std::vector<std::string>& options) {
    const std::string iso = dir_ / "cd.iso";
    std::filesystem::remove(iso);
    std::vector<std::string> argv = {"/usr/bin/xorriso", "-as", "mkisofs", "-quiet", "-V", "NAMES"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", iso, dir_ / "src"});
    tu::RunResult r = tu::Run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return iso;
  }
  tu::TempDir dir_;
};

TEST_F(MediumNamesTest, DirectoryAndIsoImagesNameAlike) {
  const std::vector<std::string> expected = Expected(Tree());
  {
    SCOPED_TRACE("directory");
    MediumContents listing = DirectoryDiskette(dir_ / "src")->List();
    EXPECT_THAT(listing.errors, IsEmpty());
    EXPECT_THAT(Lines(listing), ElementsAreArray(expected));
    EXPECT_THAT(listing.dos_dirs, ::testing::ElementsAre("\\", "\\DOCS", "\\DIR"));
  }
  // xorriso's mkisofs writes Rock Ridge unless told --norock.
  for (const auto& options : {std::vector<std::string>{"--norock", "-J", "-joliet-long"},
                              {"-R"},
                              {"-R", "-J", "-joliet-long"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    const std::string iso = Iso(options);
    ASSERT_TRUE(IsIsoImage(iso));
    MediumContents listing = IsoImageDiskette(iso)->List();
    EXPECT_THAT(listing.errors, IsEmpty());
    EXPECT_THAT(Lines(listing), ElementsAreArray(expected));
    EXPECT_THAT(listing.dos_dirs, ::testing::ElementsAre("\\", "\\DOCS", "\\DIR"));
  }
}

// A FAT image keeps the short names DOS (here mtools) gave; the long name
// of an entry without one is its short name in the case its entry's flags
// tell, by the same rule: mtools writes "café.txt" as CAF\x90.TXT with both
// parts flagged lower case.
TEST_F(MediumNamesTest, FatImagesShowTheirOwnShortNamesInTheirCase) {
  ft::ImageContents contents;
  contents.label = "NAMES";
  contents.dirs = {"DOCS", "dir"};
  std::vector<Named> tree;
  for (const Named& n : Tree()) {
    // mtools makes its own short name of a character DOS cannot hold.
    if (n.path.find("\u00ef") != std::string::npos) continue;
    contents.files.push_back({n.path, n.path});
    tree.push_back(n);
  }
  const std::string image = dir_ / "disk.img";
  ASSERT_EQ(ft::MakeFatImage(image, contents), "");
  MediumContents listing = FatImageDiskette(image)->List();
  EXPECT_THAT(listing.errors, IsEmpty());
  EXPECT_THAT(Lines(listing), ElementsAreArray(Expected(tree)));
  EXPECT_THAT(listing.dos_dirs, ::testing::ElementsAre("\\", "\\DOCS", "\\DIR"));
}

}  // namespace
}  // namespace kxp::diskette
