// Damaged FAT images that fsck.fat -n rejects, catalogued by kxp-shelver as
// a program: each finding is named on standard error (the image, the file
// or directory, what is wrong). Damage that leaves every file readable is a
// warning and the image is catalogued; two entries with one 8.3 name in one
// directory cannot be told apart by KXE, so nothing is catalogued, exit 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalog/records_testing.h"
#include "media/fat_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
namespace ft = kxp::fat::testing;
using ::testing::HasSubstr;

// The 32-byte entry of 8.3 name `name` (11 characters, blank-padded).
size_t EntryOf(const std::string& bytes, const char* name) {
  for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
    if (std::memcmp(bytes.data() + at, name, 11) == 0) return at;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

unsigned Le16(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}

// Where cluster `c` of a FAT12/16 image begins.
size_t ClusterAt(const std::string& b, unsigned c) {
  const unsigned sector = Le16(b, 11);
  const unsigned root = Le16(b, 14) + static_cast<uint8_t>(b[16]) * Le16(b, 22);
  const unsigned root_sectors = (Le16(b, 17) * 32 + sector - 1) / sector;
  return (root + root_sectors) * sector + (c - 2) * b[13] * sector;
}

TEST(FatDamage, FindingsAreNamedAndIndistinctEntriesAreNotCatalogued) {
  tu::TempDir root;
  for (const char* d : {"db", "work"}) std::filesystem::create_directory(root / d);
  ft::ImageContents contents;
  contents.label = "DAMAGED";
  contents.dirs = {"SUB"};
  contents.files = {{"A.TXT", "one"}, {"B.TXT", std::string(1500, 'b')}, {"SUB/C.TXT", "three"}};
  struct Case {
    const char* name;
    std::function<void(std::string&)> harm;
    std::string fsck_says;
    std::string finding;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"a chain longer than its file",
       [](std::string& b) {
         b[EntryOf(b, "B       TXT") + 28] = 10;  // 1500 bytes (3 clusters) become 10
         b[EntryOf(b, "B       TXT") + 29] = 0;
       },
       "cluster chain length is >", "file B.TXT has a longer chain of clusters than its size needs",
       0},
      {"a directory without its dot entries",
       [](std::string& b) {
         const size_t sub = ClusterAt(b, Le16(b, EntryOf(b, "SUB        ") + 26));
         b[sub] = '\xe5';
         b[sub + 32] = '\xe5';
       },
       "Expected a valid '.' entry", "directory SUB has no '.' entry in its first slot", 0},
      {"two entries with one 8.3 name",
       [](std::string& b) { std::memcpy(&b[EntryOf(b, "B       TXT")], "A       TXT", 11); },
       "Duplicate directory entry",
       "the root directory holds two entries named A.TXT (DOS cannot tell them apart)", 1},
      // A name beginning with the byte 0xE5 is stored with 0x05 first (0xE5
      // marks a free entry): two such entries are one name too.
      {"two entries with one name stored with 0x05 first",
       [](std::string& b) {
         std::memcpy(&b[EntryOf(b, "A       TXT")],
                     "\x05"
                     "A      TXT",
                     11);
         std::memcpy(&b[EntryOf(b, "B       TXT")],
                     "\x05"
                     "A      TXT",
                     11);
       },
       "Duplicate directory entry",
       "the root directory holds two entries named \u03c3A.TXT (DOS cannot tell them apart)", 1},
      {"a duplicate marked hidden and system",
       [](std::string& b) {
         const size_t e = EntryOf(b, "B       TXT");
         std::memcpy(&b[e], "A       TXT", 11);
         b[e + 11] = static_cast<char>(b[e + 11] | 0x06);
       },
       "Duplicate directory entry",
       "the root directory holds two entries named A.TXT (DOS cannot tell them apart)", 1},
      {"a file named as a directory beside it",
       [](std::string& b) { std::memcpy(&b[EntryOf(b, "B       TXT")], "SUB        ", 11); },
       "Duplicate directory entry",
       "the root directory holds two entries named SUB (DOS cannot tell them apart)", 1},
      {"a file named .. beside the dot entries",
       [](std::string& b) { std::memcpy(&b[EntryOf(b, "C       TXT")], "..         ", 11); },
       "Bad short file name (..)",
       "directory SUB holds an entry named .. besides its own dot entries (DOS cannot tell them "
       "apart)",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = root / "disk.img";
    ASSERT_EQ(ft::MakeFatImage(image, contents), "");
    std::string bytes = tu::ReadFile(image);
    c.harm(bytes);
    tu::WriteFile(image, bytes);
    EXPECT_THAT(ft::FsckComplaint(image), HasSubstr(c.fsck_says));
    std::filesystem::remove_all(root / "db");
    std::filesystem::create_directory(root / "db");
    tu::RunResult r = tu::Run(
        {tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"},
        tu::ProgramOptions(root / "work",
                           {{"KXP_DRIVE_A", image}, {"SHLBASE", root / "db"}, {"TZ", "UTC"}}));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(image + ": " + c.finding));
    if (c.exit_code == 0) {
      EXPECT_EQ(tu::DecodeAllDta(tu::ReadFile(root / "db/ARCHIVE.DTA")).size(), 3u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(root / "db/ARCHIVE.DTA"));
    }
  }
}

}  // namespace
}  // namespace kxp
