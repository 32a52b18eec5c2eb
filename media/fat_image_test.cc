/*
 * Checks the reading of FAT12, FAT16 and FAT32 images and the deletion of files from them against
 * what mkfs.fat, mtools and fsck.fat say of the same images. Each test builds an image on disk,
 * loads it into a byte vector and hands that vector to the code under test. Deletions and
 * deliberate damage change only the vector, so it has to be written back to the file before an
 * outside tool can judge it. A deletion takes a file record from an earlier reading, and many
 * checks turn on whether that record still fits the bytes.
 */
#include "media/fat_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/fat_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::fat {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ImageContents;

// Loads the whole image, and the tests then work on this copy: later changes to the vector do not
// reach the file, nor do changes a tool makes to the file reach the vector.
std::vector<uint8_t> Bytes(const std::string& path) {
  const std::string s = tu::ReadFile(path);
  return {s.begin(), s.end()};
}

// Replaces the image file with the edited bytes. It has to run before FsckComplaint or
// BareListing, which open the path and would otherwise look at the image as it was before the
// edit.
void Store(const std::string& path, const std::vector<uint8_t>& bytes) {
  tu::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Flattens each file to path|DOS directory|short name|size, such as "README.TXT|\|README.TXT|8",
// so that one ElementsAre checks names, sizes, count and order together. Date, time and attributes
// are left out and need checks of their own.
std::vector<std::string> Rows(const FatListing& listing) {
  std::vector<std::string> rows;
  for (const FatFile& f : listing.files)
    rows.push_back(f.path + "|" + f.dos_dir + "|" + f.short_name + "|" + std::to_string(f.size));
  return rows;
}

// The tests pick files by their place in the listing, so the order here matters: files[0] is
// README.TXT, files[1] the long name with 3000 bytes, files[2] report.bak and files[3] the notes.
// Adding or moving a file shifts those indexes and the expected rows.
ImageContents Sample(int fat_bits, int kib) {
  ImageContents contents;
  contents.label = "SAMPLE";
  contents.kib = kib;
  contents.fat_bits = fat_bits;
  // The parent comes first, because mmd is run once per directory in this order and cannot make
  // "deep" inside a directory that does not exist yet.
  contents.dirs = {"Projects", "Projects/deep"};
  contents.files = {{"README.TXT", "read me\n"},
                    {"a long file name.text", std::string(3000, 'x')},
                    {"Projects/report.bak", "old"},
                    {"Projects/deep/Notes from the meeting.doc", std::string(700, 'n')}};
  return contents;
}

// fat_bits and kib say how mkfs.fat is to make the image; type is what ReadGeometry must then find
// from the bytes alone.
struct Kind {
  int fat_bits;
  int kib;
  FatType type;
};

class FatKinds : public ::testing::TestWithParam<Kind> {};

// Every file with its real short name, long name and directory; size, time
// and attributes as the entry holds them.
TEST_P(FatKinds, ListsWhatTheToolsWrote) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(testing::MakeFatImage(image, Sample(GetParam().fat_bits, GetParam().kib)), "");
  const std::vector<uint8_t> bytes = Bytes(image);
  std::string error;
  std::optional<Geometry> g = ReadGeometry(bytes, &error);
  ASSERT_TRUE(g) << error;
  EXPECT_EQ(g->type, GetParam().type);
  std::optional<FatListing> listing = ReadFat(bytes, &error);
  ASSERT_TRUE(listing) << error;
  // The root counts as a directory and comes first; the others are spelt with their short names,
  // hence in capitals.
  EXPECT_THAT(listing->dos_dirs, ElementsAre("\\", "\\PROJECTS", "\\PROJECTS\\DEEP"));
  // The short name of "a long file name.text" drops the blanks, keeps six capitals, adds ~1 and
  // cuts the extension to three letters: ALONGF~1.TEX. The root's files come before those of
  // Projects, although the directory was made before the files.
  EXPECT_THAT(
      Rows(*listing),
      ElementsAre("README.TXT|\\|README.TXT|8", "a long file name.text|\\|ALONGF~1.TEX|3000",
                  "Projects/report.bak|\\PROJECTS|REPORT.BAK|3",
                  "Projects/deep/Notes from the meeting.doc|\\PROJECTS\\DEEP|NOTESF~1.DOC|700"));
  const FatFile& readme = listing->files[0];
  EXPECT_EQ(readme.date, (30 << 9) | (1 << 5) | 1);  // 2010-01-01, as mcopy -m wrote it in UTC
  // The hour fills the top five bits, above six bits of minutes and five of two-second steps, so
  // noon sharp is 12 << 11 = 24576.
  EXPECT_EQ(readme.time, 12 << 11);
  EXPECT_EQ(readme.attributes, 0x20);
  EXPECT_GT(listing->free_bytes, 0u);
  EXPECT_GT(listing->used_bytes, 0u);
}

