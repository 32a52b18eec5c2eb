/*
 * Turns a directory of files into a list of sound and damaged diskette images, and picks from that
 * list the image that stands for a label. ReadImageLibrary looks at the files once; Holding and
 * Catalogued then work on the stored list alone, so a later change in the directory shows only
 * after a new read. Both match labels through ReportedIdentity and so agree on which images are
 * twins. The pointers they return lead into the library's own vector and are valid only while it
 * lives.
 */
#include "media/image_library.h"

#include <map>
#include <utility>

#include "catalog/medium_label.h"
#include "media/fat_diskette.h"
#include "media/fat_image.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"
#include "platform/image_probe.h"
#include "platform/volume_label.h"

namespace kxp::diskette {

std::optional<std::string> ReportedIdentity(const std::optional<std::string>& reported) {
  if (!reported) return std::nullopt;
  std::string identity = medium_label::LabelIdentity(medium_label::CataloguedLabel(*reported));
  // The identity is padded with blanks, so a label of blanks comes out as blanks rather than
  // empty; the search catches both.
  if (identity.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  return identity;
}

std::string ReportedWhole(const std::optional<std::string>& reported) {
  return reported ? medium_label::FullLabelIdentity(medium_label::FullLabel(*reported))
                  : std::string();
}

bool IsWantedMedium(const std::optional<std::string>& reported, std::string_view identity,
                    std::string_view whole) {
  // A medium without an identity gives nullopt, which equals no string, so it is refused even when
  // `identity` is eleven blanks.
  return ReportedIdentity(reported) == identity &&
         (whole.empty() || ReportedWhole(reported) == whole);
}

ImageLibrary::ImageLibrary(std::string dir, std::vector<LibraryImage> images)
    : dir_(std::move(dir)), images_(std::move(images)) {}

ImageLibrary::Held ImageLibrary::Holding(std::string_view identity) const {
  Held held;
  for (const LibraryImage& image : images_) {
    if (!image.damage.empty()) {
      held.damaged.push_back(&image);
    } else if (ReportedIdentity(image.label) == identity) {
      held.twins.push_back(&image);
    }
  }
  // This must come before the single match is moved out of `twins`: afterwards the empty list
  // would look like no match, and the damaged images would stay.
  if (!held.twins.empty()) held.damaged.clear();
  if (held.twins.size() == 1) {
    held.image = held.twins.front();
    held.twins.clear();
  }
  return held;
}

ImageLibrary::Media ImageLibrary::Catalogued() const {
  Media media;
  // A first pass groups the sound images by identity, so that the second knows at the first of two
  // twins that another follows.
  std::map<std::string, std::vector<const LibraryImage*>> by_identity;
  for (const LibraryImage& image : images_) {
    if (!image.damage.empty()) continue;
    if (std::optional<std::string> identity = ReportedIdentity(image.label))
      by_identity[*identity].push_back(&image);
  }
  for (const LibraryImage& image : images_) {
    if (!image.damage.empty()) {
      media.errors.push_back(image.path + ": " + image.damage + "; not catalogued");
      continue;
    }
    const std::optional<std::string> identity = ReportedIdentity(image.label);
    if (!identity) {
      media.errors.push_back(image.path + " has no volume label; not catalogued");
      continue;
    }
    const std::vector<const LibraryImage*>& same = by_identity[*identity];
    if (same.size() == 1) {
      media.images.push_back(&image);
      continue;
    }
    // Twins share one message, written when the loop reaches the first of them: with a.img and
    // b.img both DISK1, a.img writes it and b.img adds nothing.
    if (same.front() != &image) continue;
    std::string names;
    for (const LibraryImage* i : same)
      names += (names.empty() ? "" : ", ") + i->path + " (" + Cp437ToUtf8(*i->label) + ")";
    media.errors.push_back("images with one label " +
                           Cp437ToUtf8(medium_label::CataloguedLabel(*image.label)) + ": " + names +
                           "; none of them catalogued");
  }
  return media;
}

namespace {

constexpr size_t kBootSectorBytes = 512;

bool NamedAsImage(std::string_view name) {
  for (std::string_view suffix : kImageSuffixes) {
    // A name that is nothing but a suffix, such as ".img", does not count.
    if (name.size() <= suffix.size()) continue;
    std::string tail(name.substr(name.size() - suffix.size()));
    for (char& c : tail) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (tail == suffix) return true;
  }
  return false;
}

bool IsRegularFile(const std::string& path) {
  std::string error;
  std::optional<hostfs::HostEntry> e = hostfs::StatHostTarget(path, &error);
  return e && e->kind == hostfs::EntryKind::kFile;
}

// Why the file `path`, named as an image, is none: the boot sector's fault.
std::string NoImageReason(const std::string& path) {
  std::optional<hostfs::File> file = hostfs::File::OpenHost(path);
  if (!file) return "not a FAT image: it cannot be read";
  std::vector<uint8_t> sector(kBootSectorBytes);
  const long got = file->ReadSome(sector.data(), sector.size());
  // Cut to the bytes really read, so that ReadGeometry judges a short file by its length and not
  // by the zeros behind it; a failed read leaves none.
  sector.resize(got > 0 ? static_cast<size_t>(got) : 0);
  std::string why;
  (void)fat::ReadGeometry(sector, &why);
  return "not a FAT image: " + why;
}

}  // namespace

bool IsImageLibrary(const std::string& dir) {
  std::string error;
  if (hostfs::StatHostEntry(dir + "/" + volume_label::kLabelFileName, &error)) return false;
  std::optional<hostfs::HostEntry> self = hostfs::StatHostTarget(dir, &error);
  std::optional<hostfs::HostEntry> parent = hostfs::StatHostTarget(dir + "/..", &error);
  if (!self || self->kind != hostfs::EntryKind::kDirectory || !parent) return false;
  // A mount point lies on another device than its parent; the root directory is its own parent, so
  // there the inodes are equal.
  const bool mount_root = self->device != parent->device || (self->inode == parent->inode);
  if (mount_root) return false;
  std::optional<std::vector<hostfs::HostEntry>> entries = hostfs::ReadHostDirectory(dir, &error);
  if (!entries) return false;
  for (const hostfs::HostEntry& e : *entries) {
    if (e.name[0] != '.' && e.kind != hostfs::EntryKind::kDirectory &&
        IsFatImageFile(dir + "/" + e.name))
      return true;
  }
  return false;
}

ImageLibrary ReadImageLibrary(const std::string& dir) {
  std::vector<LibraryImage> images;
  std::string error;
  std::optional<std::vector<hostfs::HostEntry>> entries = hostfs::ReadHostDirectory(dir, &error);
  for (const hostfs::HostEntry& e : entries.value_or(std::vector<hostfs::HostEntry>{})) {
    const std::string path = dir + "/" + e.name;
    if (e.name[0] == '.' || e.kind == hostfs::EntryKind::kDirectory) continue;
    // The content is asked first, so a FAT image is taken whatever its suffix; the suffix matters
    // only for a file that fails this.
    if (IsFatImageFile(path)) {
      // A failed probe leaves the image sound but without a label, so Catalogued reports it and
      // Holding never matches it.
      std::optional<image_probe::ImageProbe> probe = image_probe::ProbeImageFile(path);
      images.push_back({path, e.name, probe ? probe->label : std::nullopt, {}});
    } else if (NamedAsImage(e.name) && IsRegularFile(path)) {
      images.push_back({path, e.name, std::nullopt, NoImageReason(path)});
    }
  }
  return ImageLibrary(dir, std::move(images));
}

std::string ImageNames(const std::vector<const LibraryImage*>& images) {
  std::string names;
  for (const LibraryImage* image : images) names += (names.empty() ? "" : ", ") + image->name;
  return names;
}

}  // namespace kxp::diskette
