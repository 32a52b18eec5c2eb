#include "media/iso_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "catalog/records.h"
#include "media/dos_names.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"
#include "platform/image_probe.h"
#include "platform/utf8_locale.h"

namespace kxp::diskette {
namespace {

constexpr char kIsoType[] = "iso9660";

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string NormalPath(const char* p) {
  std::string path = p ? p : "";
  // "./a/b/" and "a/b" alike.
  while (!path.empty() && path.back() == '/') path.pop_back();
  while (path.rfind("./", 0) == 0) path.erase(0, 2);
  return path;
}

std::string EntryPath(struct archive_entry* entry) {
  const char* p = archive_entry_pathname_utf8(entry);
  return NormalPath(p != nullptr ? p : archive_entry_pathname(entry));
}

std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// libarchive reads at most 103 characters (206 bytes) of a Joliet name;
// xorriso writes up to 104 (-compliance joliet_long_names).
constexpr size_t kJolietUnitsRead = 103;
constexpr uint64_t kSector = 2048;
// Enough for any image; a damaged one ends the walk early.
constexpr size_t kMaxJolietDirs = 1 << 20;
constexpr uint32_t kMaxJolietDirBytes = 64 << 20;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// `units` UTF-16 code units big-endian at `p` as UTF-8, without a trailing
// version ";1" (libarchive's rule); nullopt when a surrogate stands alone.
std::optional<std::string> JolietText(const uint8_t* p, size_t units) {
  if (units > 2 && p[2 * units - 4] == 0 && p[2 * units - 3] == ';' && p[2 * units - 2] == 0 &&
      p[2 * units - 1] == '1') {
    units -= 2;
  }
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = uint32_t{p[2 * i]} << 8 | p[2 * i + 1];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const uint32_t low = uint32_t{p[2 * i + 2]} << 8 | p[2 * i + 3];
      if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      return std::nullopt;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// For the paths libarchive gives cut (a Joliet name of more than 103
// characters on the way), the whole path from the image's own Joliet
// directories; a cut path that more than one path could have become is
// left out. Empty for an image without Joliet or one that cannot be read.
std::map<std::string, std::string> WholeJolietPaths(const std::string& image) {
  std::map<std::string, std::set<std::string>> could_be;
  std::optional<hostfs::File> file = hostfs::File::OpenHost(image);
  if (!file) return {};
  auto read = [&](uint64_t at, size_t n, std::vector<uint8_t>& out) {
    out.resize(n);
    return file->Seek(at) && file->ReadExact(out.data(), n);
  };
  std::vector<uint8_t> buf;
  std::optional<std::pair<uint32_t, uint32_t>> root;  // extent, bytes
  for (uint64_t sector = 16; sector < 16 + 64 && !root; ++sector) {
    if (!read(sector * kSector, kSector, buf) || std::memcmp(&buf[1], "CD001", 5) != 0) break;
    if (buf[0] == 255) break;
    const bool joliet = buf[0] == 2 && buf[88] == '%' && buf[89] == '/' &&
                        (buf[90] == '@' || buf[90] == 'C' || buf[90] == 'E');
    if (joliet) root = {Le32(&buf[156 + 2]), Le32(&buf[156 + 10])};
  }
  if (!root) return {};
  struct Pending {
    uint32_t extent, bytes;
    std::string whole, cut;
  };
  std::vector<Pending> pending{{root->first, root->second, "", ""}};
  std::set<uint32_t> seen{root->first};
  while (!pending.empty() && seen.size() < kMaxJolietDirs) {
    const Pending dir = std::move(pending.back());
    pending.pop_back();
    if (dir.bytes > kMaxJolietDirBytes || !read(dir.extent * kSector, dir.bytes, buf)) return {};
    for (size_t at = 0; at < buf.size();) {
      const uint8_t len = buf[at];
      if (len == 0) {  // the rest of the sector is unused
        at = (at / kSector + 1) * kSector;
        continue;
      }
      if (len < 34 || at + len > buf.size()) break;
      const uint8_t* r = &buf[at];
      at += len;
      const size_t name_bytes = r[32];
      if (33 + name_bytes > len || name_bytes < 2) continue;  // "." and ".." are one byte
      const size_t units = name_bytes / 2;
      std::optional<std::string> whole = JolietText(r + 33, units);
      std::optional<std::string> cut = JolietText(r + 33, std::min(units, kJolietUnitsRead));
      if (!whole || !cut) continue;
      Pending entry{Le32(r + 2), Le32(r + 10), Joined(dir.whole, *whole), Joined(dir.cut, *cut)};
      // A name of 101 characters or more may be what another one is cut to.
      if (entry.cut != entry.whole || units + 2 >= kJolietUnitsRead) {
        could_be[entry.cut].insert(entry.whole);
      }
      if ((r[25] & 0x02) != 0 && seen.insert(entry.extent).second) {
        pending.push_back(std::move(entry));
      }
    }
  }
  std::map<std::string, std::string> whole;
  for (const auto& [cut, paths] : could_be) {
    if (paths.size() == 1 && *paths.begin() != cut) whole[cut] = *paths.begin();
  }
  return whole;
}

// How far one directory record's Rock Ridge data may go on in
// continuation areas, and how many such areas one image may have: a
// record's areas are at most a block each, so 64 hold more than any
// writer puts in one record (xorriso's largest, ACLs and extended
// attributes, fill a few).
constexpr size_t kMaxContinuationsPerRecord = 64;
// A directory record: 33 bytes and its name.
constexpr uint64_t kMinRecordBytes = 34;
constexpr size_t kMaxContinuations = size_t{1} << 20;

// Why libarchive's reader would not end on the image at `image`, or
// would take memory without bound: a record's chain of Rock Ridge
// continuation areas ("CE") that comes back to an area it passed (the
// reader goes round it for ever), or is longer than any writer makes; a
// directory past the image's end (the reader allocates what its record
// says). Every directory tree of the image is walked (the primary one,
// and any other a reader may take). Empty when none; what cannot be read
// here otherwise is left to libarchive.
std::string UnboundedReading(const std::string& image) {
  std::optional<hostfs::File> file = hostfs::File::OpenHost(image);
  if (!file) return {};
  auto read = [&](uint64_t at, size_t n, std::vector<uint8_t>& out) {
    out.resize(n);
    return file->Seek(at) && file->ReadExact(out.data(), n);
  };
  const std::optional<uint64_t> image_size = file->Size();
  std::vector<uint8_t> buf;
  struct Root {
    uint32_t extent, bytes;
    bool joliet;  // names in UTF-16
  };
  std::vector<Root> roots;
  for (uint64_t sector = 16; sector < 16 + 64; ++sector) {
    if (!read(sector * kSector, kSector, buf) || std::memcmp(&buf[1], "CD001", 5) != 0) break;
    if (buf[0] == 255) break;
    if (buf[0] == 1 || buf[0] == 2) {
      roots.push_back({Le32(&buf[156 + 2]), Le32(&buf[156 + 10]), buf[0] == 2 && buf[88] == '%'});
    }
  }
  size_t areas = 0;
  std::vector<uint8_t> area;
  // The System Use entries from `su` on; a "CE" adds the area it names.
  // Each record's chain is followed to its end.
  auto chain = [&](const uint8_t* su, size_t len, const std::string& what) -> std::string {
    std::set<std::pair<uint64_t, uint32_t>> visited;  // block and offset
    std::vector<uint8_t> here(su, su + len);
    for (;;) {
      std::optional<std::tuple<uint64_t, uint32_t, uint32_t>> next;
      for (size_t at = 0; at + 4 <= here.size();) {
        const uint8_t entry_len = here[at + 2];
        if (entry_len < 4 || at + entry_len > here.size()) break;
        if (here[at] == 'C' && here[at + 1] == 'E' && entry_len >= 28) {
          next = {Le32(&here[at + 4]), Le32(&here[at + 12]), Le32(&here[at + 20])};
        }
        if (here[at] == 'S' && here[at + 1] == 'T') break;
        at += entry_len;
      }
      if (!next) return {};
      const auto [block, offset, bytes] = *next;
      if (!visited.insert({block, offset}).second) {
        return what + " has a Rock Ridge continuation area that leads back to itself (block " +
               std::to_string(block) + ", a loop)";
      }
      if (visited.size() > kMaxContinuationsPerRecord) {
        return what + " has more than " + std::to_string(kMaxContinuationsPerRecord) +
               " Rock Ridge continuation areas";
      }
      if (++areas > kMaxContinuations) {
        return "the image has more than " + std::to_string(kMaxContinuations) +
               " Rock Ridge continuation areas";
      }
      // libarchive's reader refuses an area past its block.
      if (uint64_t{offset} + bytes > kSector || !read(block * kSector + offset, bytes, area)) {
        return {};
      }
      here = area;
    }
  };
  for (const auto& root : roots) {
    struct Pending {
      uint32_t extent, bytes;
      std::string path;
    };
    std::vector<Pending> pending{{root.extent, root.bytes, ""}};
    std::set<uint32_t> seen{root.extent};
    while (!pending.empty() && seen.size() < kMaxJolietDirs) {
      const Pending dir = std::move(pending.back());
      pending.pop_back();
      // libarchive's reader takes a directory whole into memory, however
      // large its record says it is.
      if (image_size && uint64_t{dir.extent} * kSector + dir.bytes > *image_size) {
        return "the directory " + (dir.path.empty() ? "/" : dir.path) + " lies past the end of " +
               "the image (" + std::to_string(dir.bytes) + " bytes at block " +
               std::to_string(dir.extent) + ", the image holds " + std::to_string(*image_size) +
               " bytes)";
      }
      if (dir.bytes > kMaxJolietDirBytes || !read(uint64_t{dir.extent} * kSector, dir.bytes, buf)) {
        continue;
      }
      for (size_t at = 0; at < buf.size();) {
        const uint8_t len = buf[at];
        if (len == 0) {
          at = (at / kSector + 1) * kSector;
          continue;
        }
        if (len < 34 || at + len > buf.size()) break;
        const uint8_t* r = &buf[at];
        at += len;
        const size_t name_bytes = r[32];
        const size_t su = 33 + name_bytes + (name_bytes % 2 == 0 ? 1 : 0);
        if (su > len) continue;
        // The ISO 9660 name (the Rock Ridge one may lie in the areas),
        // without its version.
        std::string name = root.joliet
                               ? JolietText(r + 33, name_bytes / 2).value_or("?")
                               : std::string(reinterpret_cast<const char*>(r + 33), name_bytes);
        if (const size_t semicolon = name.find(';'); semicolon != std::string::npos) {
          name.erase(semicolon);
        }
        if (!name.empty() && name.back() == '.') name.pop_back();
        const bool dot = name_bytes == 1 && (r[33] == 0 || r[33] == 1);
        const std::string path = dot ? dir.path : Joined(dir.path, name);
        std::string loop =
            chain(r + su, len - su,
                  "the directory record of " + (path.empty() ? "/" : path) + " (block " +
                      std::to_string(dir.extent + (at - len) / kSector) + ")");
        if (!loop.empty()) return loop;
        if (!dot && (r[25] & 0x02) != 0 && seen.insert(Le32(r + 2)).second) {
          pending.push_back({Le32(r + 2), Le32(r + 10), path});
        }
      }
    }
  }
  return {};
}

// The image's tree as the reader gave it, by directory.
struct Dir {
  std::vector<std::string> subdirs;
  std::vector<MediumFile> files;  // path, size and time set
};

std::string ReasonOf(struct archive* a) {
  const char* why = archive_error_string(a);
  return why && *why ? why : "unreadable image";
}

}  // namespace

bool ForEachIsoEntry(const std::string& image, const IsoEntryFn& fn, std::string* open_error,
                     std::string* read_error) {
  std::optional<hostfs::File> file = hostfs::File::OpenHost(image);
  if (!file) {
    *open_error = std::strerror(errno);
    return false;
  }
  // Joliet names in UTF-8 whatever the locale; before the reader takes
  // its character set.
  const ScopedUtf8Names utf8;
  std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
  archive_read_support_format_iso9660(a.get());
  if (std::string loop = UnboundedReading(image); !loop.empty()) {
    *open_error = "refused: " + loop;
    return false;
  }
  if (archive_read_open_fd(a.get(), file->fd(), 64 * 1024) != ARCHIVE_OK) {
    *open_error = ReasonOf(a.get());
    return false;
  }
  std::optional<std::map<std::string, std::string>> whole_paths;
  // Each entry is a directory record of the image, 34 bytes at least:
  // more entries than that are directories that lead back into one
  // another in a way libarchive's own check lets through (a fuzzed
  // image of 51 KB gave it 12 million).
  const uint64_t most_entries = file->Size().value_or(0) / kMinRecordBytes + 2;
  for (uint64_t entries = 0;; ++entries) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY) {
      *read_error = ReasonOf(a.get());
      return true;
    }
    if (entries >= most_entries) {
      *read_error = "refused: its directories give more than " + std::to_string(most_entries) +
                    " entries, more than its " + std::to_string(file->Size().value_or(0)) +
                    " bytes hold directory records (directories that lead back into one "
                    "another)";
      return true;
    }
    // The names come from Joliet unless the image has Rock Ridge.
    if (!whole_paths) {
      whole_paths.emplace();
      if (archive_format(a.get()) != ARCHIVE_FORMAT_ISO9660_ROCKRIDGE) {
        *whole_paths = WholeJolietPaths(image);
      }
    }
    std::string path = EntryPath(entry);
    if (auto whole = whole_paths->find(path); whole != whole_paths->end()) path = whole->second;
    if (!fn(path, a.get(), entry, r == ARCHIVE_WARN)) return true;
  }
}