// A deletion leaves an image fsck.fat finds clean, without the file and
// with every other file as it was.
TEST_P(FatKinds, DeletesAndStaysClean) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(testing::MakeFatImage(image, Sample(GetParam().fat_bits, GetParam().kib)), "");
  std::vector<uint8_t> bytes = Bytes(image);
  std::string error;
  std::optional<FatListing> before = ReadFat(bytes, &error);
  ASSERT_TRUE(before) << error;
  // The long-named file of several clusters, and one deep down.
  for (size_t i : {1u, 3u}) {
    // Both records come from the one reading made before the loop, so the second deletion also
    // shows that the first left the other file's entry where it was.
    ASSERT_TRUE(DeleteFatFile(bytes, before->files[i], &error)) << error;
    EXPECT_FALSE(DeleteFatFile(bytes, before->files[i], &error));  // gone
    EXPECT_THAT(error, HasSubstr("changed since"));
  }
  // The deletions so far exist only in memory; without this fsck.fat and mdir would judge the
  // untouched image.
  Store(image, bytes);
  EXPECT_EQ(testing::FsckComplaint(image), "");
  const std::string left = testing::BareListing(image);
  EXPECT_THAT(left, HasSubstr("README.TXT"));
  EXPECT_THAT(left, HasSubstr("report.bak"));
  EXPECT_THAT(left, ::testing::Not(HasSubstr("a long file name")));
  EXPECT_THAT(left, ::testing::Not(HasSubstr("Notes")));
  std::optional<FatListing> after = ReadFat(bytes, &error);
  ASSERT_TRUE(after) << error;
  EXPECT_THAT(Rows(*after), ElementsAre("README.TXT|\\|README.TXT|8",
                                        "Projects/report.bak|\\PROJECTS|REPORT.BAK|3"));
  EXPECT_GT(after->free_bytes, before->free_bytes);
  // What a deletion frees must leave the used count by the same amount, so the sum stays as it
  // was. A chain freed only in part, or counted twice, would show here or in fsck.fat's verdict.
  EXPECT_EQ(after->free_bytes + after->used_bytes, before->free_bytes + before->used_bytes);
}

// Several deletions planned against one reading are, sector for sector,
// the deletions one after another (a directory sector and FAT sectors
// shared, FSInfo raised by every chain), and the image stays clean; a file
// named twice is deleted once.
TEST_P(FatKinds, ABatchOfDeletionsIsTheDeletionsOneAfterAnother) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(testing::MakeFatImage(image, Sample(GetParam().fat_bits, GetParam().kib)), "");
  const std::vector<uint8_t> bytes = Bytes(image);
  std::string error;
  std::optional<FatListing> before = ReadFat(bytes, &error);
  ASSERT_TRUE(before) << error;
  // The reference result: the same files deleted singly, each call working on the bytes the one
  // before it left.
  std::vector<uint8_t> one_by_one = bytes;
  for (size_t i : {0u, 1u, 3u}) ASSERT_TRUE(DeleteFatFile(one_by_one, before->files[i], &error));
  // files[1] is asked for twice. The refusals line up with the requests, with an empty string for
  // a deletion that was planned, so only the fourth place carries a reason, and that reason does
  // not make the whole plan fail.
  std::optional<PlannedDeletions> planned = PlanFatDeletions(
      bytes, {before->files[0], before->files[1], before->files[3], before->files[1]}, &error);
  ASSERT_TRUE(planned) << error;
  EXPECT_THAT(planned->refused,
              ElementsAre("", "", "", "a long file name.text: changed since the medium was read"));
  std::vector<uint8_t> batched = bytes;
  // The end of the previous write, not its start, so that overlaps fail as well as disorder. After
  // a write of 512 bytes at 1024, last is 1536: a next write at 1536 passes, a second one at 1024
  // does not. Changes sharing a sector must therefore arrive merged into one write.
  uint64_t last = 0;
  for (const SectorWrite& w : planned->writes) {
    EXPECT_TRUE(w.offset >= last) << "in offset order";
    last = w.offset + w.bytes.size();
    // What the sector held when planned, for the write's check under the lock.
    EXPECT_TRUE(
        std::equal(w.old.begin(), w.old.end(), bytes.begin() + static_cast<ptrdiff_t>(w.offset)) &&
        w.old.size() == w.bytes.size());
    // Applied to a separate copy, so that the check of w.old above keeps comparing with the bytes
    // the plan was made from.
    std::copy(w.bytes.begin(), w.bytes.end(), batched.begin() + static_cast<ptrdiff_t>(w.offset));
  }
  EXPECT_TRUE(batched == one_by_one);
  Store(image, batched);
  EXPECT_EQ(testing::FsckComplaint(image), "");
  // Nothing to delete: nothing written.
  planned = PlanFatDeletions(bytes, {}, &error);
  ASSERT_TRUE(planned) << error;
  EXPECT_TRUE(planned->writes.empty());
}

