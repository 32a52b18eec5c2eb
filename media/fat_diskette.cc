#include "media/fat_diskette.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "catalog/records.h"
#include "catalog/text.h"
#include "media/fat_image.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"
#include "platform/image_probe.h"
#include "platform/mapped_file.h"
#include "platform/volume_label.h"

namespace kxp::diskette {
namespace {

// The label libblkid reads from the image file; nullopt when it has none.
std::optional<std::string> ImageFileLabel(const std::string& path) {
  std::optional<image_probe::ImageProbe> found = image_probe::ProbeImageFile(path);
  if (!found) return std::nullopt;
  return found->label;
}

// Larger files are no diskette images.
constexpr uint64_t kImageMax = uint64_t{4} << 30;
constexpr size_t kBootSectorBytes = 512;

// A journal a killed write left beside the image, dealt with before the
// image is read: false with *error when the image cannot be trusted (the
// journal cannot be replayed, or another program writes the image now).
bool Recovered(const std::string& path, std::string* error) {
  switch (rollback::RecoverFile(path, error)) {
    case rollback::Recovery::kClean:
    case rollback::Recovery::kRolledBack:
    case rollback::Recovery::kDiscarded:
      return true;
    case rollback::Recovery::kInUse:
      *error = path + ": in use by another program";
      return false;
    case rollback::Recovery::kFailed:
      return false;
  }
  return false;
}

std::optional<hostfs::MappedFile> MapImage(const std::string& path, std::string* error) {
  if (!Recovered(path, error)) return std::nullopt;
  return hostfs::MappedFile::Open(path, kImageMax, error);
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

  std::optional<std::string> Label() override {
    std::string error;
    (void)Recovered(path_, &error);  // the label lies in sectors no deletion writes
    return ImageFileLabel(path_);
  }

  MediumContents List() override {
    MediumContents listing;
    std::string error;
    std::optional<hostfs::MappedFile> image = MapImage(path_, &error);
    std::optional<fat::FatListing> fat;
    if (image) {
      fat = fat::ReadFat(image->bytes(), &error);
      if (!fat) error = path_ + ": " + error;
    }
    if (!fat) {
      listing.errors.push_back("cannot read " + error);
      return listing;
    }
    for (const std::string& d : fat->dos_dirs) listing.dos_dirs.push_back(Cp437UpperCased(d));
    for (const fat::FatFile& f : fat->files) listing.files.push_back(MediumFileOf(f));
    for (const std::string& w : fat->warnings) listing.warnings.push_back(path_ + ": " + w);
    return listing;
  }

  bool Remove(const MediumFile& file, std::string* error) override {
    return RemoveFromFatImage(path_, file, error);
  }

  std::vector<RemoveResult> RemoveAll(const std::vector<MediumFile>& files,
                                      const RemovedSoFar& so_far) override {
    std::vector<RemoveResult> results = RemoveAllFromFatImage(path_, files);
    if (so_far && !files.empty()) so_far(0, files.size(), results);
    return results;
  }

  std::optional<MediumSpace> Space() override {
    std::string error;
    std::optional<hostfs::MappedFile> image = MapImage(path_, &error);
    if (!image) return std::nullopt;
    std::optional<fat::FatListing> fat = fat::ReadFat(image->bytes(), &error);
    if (!fat) return std::nullopt;
    return MediumSpace{fat->used_bytes, fat->free_bytes};
  }

  std::string Where() const override { return path_; }

 private:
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

std::vector<RemoveResult> RemoveAllFromFatImage(const std::string& path,
                                                const std::vector<MediumFile>& files,
                                                const rollback::WritePoint& point) {
  std::vector<RemoveResult> results(files.size());
  auto all_fail = [&](const std::string& error) {
    for (RemoveResult& r : results) r.error = error;
    return results;
  };
  // Each file planned (its index in `files`) and what it stands for.
  std::vector<size_t> planned;
  std::vector<fat::FatFile> chosen;
  std::vector<rollback::Patch> patches;
  {
    std::string error;
    std::optional<hostfs::MappedFile> image = MapImage(path, &error);
    if (!image) return all_fail(error);
    std::optional<fat::FatListing> fat = fat::ReadFat(image->bytes(), &error);
    if (!fat) return all_fail(path + ": " + error);
    std::map<uint64_t, const fat::FatFile*> by_entry;
    for (const fat::FatFile& f : fat->files) by_entry[f.entry_offset] = &f;
    for (size_t i = 0; i < files.size(); ++i) {
      const MediumFile& file = files[i];
      auto found = by_entry.find(file.inode);
      const MediumFile now = found != by_entry.end() ? MediumFileOf(*found->second) : MediumFile{};
      if (found == by_entry.end() || now.path != file.path || now.file_name != file.file_name ||
          now.size != file.size || now.mtime != file.mtime || now.device != file.device) {
        results[i].error = path + ": " + file.path + " changed since the medium was read";
        continue;
      }
      planned.push_back(i);
      chosen.push_back(*found->second);
    }
    if (chosen.empty()) return results;
    std::optional<fat::PlannedDeletions> plan =
        fat::PlanFatDeletions(image->bytes(), chosen, &error);
    if (!plan) {
      for (size_t i : planned) results[i].error = path + ": " + error;
      return results;
    }
    std::vector<size_t> going;
    for (size_t k = 0; k < planned.size(); ++k) {
      if (plan->refused[k].empty()) {
        going.push_back(planned[k]);
      } else {
        results[planned[k]].error = path + ": " + plan->refused[k];
      }
    }
    planned = std::move(going);
    if (planned.empty()) return results;
    for (fat::SectorWrite& w : plan->writes)
      patches.push_back({w.offset, std::move(w.bytes), std::move(w.old)});
  }
  // Another program (a user's mcopy, a KXE of another catalog) may write
  // the image before PatchInPlace locks it: the plan then no longer holds,
  // and PatchInPlace writes nothing unless every sector is as planned.
  std::string error;
  bool changed = false;
  const bool written = rollback::PatchInPlace(path, patches, &error, point, &changed);
  // The reason last: KXE's line shows the words after the last ": ".
  if (changed) error = path + ": nothing written: image changed since it was read";
  for (size_t i : planned) {
    results[i].removed = written;
    if (!written) results[i].error = error;
  }
  return results;
}

bool RemoveFromFatImage(const std::string& path, const MediumFile& file, std::string* error,
                        const rollback::WritePoint& point) {
  std::vector<RemoveResult> results = RemoveAllFromFatImage(path, {file}, point);
  if (!results[0].removed) *error = std::move(results[0].error);
  return results[0].removed;
}

std::unique_ptr<DisketteMedium> FatImageDiskette(const std::string& image) {
  return std::make_unique<FatImageMedium>(image);
}

}  // namespace kxp::diskette
