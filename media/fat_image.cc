#include "media/fat_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "platform/cp437.h"

namespace kxp::fat {
namespace {

constexpr size_t kEntrySize = 32;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kFreeEntry = 0xE5;
constexpr uint8_t kLastLongEntry = 0x40;
// The attributes a catalog keeps: read-only, hidden, system, archive.
constexpr uint8_t kFileAttributes = 0x27;

uint16_t Le16(std::span<const uint8_t> b, uint64_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t Le32(std::span<const uint8_t> b, uint64_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::string Clusters(uint64_t n) { return std::to_string(n) + (n == 1 ? " cluster" : " clusters"); }

uint64_t ClustersFor(uint64_t size, uint32_t cluster_bytes) {
  return (size + cluster_bytes - 1) / cluster_bytes;
}

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::optional<Geometry> Fail(std::string* error, std::string why) {
  *error = std::move(why);
  return std::nullopt;
}

// The boot sector's fields, checked; `size` is how much of the image there
// is to check the layout against (nullopt: only the sector itself).
std::optional<Geometry> Parse(std::span<const uint8_t> b, std::optional<uint64_t> size,
                              std::string* error) {
  if (b.size() < 512) return Fail(error, "no boot sector (image too short)");
  if (!(b[0] == 0xEB && b[2] == 0x90) && b[0] != 0xE9)
    return Fail(error, "bad boot sector (no jump instruction)");
  Geometry g;
  g.bytes_per_sector = Le16(b, 11);
  g.sectors_per_cluster = b[13];
  const uint32_t reserved = Le16(b, 14);
  g.fat_count = b[16];
  const uint32_t root_entries = Le16(b, 17);
  const uint32_t total16 = Le16(b, 19);
  const uint8_t media = b[21];
  const uint32_t fat16_sectors = Le16(b, 22);
  const uint32_t total32 = Le32(b, 32);
  if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096 || !PowerOfTwo(g.bytes_per_sector))
    return Fail(error, "bad boot sector (bytes per sector)");
  if (!PowerOfTwo(g.sectors_per_cluster)) return Fail(error, "bad boot sector (cluster size)");
  if (reserved == 0) return Fail(error, "bad boot sector (no reserved sector)");
  if (g.fat_count == 0 || g.fat_count > 4) return Fail(error, "bad boot sector (number of FATs)");
  if (media != 0xF0 && media < 0xF8) return Fail(error, "bad boot sector (media byte)");
  const uint64_t total = total16 != 0 ? total16 : total32;
  const bool fat32 = fat16_sectors == 0;
  const uint64_t fat_sectors = fat32 ? Le32(b, 36) : fat16_sectors;
  if (fat_sectors == 0) return Fail(error, "bad boot sector (FAT size)");
  if (fat32 && root_entries != 0) return Fail(error, "bad boot sector (FAT32 root entries)");
  if (!fat32 && root_entries == 0) return Fail(error, "bad boot sector (no root directory)");
  const uint64_t bps = g.bytes_per_sector;
  const uint64_t root_sectors = (uint64_t{root_entries} * kEntrySize + bps - 1) / bps;
  const uint64_t meta = reserved + g.fat_count * fat_sectors + root_sectors;
  if (total <= meta) return Fail(error, "bad boot sector (no data area)");
  const uint64_t clusters = (total - meta) / g.sectors_per_cluster;
  if (clusters == 0 || clusters > 0x0FFFFFF5) return Fail(error, "bad boot sector (clusters)");
  g.type = clusters < 4085 ? FatType::kFat12 : clusters < 65525 ? FatType::kFat16 : FatType::kFat32;
  if ((g.type == FatType::kFat32) != fat32)
    return Fail(error, "bad boot sector (FAT type does not fit its size)");
  g.clusters = static_cast<uint32_t>(clusters);
  g.cluster_bytes = static_cast<uint32_t>(bps * g.sectors_per_cluster);
  g.fat_offset = reserved * bps;
  g.fat_bytes = fat_sectors * bps;
  g.root_offset = g.fat_offset + g.fat_count * g.fat_bytes;
  g.root_bytes = root_sectors * bps;
  g.data_offset = g.root_offset + g.root_bytes;
  const uint64_t bits = g.type == FatType::kFat12 ? 12 : g.type == FatType::kFat16 ? 16 : 32;
  if (g.fat_bytes * 8 / bits < clusters + 2) return Fail(error, "bad boot sector (FAT too small)");
  if (fat32) {
    g.root_cluster = Le32(b, 44);
    if (g.root_cluster < 2 || g.root_cluster > clusters + 1)
      return Fail(error, "bad boot sector (root cluster)");
    const uint32_t fsinfo = Le16(b, 48);
    if (fsinfo != 0 && fsinfo != 0xFFFF && fsinfo < reserved) g.fsinfo_offset = fsinfo * bps;
  }
  if (size) {
    // The FATs and the root must be there; clusters are checked as used.
    if (g.data_offset > *size) return Fail(error, "image too short for its FATs");
    if (g.fsinfo_offset + 512 > *size) g.fsinfo_offset = 0;
  }
  return g;
}

class Reader {
 public:
  Reader(std::span<const uint8_t> image, const Geometry& g)
      : image_(image), g_(g), owner_(g.clusters + 2, 0) {}

  uint32_t Next(uint32_t c) const { return Entry(g_.fat_offset, c); }
  // The entry of cluster `c` in FAT copy `copy` (0: the first).
  uint32_t NextIn(uint32_t copy, uint32_t c) const {
    return Entry(g_.fat_offset + copy * g_.fat_bytes, c);
  }

  bool IsEnd(uint32_t v) const { return v >= EndMark(); }

  // The chain from `first` of `what` ("file Sub/a.txt"), each cluster
  // claimed for it; nullopt with *error, which names `what` and what is
  // wrong, when it loops, runs into another chain or leaves the data area
  // or the image.
  std::optional<std::vector<uint32_t>> Chain(uint32_t first, const std::string& what,
                                             std::string* error) {
    owners_.push_back(what);
    const auto id = static_cast<uint32_t>(owners_.size());
    std::vector<uint32_t> chain;
    const auto fail = [&](std::string why) {
      *error = what + ": " + why;
      return std::nullopt;
    };
    for (uint32_t c = first;;) {
      if (c < 2 || c > g_.clusters + 1) {
        if (chain.empty())
          return fail("its first cluster number (" + std::to_string(c) +
                      ") lies outside the data area (clusters 2 to " +
                      std::to_string(g_.clusters + 1) + ")");
        const std::string after = "after its cluster " + std::to_string(chain.back()) + " (the " +
                                  Ordinal(chain.size()) + " of its chain)";
        if (c == 0)
          return fail("its chain of clusters breaks off: the FAT marks its cluster " +
                      std::to_string(chain.back()) + " (the " + Ordinal(chain.size()) +
                      " of its chain) free");
        if (c == EndMark() - 1)
          return fail("its chain of clusters runs into a cluster marked bad " + after);
        return fail("its chain of clusters leads outside the data area " + after +
                    ": the FAT names " + std::to_string(c) +
                    ", the data area holds clusters 2 to " + std::to_string(g_.clusters + 1));
      }
      if (owner_[c] == id)
        return fail("its chain of clusters loops back to its own cluster " + std::to_string(c));
      if (owner_[c] != 0 && chain.empty() && Encloses(owners_[owner_[c] - 1], what))
        return fail("it begins at the first cluster of " + owners_[owner_[c] - 1] +
                    ", which holds it (a loop of directories)");
      if (owner_[c] != 0)
        return fail("its chain of clusters runs into cluster " + std::to_string(c) +
                    ", which belongs to " + owners_[owner_[c] - 1] + " (cross-linked)");
      if (ClusterOffset(c) + g_.cluster_bytes > image_.size())
        return fail("its cluster " + std::to_string(c) +
                    " lies beyond the end of the image (the image is cut short)");
      owner_[c] = id;
      chain.push_back(c);
      const uint32_t next = Next(c);
      if (IsEnd(next)) return chain;
      c = next;
    }
  }

  uint64_t ClusterOffset(uint32_t c) const {
    return g_.data_offset + uint64_t{c - 2} * g_.cluster_bytes;
  }

  uint64_t FreeClusters() const {
    uint64_t n = 0;
    for (uint32_t c = 2; c <= g_.clusters + 1; ++c) n += Next(c) == 0;
    return n;
  }

 private:
  // Whether `outer` ("directory A") is a directory that holds `inner`
  // ("directory A/B/C") or is it.
  static bool Encloses(const std::string& outer, const std::string& inner) {
    const std::string dir = "directory ";
    if (outer == "the root directory") return inner.rfind(dir, 0) == 0;
    return outer.rfind(dir, 0) == 0 && inner.rfind(dir, 0) == 0 &&
           (inner == outer || inner.rfind(outer + "/", 0) == 0);
  }

  static std::string Ordinal(size_t n) {
    const char* suffix = n % 100 / 10 == 1 ? "th"
                         : n % 10 == 1     ? "st"
                         : n % 10 == 2     ? "nd"
                         : n % 10 == 3     ? "rd"
                                           : "th";
    return std::to_string(n) + suffix;
  }

  // The first end-of-chain value; the one below it marks a bad cluster.
  uint32_t EndMark() const {
    switch (g_.type) {
      case FatType::kFat12:
        return 0xFF8;
      case FatType::kFat16:
        return 0xFFF8;
      case FatType::kFat32:
        return 0x0FFFFFF8;
    }
    return 0;
  }

  uint32_t Entry(uint64_t fat, uint32_t c) const {
    switch (g_.type) {
      case FatType::kFat12: {
        const uint16_t w = Le16(image_, fat + c + c / 2);
        return c & 1 ? w >> 4 : w & 0xFFF;
      }
      case FatType::kFat16:
        return Le16(image_, fat + uint64_t{c} * 2);
      case FatType::kFat32:
        return Le32(image_, fat + uint64_t{c} * 4) & 0x0FFFFFFF;
    }
    return 0;
  }

  std::span<const uint8_t> image_;
  const Geometry& g_;
  // Which chain claimed each cluster: 0 none, else an index into owners_ + 1.
  std::vector<uint32_t> owner_;
  std::vector<std::string> owners_;
};

uint8_t ShortNameChecksum(std::span<const uint8_t> e) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
  return sum;
}

std::string Trimmed(std::span<const uint8_t> bytes) {
  std::string s(bytes.begin(), bytes.end());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Whether the entry's 11 name bytes make a DOS name: a name part that is
// not blank, and no control byte or character DOS refuses in a name (a
// '\' or '.' would make another path of it).
bool ValidShortName(std::span<const uint8_t> e) {
  if (e[0] == ' ') return false;
  for (int i = 0; i < 11; ++i) {
    const uint8_t c = e[i];
    if ((c < 0x20 && !(i == 0 && c == 0x05)) ||
        std::string_view("\"*+,./:;<=>?[\\]|").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

// The 8.3 name as the entry holds it ("README.TXT").
std::string ShortName(std::span<const uint8_t> e) {
  std::string base = Trimmed(e.subspan(0, 8));
  if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
  const std::string ext = Trimmed(e.subspan(8, 3));
  return ext.empty() ? base : base + "." + ext;
}

// The name a host shows without a long name: the short one in UTF-8, in
// lower case where the entry's case bits say so.
std::string ShownShortName(std::span<const uint8_t> e) {
  std::string base = Trimmed(e.subspan(0, 8));
  if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
  std::string ext = Trimmed(e.subspan(8, 3));
  // By code page 437's case rule, as the name was upper-cased when written.
  if (e[12] & 0x08) base = Cp437LowerCased(base);
  if (e[12] & 0x10) ext = Cp437LowerCased(ext);
  return Cp437ToUtf8(ext.empty() ? base : base + "." + ext);
}

// A long name's UTF-16 units as UTF-8; a lone surrogate becomes U+FFFD.
std::string LongNameUtf8(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// A long name being gathered from the entries before a short one.
struct LongName {
  bool active = false;
  uint8_t count = 0;
  uint8_t expected = 0;  // the sequence number of the next entry
  uint8_t checksum = 0;
  std::vector<uint16_t> units;
  std::vector<uint64_t> entries;

  void Reset() { *this = LongName{}; }

  void Take(std::span<const uint8_t> e, uint64_t offset) {
    const uint8_t ord = e[0] & 0x1F;
    if (e[0] & kLastLongEntry) {
      Reset();
      if (ord == 0 || ord > 20) return;
      active = true;
      count = ord;
      checksum = e[13];
      units.assign(size_t{ord} * 13, 0xFFFF);
    } else if (!active || ord != expected || e[13] != checksum) {
      Reset();
      return;
    }
    static constexpr int kUnitAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) units[size_t{ord - 1u} * 13 + i] = Le16(e, kUnitAt[i]);
    entries.push_back(offset);
    expected = static_cast<uint8_t>(ord - 1);
  }

  // Whether the entries gathered are whole and belong to the short entry
  // `e`: then they go with it, whatever name they spell.
  bool BelongsTo(std::span<const uint8_t> e) const {
    return active && expected == 0 && checksum == ShortNameChecksum(e);
  }

  // The name, when the entries belong to `e` and spell one.
  std::optional<std::string> For(std::span<const uint8_t> e) const {
    if (!BelongsTo(e)) return std::nullopt;
    std::string name = LongNameUtf8(units);
    if (name.empty()) return std::nullopt;
    return name;
  }
};

struct PendingDir {
  std::string path;            // "" for the root
  std::string dos_dir;         // "\" for the root
  uint32_t first_cluster = 0;  // 0: the fixed root of FAT12/16
  size_t depth = 0;            // directories above it; the root 0
};

// Directories one in the other: no host path (4096 bytes at most, a name
// and its '/' two at least) reaches one deeper. Each cluster is walked
// once, but every directory's paths hold all above it: a chain of
// directories as deep as a large image's clusters would take memory
// without end.
constexpr size_t kMaxDirDepth = 2048;

// The byte offsets of a directory's entries, in order.
std::optional<std::vector<uint64_t>> DirectoryEntries(Reader& reader, const Geometry& g,
                                                      uint32_t first, const std::string& what,
                                                      std::string* error) {
  std::vector<uint64_t> offsets;
  if (first == 0) {
    for (uint64_t at = 0; at + kEntrySize <= g.root_bytes; at += kEntrySize)
      offsets.push_back(g.root_offset + at);
    return offsets;
  }
  std::optional<std::vector<uint32_t>> chain = reader.Chain(first, what, error);
  if (!chain) return std::nullopt;
  for (uint32_t c : *chain) {
    for (uint64_t at = 0; at + kEntrySize <= g.cluster_bytes; at += kEntrySize)
      offsets.push_back(reader.ClusterOffset(c) + at);
  }
  return offsets;
}

}  // namespace

std::optional<Geometry> ReadGeometry(std::span<const uint8_t> image, std::string* error) {
  return Parse(image, image.size(), error);
}

bool LooksLikeFat(std::span<const uint8_t> image) {
  std::string error;
  return Parse(image, std::nullopt, &error).has_value();
}

std::optional<FatListing> ReadFat(std::span<const uint8_t> image, std::string* error) {
  std::optional<Geometry> g = ReadGeometry(image, error);
  if (!g) return std::nullopt;
  Reader reader(image, *g);
  FatListing listing;
  std::vector<PendingDir> pending{{"", "\\", g->type == FatType::kFat32 ? g->root_cluster : 0}};
  while (!pending.empty()) {
    const PendingDir dir = std::move(pending.back());
    pending.pop_back();
    listing.dos_dirs.push_back(dir.dos_dir);
    std::optional<std::vector<uint64_t>> offsets =
        DirectoryEntries(reader, *g, dir.first_cluster,
                         dir.path.empty() ? "the root directory" : "directory " + dir.path, error);
    if (!offsets) return std::nullopt;
    std::vector<PendingDir> subdirs;
    LongName long_name;
    const std::string where = dir.path.empty() ? "the root directory" : "directory " + dir.path;
    // A subdirectory begins with its "." and ".." entries (fsck.fat makes
    // them where they are missing; DOS's CD .. needs the second).
    if (!dir.path.empty()) {
      for (size_t slot = 0; slot < 2; ++slot) {
        const char* dots = slot == 0 ? "." : "..";
        const bool there = slot < offsets->size() && [&] {
          const std::span<const uint8_t> e = image.subspan((*offsets)[slot], kEntrySize);
          return e[0] != 0 && e[0] != kFreeEntry && (e[11] & kAttrDirectory) &&
                 ShortName(e) == dots;
        }();
        if (!there) {
          listing.warnings.push_back(where + " has no '" + dots + "' entry in its " +
                                     (slot == 0 ? "first" : "second") + " slot");
        }
      }
    }
    // Two entries with one 8.3 name cannot be told apart by DOS: which
    // one a deletion takes is not known.
    std::set<std::string> short_names;
    for (size_t slot = 0; slot < offsets->size(); ++slot) {
      const uint64_t at = (*offsets)[slot];
      const std::span<const uint8_t> e = image.subspan(at, kEntrySize);
      if (e[0] == 0) break;
      if (e[0] == kFreeEntry) {
        long_name.Reset();
        continue;
      }
      if ((e[11] & 0x3F) == kAttrLongName) {
        long_name.Take(e, at);
        continue;
      }
      const std::optional<std::string> long_form = long_name.For(e);
      std::vector<uint64_t> long_entries =
          long_name.BelongsTo(e) ? long_name.entries : std::vector<uint64_t>{};
      long_name.Reset();
      if (e[11] & kAttrVolume) continue;
      const std::string short_name = ShortName(e);
      if (short_name == "." || short_name == "..") {
        // A subdirectory's own dot entries; any other entry so named is
        // one DOS cannot reach (its name is the directory or its parent),
        // and left out it would be lost in silence.
        if (!dir.path.empty() && slot < 2 && (e[11] & kAttrDirectory)) continue;
        *error = where + " holds an entry named " + short_name +
                 (dir.path.empty() ? " (a name DOS keeps for a directory's dot entries)"
                                   : " besides its own dot entries (DOS cannot tell them apart)");
        return std::nullopt;
      }
      if (!short_names.insert(short_name).second) {
        *error = where + " holds two entries named " + Cp437ToUtf8(short_name) +
                 " (DOS cannot tell them apart)";
        return std::nullopt;
      }
      if (!ValidShortName(e)) {
        *error = "a directory entry in " +
                 (dir.path.empty() ? "the root directory" : "directory " + dir.path) +
                 " has a name DOS cannot hold (\"" + Cp437ToUtf8(ShortName(e)) + "\")";
        return std::nullopt;
      }
      const std::string shown = long_form ? *long_form : ShownShortName(e);
      const std::string path = dir.path.empty() ? shown : dir.path + "/" + shown;
      const uint32_t first = g->type == FatType::kFat32
                                 ? static_cast<uint32_t>(Le16(e, 20)) << 16 | Le16(e, 26)
                                 : Le16(e, 26);
      if (e[11] & kAttrDirectory) {
        if (first == 0) {
          *error = "directory " + path + " points at the root directory (its first cluster is 0)";
          return std::nullopt;
        }
        if (dir.depth + 1 > kMaxDirDepth) {
          *error = "directory " + Cp437ToUtf8(short_name) + " lies more than " +
                   std::to_string(kMaxDirDepth) +
                   " directories deep (refused: no host path reaches it)";
          return std::nullopt;
        }
        subdirs.push_back({path, (dir.dos_dir == "\\" ? "" : dir.dos_dir) + "\\" + short_name,
                           first, dir.depth + 1});
        continue;
      }
      FatFile f;
      f.path = path;
      f.dos_dir = dir.dos_dir;
      f.short_name = short_name;
      f.size = Le32(e, 28);
      f.time = Le16(e, 22);
      f.date = Le16(e, 24);
      f.attributes = e[11] & kFileAttributes;
      f.first_cluster = first;
      f.entry_offset = at;
      f.long_name_entries = std::move(long_entries);
      if (first != 0) {
        std::optional<std::vector<uint32_t>> chain = reader.Chain(first, "file " + path, error);
        if (!chain) return std::nullopt;
        const uint64_t needed = ClustersFor(f.size, g->cluster_bytes);
        if (needed > chain->size()) {
          *error = "file " + path + " is larger than its chain of clusters (" +
                   std::to_string(f.size) + " bytes in " + Clusters(chain->size()) + " of " +
                   std::to_string(g->cluster_bytes) + " bytes)";
          return std::nullopt;
        }
        if (needed < chain->size()) {
          listing.warnings.push_back(
              "file " + path + " has a longer chain of clusters than its size needs (" +
              Clusters(chain->size()) + " for " + std::to_string(f.size) + " bytes)");
        }
      } else if (f.size != 0) {
        *error =
            "file " + path + " has a size (" + std::to_string(f.size) + " bytes) but no clusters";
        return std::nullopt;
      }
      listing.files.push_back(std::move(f));
    }
    // Taken from the back: the first subdirectory is walked next.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(std::move(*it));
  }
  for (uint32_t copy = 1; copy < g->fat_count; ++copy) {
    if (!std::equal(image.begin() + static_cast<ptrdiff_t>(g->fat_offset),
                    image.begin() + static_cast<ptrdiff_t>(g->fat_offset + g->fat_bytes),
                    image.begin() + static_cast<ptrdiff_t>(g->fat_offset + copy * g->fat_bytes))) {
      listing.warnings.push_back("the FAT copies differ (copy " + std::to_string(copy + 1) +
                                 " from the first)");
    }
  }
  const uint64_t free = reader.FreeClusters();
  listing.free_bytes = free * g->cluster_bytes;
  listing.used_bytes = (g->clusters - free) * uint64_t{g->cluster_bytes};
  return listing;
}

namespace {

// The image with the sectors a deletion changes held aside, whole: what is
// written back is those sectors and nothing else.
class SectorOverlay {
 public:
  SectorOverlay(std::span<const uint8_t> image, uint32_t sector_bytes)
      : image_(image), sector_(sector_bytes) {}

  uint8_t Get(uint64_t at) const {
    auto it = sectors_.find(at / sector_ * sector_);
    return it == sectors_.end() ? image_[at] : it->second.bytes[at % sector_];
  }

  void Set(uint64_t at, uint8_t v) {
    const uint64_t start = at / sector_ * sector_;
    auto it = sectors_.find(start);
    if (it == sectors_.end()) {
      const uint64_t end = std::min<uint64_t>(start + sector_, image_.size());
      std::vector<uint8_t> held(image_.begin() + static_cast<ptrdiff_t>(start),
                                image_.begin() + static_cast<ptrdiff_t>(end));
      it = sectors_.emplace(start, Sector{held, std::move(held)}).first;
    }
    it->second.bytes[at - start] = v;
  }

  uint32_t Get32(uint64_t at) const {
    return static_cast<uint32_t>(Get(at)) | static_cast<uint32_t>(Get(at + 1)) << 8 |
           static_cast<uint32_t>(Get(at + 2)) << 16 | static_cast<uint32_t>(Get(at + 3)) << 24;
  }
  void Set32(uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) Set(at + i, static_cast<uint8_t>(v >> (8 * i)));
  }

  std::vector<SectorWrite> Writes() && {
    std::vector<SectorWrite> out;
    for (auto& [at, sector] : sectors_)
      out.push_back({at, std::move(sector.bytes), std::move(sector.old)});
    return out;
  }

 private:
  struct Sector {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> old;  // as first read
  };
  std::span<const uint8_t> image_;
  uint32_t sector_;
  std::map<uint64_t, Sector> sectors_;
};

void SetFatEntry(SectorOverlay& b, const Geometry& g, uint64_t fat, uint32_t c, uint32_t v) {
  switch (g.type) {
    case FatType::kFat12: {
      const uint64_t at = fat + c + c / 2;
      uint16_t w = static_cast<uint16_t>(b.Get(at) | b.Get(at + 1) << 8);
      w = c & 1 ? static_cast<uint16_t>((w & 0x000F) | v << 4)
                : static_cast<uint16_t>((w & 0xF000) | (v & 0xFFF));
      b.Set(at, static_cast<uint8_t>(w));
      b.Set(at + 1, static_cast<uint8_t>(w >> 8));
      break;
    }
    case FatType::kFat16:
      b.Set(fat + uint64_t{c} * 2, static_cast<uint8_t>(v));
      b.Set(fat + uint64_t{c} * 2 + 1, static_cast<uint8_t>(v >> 8));
      break;
    case FatType::kFat32: {
      const uint64_t at = fat + uint64_t{c} * 4;
      // The top four bits are reserved and kept.
      b.Set32(at, (b.Get32(at) & 0xF0000000) | (v & 0x0FFFFFFF));
      break;
    }
  }
}

}  // namespace

namespace {

// Why `file` may not be deleted from `listing` (of `image`, geometry `g`),
// empty when it may; its chain in *chain.
std::string DeletionRefused(std::span<const uint8_t> image, const Geometry& g,
                            const FatListing& listing, const FatFile& file,
                            std::vector<uint32_t>* chain, const FatFile** found) {
  auto at = std::find_if(listing.files.begin(), listing.files.end(),
                         [&](const FatFile& f) { return f.entry_offset == file.entry_offset; });
  if (at == listing.files.end() || at->path != file.path || at->short_name != file.short_name ||
      at->size != file.size || at->date != file.date || at->time != file.time ||
      at->attributes != file.attributes || at->first_cluster != file.first_cluster) {
    return file.path + ": changed since the medium was read";
  }
  *found = &*at;
  Reader reader(image, g);
  std::string error;
  if (at->first_cluster != 0) {
    *chain = *reader.Chain(at->first_cluster, "file " + at->path, &error);  // read whole before
  }
  // What fsck.fat would mend first is never written over: the chain freed
  // must be the one every FAT copy gives, with just the clusters its size
  // needs (cross-linked chains already fail the read).
  const std::string refused = "file " + at->path + " is not deleted, the image is not sound: ";
  const uint64_t needed = ClustersFor(at->size, g.cluster_bytes);
  if (needed != chain->size()) {
    return refused + "its chain of clusters is longer than its size needs (" +
           Clusters(chain->size()) + " for " + std::to_string(at->size) + " bytes)";
  }
  for (uint32_t copy = 1; copy < g.fat_count; ++copy) {
    for (uint32_t c : *chain) {
      if (reader.NextIn(copy, c) != reader.Next(c)) {
        return refused + "FAT copy " + std::to_string(copy + 1) +
               " gives another chain of clusters than the first (at cluster " + std::to_string(c) +
               ")";
      }
    }
  }
  return {};
}

}  // namespace

std::optional<PlannedDeletions> PlanFatDeletions(std::span<const uint8_t> image,
                                                 const std::vector<FatFile>& files,
                                                 std::string* error) {
  std::optional<FatListing> listing = ReadFat(image, error);
  if (!listing) return std::nullopt;
  const Geometry g = *ReadGeometry(image, error);
  PlannedDeletions planned;
  planned.refused.resize(files.size());
  SectorOverlay out(image, g.bytes_per_sector);
  std::set<uint64_t> planned_entries;
  uint64_t freed = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::vector<uint32_t> chain;
    const FatFile* at = nullptr;
    planned.refused[i] = DeletionRefused(image, g, *listing, files[i], &chain, &at);
    if (!planned.refused[i].empty()) continue;
    // Named twice: the first deletes it, and the second finds it gone.
    if (!planned_entries.insert(at->entry_offset).second) {
      planned.refused[i] = files[i].path + ": changed since the medium was read";
      continue;
    }
    for (uint32_t copy = 0; copy < g.fat_count; ++copy) {
      for (uint32_t c : chain) SetFatEntry(out, g, g.fat_offset + copy * g.fat_bytes, c, 0);
    }
    for (uint64_t e : at->long_name_entries) out.Set(e, kFreeEntry);
    out.Set(at->entry_offset, kFreeEntry);
    freed += chain.size();
  }
  if (freed != 0 && g.fsinfo_offset != 0 && Le32(image, g.fsinfo_offset) == 0x41615252 &&
      Le32(image, g.fsinfo_offset + 484) == 0x61417272) {
    const uint32_t count = Le32(image, g.fsinfo_offset + 488);
    if (count != 0xFFFFFFFF && count <= g.clusters) {
      out.Set32(g.fsinfo_offset + 488, count + static_cast<uint32_t>(freed));
    }
  }
  planned.writes = std::move(out).Writes();
  return planned;
}

std::optional<std::vector<SectorWrite>> PlanFatDeletion(std::span<const uint8_t> image,
                                                        const FatFile& file, std::string* error) {
  std::optional<PlannedDeletions> planned = PlanFatDeletions(image, {file}, error);
  if (!planned) return std::nullopt;
  if (!planned->refused[0].empty()) {
    *error = planned->refused[0];
    return std::nullopt;
  }
  return std::move(planned->writes);
}

bool DeleteFatFile(std::vector<uint8_t>& image, const FatFile& file, std::string* error) {
  std::optional<std::vector<SectorWrite>> writes = PlanFatDeletion(image, file, error);
  if (!writes) return false;
  for (const SectorWrite& w : *writes)
    std::copy(w.bytes.begin(), w.bytes.end(), image.begin() + static_cast<ptrdiff_t>(w.offset));
  return true;
}

namespace {
constexpr uint64_t kMaxChunk = uint64_t{1} << 20;
}  // namespace

bool ReadFatFileData(std::span<const uint8_t> image, const FatFile& file,
                     const std::function<bool(std::span<const uint8_t>)>& chunk,
                     std::string* error) {
  std::optional<Geometry> g = ReadGeometry(image, error);
  if (!g) return false;
  if (file.first_cluster == 0) {
    if (file.size == 0) return true;
    *error = "file " + file.path + " has a size (" + std::to_string(file.size) +
             " bytes) but no clusters";
    return false;
  }
  Reader reader(image, *g);
  std::optional<std::vector<uint32_t>> chain =
      reader.Chain(file.first_cluster, "file " + file.path, error);
  if (!chain) return false;
  // Clusters that follow each other on the image go out as one piece (a
  // write per cluster would cost a system call per 512 bytes or more).
  uint64_t left = file.size;
  size_t run_at = 0;
  uint64_t run_bytes = 0;
  auto flush = [&] {
    if (run_bytes == 0) return true;
    const bool go_on = chunk(image.subspan(run_at, static_cast<size_t>(run_bytes)));
    run_bytes = 0;
    return go_on;
  };
  for (uint32_t c : *chain) {
    if (left == 0) break;
    const uint64_t n = std::min<uint64_t>(left, g->cluster_bytes);
    const size_t at = reader.ClusterOffset(c);
    if (run_bytes != 0 && (at != run_at + run_bytes || run_bytes + n > kMaxChunk) && !flush()) {
      return false;
    }
    if (run_bytes == 0) run_at = at;
    run_bytes += n;
    left -= n;
  }
  if (!flush()) return false;
  if (left != 0) {
    *error = "file " + file.path + " is larger than its chain of clusters";
    return false;
  }
  return true;
}

std::time_t FatTime(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0xF) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace kxp::fat
