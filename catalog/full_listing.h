// The full listing a tape program may write beside its report: one line per
// file line of the report, in report order, with what the report's columns
// cannot hold (the whole path as the archive stores it, the exact size, the
// time to the second). KXT names the file in the tape program's
// environment (kFullListingVariable); kxp-tape writes it, and a tape
// program that knows nothing of it writes nothing.
//
// A line: the size in decimal, a blank, the time in seconds since the
// epoch (UTC, may be negative), a blank, the path with '\' written "\\"
// and a line feed "\n", then a line feed. A file whose bytes were hashed
// has its SHA-256 first, in 64 lower-case hex digits and a blank: no size
// is that long, so a line without one reads as before.
#ifndef KXP_CATALOG_FULL_LISTING_H_
#define KXP_CATALOG_FULL_LISTING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hostfs.h"

namespace kxp {

inline constexpr const char kFullListingVariable[] = "KXP_FULL_LISTING";

struct FullListingEntry {
  std::string path;  // the bytes the archive holds
  uint64_t size = 0;
  int64_t mtime = 0;
  std::optional<std::string> sha256 = std::nullopt;  // 32 raw bytes, when hashed
};

// The line for `entry`, its line feed included.
std::string FullListingLine(const FullListingEntry& entry);

// One line (without its line feed); nullopt when it is no such line.
std::optional<FullListingEntry> ParseFullListingLine(std::string_view line);

// Writes a full listing through the host file layer (its fault seam
// included), a block of lines per write. Owns its file; a failed write is
// sticky: every later call fails and nothing more is written.
class FullListingWriter {
 public:
  // Creates (truncates) the listing at the host path `host_path`; nullopt
  // (errno set) when it cannot be created.
  static std::optional<FullListingWriter> Create(const std::string& host_path);
  // Adds the entry's line; false when this or an earlier write failed.
  bool Put(const FullListingEntry& entry);
  // Writes what is pending and closes; false on any failure now or before.
  bool Close();
  const std::string& host_path() const { return file_.host_path(); }

 private:
  explicit FullListingWriter(hostfs::File file) : file_(std::move(file)) {}
  bool Flush();
  hostfs::File file_;
  std::string pending_;
  bool failed_ = false;
};

// Reads a full listing one entry at a time through the host file layer, a
// block of lines per read, so that a listing of any length is never held
// whole. Owns its file.
class FullListingReader {
 public:
  enum class Result { kEntry, kEnd, kBad };
  // Opens the listing at the host path `host_path`; nullopt when it cannot
  // be opened.
  static std::optional<FullListingReader> Open(const std::string& host_path);
  // The next entry into `entry` (kEntry); kEnd after the last one; kBad
  // when it cannot be read or a line is no listing line (a last line
  // without its line feed is one too: the listing was cut). After kBad
  // every call gives kBad.
  Result Next(FullListingEntry& entry);

 private:
  explicit FullListingReader(hostfs::File file) : file_(std::move(file)) {}
  hostfs::File file_;
  std::string buf_;  // bytes read, from `pos_` on not yet handed out
  size_t pos_ = 0;
  bool eof_ = false;
  bool bad_ = false;
};

// The entries of the full listing at the host path `host_path`, read
// through the host file layer; nullopt when it cannot be opened or read,
// or when a line is no listing line (FullListingReader).
std::optional<std::vector<FullListingEntry>> ReadFullListing(const std::string& host_path);

}  // namespace kxp

#endif  // KXP_CATALOG_FULL_LISTING_H_
