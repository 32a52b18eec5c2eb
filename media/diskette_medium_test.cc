/*
 * Runs the host-directory medium against small temporary trees: each directory case builds its
 * files, opens the tree with DirectoryDiskette and checks what List, Walk and Remove give back,
 * and the last case checks how OpenDiskette fails. Listings are compared as text rows in the order
 * they come, so the order is tested along with the names. Failing host calls are arranged with
 * hostfs fault rules, which need kFaultSeamBuilt.
 */
#include "media/diskette_medium.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::diskette {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;

// Leaves out attributes, mtime and inode, so a test that depends on those has to compare them
// itself.
std::vector<std::string> Rows(const MediumContents& listing) {
  std::vector<std::string> rows;
  for (const MediumFile& f : listing.files)
    rows.push_back(f.path + "|" + f.dos_dir + "|" + f.dir_name + "|" + f.file_name + "|" +
                   std::to_string(f.size));
  return rows;
}

TEST(DirectoryDiskette, ListsEveryFileAsItIsCatalogued) {
  tu::TempDir disk;
  std::filesystem::create_directories(disk / "SUB/deep er");
  // The label comes back without this newline.
  tu::WriteFile(disk / ".volume-label", "DISK01\n");
  // These two differ only in case and are both catalogued as "REPORT  .BAK"; the sizes 1 and 2
  // show which row belongs to which host file. The host file system has to tell case apart for
  // both to exist.
  tu::WriteFile(disk / "report.bak", "1");
  tu::WriteFile(disk / "REPORT.BAK", "22");
  tu::WriteFile(disk / "long name file.bak", "333");
  // Only the root's label file is taken as the label; this one is an ordinary file. Its dots are
  // dropped and the stem cut to six characters before the tail, giving VOLUME~1.
  tu::WriteFile(disk / "SUB/.volume-label", "x");
  tu::WriteFile(disk / "SUB/deep er/a\\b.txt", "x");
  // Links and the FIFO must be left out of the listing without an error. Following LOOP would list
  // the files of SUB a second time.
  std::filesystem::create_symlink("report.bak", disk / "LINK.BAK");
  std::filesystem::create_directory_symlink(disk / "SUB", disk / "LOOP");
  ASSERT_EQ(mkfifo((disk / "FIFO").c_str(), 0600), 0);

  std::unique_ptr<DisketteMedium> medium = DirectoryDiskette(disk.path());
  EXPECT_EQ(medium->Label(), "DISK01");
  const MediumContents listing = medium->List();
  EXPECT_TRUE(listing.errors.empty());
  EXPECT_THAT(listing.dos_dirs, ElementsAre("\\", "\\SUB", "\\SUB\\DEEP ER"));
  // The root's files come before those of SUB, and within a directory names sort by byte value:
  // "R" before "l" before "r".
  EXPECT_THAT(
      Rows(listing),
      ElementsAre("REPORT.BAK|\\|\\|REPORT  .BAK|2", "long name file.bak|\\|\\|LONGNA~1.BAK|3",
                  "report.bak|\\|\\|REPORT  .BAK|1", "SUB/.volume-label|\\SUB|\\SUB|VOLUME~1|1",
                  "SUB/deep er/a\\b.txt|\\SUB\\DEEP ER|~DEEP ER|A_B~1   .TXT|1"));
}

// Long names that shorten alike are numbered within their directory, so
// that each file has a catalogued name of its own.
TEST(DirectoryDiskette, ShortNamesAreNumberedWithinADirectory) {
  tu::TempDir disk;
  std::filesystem::create_directories(disk / "SUB");
  // The bytes \xe9 and \xe8 are not valid UTF-8 here, so both names turn into "caf_.txt" and need
  // a number to stay distinct.
  for (const char* name : {"longfilename1.txt", "longfilename2.txt", "longfilename3.txt",
                           "SUB/longfilename4.txt", "caf\xe9.txt", "caf\xe8.txt"}) {
    tu::WriteFile(disk / name, "x");
  }
  // Numbers follow the listing's order, not the order of creation: \xe8 sorts before \xe9 and gets
  // ~1 although it was written later. SUB starts again at ~1.
  EXPECT_THAT(Rows(DirectoryDiskette(disk.path())->List()),
              ElementsAre("caf\xe8.txt|\\|\\|CAF_~1  .TXT|1", "caf\xe9.txt|\\|\\|CAF_~2  .TXT|1",
                          "longfilename1.txt|\\|\\|LONGFI~1.TXT|1",
                          "longfilename2.txt|\\|\\|LONGFI~2.TXT|1",
                          "longfilename3.txt|\\|\\|LONGFI~3.TXT|1",
                          "SUB/longfilename4.txt|\\SUB|\\SUB|LONGFI~1.TXT|1"));
}

TEST(DirectoryDiskette, RemovesOnlyTheFileItListed) {
  tu::TempDir disk;
  tu::WriteFile(disk / "A.BAK", "a");
  tu::WriteFile(disk / "B.BAK", "b");
  tu::WriteFile(disk / "C.BAK", "c");
  std::unique_ptr<DisketteMedium> medium = DirectoryDiskette(disk.path());
  const MediumContents listing = medium->List();
  ASSERT_EQ(listing.files.size(), 3u);
  std::string error;
  EXPECT_TRUE(medium->Remove(listing.files[0], &error)) << error;
  EXPECT_FALSE(tu::Exists(disk / "A.BAK"));
  EXPECT_FALSE(medium->Remove(listing.files[0], &error));  // gone already
  // Another file put in its place since the listing.
  tu::WriteFile(disk / "other", "b");
  // The replacement has the same name and size as the listed file but another inode, so a check of
  // name and size alone would delete the wrong file.
  std::filesystem::rename(disk / "other", disk / "B.BAK");
  EXPECT_FALSE(medium->Remove(listing.files[1], &error));
  EXPECT_THAT(error, ::testing::HasSubstr("changed since"));
  EXPECT_TRUE(tu::Exists(disk / "B.BAK"));
  if (hostfs::kFaultSeamBuilt) {
    // The refused removal must name the file in its error and leave it on the disk.
    hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("remove:C.BAK"));
    EXPECT_FALSE(medium->Remove(listing.files[2], &error));
    EXPECT_THAT(error, ::testing::HasSubstr("C.BAK"));
    EXPECT_TRUE(tu::Exists(disk / "C.BAK"));
  }
}

