#include "media/fat_diskette.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/diskette_testing.h"
#include "media/drives.h"
#include "media/fat_testing.h"
#include "media/image_library.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::diskette {
namespace {

namespace tu = kxp::testing;
namespace ft = kxp::fat::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> Rows(const MediumContents& listing) { return ContentsRows(listing); }

ft::ImageContents Sample(const std::string& label) {
  ft::ImageContents contents;
  contents.label = label;
  contents.dirs = {"Old stuff", "Old stuff/deeper"};
  contents.files = {{"REPORT.BAK", "report"},
                    {"Old stuff/letter to the bank.bak", "dear"},
                    {"Old stuff/deeper/x.bak", "x"}};
  return contents;
}

// The image's label (libblkid), its files with their entries' short names
// (no computed ~1 form), the long names as paths, and its space.
TEST(FatImageDiskette, ListsTheImageAsADiskette) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(ft::MakeFatImage(image, Sample("MYDISK01")), "");
  tu::Run({"/usr/bin/mattrib", "-i", image, "+r", "::/REPORT.BAK"}, ft::MtoolsOptions());
  EXPECT_TRUE(IsFatImageFile(image));
  std::unique_ptr<DisketteMedium> medium = FatImageDiskette(image);
  EXPECT_EQ(medium->Label(), "MYDISK01");
  EXPECT_EQ(medium->Where(), image);
  const MediumContents listing = medium->List();
  EXPECT_TRUE(listing.errors.empty());
  EXPECT_THAT(listing.dos_dirs, ElementsAre("\\", "\\OLDSTU~1", "\\OLDSTU~1\\DEEPER"));
  EXPECT_THAT(
      Rows(listing),
      ElementsAre("REPORT.BAK|\\|\\|REPORT  .BAK|6|33",
                  "Old stuff/letter to the bank.bak|\\OLDSTU~1|\\OLDSTU~1|LETTER~1.BAK|4|32",
                  "Old stuff/deeper/x.bak|\\OLDSTU~1\\DEEPER|~DEEPER|X       .BAK|1|32"));
  const std::optional<MediumSpace> space = medium->Space();
  ASSERT_TRUE(space);
  EXPECT_EQ(space->used + space->free, 2847u * 512);
}

// A FAT medium without a label is known by its volume serial as DOS
// prints it: formatted without one, with DOS's "NO NAME" in the boot
// sector, or with "NO NAME" as the root directory's label entry (mlabel).
TEST(FatImageDiskette, AnUnlabelledImageIsKnownByItsSerial) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  struct Case {
    const char* name;
    std::string label;
    const char* mlabel;  // then set with mlabel; nullptr: not
    std::string serial;
    std::optional<std::string> reported;
  } cases[] = {
      {"no label", "", nullptr, "1A2B3C4D", "1A2B-3C4D"},
      {"NO NAME in the boot sector", "NO NAME", nullptr, "00C0FFEE", "00C0-FFEE"},
      {"NO NAME as the label entry", "OLDNAME", "NO NAME", "DEADBEEF", "DEAD-BEEF"},
      {"a label", "MYDISK01", nullptr, "1A2B3C4D", "MYDISK01"},
      {"a label set later", "", "NEWNAME", "1A2B3C4D", "NEWNAME"},
      {"a label in the boot sector only", "BOOTONLY", nullptr, "1A2B3C4D", "BOOTONLY"},
      {"NO NAME in the boot sector only", "NO NAME", nullptr, "1A2B3C4D", "1A2B-3C4D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ft::ImageContents contents = Sample(c.label);
    contents.serial = c.serial;
    ASSERT_EQ(ft::MakeFatImage(image, contents), "");
    if (c.mlabel) {
      ASSERT_EQ(tu::Run({"/usr/bin/mlabel", "-i", image, std::string("::") + c.mlabel},
                        ft::MtoolsOptions())
                    .exit_code,
                0);
    }
    if (std::string(c.name).find("boot sector only") != std::string::npos) {
      // The root directory's label entry deleted, as fsck.fat sees it.
      std::string bytes = tu::ReadFile(image);
      const auto u16 = [&](size_t at) {
        return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
      };
      const size_t root = (u16(14) + static_cast<uint8_t>(bytes[16]) * u16(22)) * u16(11);
      for (size_t at = root; at < root + 512; at += 32) {
        if (bytes[at + 11] == '\x08') bytes[at] = '\xe5';
      }
      tu::WriteFile(image, bytes);
      if (c.label != "NO NAME") {
        EXPECT_THAT(ft::FsckComplaint(image), HasSubstr("no volume label in root directory"));
      }
    }
    EXPECT_EQ(FatImageDiskette(image)->Label(), c.reported);
    const ImageLibrary library = ReadImageLibrary(dir.path());
    ASSERT_EQ(library.images().size(), 1u);
    EXPECT_EQ(library.images()[0].label, c.reported);
  }
}

