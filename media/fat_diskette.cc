#include "media/fat_diskette.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "catalog/records.h"
#include "catalog/text.h"
#include "media/fat_image.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"
#include "platform/image_probe.h"
#include "platform/volume_label.h"

namespace kxp::diskette {
namespace {

// The label libblkid reads from the image file; nullopt when it has none.
std::optional<std::string> ImageFileLabel(const std::string& path) {
  std::optional<image_probe::ImageProbe> found = image_probe::ProbeImageFile(path);
  if (!found) return std::nullopt;
  return found->label;
}

// Larger files are no diskette images; they would only be read into memory.
constexpr uint64_t kImageMax = uint64_t{4} << 30;
constexpr size_t kBootSectorBytes = 512;

std::string SystemReason(const std::string& path) { return path + ": " + std::strerror(errno); }

std::optional<std::vector<uint8_t>> ReadImage(const std::string& path, std::string* error) {
  std::optional<hostfs::File> file = hostfs::File::OpenHost(path);
  if (!file) {
    *error = SystemReason(path);
    return std::nullopt;
  }
  std::optional<uint64_t> size = file->Size();
  if (!size) {
    *error = SystemReason(path);
    return std::nullopt;
  }
  if (*size > kImageMax) {
    *error = path + ": too large for a diskette image";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(*size);
  if (!file->ReadExact(bytes.data(), bytes.size())) {
    *error = SystemReason(path);
    return std::nullopt;
  }
  return bytes;
}

MediumFile MediumFileOf(const fat::FatFile& f) {
  MediumFile m;
  m.path = f.path;
  // Upper case by the rule of every medium: an image's entries may hold
  // lower-case bytes that DOS would not have written.
  m.dos_dir = Cp437UpperCased(f.dos_dir);
  m.file_name = PaddedFileName(Cp437UpperCased(f.short_name)).str();
  m.dir_name = StoredDirName(NormalizeDir(Text(m.dos_dir)).view()).str();
  m.size = f.size;
  m.mtime = fat::FatTime(f.date, f.time);
  m.attributes = f.attributes;
  m.device = f.first_cluster;
  m.inode = f.entry_offset;
  return m;
}

class FatImageMedium : public DisketteMedium {
 public:
  explicit FatImageMedium(std::string path) : path_(std::move(path)) {}

  std::optional<std::string> Label() override { return ImageFileLabel(path_); }

  MediumContents List() override {
    MediumContents listing;
    std::string error;
    std::optional<fat::FatListing> fat = Read(&error);
    if (!fat) {
      listing.errors.push_back("cannot read " + error);
      return listing;
    }
    for (const std::string& d : fat->dos_dirs) listing.dos_dirs.push_back(Cp437UpperCased(d));
    for (const fat::FatFile& f : fat->files) listing.files.push_back(MediumFileOf(f));
    return listing;
  }

  bool Remove(const MediumFile& file, std::string* error) override {
    std::optional<std::vector<uint8_t>> image = ReadImage(path_, error);
    if (!image) return false;
    std::optional<fat::FatListing> fat = fat::ReadFat(*image, error);
    if (!fat) {
      *error = path_ + ": " + *error;
      return false;
    }
    const fat::FatFile* found = nullptr;
    for (const fat::FatFile& f : fat->files) {
      if (f.entry_offset == file.inode) found = &f;
    }
    const MediumFile now = found ? MediumFileOf(*found) : MediumFile{};
    if (!found || now.path != file.path || now.file_name != file.file_name ||
        now.size != file.size || now.mtime != file.mtime || now.device != file.device) {
      *error = path_ + ": " + file.path + " changed since the medium was read";
      return false;
    }
    if (!fat::DeleteFatFile(*image, *found, error)) {
      *error = path_ + ": " + *error;
      return false;
    }
    const bool replaced = hostfs::ReplaceFileAtomically(
        path_, "", [&](hostfs::File& out) { return out.WriteAll(image->data(), image->size()); });
    if (!replaced) *error = SystemReason(path_);
    return replaced;
  }

  std::optional<MediumSpace> Space() override {
    std::string error;
    std::optional<fat::FatListing> fat = Read(&error);
    if (!fat) return std::nullopt;
    return MediumSpace{fat->used_bytes, fat->free_bytes};
  }

  std::string Where() const override { return path_; }

 private:
  std::optional<fat::FatListing> Read(std::string* error) {
    std::optional<std::vector<uint8_t>> image = ReadImage(path_, error);
    if (!image) return std::nullopt;
    std::optional<fat::FatListing> fat = fat::ReadFat(*image, error);
    if (!fat) *error = path_ + ": " + *error;
    return fat;
  }

  std::string path_;
};

bool IsRegularFile(const std::string& path) {
  std::string error;
  std::optional<hostfs::HostEntry> e = hostfs::StatHostTarget(path, &error);
  return e && e->kind == hostfs::EntryKind::kFile;
}

}  // namespace

bool IsFatImageFile(const std::string& path) {
  if (!IsRegularFile(path)) return false;
  std::optional<hostfs::File> file = hostfs::File::OpenHost(path);
  if (!file) return false;
  std::vector<uint8_t> sector(kBootSectorBytes);
  const long got = file->ReadSome(sector.data(), sector.size());
  if (got < static_cast<long>(kBootSectorBytes)) return false;
  return fat::LooksLikeFat(sector);
}

std::unique_ptr<DisketteMedium> FatImageDiskette(const std::string& image) {
  return std::make_unique<FatImageMedium>(image);
}

}  // namespace kxp::diskette
