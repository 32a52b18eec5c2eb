// A FAT12, FAT16 or FAT32 file system held in memory (a diskette image read
// whole): its files with their 8.3 and long names, and the deletion of one
// file. Pure over the bytes: nothing here reads or writes a file, so the
// reader is fuzzed as it is (tests/fuzz/fat_image_fuzz.cc).
//
// The reader trusts nothing in the image. Every chain is followed through a
// map of the clusters already claimed, so a chain that loops, runs into
// another (cross-linked), points at a free, bad or reserved cluster or past
// the image, or a directory that points at itself or an ancestor, ends the
// read with a reason instead of a hang; so does a boot sector that is no
// FAT boot sector. A reason names the file or directory and what is wrong
// ("file A/B.TXT: its chain of clusters runs into cluster 7, which belongs
// to file C.TXT (cross-linked)"). An image that does not read whole is never
// changed; one that reads but is not sound where a deletion would write is
// not changed either.
#ifndef KXP_MEDIA_FAT_IMAGE_H_
#define KXP_MEDIA_FAT_IMAGE_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kxp::fat {

enum class FatType { kFat12, kFat16, kFat32 };

// The layout the boot sector gives, checked against itself and the image.
struct Geometry {
  FatType type = FatType::kFat12;
  uint32_t bytes_per_sector = 0;
  uint32_t sectors_per_cluster = 0;
  uint32_t fat_count = 0;
  uint64_t fat_offset = 0;   // byte offset of the first FAT
  uint64_t fat_bytes = 0;    // bytes of one FAT
  uint64_t root_offset = 0;  // FAT12/16: the fixed root directory
  uint64_t root_bytes = 0;
  uint32_t root_cluster = 0;   // FAT32: the root directory's first cluster
  uint64_t fsinfo_offset = 0;  // FAT32: the FSInfo sector, 0 when none
  uint64_t data_offset = 0;    // byte offset of cluster 2
  uint32_t cluster_bytes = 0;
  uint32_t clusters = 0;  // data clusters: numbers 2 .. clusters + 1
};

// The boot sector of `image`; nullopt with *error when it is none.
std::optional<Geometry> ReadGeometry(std::span<const uint8_t> image, std::string* error);

// Whether `image` begins with a FAT boot sector (ReadGeometry succeeds on
// its first bytes; the rest need not be there).
bool LooksLikeFat(std::span<const uint8_t> image);

// One regular file of the file system.
struct FatFile {
  std::string path;        // long names (UTF-8), '/'-separated: "Sub dir/Long name.txt"
  std::string dos_dir;     // short names (code page 437): "\", "\SUBDIR~1"
  std::string short_name;  // its directory entry's 8.3 name, code page 437: "LONGNA~1.TXT"
  uint32_t size = 0;
  uint16_t date = 0;  // as the entry holds them (local time)
  uint16_t time = 0;
  uint8_t attributes = 0;
  uint32_t first_cluster = 0;
  uint64_t entry_offset = 0;                // its 32-byte entry in the image
  std::vector<uint64_t> long_name_entries;  // the entries of its long name
};

struct FatListing {
  // Every directory in short-name DOS form, the root "\" first; a
  // directory's subdirectories follow its files, entry order kept.
  std::vector<std::string> dos_dirs;
  std::vector<FatFile> files;
  uint64_t used_bytes = 0;  // clusters in use, in bytes
  uint64_t free_bytes = 0;
  // Damage the listing reads past (fsck.fat would mend it): FAT copies that
  // differ, a chain longer than its file's size needs. Each names the file
  // or the copy.
  std::vector<std::string> warnings;
};

// Reads the whole file system; nullopt with *error at the first damage.
std::optional<FatListing> ReadFat(std::span<const uint8_t> image, std::string* error);

// Hands the `file.size` bytes of `file` (as ReadFat gave it from `image`)
// to `chunk`, in runs of adjacent clusters (up to 1 MiB each; a
// fragmented file in a piece per fragment), reading nothing of the image but the
// boot sector, the FAT entries of its chain and its clusters. False with
// *error when the chain is damaged or `chunk` returns false.
bool ReadFatFileData(std::span<const uint8_t> image, const FatFile& file,
                     const std::function<bool(std::span<const uint8_t>)>& chunk,
                     std::string* error);

// Whole sectors of an image and the bytes they are to hold.
struct SectorWrite {
  uint64_t offset = 0;  // of the sector in the image
  std::vector<uint8_t> bytes;
  // What the sector held when the deletion was planned: the write is sound
  // only while the image still holds it.
  std::vector<uint8_t> old = {};
};

// The sectors that the deletion of `file` (as ReadFat gave it) changes,
// with their new bytes, in offset order: its long-name entries (every one
// that belongs to it by its checksum, whatever name they spell) and its own
// marked free (0xE5), its chain freed in every FAT copy and FAT32's FSInfo
// free count raised by as much. Only when the image still reads whole,
// holds at file.entry_offset the very file (its short name, path, size,
// date, time, attributes and first cluster), and is sound where the
// deletion writes: every FAT copy gives the file's chain alike and the
// chain has just the clusters its size needs. The result is what fsck.fat
// finds clean when the image was. nullopt with *error (the check that
// failed) otherwise.
std::optional<std::vector<SectorWrite>> PlanFatDeletion(std::span<const uint8_t> image,
                                                        const FatFile& file, std::string* error);

// The deletions of several files (as ReadFat gave them) planned against
// one reading of `image`, each checked as PlanFatDeletion checks it: the
// sectors they change together (a sector two of them touch written once,
// FSInfo raised by all their clusters), in offset order, and for each file
// why it is refused (empty: its deletion is in `writes`). A file refused
// is left out alone; a file named twice is deleted once (the second is
// refused as changed). nullopt with *error when the image does not read
// whole.
struct PlannedDeletions {
  std::vector<SectorWrite> writes;
  std::vector<std::string> refused;  // one per file
};
std::optional<PlannedDeletions> PlanFatDeletions(std::span<const uint8_t> image,
                                                 const std::vector<FatFile>& files,
                                                 std::string* error);

// PlanFatDeletion's sectors put into `image`. False with *error, `image`
// unchanged, where PlanFatDeletion refuses.
bool DeleteFatFile(std::vector<uint8_t>& image, const FatFile& file, std::string* error);

// An entry's date and time as a host time (local time, like FAT's).
std::time_t FatTime(uint16_t date, uint16_t time);

}  // namespace kxp::fat

#endif  // KXP_MEDIA_FAT_IMAGE_H_