// The number of clusters decides the FAT type, so size and type must fit together. 8192 KiB in
// clusters of 1 KiB gives well over the 4085 that FAT16 starts at; 34000 KiB is 68000 sectors of
// 512 bytes, which after the FATs still leaves more than the 65525 clusters FAT32 needs. A smaller
// size here could turn a case into another type.
INSTANTIATE_TEST_SUITE_P(Fat, FatKinds,
                         ::testing::Values(Kind{12, 1440, FatType::kFat12},
                                           Kind{16, 8192, FatType::kFat16},
                                           Kind{32, 34000, FatType::kFat32}),
                         [](const auto& info) {
                           // Gives the cases the suffixes Fat12, Fat16 and Fat32 in place of
                           // running numbers. The names must be unique, and gtest takes only
                           // letters, digits and underscores in them.
                           return "Fat" + std::to_string(info.param.fat_bits);
                         });

// A file that the listing named but that changed since is left alone.
TEST(FatImage, DeletesOnlyTheFileListed) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(testing::MakeFatImage(image, Sample(12, 1440)), "");
  std::vector<uint8_t> bytes = Bytes(image);
  std::string error;
  std::optional<FatListing> listing = ReadFat(bytes, &error);
  ASSERT_TRUE(listing) << error;
  for (auto change : std::vector<std::function<void(FatFile&)>>{
           [](FatFile& f) { f.size += 1; }, [](FatFile& f) { f.time ^= 1; },
           [](FatFile& f) { f.entry_offset += 32; }, [](FatFile& f) { f.first_cluster += 1; },
           [](FatFile& f) { f.path = "README.DOC"; }}) {
    // A fresh copy each round, so exactly one field is wrong at a time: size, time, entry position
    // (32 bytes is one directory entry further on), first cluster or path. Each mismatch must be
    // enough for a refusal by itself.
    FatFile other = listing->files[0];
    change(other);
    const std::vector<uint8_t> kept = bytes;
    EXPECT_FALSE(DeleteFatFile(bytes, other, &error));
    // A refusal must leave the image untouched, not merely return false after part of the work.
    EXPECT_EQ(bytes, kept);
  }
}

// Where the 11-byte short name `name` with attributes `attr` has its entry.
uint64_t EntryOf(const std::vector<uint8_t>& bytes, const char* name, uint8_t attr) {
  // Steps through the whole image in units of one 32-byte directory entry, without following any
  // directory, and returns the first match. The name is in its stored form, padded with blanks and
  // without the dot: README.TXT is "README  TXT". The attribute byte at 11 must match too, which
  // tells a file (0x20) from a directory (0x10).
  for (uint64_t at = 0; at + 32 <= bytes.size(); at += 32) {
    if (std::memcmp(&bytes[at], name, 11) == 0 && bytes[at + 11] == attr) return at;
  }
  // ADD_FAILURE does not stop the test: the caller goes on with offset 0, the boot sector, but the
  // test already counts as failed.
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// Sets cluster c's entry to v in FAT copy `only`, or in every copy.
void SetFat12(std::vector<uint8_t>& b, const Geometry& g, uint32_t c, uint32_t v, int only = -1) {
  for (uint32_t copy = 0; copy < g.fat_count; ++copy) {
    if (only >= 0 && copy != static_cast<uint32_t>(only)) continue;
    // A FAT12 entry takes a byte and a half, so cluster c starts at byte c + c / 2. Clusters 4 and
    // 5 start at bytes 6 and 7 and share byte 7.
    const uint64_t at = g.fat_offset + copy * g.fat_bytes + c + c / 2;
    uint16_t w = static_cast<uint16_t>(b[at] | b[at + 1] << 8);
    // The 16-bit word read here also holds four bits of a neighbouring entry, which must survive.
    // An odd cluster owns the upper twelve bits, an even one the lower twelve: setting cluster 5
    // to 0xFFF in a word 0x0003 gives 0xFFF3, setting cluster 4 in a word 0x3000 gives 0x3FFF.
    w = c & 1 ? static_cast<uint16_t>((w & 0xF) | v << 4)
              : static_cast<uint16_t>((w & 0xF000) | (v & 0xFFF));
    b[at] = static_cast<uint8_t>(w);
    b[at + 1] = static_cast<uint8_t>(w >> 8);
  }
}

// FAT stores numbers low byte first: 2000 (0x07D0) becomes D0 07. Nothing checks the range, so at
// + 1 must lie inside b.
void Put16(std::vector<uint8_t>& b, uint64_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// One way to spoil a sound image. The harm gets a copy of the bytes plus the geometry and listing
// of the sound image, to find its target by; reason is a part of the message ReadFat must then
// give, not the whole of it.
struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&, const Geometry&, const FatListing&)> harm;
  std::string reason;
};

