// Deletes files from a FAT image as KXE's diskette pass does: one listing
// of the image (media/fat_diskette.h), then DisketteMedium::Remove for each
// file named, each a journalled write in place.
// Usage: fat_delete_bench IMAGE NAME...   (names as the image's paths)
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "media/fat_diskette.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fat_delete_bench IMAGE NAME...\n");
    return 2;
  }
  std::unique_ptr<kxp::diskette::DisketteMedium> medium = kxp::diskette::FatImageDiskette(argv[1]);
  const kxp::diskette::MediumContents listing = medium->List();
  if (!listing.errors.empty()) {
    std::fprintf(stderr, "%s\n", listing.errors.front().c_str());
    return 1;
  }
  std::map<std::string, const kxp::diskette::MediumFile*> by_path;
  for (const kxp::diskette::MediumFile& f : listing.files) by_path[f.path] = &f;
  for (int i = 2; i < argc; ++i) {
    auto it = by_path.find(argv[i]);
    std::string error;
    if (it == by_path.end() || !medium->Remove(*it->second, &error)) {
      std::fprintf(stderr, "%s: %s\n", argv[i], it == by_path.end() ? "not found" : error.c_str());
      return 1;
    }
  }
  return 0;
}
