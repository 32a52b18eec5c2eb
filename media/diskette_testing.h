// A diskette in memory, for tests of what lists or removes through
// DisketteMedium: its label, listing and space are set by the test, and
// Remove takes a file out of the listing (or fails, for the paths named in
// `refuse`); RemoveAll does so file by file and counts its calls in
// `batches` (the number of files of each). FakeDrives puts such diskettes, and libraries of them,
// in the drives (media/drives.h).
#ifndef KXP_MEDIA_DISKETTE_TESTING_H_
#define KXP_MEDIA_DISKETTE_TESTING_H_

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/diskette_medium.h"
#include "media/drives.h"
#include "media/image_library.h"

namespace kxp::diskette {

// The files of a medium's contents as comparable lines:
// "path|dos_dir|dir_name|file_name|size|attributes".
inline std::vector<std::string> ContentsRows(const MediumContents& listing) {
  std::vector<std::string> rows;
  for (const MediumFile& f : listing.files)
    rows.push_back(f.path + "|" + f.dos_dir + "|" + f.dir_name + "|" + f.file_name + "|" +
                   std::to_string(f.size) + "|" + std::to_string(f.attributes));
  return rows;
}

class FakeDiskette : public DisketteMedium {
 public:
  std::optional<std::string> label;
  MediumContents listing;
  std::optional<MediumSpace> space;
  std::set<std::string> refuse;      // paths whose removal fails
  std::vector<std::string> removed;  // paths removed, in order
  std::vector<size_t> batches;       // files of each RemoveAll, in order

  std::optional<std::string> Label() override { return label; }
  MediumContents List() override { return listing; }
  bool Remove(const MediumFile& file, std::string* error) override {
    if (refuse.count(file.path)) {
      *error = file.path + ": Read-only file system";
      return false;
    }
    auto at = std::find_if(listing.files.begin(), listing.files.end(),
                           [&](const MediumFile& f) { return f.path == file.path; });
    if (at == listing.files.end()) {
      *error = file.path + ": No such file or directory";
      return false;
    }
    listing.files.erase(at);
    removed.push_back(file.path);
    return true;
  }
  std::vector<RemoveResult> RemoveAll(const std::vector<MediumFile>& files,
                                      const RemovedSoFar& so_far) override {
    batches.push_back(files.size());
    return DisketteMedium::RemoveAll(files, so_far);
  }
  std::optional<MediumSpace> Space() override { return space; }
  std::string Where() const override { return "(fake)"; }
};

// A FakeDiskette seen through a medium the caller owns: what it lists and
// removes is the fake's own, which outlives it.
class FakeDisketteView : public DisketteMedium {
 public:
  explicit FakeDisketteView(FakeDiskette& disk) : disk_(disk) {}
  std::optional<std::string> Label() override { return disk_.Label(); }
  MediumContents List() override { return disk_.List(); }
  bool Remove(const MediumFile& file, std::string* error) override {
    return disk_.Remove(file, error);
  }
  std::vector<RemoveResult> RemoveAll(const std::vector<MediumFile>& files,
                                      const RemovedSoFar& so_far) override {
    return disk_.RemoveAll(files, so_far);
  }
  std::optional<MediumSpace> Space() override { return disk_.Space(); }
  std::string Where() const override { return disk_.Where(); }

 private:
  FakeDiskette& disk_;
};

// Drives in memory: `in_drive` is the diskette each letter holds (a test
// swaps it between key presses), `libraries` the letters that are image
// libraries, whose images open as the fakes of `images` by path (an image
// without one lists an error, as a damaged image does). Every medium opened
// counts in `opened`.
class FakeDrives : public Drives {
 public:
  std::map<char, FakeDiskette*> in_drive;
  std::map<char, ImageLibrary> libraries;
  std::map<std::string, FakeDiskette*> images;
  int opened = 0;

  std::optional<ImageLibrary> Library(char letter) override {
    auto it = libraries.find(letter);
    if (it == libraries.end()) return std::nullopt;
    return it->second;
  }
  std::unique_ptr<DisketteMedium> Open(char letter, std::string* error) override {
    auto it = in_drive.find(letter);
    if (it == in_drive.end() || !it->second) {
      *error = std::string("drive ") + letter + ": no medium (fake)";
      return nullptr;
    }
    ++opened;
    return std::make_unique<FakeDisketteView>(*it->second);
  }
  std::unique_ptr<DisketteMedium> OpenImage(const LibraryImage& image) override {
    ++opened;
    auto it = images.find(image.path);
    if (it != images.end()) return std::make_unique<FakeDisketteView>(*it->second);
    damaged_.push_back(std::make_unique<FakeDiskette>());
    damaged_.back()->label = image.label;
    damaged_.back()->listing.errors.push_back("cannot read " + image.path + ": damaged (fake)");
    return std::make_unique<FakeDisketteView>(*damaged_.back());
  }

 private:
  std::vector<std::unique_ptr<FakeDiskette>> damaged_;
};

}  // namespace kxp::diskette

#endif  // KXP_MEDIA_DISKETTE_TESTING_H_