namespace {

class IsoMedium : public DisketteMedium {
 public:
  explicit IsoMedium(std::string path) : path_(std::move(path)) {}

  std::optional<std::string> Label() override {
    std::optional<image_probe::ImageProbe> probe = image_probe::ProbeImageFile(path_);
    if (!probe || probe->type != kIsoType) return std::nullopt;
    return probe->label;
  }

  MediumContents List() override {
    MediumContents listing;
    std::map<std::string, Dir> dirs;
    dirs[""];
    Read(dirs, listing.errors);
    Walk(dirs, "", "\\", listing);
    return listing;
  }

  bool Remove(const MediumFile& file, std::string* error) override {
    *error = path_ + "/" + file.path + ": the ISO 9660 image is a read-only medium";
    return false;
  }

  std::optional<MediumSpace> Space() override {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
    return MediumSpace{static_cast<uint64_t>(st.st_size), 0};
  }

  std::string Where() const override { return path_; }

 private:
  // Every entry of the image into `dirs`; a directory is known by its own
  // entry or by a path through it.
  void Read(std::map<std::string, Dir>& dirs, std::vector<std::string>& errors) {
    // Sizes of files already listed, for the hard links that name them.
    std::map<std::string, std::pair<uint64_t, std::time_t>> sizes;
    std::string why;
    ForEachIsoEntry(
        path_,
        [&](const std::string& path, struct archive* a, struct archive_entry* entry, bool warned) {
          if (path.empty() && warned) {
            // A name that cannot be read at all: the file is not listed.
            errors.push_back("cannot read " + path_ + ": " + ReasonOf(a));
            return true;
          }
          if (path.empty() || path == ".") return true;
          const size_t slash = path.rfind('/');
          const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
          AddDir(dirs, parent);
          const unsigned type = archive_entry_filetype(entry);
          const char* link = archive_entry_hardlink(entry);
          if (type == AE_IFDIR) {
            AddDir(dirs, path);
          } else if (type == AE_IFREG || (type == 0 && link != nullptr)) {
            MediumFile f;
            f.path = path;
            f.size = archive_entry_size_is_set(entry)
                         ? static_cast<uint64_t>(archive_entry_size(entry))
                         : 0;
            f.mtime = archive_entry_mtime(entry);
            if (link != nullptr) {
              // The link names its file as the file's own entry is named.
              auto at = sizes.find(NormalPath(link));
              if (at != sizes.end()) std::tie(f.size, f.mtime) = at->second;
            }
            sizes[path] = {f.size, f.mtime};
            dirs[parent].files.push_back(std::move(f));
          }
          return true;
        },
        &why, &why);
    if (!why.empty()) errors.push_back("cannot read " + path_ + ": " + why);
  }

