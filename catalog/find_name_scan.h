// The search of an index's paths (catalog_index.h: a medium's paths, each
// followed by a NUL) for the rows that may be hits: with --path patterns
// the rows whose whole path matches one, else the rows whose long name
// matches one of the masks. Rows are not fetched for this: each search
// looks for its longest literal part first, 16 bytes at a time, and only
// the paths that hold it are matched in full.
#ifndef KXP_CATALOG_FIND_NAME_SCAN_H_
#define KXP_CATALOG_FIND_NAME_SCAN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/find_selection.h"

namespace kxp::find {

// The long name of `path` (its part after the last '/') as the masks are
// matched against it: code page 437 (a character without a glyph there
// becomes '_', as in a short name), a..z upper case.
std::string LongNameForMasks(std::string_view path);

class NameScan {
 public:
  // `s` must outlive the scan.
  explicit NameScan(const Selection& s);

  // Whether rows are searched at all: with masks or --path patterns.
  bool active() const { return !alternatives_.empty(); }
  // Whether a hit needs a path matching a --path pattern.
  bool path_mode() const { return !s_.paths.empty(); }
  const Selection& selection() const { return s_; }

  // Whether the full path `path` is a candidate: it (as stored, or as its
  // PathKey) matches a --path pattern, or without them, its long name
  // matches a mask.
  bool Candidate(std::string_view path) const;
  // Whether a mask matches the long name of `path`.
  bool LongNameMatches(std::string_view path) const;

  // Appends to `seqs`, in order, the number of every path of `paths` (as
  // the index stores them) that is a candidate.
  void Candidates(std::string_view paths, std::vector<uint32_t>& seqs) const;

 private:
  const Selection& s_;
  // What each mask or pattern must hold, lower case ASCII; one is empty
  // when any of them has no literal part, and then every path is matched.
  std::vector<std::string> alternatives_;
  bool every_path_ = false;
};

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_NAME_SCAN_H_