// Remove changes the image in place: the file is gone, the image clean; a
// changed or vanished file is left alone.
TEST(FatImageDiskette, RemovesInsideTheImage) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(ft::MakeFatImage(image, Sample("MYDISK01")), "");
  std::unique_ptr<DisketteMedium> medium = FatImageDiskette(image);
  const MediumContents listing = medium->List();
  ASSERT_EQ(listing.files.size(), 3u);
  std::string error;
  ASSERT_TRUE(medium->Remove(listing.files[1], &error)) << error;
  EXPECT_EQ(ft::FsckComplaint(image), "");
  EXPECT_THAT(ft::BareListing(image), ::testing::Not(HasSubstr("letter")));
  EXPECT_FALSE(medium->Remove(listing.files[1], &error));
  EXPECT_THAT(error, HasSubstr("changed since"));
  // Written again since the listing, with other content.
  tu::WriteFile(dir / "new", "a new report");
  ASSERT_EQ(tu::Run({"/usr/bin/mcopy", "-o", "-i", image, dir / "new", "::/REPORT.BAK"},
                    ft::MtoolsOptions())
                .exit_code,
            0);
  EXPECT_FALSE(medium->Remove(listing.files[0], &error));
  EXPECT_THAT(ft::BareListing(image), HasSubstr("REPORT.BAK"));
  // No temp file is left beside the image.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  // A write-protected image stays as it is.
  const std::string kept = tu::ReadFile(image);
  std::filesystem::permissions(image, std::filesystem::perms::owner_read);
  EXPECT_FALSE(medium->Remove(listing.files[2], &error));
  EXPECT_EQ(tu::ReadFile(image), kept);
  std::filesystem::permissions(
      image, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!hostfs::kFaultSeamBuilt) return;
  // A failure at any step of the journalled write leaves the old image, and
  // no journal once the medium is read again.
  const std::string dir_name = std::filesystem::path(dir.path()).filename();
  for (const std::string& rule :
       std::vector<std::string>{"create:*.kxj", "write:*.kxj", "write:*.kxj:2", "sync:*.kxj",
                                "sync:" + dir_name, "read:disk.img", "write:disk.img",
                                "write:disk.img:2", "sync:disk.img", "remove:*.kxj"}) {
    SCOPED_TRACE(rule);
    {
      hostfs::ScopedFaults faults(*hostfs::ParseFaultRules(rule));
      EXPECT_FALSE(medium->Remove(listing.files[2], &error));
    }
    EXPECT_EQ(medium->List().files.size(), 2u);
    EXPECT_TRUE(tu::ReadFile(image) == kept);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  }
  EXPECT_TRUE(medium->Remove(listing.files[2], &error)) << error;
  EXPECT_EQ(ft::FsckComplaint(image), "");
}

