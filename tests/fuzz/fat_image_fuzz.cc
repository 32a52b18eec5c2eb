// The FAT reader and its deletion over an image from outside. Input: one
// byte choosing the file to delete, then the image (the corpus holds
// images cut after their last used cluster, which the reader accepts).
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "media/fat_image.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t choice = in.Byte();
  const std::string_view rest = in.Rest();
  std::vector<uint8_t> image(rest.begin(), rest.end());
  std::string error;
  const bool looks = fat::LooksLikeFat(image);
  const std::optional<fat::FatListing> listing = fat::ReadFat(image, &error);
  if (!listing) {
    fuzz::Check(!error.empty(), "a failed read gives its reason");
    return 0;
  }
  // What a library takes for an image is what reads.
  fuzz::Check(looks, "an image that reads begins with a FAT boot sector");
  for (const fat::FatFile& f : listing->files) {
    fuzz::Check(std::find(listing->dos_dirs.begin(), listing->dos_dirs.end(), f.dos_dir) !=
                    listing->dos_dirs.end(),
                "a file's directory is listed");
    fuzz::Check(f.entry_offset + 32 <= image.size(), "entry inside the image");
    fuzz::Check(!f.short_name.empty() && f.short_name.size() <= 12, "an 8.3 name");
  }
  if (listing->files.empty()) return 0;
  const fat::FatFile& chosen = listing->files[choice % listing->files.size()];
  const std::vector<uint8_t> before = image;
  // The check before a write: a sound image (no warning) is always written;
  // a refusal writes nothing and names the file.
  const bool deleted = fat::DeleteFatFile(image, chosen, &error);
  if (!deleted) {
    fuzz::Check(!listing->warnings.empty(), "only an image with warnings is refused");
    fuzz::Check(error.find(chosen.path) != std::string::npos, "a refusal names the file");
    fuzz::Check(image == before, "a refusal writes nothing");
    return 0;
  }
  // The sectors written are whole sectors inside the image, and only they
  // changed.
  {
    std::string why;
    const std::optional<std::vector<fat::SectorWrite>> writes =
        fat::PlanFatDeletion(before, chosen, &why);
    fuzz::Check(writes.has_value(), "a deletion done is planned alike");
    const fat::Geometry g = *fat::ReadGeometry(before, &why);
    std::vector<uint8_t> applied = before;
    for (const fat::SectorWrite& w : *writes) {
      fuzz::Check(w.offset % g.bytes_per_sector == 0 && w.offset + w.bytes.size() <= before.size(),
                  "whole sectors inside the image");
      std::copy(w.bytes.begin(), w.bytes.end(), applied.begin() + static_cast<ptrdiff_t>(w.offset));
    }
    fuzz::Check(applied == image, "the planned sectors are the deletion");
  }
  fuzz::Check(image.size() == before.size(), "the image keeps its size");
  // The rest of the file system reads as it did, without the file.
  const std::optional<fat::FatListing> after = fat::ReadFat(image, &error);
  fuzz::Check(after.has_value(), "the image reads after a deletion");
  fuzz::Check(after->files.size() + 1 == listing->files.size(), "one file fewer");
  for (const fat::FatFile& f : listing->files) {
    if (f.entry_offset == chosen.entry_offset) continue;
    fuzz::Check(std::any_of(after->files.begin(), after->files.end(),
                            [&](const fat::FatFile& g) {
                              return g.entry_offset == f.entry_offset && g.path == f.path &&
                                     g.size == f.size && g.first_cluster == f.first_cluster;
                            }),
                "every other file stays");
  }
  fuzz::Check(after->free_bytes >= listing->free_bytes, "no space taken");
  fuzz::Check(!fat::DeleteFatFile(image, chosen, &error), "a file is deleted once");
  return 0;
}