// A damaged image reads as an error with its reason, never a hang or a
// crash, and no file of it is deleted.
// A file's data comes in runs of adjacent clusters: one piece for a file
// stored in one run, one per fragment for a file mtools had to split
// around another one.
TEST(FatImage, FileDataInRunsOfAdjacentClusters) {
  tu::TempDir dir;
  const std::string image = dir / "f.img";
  ImageContents c;
  c.kib = 1440;
  const std::string whole(40000, 'w');
  // With 512-byte clusters these take 4, 6, 4 and 79 clusters, one after another. Deleting GAP.BIN
  // opens a hole of 6 between files that stay. The 9000 bytes of SPLIT.BIN need 18, so 12 of them
  // have to go behind WHOLE.BIN.
  c.files = {{"A.BIN", std::string(2000, 'a')},
             {"GAP.BIN", std::string(3000, 'g')},
             {"B.BIN", std::string(2000, 'b')},
             {"WHOLE.BIN", whole}};
  ASSERT_EQ(testing::MakeFatImage(image, c), "");
  std::string split;
  // The digits repeat every 10 bytes, which does not divide the cluster size. The second fragment
  // starts at byte 3072, with the digit 2, so swapped, missing or repeated pieces change the text.
  for (int i = 0; i < 9000; ++i) split += static_cast<char>('0' + i % 10);
  tu::WriteFile(dir / "split.bin", split);
  // SPLIT.BIN fills the gap GAP.BIN leaves, then goes on after WHOLE.BIN.
  tu::RunOptions mtools = testing::MtoolsOptions();
  ASSERT_EQ(tu::Run({"/usr/bin/mdel", "-i", image, "::/GAP.BIN"}, mtools).exit_code, 0);
  ASSERT_EQ(
      tu::Run({"/usr/bin/mcopy", "-i", image, dir / "split.bin", "::/SPLIT.BIN"}, mtools).exit_code,
      0);
  const std::vector<uint8_t> bytes = Bytes(image);
  std::string error;
  std::optional<FatListing> listing = ReadFat(bytes, &error);
  ASSERT_TRUE(listing) << error;
  // Returns how many pieces the callback was given and appends their bytes to data. A path that is
  // not listed gives 0, so the expected counts also prove that the file was found.
  auto pieces = [&](const std::string& path, std::string* data) {
    int n = 0;
    for (const FatFile& f : listing->files) {
      if (f.path != path) continue;
      EXPECT_TRUE(ReadFatFileData(
          bytes, f,
          [&](std::span<const uint8_t> chunk) {
            ++n;
            data->append(chunk.begin(), chunk.end());
            return true;
          },
          &error))
          << error;
    }
    return n;
  };
  std::string got;
  EXPECT_EQ(pieces("WHOLE.BIN", &got), 1);
  EXPECT_EQ(got, whole);
  // The lambda appends, so what is left of WHOLE.BIN has to go first.
  got.clear();
  EXPECT_EQ(pieces("SPLIT.BIN", &got), 2);
  EXPECT_EQ(got, split);
}