// A deletion writes only the sectors it changes: a sparse 1 GiB FAT32 image
// holding 2 MB stays as small on disk, and a hard link to it stays one
// file with it.
TEST(FatImageDiskette, ASparseImageStaysSparseAndALinkStaysLinked) {
  tu::TempDir dir;
  const std::string image = dir / "big.img";
  ft::ImageContents contents;
  contents.label = "BIG";
  contents.fat_bits = 32;
  contents.kib = 1024 * 1024;
  contents.files = {{"DATA.BIN", std::string(2 << 20, 'd')}, {"SMALL.TXT", "small"}};
  ASSERT_EQ(ft::MakeFatImage(image, contents), "");
  ASSERT_EQ(link(image.c_str(), (dir / "linked.img").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(image.c_str(), &before), 0);
  ASSERT_LT(before.st_blocks * 512, 64 << 20);  // mkfs.fat made it sparse
  std::unique_ptr<DisketteMedium> medium = FatImageDiskette(dir / "linked.img");
  const MediumContents listing = medium->List();
  ASSERT_EQ(listing.files.size(), 2u);
  std::string error;
  ASSERT_TRUE(medium->Remove(listing.files[0], &error)) << error;
  struct stat after;
  ASSERT_EQ(stat(image.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_LE(after.st_blocks, before.st_blocks + 64);  // a few sectors at most
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(ft::FsckComplaint(image), "");
  EXPECT_THAT(ft::BareListing(image), ::testing::Not(HasSubstr("DATA.BIN")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// An image that fsck.fat would mend where a deletion writes lists with a
// warning and is not written: the deletion's error names the check.
TEST(FatImageDiskette, AnImageNotSoundWhereTheDeletionWritesIsReadButNotWritten) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(ft::MakeFatImage(image, Sample("MYDISK01")), "");
  std::string bytes = tu::ReadFile(image);
  const size_t entry = bytes.find("REPORT  BAK");
  ASSERT_NE(entry, std::string::npos);
  bytes[entry + 28] = 0;  // "report": 6 bytes, now 0 with its cluster still
  tu::WriteFile(image, bytes);
  std::unique_ptr<DisketteMedium> medium = FatImageDiskette(image);
  const MediumContents listing = medium->List();
  EXPECT_TRUE(listing.errors.empty());
  ASSERT_EQ(listing.files.size(), 3u);
  EXPECT_THAT(listing.warnings,
              ElementsAre(image + ": file REPORT.BAK has a longer chain of clusters than its size "
                                  "needs (1 cluster for 0 bytes)"));
  std::string error;
  EXPECT_FALSE(medium->Remove(listing.files[0], &error));
  EXPECT_EQ(error, image +
                       ": file REPORT.BAK is not deleted, the image is not sound: its chain "
                       "of clusters is longer than its size needs (1 cluster for 0 bytes)");
  EXPECT_TRUE(tu::ReadFile(image) == bytes);
  EXPECT_TRUE(medium->Remove(listing.files[2], &error)) << error;
}

// A batch removal is one journalled write for every file that may go; a
// file not sound where its deletion writes, and one changed since the
// listing, are refused alone, each with its reason, and the others go.
TEST(FatImageDiskette, ABatchRemovalIsOneWriteAndRefusesAnUnsoundFileAlone) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ft::ImageContents contents = Sample("MYDISK01");
  contents.files.push_back({"Old stuff/second.bak", "two"});
  ASSERT_EQ(ft::MakeFatImage(image, contents), "");
  std::string bytes = tu::ReadFile(image);
  const size_t entry = bytes.find("REPORT  BAK");
  ASSERT_NE(entry, std::string::npos);
  bytes[entry + 28] = 0;  // "report": 6 bytes, now 0 with its cluster still
  tu::WriteFile(image, bytes);
  std::unique_ptr<DisketteMedium> medium = FatImageDiskette(image);
  const MediumContents listing = medium->List();
  ASSERT_EQ(listing.files.size(), 4u);
  MediumFile stale = listing.files[2];
  ASSERT_EQ(stale.path, "Old stuff/second.bak");
  stale.size = 4;  // not the file the image holds
  int journals = 0;
  const std::vector<RemoveResult> results =
      RemoveAllFromFatImage(image, {listing.files[0], listing.files[1], stale, listing.files[3]},
                            [&](int point) { journals += point == 0; });
  ASSERT_EQ(results.size(), 4u);
  EXPECT_FALSE(results[0].removed);
  EXPECT_EQ(results[0].error,
            image +
                ": file REPORT.BAK is not deleted, the image is not sound: its chain "
                "of clusters is longer than its size needs (1 cluster for 0 bytes)");
  EXPECT_TRUE(results[1].removed) << results[1].error;
  EXPECT_FALSE(results[2].removed);
  EXPECT_EQ(results[2].error, image + ": Old stuff/second.bak changed since the medium was read");
  EXPECT_TRUE(results[3].removed) << results[3].error;
  EXPECT_EQ(journals, 1);
  EXPECT_THAT(Rows(medium->List()),
              ElementsAre("REPORT.BAK|\\|\\|REPORT  .BAK|0|32",
                          "Old stuff/second.bak|\\OLDSTU~1|\\OLDSTU~1|SECOND  .BAK|3|32"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // Nothing that may go: nothing written, no journal made.
  journals = 0;
  const std::vector<RemoveResult> none =
      RemoveAllFromFatImage(image, {listing.files[0]}, [&](int) { ++journals; });
  EXPECT_FALSE(none[0].removed);
  EXPECT_EQ(journals, 0);
}

// Another program writing the image between the deletion's plan and its
// lock (a user's mcopy into a directory the deletion does not write, a tool
// marking a cluster bad) makes the plan stale, and writing it would free
// the new file's clusters or drop the mark:
// nothing is written, the other program's change stays, the image stays
// clean, and the error says why; planned again, the deletion goes.
TEST(FatImageDiskette, AnImageChangedBeforeTheLockIsNotWritten) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  tu::WriteFile(dir / "new", "a file copied in meanwhile");
  const auto mcopy_in = [&] {
    ASSERT_EQ(tu::Run({"/usr/bin/mcopy", "-i", image, dir / "new", "::/Old stuff/NEW.TXT"},
                      ft::MtoolsOptions())
                  .exit_code,
              0);
  };
  // Free cluster 100 marked bad (0xFF7) in every FAT copy of a FAT12 image.
  const auto mark_bad = [&] {
    std::string bytes = tu::ReadFile(image);
    const auto u16 = [&](size_t at) {
      return static_cast<size_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    for (size_t copy = 0; copy < static_cast<uint8_t>(bytes[16]); ++copy) {
      const size_t at = (u16(14) + copy * u16(22)) * u16(11) + 150;
      ASSERT_EQ(bytes[at], 0);
      bytes[at] = '\xf7';
      bytes[at + 1] = static_cast<char>(bytes[at + 1] | 0x0F);
    }
    tu::WriteFile(image, bytes);
  };
  struct Case {
    const char* name;
    int fat_bits;
    int kib;
    std::function<void()> meanwhile;
    bool meanwhile_copies;
  } cases[] = {
      {"FAT12, a file copied in", 12, 1440, mcopy_in, true},
      {"FAT32, a file copied in", 32, 34 * 1024, mcopy_in, true},
      {"FAT12, a cluster marked bad", 12, 1440, mark_bad, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ft::ImageContents contents = Sample("MYDISK01");
    contents.fat_bits = c.fat_bits;
    contents.kib = c.kib;
    ASSERT_EQ(ft::MakeFatImage(image, contents), "");
    const MediumContents listing = FatImageDiskette(image)->List();
    ASSERT_EQ(listing.files.size(), 3u);
    ASSERT_EQ(listing.files[0].path, "REPORT.BAK");
    ASSERT_EQ(listing.files[2].path, "Old stuff/deeper/x.bak");
    std::string meanwhile;
    const std::vector<RemoveResult> results =
        RemoveAllFromFatImage(image, {listing.files[0], listing.files[2]}, [&](int point) {
          if (point != rollback::kBeforeTheLock) return;
          c.meanwhile();
          meanwhile = tu::ReadFile(image);
        });
    ASSERT_FALSE(meanwhile.empty());
    ASSERT_EQ(results.size(), 2u);
    for (const RemoveResult& r : results) {
      EXPECT_FALSE(r.removed);
      EXPECT_EQ(r.error, image + ": nothing written: image changed since it was read");
    }
    EXPECT_TRUE(tu::ReadFile(image) == meanwhile);
    EXPECT_EQ(ft::FsckComplaint(image), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    // Read again, the files are as listed and go.
    std::unique_ptr<DisketteMedium> medium = FatImageDiskette(image);
    EXPECT_TRUE(medium->List().errors.empty());
    for (const RemoveResult& r : medium->RemoveAll({listing.files[0], listing.files[2]}, {}))
      EXPECT_TRUE(r.removed) << r.error;
    EXPECT_EQ(ft::FsckComplaint(image), "");
    const std::string left = ft::BareListing(image);
    EXPECT_THAT(left, ::testing::Not(HasSubstr("REPORT.BAK")));
    EXPECT_THAT(left, ::testing::Not(HasSubstr("x.bak")));
    EXPECT_THAT(left, HasSubstr("letter"));
    if (c.meanwhile_copies) {
      EXPECT_THAT(left, HasSubstr("NEW.TXT"));
    }
  }
}

// A file that is no FAT image, or a damaged one, is no medium to change.
TEST(FatImageDiskette, DamagedImageListsAnErrorAndIsNeverWritten) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(ft::MakeFatImage(image, Sample("MYDISK01")), "");
  std::unique_ptr<DisketteMedium> medium = FatImageDiskette(image);
  const MediumContents good = medium->List();
  // The root's first entry (the directory "Old stuff") made to point at
  // the directory's own first cluster... at the root: a loop.
  std::string bytes = tu::ReadFile(image);
  const size_t deeper = bytes.find("DEEPER     \x10");
  ASSERT_NE(deeper, std::string::npos);
  bytes[deeper + 26] = 0;
  bytes[deeper + 27] = 0;
  tu::WriteFile(image, bytes);
  const MediumContents listing = medium->List();
  ASSERT_EQ(listing.errors.size(), 1u);
  EXPECT_THAT(listing.errors[0], HasSubstr(image));
  EXPECT_THAT(listing.errors[0], HasSubstr("points at the root"));
  std::string error;
  EXPECT_FALSE(medium->Remove(good.files[0], &error));
  EXPECT_THAT(error, HasSubstr("points at the root"));
  EXPECT_EQ(tu::ReadFile(image), bytes);
  EXPECT_FALSE(medium->Space());
}

// The drive variable decides: an image file is that diskette, a directory
// of images a library (no one diskette), anything else as before.
TEST(OpenDiskette, TakesImagesAndLibraries) {
  tu::TempDir dir;
  ASSERT_EQ(ft::MakeFatImage(dir / "one.img", Sample("ONE")), "");
  std::filesystem::create_directory(dir / "lib");
  std::filesystem::copy_file(dir / "one.img", dir / "lib/one.img");
  tu::WriteFile(dir / "text.img", std::string(2048, 'x'));
  std::string error;
  {
    tu::ScopedEnv a("KXP_DRIVE_A", dir / "one.img");
    std::unique_ptr<DisketteMedium> m = OpenDiskette('a', &error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->Label(), "ONE");
    EXPECT_FALSE(HostDrives().Library('A'));
  }
  {
    tu::ScopedEnv a("KXP_DRIVE_A", dir / "text.img");
    EXPECT_FALSE(OpenDiskette('A', &error));
    EXPECT_THAT(error, HasSubstr("no FAT image"));
  }
  {
    tu::ScopedEnv a("KXP_DRIVE_A", dir / "lib");
    EXPECT_FALSE(OpenDiskette('A', &error));
    EXPECT_THAT(error, HasSubstr("image library"));
    const std::optional<ImageLibrary> library = HostDrives().Library('A');
    ASSERT_TRUE(library);
    EXPECT_EQ(library->dir(), dir / "lib");
  }
}

}  // namespace
}  // namespace kxp::diskette
