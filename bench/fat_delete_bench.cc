// Deletes files from a FAT image as KXE's diskette pass does: one listing
// of the image (media/fat_diskette.h), then DisketteMedium::RemoveAll of the
// files named: one journalled write in place for them all.
// Usage: fat_delete_bench IMAGE NAME...   (names as the image's paths)
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
  std::vector<kxp::diskette::MediumFile> files;
  for (int i = 2; i < argc; ++i) {
    auto it = by_path.find(argv[i]);
    if (it == by_path.end()) {
      std::fprintf(stderr, "%s: not found\n", argv[i]);
      return 1;
    }
    files.push_back(*it->second);
  }
  const std::vector<kxp::diskette::RemoveResult> results = medium->RemoveAll(files, {});
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i].removed) {
      std::fprintf(stderr, "%s: %s\n", files[i].path.c_str(), results[i].error.c_str());
      return 1;
    }
  }
  return 0;
}