TEST(FatImage, DamagedImagesAreErrors) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ImageContents contents = Sample(12, 1440);
  // Gives the cases for duplicate and reserved names a plain root entry to rename, and makes
  // files[4] exist.
  contents.files.push_back({"OTHER.TXT", "other"});
  ASSERT_EQ(testing::MakeFatImage(image, contents), "");
  const std::vector<uint8_t> good = Bytes(image);
  std::string error;
  // Taken from the sound image and shared by the cases below. The expected messages are built from
  // them, and the harms capture them by reference, so they must outlive the table.
  const Geometry g = *ReadGeometry(good, &error);
  const FatListing listing = *ReadFat(good, &error);
  const FatFile& big = listing.files[1];  // 3000 bytes: 6 clusters
  // The first cases spoil boot sector fields: bytes per sector at 11, sectors per cluster at 13,
  // number of FATs at 16, total sectors at 19, media byte at 21. The chain cases then use the
  // FAT12 values apart from each other: 0 is a free cluster, 0xFF7 a bad one, and 0xFF0 (4080) an
  // ordinary number, but beyond the last cluster of this image. Each must be reported for what it
  // is.
  const std::vector<Damage> cases = {
      {"no jump", [](auto& b, auto&, auto&) { b[0] = 0; }, "bad boot sector"},
      {"sector size", [](auto& b, auto&, auto&) { Put16(b, 11, 100); }, "bad boot sector"},
      {"cluster size", [](auto& b, auto&, auto&) { b[13] = 3; }, "bad boot sector"},
      {"no FAT", [](auto& b, auto&, auto&) { b[16] = 0; }, "bad boot sector"},
      {"media byte", [](auto& b, auto&, auto&) { b[21] = 0x12; }, "bad boot sector"},
      {"no sectors", [](auto& b, auto&, auto&) { Put16(b, 19, 10); }, "bad boot sector"},
      {"too short", [](auto& b, auto&, auto&) { b.resize(300); }, "no boot sector"},
      {"cut before the FATs end", [](auto& b, auto& geo, auto&) { b.resize(geo.fat_offset + 10); },
       "too short"},
      {"chain loops",
       [&](auto& b, auto& geo, auto&) {
         // On a freshly filled image the file's six clusters are adjacent, so first_cluster + 3 is
         // its fourth. Pointing that one back at the first closes a ring that never reaches an end
         // mark.
         SetFat12(b, geo, big.first_cluster + 3, big.first_cluster);
       },
       "file " + big.path + ": its chain of clusters loops back to its own cluster " +
           std::to_string(big.first_cluster)},
      {"chain to itself",
       [&](auto& b, auto& geo, auto&) { SetFat12(b, geo, big.first_cluster, big.first_cluster); },
       "file " + big.path + ": its chain of clusters loops back"},
      {"chain past the data area",
       [&](auto& b, auto& geo, auto&) { SetFat12(b, geo, big.first_cluster, 0xFF0); },
       "file " + big.path +
           ": its chain of clusters leads outside the data area after its cluster " +
           std::to_string(big.first_cluster) + " (the 1st of its chain): the FAT names 4080"},
      {"chain into a bad cluster",
       [&](auto& b, auto& geo, auto&) { SetFat12(b, geo, big.first_cluster + 1, 0xFF7); },
       "file " + big.path +
           ": its chain of clusters runs into a cluster marked bad after its cluster " +
           std::to_string(big.first_cluster + 1) + " (the 2nd of its chain)"},
      {"chain into a free cluster",
       [&](auto& b, auto& geo, auto&) { SetFat12(b, geo, big.first_cluster, 0); },
       "file " + big.path + ": its chain of clusters breaks off: the FAT marks its cluster " +
           std::to_string(big.first_cluster) + " (the 1st of its chain) free"},
      {"first cluster outside the data area",
       [&](auto& b, auto&, auto&) { Put16(b, big.entry_offset + 26, 1); },
       "file " + big.path + ": its first cluster number (1) lies outside the data area"},
      {"chain leaves the image",
       [&](auto& b, auto& geo, auto&) {
         // Cluster numbers start at 2, hence the subtraction. The cut falls 100 bytes into the
         // file's first cluster: were that cluster 5, the image would end 3 * 512 + 100 = 1636
         // bytes into the data area. The directories were made before the files and lie ahead of
         // the cut, so it is the file that gets reported.
         b.resize(geo.data_offset + uint64_t{big.first_cluster - 2} * geo.cluster_bytes + 100);
       },
       "file " + big.path + ": its cluster " + std::to_string(big.first_cluster) +
           " lies beyond the end of the image"},
      {"cross-linked files",
       [&](auto& b, auto&, auto& l) { Put16(b, l.files[4].entry_offset + 26, big.first_cluster); },
       "file " + listing.files[4].path + ": its chain of clusters runs into cluster " +
           std::to_string(big.first_cluster) + ", which belongs to file " + big.path +
           " (cross-linked)"},
      {"file larger than its chain",
       [&](auto& b, auto&, auto&) { Put16(b, big.entry_offset + 30, 0x10); },
       "file " + big.path + " is larger than its chain of clusters"},
      {"directory points at itself",
       [&](auto& b, auto&, auto&) {
         const uint64_t sub = EntryOf(b, "PROJECTS   ", 0x10);
         const uint64_t deep = EntryOf(b, "DEEP       ", 0x10);
         // Bytes 26 and 27 of an entry hold the first cluster. DEEP now leads to the cluster of
         // the directory it sits in, and a walk without a check would go down for ever.
         Put16(b, deep + 26, static_cast<uint16_t>(b[sub + 26] | b[sub + 27] << 8));
       },
       "directory Projects/deep: it begins at the first cluster of directory Projects, which "
       "holds it (a loop of directories)"},
      {"a name with a backslash",
       [&](auto& b, auto&, auto& l) { b[l.files[4].entry_offset + 2] = '\\'; },
       "has a name DOS cannot hold"},
      {"a blank name", [&](auto& b, auto&, auto& l) { b[l.files[4].entry_offset] = ' '; },
       "has a name DOS cannot hold"},
      {"two entries with one 8.3 name",
       [&](auto& b, auto&, auto&) {
         std::memcpy(&b[EntryOf(b, "OTHER   TXT", 0x20)], "README  TXT", 11);
       },
       "the root directory holds two entries named README.TXT (DOS cannot tell them apart)"},
      {"two entries with one 8.3 name in a subdirectory",
       [&](auto& b, auto&, auto&) {
         // Here a directory takes the name of a file: both kinds share one set of names within a
         // directory.
         std::memcpy(&b[EntryOf(b, "DEEP       ", 0x10)], "REPORT  BAK", 11);
       },
       "directory Projects holds two entries named REPORT.BAK (DOS cannot tell them apart)"},
      {"directory points at the root",
       [&](auto& b, auto&, auto&) { Put16(b, EntryOf(b, "DEEP       ", 0x10) + 26, 0); },
       "points at the root"},
      // fsck.fat: "Bad short file name (..)"; left out, the file would be
      // lost in silence.
      {"a file named .. beside the dot entries",
       [&](auto& b, auto&, auto&) {
         std::memcpy(&b[EntryOf(b, "REPORT  BAK", 0x20)], "..         ", 11);
       },
       "directory Projects holds an entry named .. besides its own dot entries (DOS cannot tell "
       "them apart)"},
      {"a file named . in the root",
       [&](auto& b, auto&, auto&) {
         // The root has no dot entries of its own, so this is not a duplicate as in the case above
         // and gets a different message.
         std::memcpy(&b[EntryOf(b, "OTHER   TXT", 0x20)], ".          ", 11);
       },
       "the root directory holds an entry named . (a name DOS keeps for a directory's dot "
       "entries)"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.harm(bytes, g, listing);
    // Without this a message left by the previous case could satisfy the check of the reason.
    error.clear();
    EXPECT_FALSE(ReadFat(bytes, &error));
    EXPECT_THAT(error, HasSubstr(c.reason));
    const std::vector<uint8_t> kept = bytes;
    // The records come from the sound listing, and most of them describe files the damage did not
    // touch. They must be refused all the same, since an image that cannot be read as a whole is
    // not written to.
    for (const FatFile& f : listing.files) EXPECT_FALSE(DeleteFatFile(bytes, f, &error));
    EXPECT_EQ(bytes, kept);
  }
}

