// --copies-below and --copies-above: the files kxfind finds on fewer than,
// or more than, N distinct media.
//
// CopyCounter counts each file's media while the hits come in, in runs of
// one FileName. Below N: in a catalog in KXT's order every copy of a file
// lies in one run, so a file found on N media or more is settled there and
// its hits are not kept (above N every hit is kept: a file's last copy may
// come in any run); only the candidates, the hits of the other files,
// go into Found. A file can be split over runs when there are several
// catalogs or a catalog is out of order; then the settled files are kept
// too, so that FilesByCopies drops their candidates from other runs. A single
// catalog is taken to be in order until it shows otherwise; then it has to
// be read again, keeping the settled files (MustRestart).
#ifndef KXP_CATALOG_FIND_COPY_COUNTER_H_
#define KXP_CATALOG_FIND_COPY_COUNTER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "catalog/find_found.h"
#include "catalog/find_keys.h"

namespace kxp::find {

// Which files are kept by the number of distinct media they are found on.
struct CopyBound {
  uint32_t count = 0;
  bool above = false;  // more than `count` media; else fewer
  static CopyBound Below(uint32_t n) { return {n, false}; }
  static CopyBound Above(uint32_t n) { return {n, true}; }
  bool Keeps(size_t media) const { return above ? media > count : media < count; }
};

class CopyCounter {
 public:
  // Candidates go into `found`, which must outlive the counter; `several`:
  // more than one catalog is read.
  CopyCounter(Found& found, CopyBound bound, bool several)
      : found_(found), bound_(bound), split_(several), keep_settled_(several) {}

  // A hit: the DTA record image `rec` on found.media[medium]. `rec` stays
  // valid until EndBlock().
  void Add(const uint8_t* rec, uint32_t medium);

  // The records handed to Add() are about to go: keeps copies of the run's.
  void EndBlock();

  // Ends the run (at the end of each catalog).
  void Flush();

  // Whether a file may lie in more than one run; then settled() holds the
  // files settled so far.
  bool split() const { return split_; }
  const std::deque<FileKey>& settled() const { return settled_; }

  // The catalog is out of order, but the files settled so far were not kept.
  bool MustRestart() const { return split_ && !keep_settled_ && !bound_.above; }
  // Starts counting again, from the catalog's first record.
  void Restart();

 private:
  // One file's hits, as indices into the run.
  void File(const uint32_t* begin, const uint32_t* end);

  Found& found_;
  const CopyBound bound_;
  bool split_;
  bool keep_settled_;
  std::vector<const uint8_t*> run_;  // the images of the run
  FieldBytes run_name_;
  std::vector<uint32_t> run_media_;
  std::vector<uint8_t> held_;  // the run's images once their block has gone
  static constexpr size_t kShortRun = 32;
  struct Tag {
    uint64_t when;  // FileStamp and FileSize
    FieldBytes dir;
    friend bool operator==(const Tag&, const Tag&) = default;
    friend bool operator<(const Tag& a, const Tag& b) {
      if (a.when != b.when) return a.when < b.when;
      if (a.dir.lo != b.dir.lo) return a.dir.lo < b.dir.lo;
      return a.dir.hi < b.dir.hi;
    }
  };
  std::vector<Tag> tags_;
  std::vector<uint8_t> done_;
  std::vector<uint32_t> group_, shelves_;
  std::deque<FileKey> settled_;
};

struct FileCopies {
  std::vector<uint32_t> hits;  // indices into Found::hits, in order found
  uint32_t media = 0;          // distinct shelves among them
};

// Groups the candidates by file and keeps the files on as many media as
// `bound` keeps, ordered by directory, name, date and size. A file is its full name
// where the index has one (PathKey of the path, the exact size, the time to
// the second), whatever its records; else its record (name, directory,
// size and date), and a copy known by its record alone counts for every
// full name of that record. Full names whose rows share a SHA-256 are one
// file (a renamed copy). `counter` is the one that filled `found`,
// after its last Flush().
std::vector<FileCopies> FilesByCopies(const Found& found, CopyBound bound,
                                      const CopyCounter& counter);

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_COPY_COUNTER_H_