  static void AddDir(std::map<std::string, Dir>& dirs, const std::string& path) {
    // Each directory once, with each of its parents.
    std::string dir = path;
    while (!dir.empty() && dirs.find(dir) == dirs.end()) {
      dirs[dir];
      const size_t slash = dir.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : dir.substr(0, slash);
      dirs[parent].subdirs.push_back(dir.substr(slash == std::string::npos ? 0 : slash + 1));
      dir = parent;
    }
  }

  // The directory `rel` (the DOS directory `dos_dir`) into `listing`, as
  // DirectoryDiskette walks a directory.
  void Walk(std::map<std::string, Dir>& dirs, const std::string& rel, const std::string& dos_dir,
            MediumContents& listing) {
    listing.dos_dirs.push_back(dos_dir);
    Dir& d = dirs[rel];
    const std::string dir_name = StoredDirName(NormalizeDir(Text(dos_dir)).view()).str();
    auto name_of = [](const std::string& p) {
      const size_t slash = p.rfind('/');
      return slash == std::string::npos ? p : p.substr(slash + 1);
    };
    std::sort(d.files.begin(), d.files.end(),
              [](const MediumFile& a, const MediumFile& b) { return a.path < b.path; });
    std::vector<std::string> subdirs = d.subdirs;
    std::sort(subdirs.begin(), subdirs.end());
    // The short names are numbered over the directory's files and
    // subdirectories in byte order, as on a directory diskette (the files
    // come first among equal names: two that the reader cut alike).
    std::vector<std::pair<std::string, size_t>> entries;  // name, file (or npos)
    for (size_t i = 0; i < d.files.size(); ++i) entries.emplace_back(name_of(d.files[i].path), i);
    for (const std::string& s : subdirs) entries.emplace_back(s, std::string::npos);
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> host_names;
    for (const auto& e : entries) host_names.push_back(e.first);
    const std::vector<std::string> short_names = CatalogNames(host_names);
    std::vector<std::string> short_of(d.files.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].second != std::string::npos) short_of[entries[i].second] = short_names[i];
    }
    for (size_t i = 0; i < d.files.size(); ++i) {
      MediumFile& f = d.files[i];
      const std::string name = name_of(f.path);
      f.dos_dir = dos_dir;
      f.file_name = PaddedFileName(short_of[i]).str();
      f.dir_name = dir_name;
      f.attributes = kArchiveAttribute | kReadOnlyAttribute;
      if (name[0] == '.') f.attributes |= kHiddenAttribute;
      listing.files.push_back(std::move(f));
    }
    for (const std::string& name : subdirs) {
      Walk(dirs, Joined(rel, name), (dos_dir == "\\" ? "" : dos_dir) + "\\" + DosDirComponent(name),
           listing);
    }
  }

  std::string path_;
};

}  // namespace

bool IsIsoImage(const std::string& path) {
  std::optional<image_probe::ImageProbe> probe = image_probe::ProbeImageFile(path);
  return probe && probe->type == kIsoType;
}

std::unique_ptr<DisketteMedium> IsoImageDiskette(const std::string& path) {
  return std::make_unique<IsoMedium>(path);
}

}  // namespace kxp::diskette