// Damage the reader reads past is a warning, and no deletion writes where
// it lies: the chain freed must be the one every FAT copy gives, with just
// the clusters its size needs. What lies elsewhere does not stop a
// deletion.
TEST(FatImage, OnlyWhereTheImageIsSoundIsADeletionWritten) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(testing::MakeFatImage(image, Sample(12, 1440)), "");
  const std::vector<uint8_t> good = Bytes(image);
  std::string error;
  const Geometry g = *ReadGeometry(good, &error);
  const FatListing listing = *ReadFat(good, &error);
  EXPECT_TRUE(listing.warnings.empty());
  const FatFile& readme = listing.files[0];
  const FatFile& big = listing.files[1];  // 3000 bytes: 6 clusters
  ASSERT_EQ(big.path, "a long file name.text");
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> harm;
    // Must be the only warning and match word for word, as must the refusal; Damage::reason needs
    // only to occur in the message.
    std::string warning;
    std::string refusal;
  };
  // In the first case only the second FAT copy (index 1, "copy 2" in the messages) ends the chain
  // at its third cluster, while the first copy leads on. In the second the size drops from 3000 to
  // 2000 bytes, which needs 4 clusters where the chain has 6.
  const std::vector<Case> cases = {
      {"FAT copies differ on its chain",
       [&](auto& b) { SetFat12(b, g, big.first_cluster + 2, 0xFFF, 1); },
       "the FAT copies differ (copy 2 from the first)",
       "file a long file name.text is not deleted, the image is not sound: FAT copy 2 gives "
       "another chain of clusters than the first (at cluster " +
           std::to_string(big.first_cluster + 2) + ")"},
      {"chain longer than its size", [&](auto& b) { Put16(b, big.entry_offset + 28, 2000); },
       "file a long file name.text has a longer chain of clusters than its size needs (6 "
       "clusters for 2000 bytes)",
       "file a long file name.text is not deleted, the image is not sound: its chain of "
       "clusters is longer than its size needs (6 clusters for 2000 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.harm(bytes);
    Store(image, bytes);
    EXPECT_NE(testing::FsckComplaint(image), "");  // fsck.fat too finds it damaged
    const std::optional<FatListing> read = ReadFat(bytes, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_THAT(read->warnings, ElementsAre(c.warning));
    // Taken from the reading of the damaged image, so the record agrees with its entry, changed
    // size included. The refusal then has to come from the unsound chain and not from "changed
    // since".
    FatFile damaged = read->files[1];
    const std::vector<uint8_t> kept = bytes;
    EXPECT_FALSE(DeleteFatFile(bytes, damaged, &error));
    EXPECT_EQ(error, c.refusal);
    EXPECT_EQ(bytes, kept);
    // The chain of another file is sound: its deletion goes ahead.
    EXPECT_TRUE(DeleteFatFile(bytes, read->files[0], &error)) << error;
    EXPECT_EQ(read->files[0].path, readme.path);
  }
}

// A subdirectory without its "." and ".." entries (fsck.fat makes them):
// every file stays readable, so the listing is whole and the missing
// entries are warnings.
TEST(FatImage, DirectoryWithoutDotEntriesIsAWarning) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(testing::MakeFatImage(image, Sample(12, 1440)), "");
  std::vector<uint8_t> bytes = Bytes(image);
  std::string error;
  const Geometry g = *ReadGeometry(bytes, &error);
  const uint64_t sub = EntryOf(bytes, "PROJECTS   ", 0x10);
  const uint32_t cluster = bytes[sub + 26] | bytes[sub + 27] << 8;
  // The byte where the directory's own cluster begins; its first two 32-byte slots should be "."
  // and "..", which the assertions confirm before anything is erased.
  const uint64_t first = g.data_offset + uint64_t{cluster - 2} * g.cluster_bytes;
  ASSERT_EQ(std::memcmp(&bytes[first], ".          ", 11), 0);
  ASSERT_EQ(std::memcmp(&bytes[first + 32], "..         ", 11), 0);
  for (const char* which : {"both", "dotdot"}) {
    SCOPED_TRACE(which);
    std::vector<uint8_t> b = bytes;
    // 0xE5 as the first byte of an entry marks it deleted. The slot stays in place, so the entries
    // behind it do not move.
    if (std::string(which) == "both") b[first] = 0xE5;
    b[first + 32] = 0xE5;
    Store(image, b);
    EXPECT_THAT(testing::FsckComplaint(image), HasSubstr("Expected a valid '..' entry"));
    const std::optional<FatListing> read = ReadFat(b, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->files.size(), 4u);
    if (std::string(which) == "both") {
      EXPECT_THAT(read->warnings,
                  ElementsAre("directory Projects has no '.' entry in its first slot",
                              "directory Projects has no '..' entry in its second slot"));
    } else {
      EXPECT_THAT(read->warnings,
                  ElementsAre("directory Projects has no '..' entry in its second slot"));
    }
  }
}

