/*
 * Presents a host directory as a diskette and opens whatever a drive letter is mapped to.
 * OpenDiskette tells images, image libraries and directories apart; a plain directory becomes a
 * DirectoryMedium, whose List and Walk share one recursive walk. That walk gives each file its DOS
 * directory, short name, attributes and host identity, and Remove later compares the identity,
 * size and time with the disk before deleting. The base class supplies plain versions of Walk and
 * RemoveAll built on List and Remove.
 */
#include "media/diskette_medium.h"

#include <utility>

#include "catalog/records.h"
#include "media/dos_names.h"
#include "media/fat_diskette.h"
#include "media/image_library.h"
#include "media/iso_image.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"
#include "platform/path_setting.h"
#include "platform/volume_label.h"

namespace kxp::diskette {

std::string CatalogName(std::string_view host_name) {
  return CatalogNames({std::string(host_name)})[0];
}

// The result runs parallel to the input, name for name; WalkDirectory relies on that to pair short
// names with entries by index.
std::vector<std::string> CatalogNames(const std::vector<std::string>& host_names) {
  // Upper case, as a DOS listing shows names: KXE upper-cases its masks and
  // matches them case for case.
  std::vector<std::string> names = DosNames(host_names);
  for (std::string& n : names) n = Cp437UpperCased(n);
  return names;
}

std::string DosDirComponent(std::string_view host_name) {
  return Cp437UpperCased(DosComponent(host_name));
}

int32_t FileStampOf(std::time_t t) {
  // Held within the range the catalog can store, so that no time wraps.
  const StampParts p = CatalogTime(t);
  return EncodeStamp(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

std::vector<RemoveResult> DisketteMedium::RemoveAll(const std::vector<MediumFile>& files,
                                                    const RemovedSoFar& so_far) {
  std::vector<RemoveResult> results(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    // A refusal is kept in that file's own result and the loop goes on to the next.
    results[i].removed = Remove(files[i], &results[i].error);
    // Calling an empty std::function would throw, hence the test. Each call reports a range of
    // one: for i = 2 it is [2, 3).
    if (so_far) so_far(i, i + 1, results);
  }
  return results;
}

// Holds the complete list while visiting, then empties it; a medium that can hand out files as it
// reads them overrides this.
MediumContents DisketteMedium::Walk(const FileVisitor& visit) {
  MediumContents contents = List();
  for (const MediumFile& f : contents.files) visit(f);
  contents.files = {};
  return contents;
}

int32_t CatalogSize(uint64_t bytes) {
  // A file of 3000000000 bytes is stored as 2147483647; a bare cast would make it negative.
  return bytes > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(bytes);
}

namespace {

std::string Joined(const std::string& dir, const std::string& name) {
  // The root is the empty path, so a file in it is "A.TXT" and not "/A.TXT"; HostPath adds the
  // separator.
  return dir.empty() ? name : dir + "/" + name;
}

class DirectoryMedium : public DisketteMedium {
 public:
  explicit DirectoryMedium(std::string root) : root_(std::move(root)) {}

  std::optional<std::string> Label() override {
    std::string error;
    // With nothing at the root there is no medium, so no label is looked for.
    if (!hostfs::StatHostEntry(root_, &error)) return std::nullopt;
    return volume_label::detail::DirectoryLabel(root_, volume_label::detail::LabelSources{});
  }

  MediumContents List() override {
    MediumContents listing;
    // The visitor must copy, as the walk reuses one MediumFile for all files of a directory.
    WalkDirectory("", "\\", listing, [&](const MediumFile& f) { listing.files.push_back(f); });
    return listing;
  }

  MediumContents Walk(const FileVisitor& visit) override {
    MediumContents contents;
    WalkDirectory("", "\\", contents, visit);
    return contents;
  }

  bool Remove(const MediumFile& file, std::string* error) override {
    const std::string host = HostPath(file.path);
    std::optional<hostfs::HostEntry> now = hostfs::StatHostEntry(host, error);
    if (!now) return false;
    // A new file under the same name normally has another inode, and an edited one another size or
    // time; either is refused with the file left in place.
    if (now->kind != hostfs::EntryKind::kFile || now->device != file.device ||
        now->inode != file.inode || now->size != file.size || now->mtime != file.mtime) {
      *error = host + ": changed since the medium was read";
      return false;
    }
    return hostfs::RemoveHostFile(host, error);
  }

  std::optional<MediumSpace> Space() override {
    std::optional<hostfs::HostSpace> s = hostfs::HostSpaceOf(root_);
    if (!s) return std::nullopt;
    return MediumSpace{s->used, s->free};
  }

  std::string Where() const override { return root_; }

 private:
  std::string HostPath(const std::string& rel) const {
    return rel.empty() ? root_ : root_ + "/" + rel;
  }

  // Walks the directory `rel` (the DOS directory `dos_dir`) of the medium,
  // its files to `visit`, the rest into `listing`.
  void WalkDirectory(const std::string& rel, const std::string& dos_dir, MediumContents& listing,
                     const FileVisitor& visit) {
    // Recorded before the read, so a directory that cannot be read is still listed beside its
    // error.
    listing.dos_dirs.push_back(dos_dir);
    std::string error;
    std::optional<std::vector<hostfs::HostEntry>> entries =
        hostfs::ReadHostDirectory(HostPath(rel), &error);
    // Gives up this directory alone; the caller carries on with its siblings.
    if (!entries) {
      listing.errors.push_back("cannot read " + error);
      return;
    }
    const std::string dir_name = StoredDirName(NormalizeDir(Text(dos_dir)).view()).str();
    std::vector<std::string> subdirs;
    // The directory's entries go before its subdirectories are walked: one
    // directory's entries at a time.
    {
      MediumFile f;
      // The short names are numbered over the directory's files and
      // subdirectories, which share its names on DOS.
      std::vector<const hostfs::HostEntry*> named;
      // named points into entries and runs parallel to host_names, so entries must live until the
      // loop below is done.
      std::vector<std::string> host_names;
      for (const hostfs::HostEntry& e : *entries) {
        // The label file is left out in the root alone; the same name deeper down is an ordinary
        // file.
        if (rel.empty() && e.name == volume_label::kLabelFileName) continue;
        // Filtered before the short names are made, so links and devices use up no number.
        if (e.kind != hostfs::EntryKind::kFile && e.kind != hostfs::EntryKind::kDirectory) continue;
        named.push_back(&e);
        host_names.push_back(e.name);
      }
      const std::vector<std::string> short_names = CatalogNames(host_names);
      for (size_t i = 0; i < named.size(); ++i) {
        const hostfs::HostEntry& e = *named[i];
        // The name is copied, since the entries are gone by the time the subdirectories are
        // walked.
        if (e.kind == hostfs::EntryKind::kDirectory) subdirs.push_back(e.name);
        if (e.kind != hostfs::EntryKind::kFile) continue;
        f.path = Joined(rel, e.name);
        f.dos_dir = dos_dir;
        f.file_name = PaddedFileName(short_names[i]).str();
        f.dir_name = dir_name;
        f.size = e.size;
        f.mtime = e.mtime;
        // Assigned, not or-ed, to clear what the previous file left in the shared f.
        f.attributes = kArchiveAttribute;
        // Read-only when no one has a write bit: mode 0444 gives 0, while 0644 leaves 0200.
        if ((e.mode & 0222) == 0) f.attributes |= kReadOnlyAttribute;
        if (e.name[0] == '.') f.attributes |= kHiddenAttribute;
        f.device = e.device;
        f.inode = e.inode;
        visit(f);
      }
      // Frees the entries before the recursion, so a deep tree does not keep a list in memory for
      // every level.
      entries.reset();
    }
    for (const std::string& name : subdirs) {
      // The root already ends in a backslash, so it is dropped here: "\" and "sub" give "\SUB",
      // then "\SUB\DEEP", with no doubled backslash.
      WalkDirectory(Joined(rel, name),
                    (dos_dir == "\\" ? "" : dos_dir) + "\\" + DosDirComponent(name), listing,
                    visit);
    }
  }

  std::string root_;
};

}  // namespace

std::unique_ptr<DisketteMedium> DirectoryDiskette(const std::string& root) {
  return std::make_unique<DirectoryMedium>(root);
}

// The order of tests matters: the mapping and its setting are checked before the path is examined,
// and images before directories. Each failure returns nullptr with *error set.
std::unique_ptr<DisketteMedium> OpenDiskette(char letter, std::string* error) {
  const char upper =
      static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
  std::optional<std::string> root = hostfs::DriveRoot(upper);
  if (!root) {
    *error = std::string("drive ") + upper + ": is not mapped (KXP_DRIVE_" + upper + ")";
    return nullptr;
  }
  if (std::string problem = PathSettingProblem(std::string("KXP_DRIVE_") + upper, *root);
      !problem.empty()) {
    *error = problem;
    return nullptr;
  }
  // A CD or DVD image in the drive: a read-only medium.
  if (IsIsoImage(*root)) return IsoImageDiskette(*root);
  // A link to the diskette's directory or image (a drive that is swapped)
  // is followed.
  const std::string no_medium = std::string("drive ") + upper + ": no medium at " + *root;
  // Not a directory, so it can only be a FAT image; anything else is reported as no medium, with a
  // remark if a file is there.
  if (!hostfs::DirExists(*root)) {
    // A regular file is the image of a medium.
    if (IsFatImageFile(*root)) return FatImageDiskette(*root);
    *error = no_medium;
    if (hostfs::FileExists(*root)) *error += " (a file that is no FAT image)";
    return nullptr;
  }
  // Tested before the plain directory case, which would otherwise take the library for a single
  // diskette.
  if (IsImageLibrary(*root)) {
    *error = std::string("drive ") + upper + ": " + *root +
             " is an image library; it holds no one diskette";
    return nullptr;
  }
  return DirectoryDiskette(*root);
}

}  // namespace kxp::diskette
