/*
 * Checks the library policy at two levels. TheRule builds real directories from FAT images made on
 * the spot and runs IsImageLibrary and ReadImageLibrary over them. The tests of Holding and
 * Catalogued use Library instead, which fills an ImageLibrary by hand, so twins and odd labels
 * need no files. ReportedLabels covers the matching of labels, on which both of those methods
 * rest.
 */
#include "media/image_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/fat_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::diskette {
namespace {

namespace tu = kxp::testing;
namespace ft = kxp::fat::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

ft::ImageContents Sample(const std::string& label) {
  ft::ImageContents contents;
  contents.label = label;
  contents.files = {{"REPORT.BAK", "report"}};
  return contents;
}

// A directory is a library only when it holds a FAT image and no
// ".volume-label": a labelled diskette directory that holds an image stays
// a diskette. Files whose names begin with '.' are no images of it; a file
// named as an image that holds no FAT file system is a damaged one, other
// files are none.
TEST(ImageLibrary, TheRule) {
  tu::TempDir dir;
  ASSERT_EQ(ft::MakeFatImage(dir / "a.img", Sample("ALPHA")), "");
  ft::ImageContents unlabelled = Sample("");
  // An image without a label reports its serial number, so a fixed one gives the second image the
  // known label 1A2B-3C4D.
  unlabelled.serial = "1A2B3C4D";
  ASSERT_EQ(ft::MakeFatImage(dir / "b.img", unlabelled), "");
  // 300 bytes cannot fill the 512-byte boot sector, so this file is refused for its length, while
  // the 2048 bytes of `junk` are refused for their content.
  tu::WriteFile(dir / "short", std::string(300, '\xeb'));
  tu::WriteFile(dir / "junk", std::string(2048, 'x'));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, image or text
    bool library;
    std::vector<std::string> images;  // name=label, or name!why for a damaged one
  };
  const std::vector<Case> cases = {
      {"empty", {}, false, {}},
      {"text files only",
       {{"notes.txt", "text"}, {"data.img", "junk"}},
       false,
       {"data.img!not a FAT image: bad boot sector (no jump instruction)"}},
      {"an image", {{"a.ima", "a.img"}, {"notes.txt", "text"}}, true, {"a.ima=ALPHA"}},
      {"two images, one unlabelled (its serial)",
       {{"x.dsk", "a.img"}, {"y", "b.img"}},
       true,
       {"x.dsk=ALPHA", "y=1A2B-3C4D"}},
      {"damaged images beside a sound one",
       {{"a.img", "a.img"}, {"cut.VFD", "short"}, {"notes", "text"}, {"cut", "short"}},
       true,
       {"a.img=ALPHA", "cut.VFD!not a FAT image: no boot sector (image too short)"}},
      {"a labelled diskette holding an image",
       {{".volume-label", "text"}, {"a.img", "a.img"}},
       false,
       {"a.img=ALPHA"}},
      {"a hidden image", {{".a.img.XYZ", "a.img"}, {".b.img", "text"}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tu::TempDir lib;
    for (const auto& [name, what] : c.files) {
      // "text" is a marker for a small text file; any other value names one of the files made in
      // `dir`, to be copied under the case's name.
      if (what == "text") {
        tu::WriteFile(lib / name, "DISK\n");
      } else {
        std::filesystem::copy_file(dir / what, lib / name);
      }
    }
    // The two answers are checked apart because they can differ: a directory with ".volume-label"
    // is no library, yet ReadImageLibrary still lists its a.img, and a damaged image is listed
    // without making a library.
    EXPECT_EQ(IsImageLibrary(lib.path()), c.library);
    const ImageLibrary library = ReadImageLibrary(lib.path());
    std::vector<std::string> images;
    for (const LibraryImage& i : library.images()) {
      EXPECT_EQ(i.path, lib / i.name);
      images.push_back(i.name + (i.damage.empty() ? "=" + i.label.value_or("-") : "!" + i.damage));
    }
    EXPECT_EQ(images, c.images);
  }
}

TEST(ImageLibrary, ReportedLabels) {
  // The identity is cut or padded to 11 characters, the whole label is not: "Backup 2023 Jan"
  // gives "BACKUP 2023" and "BACKUP 2023 JAN".
  struct Case {
    std::optional<std::string> reported;
    std::optional<std::string> identity;
    std::string whole;
  } cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"disk1", "DISK1      ", "DISK1"},
      {"MYDISK01.234", "MYDISK01234", "MYDISK01234"},
      {"Backup 2023 Jan", "BACKUP 2023", "BACKUP 2023 JAN"},
      {"   ", std::nullopt, ""},
      {std::string("\0\0", 2), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reported));
    EXPECT_EQ(ReportedIdentity(c.reported), c.identity);
    EXPECT_EQ(ReportedWhole(c.reported), c.whole);
  }
  EXPECT_TRUE(IsWantedMedium("disk1", "DISK1      ", ""));
  EXPECT_TRUE(IsWantedMedium("Backup 2023 Jan", "BACKUP 2023", "BACKUP 2023 JAN"));
  // Both labels are cut to the same identity, so only the whole label tells February from January;
  // without one, as in the next check, the identity alone decides.
  EXPECT_FALSE(IsWantedMedium("Backup 2023 Feb", "BACKUP 2023", "BACKUP 2023 JAN"));
  EXPECT_TRUE(IsWantedMedium("Backup 2023 Feb", "BACKUP 2023", ""));
  // Padded, the blank label would equal these eleven blanks; it is refused because it has no
  // identity at all.
  EXPECT_FALSE(IsWantedMedium("   ", "           ", ""));
  EXPECT_FALSE(IsWantedMedium(std::nullopt, "           ", ""));
}