// A chain of directories, each the only one in the one above it, as deep
// as an image's clusters allow: deeper than any host path reaches is
// refused, before the paths above it fill the memory; as deep reads.
TEST(FatImage, DirectoriesDeeperThanAnyPathAreRefused) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ImageContents contents;
  contents.kib = 16384;
  contents.fat_bits = 16;
  contents.dirs = {"A"};
  ASSERT_EQ(testing::MakeFatImage(image, contents), "");
  const std::vector<uint8_t> made = Bytes(image);
  std::string error;
  const Geometry g = *ReadGeometry(made, &error);
  const uint64_t top = EntryOf(made, "A          ", 0x10);
  const uint32_t first = made[top + 26] | made[top + 27] << 8;
  // Directory k (1 at the top) in cluster first + k - 1, holding only its
  // dot entries and the next one, "A" again.
  auto nested = [&](uint32_t depth) {
    std::vector<uint8_t> b = made;
    // Fills in only the name, the directory attribute and the first cluster. The other fields stay
    // zero because the cluster is cleared before its entries are written.
    auto entry = [&](uint64_t at, const char* name, uint32_t cluster) {
      std::memcpy(&b[at], name, 11);
      b[at + 11] = 0x10;
      b[at + 26] = static_cast<uint8_t>(cluster);
      b[at + 27] = static_cast<uint8_t>(cluster >> 8);
    };
    for (uint32_t k = 1; k <= depth; ++k) {
      const uint32_t c = first + k - 1;
      const uint64_t at = g.data_offset + uint64_t{c - 2} * g.cluster_bytes;
      // Clearing also ends the directory: an entry that starts with 0 means nothing follows, so no
      // old bytes are read as further entries.
      std::fill(b.begin() + static_cast<ptrdiff_t>(at),
                b.begin() + static_cast<ptrdiff_t>(at + g.cluster_bytes), 0);
      entry(at, ".          ", c);
      // The ".." of a directory directly below the root holds 0, not a cluster number. Were first
      // 2, directory 3 would sit in cluster 4, with 4 in ".", 3 in ".." and 5 in the next "A".
      entry(at + 32, "..         ", k == 1 ? 0 : c - 1);
      if (k < depth) entry(at + 64, "A          ", c + 1);
      for (uint32_t copy = 0; copy < g.fat_count; ++copy) {
        // A FAT16 entry is two bytes, and 0xFFFF ends a chain, so each directory is one cluster
        // long. Both bytes go into each FAT copy, as copies that differ would bring a warning or a
        // complaint from fsck.fat.
        b[g.fat_offset + copy * g.fat_bytes + 2 * c] = 0xFF;
        b[g.fat_offset + copy * g.fat_bytes + 2 * c + 1] = 0xFF;
      }
    }
    return b;
  };
  // nested() does not check its range; this makes sure that 2049 directories, starting at a low
  // cluster, have room.
  ASSERT_GE(g.clusters, 2100u);
  const std::vector<uint8_t> deepest = nested(2048);
  Store(image, deepest);
  EXPECT_EQ(testing::FsckComplaint(image), "");
  const std::optional<FatListing> read = ReadFat(deepest, &error);
  ASSERT_TRUE(read) << error;
  // The 2048 nested directories and the root.
  EXPECT_EQ(read->dos_dirs.size(), 2049u);
  EXPECT_FALSE(ReadFat(nested(2049), &error));
  EXPECT_EQ(error,
            "directory A lies more than 2048 directories deep (refused: no host path "
            "reaches it)");
}