// A directory that cannot be read is reported and the rest still listed.
TEST(DirectoryDiskette, AnUnreadableDirectoryIsReported) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam";
  tu::TempDir disk;
  std::filesystem::create_directories(disk / "BAD");
  tu::WriteFile(disk / "BAD/X.TXT", "x");
  tu::WriteFile(disk / "OK.TXT", "x");
  // A fault rule is used because taking away permissions would not stop a test that runs as root.
  hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("open:BAD"));
  const MediumContents listing = DirectoryDiskette(disk.path())->List();
  ASSERT_EQ(listing.errors.size(), 1u);
  EXPECT_THAT(listing.errors[0], ::testing::StartsWith("cannot read " + (disk / "BAD") + ": "));
  EXPECT_THAT(Rows(listing), ElementsAre("OK.TXT|\\|\\|OK      .TXT|1"));
}

// The walk hands out what List() lists, file by file and in its order,
// every field and attribute alike, and gives the rest (directories,
// errors) beside; a medium without a walk of its own hands out its List().
TEST(DirectoryDiskette, TheWalkHandsOutWhatTheListingHolds) {
  tu::TempDir disk;
  std::filesystem::create_directories(disk / "sub dir/deeper one");
  tu::WriteFile(disk / ".volume-label", "WALKED");
  for (const char* f : {"b file with a long name.txt", "b file with a long name.doc", "A.TXT",
                        ".hidden", "sub dir/in sub.txt", "sub dir/deeper one/z", "zz.bin"}) {
    tu::WriteFile(disk / f, f);
  }
  // Gives one file a different mode, so that the attribute comparison below covers more than one
  // kind of file.
  ASSERT_EQ(::chmod((disk / "A.TXT").c_str(), 0444), 0);
  std::filesystem::create_directories(disk / "BAD");
  tu::WriteFile(disk / "BAD/X.TXT", "x");
  // Declared outside the condition so that the faults stay in force for both the List and the
  // Walk, whose errors are compared.
  std::optional<hostfs::ScopedFaults> faults;
  if (hostfs::kFaultSeamBuilt) faults.emplace(*hostfs::ParseFaultRules("open:BAD:1+"));
  const std::unique_ptr<DisketteMedium> medium = DirectoryDiskette(disk.path());
  const MediumContents listing = medium->List();
  MediumContents walked;
  const MediumContents rest = medium->Walk([&](const MediumFile& f) { walked.files.push_back(f); });
  EXPECT_TRUE(rest.files.empty());
  EXPECT_EQ(rest.dos_dirs, listing.dos_dirs);
  EXPECT_EQ(rest.errors, listing.errors);
  if (hostfs::kFaultSeamBuilt) {
    EXPECT_EQ(rest.errors.size(), 1u);
  }
  // Stops the test on a mismatch, since the loop below indexes both lists with the same i.
  ASSERT_EQ(Rows(walked), Rows(listing));
  EXPECT_EQ(listing.files.size(), 7u);
  for (size_t i = 0; i < listing.files.size(); ++i) {
    EXPECT_EQ(walked.files[i].attributes, listing.files[i].attributes) << listing.files[i].path;
    EXPECT_EQ(walked.files[i].mtime, listing.files[i].mtime);
    EXPECT_EQ(walked.files[i].inode, listing.files[i].inode);
  }

  // Does not override Walk, so the call below runs the base class's version, which has to draw on
  // List().
  struct Listed : DisketteMedium {
    MediumContents contents;
    std::optional<std::string> Label() override { return "L"; }
    MediumContents List() override { return contents; }
    bool Remove(const MediumFile&, std::string*) override { return false; }
    std::optional<MediumSpace> Space() override { return std::nullopt; }
    std::string Where() const override { return "here"; }
  } fake;
  fake.contents = listing;
  // Without this the rows of the first walk would still be there and the comparison would fail.
  walked.files.clear();
  const MediumContents fake_rest =
      fake.Walk([&](const MediumFile& f) { walked.files.push_back(f); });
  EXPECT_EQ(Rows(walked), Rows(listing));
  EXPECT_TRUE(fake_rest.files.empty());
  EXPECT_EQ(fake_rest.errors, listing.errors);
}

TEST(OpenDiskette, UnmappedOrEmptyDrive) {
  tu::TempDir root;
  std::string error;
  {
    tu::ScopedEnv unmapped("KXP_DRIVE_Q", "");
    EXPECT_EQ(OpenDiskette('Q', &error), nullptr);
    EXPECT_THAT(error, ::testing::HasSubstr("KXP_DRIVE_Q"));
  }
  // The drive is mapped this time, but to a directory that is never created. The lower-case letter
  // below must find the same variable.
  tu::ScopedEnv missing("KXP_DRIVE_Q", root / "none");
  EXPECT_EQ(OpenDiskette('q', &error), nullptr);
  EXPECT_THAT(error, ::testing::HasSubstr("no medium"));
}

}  // namespace
}  // namespace kxp::diskette
