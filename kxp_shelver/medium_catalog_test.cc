/*
 * Catalogues throw-away directories as if they were diskettes and compares the result with what a
 * DOS catalog would hold. Each test builds a tree, passes it to CatalogMedium and decodes the
 * packed images back into records, so encoding and content are checked together. The expected rows
 * are compared in sequence, which fixes the order of the records as well.
 */
#include "kxp_shelver/medium_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/mask_match.h"
#include "media/diskette_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxpshelver {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;

// The result is sized before decoding, so record i comes from image i and a test can use one index
// for both.
std::vector<DtaRecord> Records(const MediumCatalog& m) {
  std::vector<DtaRecord> records(m.files.size());
  for (size_t i = 0; i < m.files.size(); ++i) DecodeDta(m.files[i].data(), records[i]);
  return records;
}

TEST(KxpShelverMedium, EveryFileInEveryDirectory) {
  tu::TempDir disk;
  std::filesystem::create_directories(disk / "DOS/UTIL");
  tu::WriteFile(disk / ".volume-label", "DISK01\n");
  tu::WriteFile(disk / "README.TXT", "hello");
  tu::WriteFile(disk / "My Letter.docx", "x");
  tu::WriteFile(disk / "DOS/COMMAND.COM", std::string(300, 'c'));
  // Below the root this name is an ordinary file: it gets a row of its own as VOLUME~1 with 31
  // bytes, while the root's file of that name gets none.
  tu::WriteFile(disk / "DOS/.volume-label", "not the label of a subdirectory");
  tu::WriteFile(disk / "DOS/UTIL/FORMAT.COM", "f");
  std::filesystem::create_symlink("README.TXT", disk / "LINK.TXT");
  ::chmod((disk / "DOS/COMMAND.COM").c_str(), 0444);
  ASSERT_EQ(tu::Run({"/usr/bin/touch", "-d", "1993-06-15 10:30:07", disk / "README.TXT"}).exit_code,
            0);

  MediumCatalog m = CatalogMedium(*diskette::DirectoryDiskette(disk.path()), "DISK01", 12345);
  std::vector<std::string> rows;
  for (const DtaRecord& r : Records(m)) {
    EXPECT_EQ(r.VolumeLabel, "DISK01");
    EXPECT_EQ(r.ArchiveName, "........");
    EXPECT_EQ(r.Description, std::string(43, ' '));
    rows.push_back(r.DirName.str() + "|" + r.FileName.str() + "|" + std::to_string(r.FileSize) +
                   "|" + std::to_string(r.Attribute));
  }
  // The attributes are sums of DOS bits: 32 is archive, 34 adds hidden (2) for the dot file, 33
  // adds read-only (1) for the file set to mode 0444. The symbolic link has no row.
  EXPECT_THAT(rows,
              ElementsAre("\\|MYLETT~1.DOC|1|32", "\\|README  .TXT|5|32", "\\DOS|VOLUME~1|31|34",
                          "\\DOS|COMMAND .COM|300|33", "~UTIL|FORMAT  .COM|1|32"));
  ASSERT_EQ(m.files.size(), 5u);
  EXPECT_EQ(Records(m)[1].FileStamp, EncodeStamp(1993, 6, 15, 10, 30, 7));
  EXPECT_TRUE(m.errors.empty());
  EXPECT_EQ(m.summary.VolumeLabel, "DISK01");
  EXPECT_EQ(m.summary.CatalogStamp, 12345);
  EXPECT_GT(m.summary.UsedBytes, 0);
  // The sum is taken in 64 bits, since used and free bytes together may pass INT32_MAX, where the
  // total is held.
  EXPECT_EQ(int64_t{m.summary.TotalBytes},
            std::min<int64_t>(INT32_MAX, int64_t{m.summary.UsedBytes} + m.summary.FreeBytes));
}

// KXE upper-cases its masks and matches them case for case: a host name in
// lower case must still be one that '*.BAK' selects.
TEST(KxpShelverMedium, NamesAreUpperCaseForKxesMasks) {
  tu::TempDir disk;
  tu::WriteFile(disk / ".volume-label", "DISK01\n");
  tu::WriteFile(disk / "old.bak", "o");
  tu::WriteFile(disk / "Notes.Bak", "n");
  MediumCatalog m = CatalogMedium(*diskette::DirectoryDiskette(disk.path()), "DISK01", 0);
  std::vector<std::string> names;
  for (const DtaRecord& r : Records(m)) {
    std::string name = r.FileName.str();
    names.push_back(name);
    // The padding goes before the match, so "OLD     .BAK" is tried as "OLD.BAK"; the padded form
    // was stored first for the order check below.
    std::erase(name, ' ');
    EXPECT_TRUE(MaskMatch("*.BAK", name)) << name;
  }
  EXPECT_THAT(names, ElementsAre("NOTES   .BAK", "OLD     .BAK"));
}

}  // namespace
}  // namespace kxp::kxpshelver
