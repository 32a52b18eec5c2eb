#include "platform/volume_label.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "tests/testutil/testutil.h"

namespace kxp::volume_label {
namespace {

using detail::DeviceNumber;
using detail::LabelSources;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

// DirectoryLabel compares resolved paths, so a faked mount table must name the resolved path too,
// in case the temporary directory is reached through a symbolic link.
std::string Real(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// st_rdev is the device the node stands for; st_dev would be the file system that holds the node.
DeviceNumber DeviceOf(const char* node) {
  struct stat st {};
  EXPECT_EQ(stat(node, &st), 0);
  return {major(st.st_rdev), minor(st.st_rdev)};
}

// The whole first line: a directory's label may be longer than a
// diskette's, and the cataloguer keeps it whole.
TEST(VolumeLabelFile, FirstLineWhole) {
  struct Case {
    std::string content;
    std::optional<std::string> label;
  } cases[] = {
      {"DISK1\n", "DISK1"},
      {"disk1", "disk1"},
      {"MYDISK01.234\r\nsecond\n", "MYDISK01.234"},
      {"ABCDEFGHIJKLMNOP\n", "ABCDEFGHIJKLMNOP"},
      {"BACKUP 2023 JAN\n", "BACKUP 2023 JAN"},
      {std::string(300, 'L') + "\n", std::string(255, 'L')},
      {"MY DISK \n", "MY DISK "},
      {"\nDISK2\n", std::nullopt},
      {"", std::nullopt},
      {"AB\x1a"
       "CD\n",
       "AB"},
      {"AB\rCD\n", "AB\rCD"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / kLabelFileName, c.content);
    EXPECT_EQ(detail::LabelFromFile(dir.path()), c.label) << c.content;
  }
}

TEST(VolumeLabelFile, MissingOrNotAPlainFile) {
  TempDir dir;
  EXPECT_EQ(detail::LabelFromFile(dir.path()), std::nullopt);
  // Opening a FIFO for reading normally waits for a writer, and this one has none.
  ASSERT_EQ(mkfifo((dir / kLabelFileName).c_str(), 0600), 0);
  EXPECT_EQ(detail::LabelFromFile(dir.path()), std::nullopt);  // and no hang
  TempDir dir2;
  ASSERT_EQ(mkdir((dir2 / kLabelFileName).c_str(), 0700), 0);
  EXPECT_EQ(detail::LabelFromFile(dir2.path()), std::nullopt);
}

TEST(MountInfo, DeviceOfAMountRoot) {
  // Only the first five fields matter to the parser, so the short line for /media/two still
  // counts, while "bad line" with its two words is passed over.
  const std::string info =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "40 28 8:17 / /media/floppy rw,relatime shared:5 - vfat /dev/sdb1 rw\n"
      "41 28 8:33 /sub /media/bound rw - vfat /dev/sdc1 rw\n"
      "42 28 8:49 / /media/my\\040disk rw - vfat /dev/sdd1 rw\n"
      "43 28 8:18 / /media/floppy rw - vfat /dev/sdb2 rw\n"
      "44 28 8:65 / /media/two rw\n"
      "bad line\n";
  EXPECT_EQ(detail::MountedDevice(info, "/proc"), (DeviceNumber{0, 21}));
  // A later mount on the same point hides the earlier one.
  EXPECT_EQ(detail::MountedDevice(info, "/media/floppy"), (DeviceNumber{8, 18}));
  // A bind mount of a subdirectory is not the file system's root.
  EXPECT_EQ(detail::MountedDevice(info, "/media/bound"), std::nullopt);
  EXPECT_EQ(detail::MountedDevice(info, "/media/my disk"), (DeviceNumber{8, 49}));
  EXPECT_EQ(detail::MountedDevice(info, "/media/two"), (DeviceNumber{8, 65}));
  // The whole path has to match; being a parent of other mount points is not enough.
  EXPECT_EQ(detail::MountedDevice(info, "/media"), std::nullopt);
  EXPECT_EQ(detail::MountedDevice("", "/"), std::nullopt);
}

TEST(MountInfo, Decoding) {
  EXPECT_EQ(detail::DecodeMountPath("/a\\040b\\134c\\011"), "/a b\\c\t");
  // Two octal digits are one short of an escape, so the text comes back unchanged.
  EXPECT_EQ(detail::DecodeMountPath("/a\\04"), "/a\\04");
  EXPECT_EQ(detail::DecodeLabelLinkName("MY\\x20DISK\\x2f1"), "MY DISK/1");
  EXPECT_EQ(detail::DecodeLabelLinkName("A\\xZZ\\x4"), "A\\xZZ\\x4");
}

// Device nodes every system has stand for the disks' block devices.
TEST(ByLabelLinks, LinkToTheMountedDevice) {
  TempDir links;
  // The search accepts character devices as well as block devices, which lets these nodes serve.
  // The dangling link must be skipped without ending the search.
  ASSERT_EQ(symlink("/dev/zero", (links / "OTHER").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (links / "MY\\x20DISK").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent", (links / "DANGLING").c_str()), 0);
  EXPECT_EQ(detail::LabelFromLinks(links.path(), DeviceOf("/dev/null")), "MY DISK");
  EXPECT_EQ(detail::LabelFromLinks(links.path(), DeviceOf("/dev/zero")), "OTHER");
  EXPECT_EQ(detail::LabelFromLinks(links.path(), DeviceNumber{250, 250}), std::nullopt);
  EXPECT_EQ(detail::LabelFromLinks(links / "missing", DeviceOf("/dev/null")), std::nullopt);
}

struct FakeHost {
  // `root` is declared first because the initializers of `drive` and `sources` use it.
  TempDir root;
  std::string drive = Real(root.path()) + "/floppy";
  LabelSources sources{root / "mountinfo", root / "by-label", false};
  FakeHost() {
    mkdir(drive.c_str(), 0700);
    mkdir(sources.by_label.c_str(), 0700);
  }
  // Writes a table of one line that mounts device `d` on the drive directory, with "/" as its root
  // so that MountedDevice accepts it. Until the first call there is no table, and the lookup goes
  // straight to the label file.
  void Mount(DeviceNumber d) {
    WriteFile(sources.mountinfo, "40 28 " + std::to_string(d.major) + ":" +
                                     std::to_string(d.minor) + " / " + drive +
                                     " rw - vfat /dev/x rw\n");
  }
};

TEST(DirectoryLabel, TheRulesInOrder) {
  FakeHost host;
  WriteFile(host.drive + "/" + kLabelFileName, "FILEDISK\n");
  // Not a mount root: the file.
  EXPECT_EQ(detail::DirectoryLabel(host.drive, host.sources), "FILEDISK");
  // A mount root whose device has a link: the link's label wins.
  host.Mount(DeviceOf("/dev/null"));
  ASSERT_EQ(symlink("/dev/null", (host.sources.by_label + "/LINKDISK").c_str()), 0);
  EXPECT_EQ(detail::DirectoryLabel(host.drive, host.sources), "LINKDISK");
  // Reached through a symbolic link to the mount point: the same.
  std::string alias = host.root / "alias";
  ASSERT_EQ(symlink(host.drive.c_str(), alias.c_str()), 0);
  EXPECT_EQ(detail::DirectoryLabel(alias, host.sources), "LINKDISK");
  // A FAT diskette's "NO NAME" is no label: libblkid reads the device for
  // its serial (/dev/null has none to give), else the file.
  unlink((host.sources.by_label + "/LINKDISK").c_str());
  ASSERT_EQ(symlink("/dev/null", (host.sources.by_label + "/NO\\x20NAME").c_str()), 0);
  EXPECT_EQ(detail::DirectoryLabel(host.drive, host.sources), "FILEDISK");
  // A mount root whose device has no label anywhere: the file again.
  host.Mount(DeviceOf("/dev/zero"));
  host.sources.use_blkid = true;  // /dev/zero has no superblock to read
  EXPECT_EQ(detail::DirectoryLabel(host.drive, host.sources), "FILEDISK");
  // Nothing at all.
  unlink((host.drive + "/" + kLabelFileName).c_str());
  EXPECT_EQ(detail::DirectoryLabel(host.drive, host.sources), std::nullopt);
  EXPECT_EQ(detail::DirectoryLabel(host.root / "missing", host.sources), std::nullopt);
}

TEST(DriveLabel, MappedDirectoryUnmappedAndMissing) {
  TempDir dir;
  WriteFile(dir / kLabelFileName, "DISK1\n");
  {
    kxp::testing::ScopedEnv drive("KXP_DRIVE_Q", dir.path());
    EXPECT_EQ(DriveLabel('Q'), "DISK1");
    EXPECT_EQ(DriveLabel('q'), "DISK1");
  }
  {
    kxp::testing::ScopedEnv drive("KXP_DRIVE_Q", dir / "gone");
    EXPECT_EQ(DriveLabel('Q'), std::nullopt);
  }
  // A drive mapped to a plain file resolves to a real path but is refused because it is no
  // directory.
  WriteFile(dir / "plain", "");
  {
    kxp::testing::ScopedEnv drive("KXP_DRIVE_Q", dir / "plain");
    EXPECT_EQ(DriveLabel('Q'), std::nullopt);
  }
  kxp::testing::ScopedEnv unmapped("KXP_DRIVE_Q", nullptr);
  EXPECT_EQ(DriveLabel('Q'), std::nullopt);
  // A character that is no letter has no drive directory, and so no label.
  EXPECT_EQ(DriveLabel('1'), std::nullopt);
}

}  // namespace
}  // namespace kxp::volume_label
