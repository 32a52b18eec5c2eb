// The full listing a tape program may write beside its report: one line per
// file line of the report, in report order, with what the report's columns
// cannot hold (the whole path as the archive stores it, the exact size, the
// time to the second). KXT names the file in the tape program's
// environment (kFullListingVariable); kxp-tape writes it, and a tape
// program that knows nothing of it writes nothing.
//
// A line: the size in decimal, a blank, the time in seconds since the
// epoch (UTC, may be negative), a blank, the path with '\' written "\\"
// and a line feed "\n", then a line feed.
#ifndef KXP_CATALOG_FULL_LISTING_H_
#define KXP_CATALOG_FULL_LISTING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxp {

inline constexpr const char kFullListingVariable[] = "KXP_FULL_LISTING";

struct FullListingEntry {
  std::string path;  // the bytes the archive holds
  uint64_t size = 0;
  int64_t mtime = 0;
};

// The line for `entry`, its line feed included.
std::string FullListingLine(const FullListingEntry& entry);

// One line (without its line feed); nullopt when it is no such line.
std::optional<FullListingEntry> ParseFullListingLine(std::string_view line);

}  // namespace kxp

#endif  // KXP_CATALOG_FULL_LISTING_H_