// The one policy over a library, in memory: which image is a medium, the
// twins of one identity in any case, the damaged images.
ImageLibrary Library(const std::vector<std::pair<std::string, std::optional<std::string>>>& images,
                     const std::vector<std::string>& damaged = {}) {
  // Sound images come first and damaged ones after them, whatever their names; the order of the
  // errors in WhatIsCatalogued depends on it.
  std::vector<LibraryImage> all;
  for (const auto& [name, label] : images) all.push_back({"/lib/" + name, name, label, {}});
  for (const std::string& name : damaged)
    all.push_back({"/lib/" + name, name, std::nullopt, "not a FAT image: test"});
  return ImageLibrary("/lib", std::move(all));
}

TEST(ImageLibrary, HoldingTheMediumWanted) {
  // The labels of a.img and b.img differ only in case, so they are twins; d.img is sound but has a
  // blank label, so not even a search for blanks finds it.
  const ImageLibrary library = Library(
      {{"a.img", "disk1"}, {"b.img", "DISK1"}, {"c.img", "DISK2"}, {"d.img", "   "}}, {"bad.img"});
  struct Case {
    std::string identity;
    std::string image;
    std::vector<std::string> twins, damaged;
  } cases[] = {
      {"DISK2      ", "c.img", {}, {}},
      {"DISK1      ", "", {"a.img", "b.img"}, {}},
      // No image of it: the damaged one may be it. Blanks name no medium.
      {"DISK3      ", "", {}, {"bad.img"}},
      {"           ", "", {}, {"bad.img"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    const ImageLibrary::Held held = library.Holding(c.identity);
    EXPECT_EQ(held.image ? held.image->name : "", c.image);
    std::vector<std::string> twins, damaged;
    for (const LibraryImage* i : held.twins) twins.push_back(i->name);
    for (const LibraryImage* i : held.damaged) damaged.push_back(i->name);
    EXPECT_EQ(twins, c.twins);
    EXPECT_EQ(damaged, c.damaged);
  }
  EXPECT_EQ(ImageNames(library.Holding("DISK1      ").twins), "a.img, b.img");
}

TEST(ImageLibrary, WhatIsCatalogued) {
  const ImageLibrary library =
      Library({{"a.img", "disk1"}, {"b.img", "DISK1"}, {"c.img", "DISK2"}, {"n.img", std::nullopt}},
              {"bad.img"});
  const ImageLibrary::Media media = library.Catalogued();
  std::vector<std::string> names;
  for (const LibraryImage* i : media.images) names.push_back(i->name);
  EXPECT_THAT(names, ElementsAre("c.img"));
  // The twins' one message stands where a.img is in the list, so it comes before the one for
  // n.img. It shows the first twin's label as written, disk1, not the identity DISK1.
  EXPECT_THAT(media.errors,
              ElementsAre("images with one label disk1: /lib/a.img (disk1), /lib/b.img (DISK1); "
                          "none of them catalogued",
                          "/lib/n.img has no volume label; not catalogued",
                          "/lib/bad.img: not a FAT image: test; not catalogued"));
}

}  // namespace
}  // namespace kxp::diskette