// A long name whose entries belong to their short entry by the checksum
// but spell no name (its first character 0) still goes with the entry: no
// orphan long-name slot is left.
TEST(FatImage, AnEmptyLongNameGoesWithItsEntry) {
  tu::TempDir dir;
  const std::string image = dir / "disk.img";
  ImageContents contents = Sample(12, 1440);
  ASSERT_EQ(testing::MakeFatImage(image, contents), "");
  std::vector<uint8_t> bytes = Bytes(image);
  std::string error;
  const FatListing listing = *ReadFat(bytes, &error);
  const FatFile& big = listing.files[1];
  ASSERT_EQ(big.long_name_entries.size(), 2u);  // "a long file name.text": 21 characters
  // A long-name slot holds 13 two-byte characters, the first at bytes 1 and 2. The order byte at 0
  // and the checksum at 13 stay as they were, so the slots still belong to the short entry.
  for (uint64_t e : big.long_name_entries) {
    bytes[e + 1] = 0;
    bytes[e + 2] = 0;
  }
  const std::optional<FatListing> read = ReadFat(bytes, &error);
  ASSERT_TRUE(read) << error;
  const FatFile& f = read->files[1];
  EXPECT_EQ(f.path, "ALONGF~1.TEX");  // the short name, as no long name is spelt
  EXPECT_EQ(f.long_name_entries, big.long_name_entries);
  // Needs the record of the second reading: the path is now the short name, and the record from
  // the first would be refused as changed.
  ASSERT_TRUE(DeleteFatFile(bytes, f, &error)) << error;
  for (uint64_t e : big.long_name_entries) EXPECT_EQ(bytes[e], 0xE5);
  Store(image, bytes);
  EXPECT_EQ(testing::FsckComplaint(image), "");
}

// The boot sector test a library makes of each of its files.
TEST(FatImage, LooksLikeFatOnlyForFatBootSectors) {
  tu::TempDir dir;
  ImageContents contents;
  contents.kib = 360;
  ASSERT_EQ(testing::MakeFatImage(dir / "disk.img", contents), "");
  std::vector<uint8_t> bytes = Bytes(dir / "disk.img");
  // Only the first sector is kept, so the answer has to come from the boot sector alone, without
  // FATs or directories to look at.
  bytes.resize(512);
  EXPECT_TRUE(LooksLikeFat(bytes));
  EXPECT_FALSE(LooksLikeFat(std::vector<uint8_t>(512, 0)));
  // Longer than a sector, so that it cannot be turned down merely for being too short.
  const std::string text =
      "This is a text file that happens to be long enough. " + std::string(600, 'x');
  EXPECT_FALSE(LooksLikeFat(std::vector<uint8_t>(text.begin(), text.end())));
}

}  // namespace
}  // namespace kxp::fat
