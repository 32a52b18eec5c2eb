// A diskette in memory, for tests of what lists or removes through
// DisketteMedium: its label, listing and space are set by the test, and
// Remove takes a file out of the listing (or fails, for the paths named in
// `refuse`).
#ifndef KXP_MEDIA_DISKETTE_TESTING_H_
#define KXP_MEDIA_DISKETTE_TESTING_H_

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/diskette_medium.h"

namespace kxp::diskette {

// A listing's files as comparable lines:
// "path|dos_dir|dir_name|file_name|size|attributes".
inline std::vector<std::string> ListingRows(const MediumListing& listing) {
  std::vector<std::string> rows;
  for (const MediumFile& f : listing.files)
    rows.push_back(f.path + "|" + f.dos_dir + "|" + f.dir_name + "|" + f.file_name + "|" +
                   std::to_string(f.size) + "|" + std::to_string(f.attributes));
  return rows;
}

class FakeDiskette : public DisketteMedium {
 public:
  std::optional<std::string> label;
  MediumListing listing;
  std::optional<MediumSpace> space;
  std::set<std::string> refuse;      // paths whose removal fails
  std::vector<std::string> removed;  // paths removed, in order

  std::optional<std::string> Label() override { return label; }
  MediumListing List() override { return listing; }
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
  std::optional<MediumSpace> Space() override { return space; }
  std::string Where() const override { return "(fake)"; }
};

}  // namespace kxp::diskette

#endif  // KXP_MEDIA_DISKETTE_TESTING_H_
