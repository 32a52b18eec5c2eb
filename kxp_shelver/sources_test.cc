#include "kxp_shelver/sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/diskette_testing.h"

namespace kxp::kxpshelver {
namespace {

using ::testing::ElementsAre;

// The drive's one diskette, or the library's media by its policy: the
// images of an identity of their own, each opened as itself; twins, an
// image without a label and a damaged image named, the others still taken.
TEST(DriveSources, TheDisketteOrTheLibrarysMedia) {
  diskette::FakeDrives drives;
  diskette::FakeDiskette disk, one, four;
  disk.label = "DISK09";
  drives.in_drive['B'] = &disk;
  drives.images = {{"/lib/a.img", &one}, {"/lib/e.img", &four}};
  drives.libraries.emplace(
      'A', diskette::ImageLibrary("/lib",
                                  {{"/lib/a.img", "a.img", "DISK01", {}},
                                   {"/lib/b.img", "b.img", "disk02", {}},
                                   {"/lib/c.img", "c.img", "DISK02", {}},
                                   {"/lib/e.img", "e.img", "DISK04", {}},
                                   {"/lib/n.img", "n.img", std::nullopt, {}},
                                   {"/lib/x.img", "x.img", std::nullopt, "not a FAT image: t"}}));
  std::vector<std::string> errors;
  std::vector<Source> sources = DriveSources(drives, 'B', errors);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].where, "drive B:");
  EXPECT_FALSE(sources[0].in_library);
  EXPECT_EQ(sources[0].medium->Label(), "DISK09");
  EXPECT_TRUE(errors.empty());

  sources = DriveSources(drives, 'A', errors);
  std::vector<std::string> where;
  for (Source& s : sources) {
    EXPECT_TRUE(s.in_library);
    where.push_back(s.where);
  }
  EXPECT_THAT(where, ElementsAre("/lib/a.img", "/lib/e.img"));
  one.label = "SEEN";
  EXPECT_EQ(sources[0].medium->Label(), "SEEN");  // the image's own medium
  EXPECT_THAT(errors, ElementsAre("images with one label disk02: /lib/b.img (disk02), /lib/c.img "
                                  "(DISK02); none of them catalogued",
                                  "/lib/n.img has no volume label; not catalogued",
                                  "/lib/x.img: not a FAT image: t; not catalogued"));

  errors.clear();
  EXPECT_TRUE(DriveSources(drives, 'C', errors).empty());
  EXPECT_THAT(errors, ElementsAre("drive C: no medium (fake)"));
}

}  // namespace
}  // namespace kxp::kxpshelver
