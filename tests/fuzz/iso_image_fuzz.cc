// The ISO 9660 reader (libarchive's, after the image's own checks) on any
// bytes as an image file in a drive: it ends, and what it lists is a
// listing. Input: the image (the corpus holds xorriso images with Rock
// Ridge and Joliet, one with a continuation area that leads back to
// itself).
#include <algorithm>
#include <memory>
#include <string>

#include "media/iso_image.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::ScratchDir() + "image.iso";
  fuzz::WriteScratch("image.iso", std::string_view(reinterpret_cast<const char*>(data), size));
  if (!diskette::IsIsoImage(path)) return 0;
  std::unique_ptr<diskette::DisketteMedium> cd = diskette::IsoImageDiskette(path);
  const diskette::MediumContents listing = cd->List();
  for (const std::string& e : listing.errors) {
    fuzz::Check(e.rfind("cannot read " + path + ": ", 0) == 0, "an error names the image");
  }
  for (const diskette::MediumFile& f : listing.files) {
    fuzz::Check(!f.path.empty(), "a file has a path");
    fuzz::Check(std::find(listing.dos_dirs.begin(), listing.dos_dirs.end(), f.dos_dir) !=
                    listing.dos_dirs.end(),
                "a file's directory is listed");
  }
  return 0;
}
