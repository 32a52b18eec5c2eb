/*
 * Presents an ISO 9660 image file as a read-only diskette medium. Listing takes two passes: Read
 * streams the archive's entries into a map of directories keyed by path, then Walk goes through
 * the map from the root, sorting each directory and filling in the DOS names and attributes.
 * Sorting has to wait for the second pass, as entries come in the reader's order. Between calls
 * the medium keeps just the path, so each call looks at the file afresh.
 */
#include "common/iso_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/dos_names.h"
#include "common/records.h"
#include "platform/hostfs.h"
#include "platform/image_probe.h"

namespace kxp::diskette {
namespace {

constexpr char kIsoType[] = "iso9660";

// Lets unique_ptr release the reader on each of Read's several returns.
struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// Prefers the UTF-8 form of the name and falls back to the raw one when libarchive cannot give it;
// with neither, the result is empty and Read skips the entry.
std::string EntryPath(struct archive_entry* entry) {
  const char* p = archive_entry_pathname_utf8(entry);
  if (p == nullptr) p = archive_entry_pathname(entry);
  std::string path = p ? p : "";
  // "./a/b/" and "a/b" alike.
  while (!path.empty() && path.back() == '/') path.pop_back();
  while (path.rfind("./", 0) == 0) path.erase(0, 2);
  // Trailing slashes go first, so "./" ends as "." and not as an empty string; Read skips both, as
  // they name the root.
  return path;
}

std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// The image's tree as the reader gave it, by directory.
struct Dir {
  std::vector<std::string> subdirs;
  std::vector<MediumFile> files;  // path, size and time set
};

class IsoMedium : public DisketteMedium {
 public:
  explicit IsoMedium(std::string path) : path_(std::move(path)) {}

  std::optional<std::string> Label() override {
    std::optional<image_probe::ImageProbe> probe = image_probe::ProbeImageFile(path_);
    if (!probe || probe->type != kIsoType) return std::nullopt;
    return probe->label;
  }

  MediumListing List() override {
    MediumListing listing;
    std::map<std::string, Dir> dirs;
    // The root is entered by hand, so Walk lists "\" even for an image that is empty or cannot be
    // read.
    dirs[""];
    Read(dirs, listing.errors);
    // Walk runs even after Read has reported an error, so the files found before the failure are
    // still listed.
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
    // Declared before the archive and so destroyed after it: the reader works on this file's
    // descriptor and must not outlive it.
    std::optional<hostfs::File> file = hostfs::File::OpenHost(path_);
    if (!file) {
      errors.push_back("cannot read " + path_ + ": " + std::strerror(errno));
      return;
    }
    std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
    archive_read_support_format_iso9660(a.get());
    auto fail = [&] {
      const char* why = archive_error_string(a.get());
      // libarchive may have no message to give, hence the fixed text for a null or empty one.
      errors.push_back("cannot read " + path_ + ": " + (why && *why ? why : "unreadable image"));
    };
    if (archive_read_open_fd(a.get(), file->fd(), 64 * 1024) != ARCHIVE_OK) return fail();
    // Sizes of files already listed, for the hard links that name them.
    std::map<std::string, std::pair<uint64_t, std::time_t>> sizes;
    for (;;) {
      struct archive_entry* entry = nullptr;
      const int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) return;
      // Entries that come with a mere warning are still used. ARCHIVE_RETRY needs its own test
      // because its value lies above ARCHIVE_WARN, while the failure codes lie below it.
      if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY) return fail();
      const std::string path = EntryPath(entry);
      if (path.empty() || path == ".") continue;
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
        f.size =
            archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
        f.mtime = archive_entry_mtime(entry);
        if (link != nullptr) {
          // A hard link may carry no size of its own, so it takes size and time from the file it
          // names, provided that one came earlier; otherwise it keeps the values set above.
          auto at = sizes.find(link);
          if (at != sizes.end()) std::tie(f.size, f.mtime) = at->second;
        }
        // Stored after the link is resolved, so a later link to this link finds the right values
        // too.
        sizes[path] = {f.size, f.mtime};
        dirs[parent].files.push_back(std::move(f));
      }
    }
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
            MediumListing& listing) {
    listing.dos_dirs.push_back(dos_dir);
    Dir& d = dirs[rel];
    const std::string dir_name = StoredDirName(NormalizeDir(Text(dos_dir)).view()).str();
    auto name_of = [](const std::string& p) {
      const size_t slash = p.rfind('/');
      return slash == std::string::npos ? p : p.substr(slash + 1);
    };
    // All paths here share one directory, so comparing whole paths orders the files by name.
    std::sort(d.files.begin(), d.files.end(),
              [](const MediumFile& a, const MediumFile& b) { return a.path < b.path; });
    for (MediumFile& f : d.files) {
      const std::string name = name_of(f.path);
      f.dos_dir = dos_dir;
      f.file_name = PaddedFileName(CatalogName(name)).str();
      f.dir_name = dir_name;
      f.attributes = kArchiveAttribute | kReadOnlyAttribute;
      // The name has a first character: EntryPath cuts trailing slashes and Read skips empty
      // paths.
      if (name[0] == '.') f.attributes |= kHiddenAttribute;
      // The entries are moved out of the map, so a directory can be walked only once for each
      // Read.
      listing.files.push_back(std::move(f));
    }
    std::vector<std::string> subdirs = d.subdirs;
    std::sort(subdirs.begin(), subdirs.end());
    for (const std::string& name : subdirs) {
      // The root is already a backslash, so it is left out of the join: below "\" a component X
      // gives "\X", and below "\X" a component Y gives "\X\Y".
      Walk(dirs, Joined(rel, name), (dos_dir == "\\" ? "" : dos_dir) + "\\" + DosComponent(name),
           listing);
    }
  }

  std::string path_;
};

}  // namespace

// Decided by probing the content; the file's name or extension plays no part.
bool IsIsoImage(const std::string& path) {
  std::optional<image_probe::ImageProbe> probe = image_probe::ProbeImageFile(path);
  return probe && probe->type == kIsoType;
}

// Nothing is opened here, so a missing or damaged image shows only when the medium is used.
std::unique_ptr<DisketteMedium> IsoImageDiskette(const std::string& path) {
  return std::make_unique<IsoMedium>(path);
}

}  // namespace kxp::diskette
