// Writes into a file in place, a few ranges at a time, under a rollback
// journal beside it: the old bytes of every range go into the journal,
// which is flushed to disk (and its name with it) before the first byte of
// the file changes; the file is flushed before the journal goes. A kill or a
// power loss at any point leaves the old file (a journal is there: the next
// RecoverFile puts the old bytes back) or the new one (no journal). Nothing
// but the ranges is written, so a sparse file stays sparse and hard links
// stay links. Format in docs/FORMAT.md ("Rollback journal").
//
// Writers and the replay exclude each other with an flock on the file
// itself, never waited for. Every file operation goes through the fault
// seam (platform/hostfs_faults.h) under the file's or the journal's name.
#ifndef KXP_PLATFORM_ROLLBACK_JOURNAL_H_
#define KXP_PLATFORM_ROLLBACK_JOURNAL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kxp::rollback {

// One range of a file and the bytes it is to hold (or, in a journal, held).
struct Patch {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  // For PatchInPlace: the bytes the range held when the write was planned;
  // empty: not checked. Never in a journal.
  std::vector<uint8_t> expected = {};
};

// What a journal holds: the file it belongs to and the old bytes.
struct Journal {
  uint64_t file_size = 0;
  uint64_t device = 0;  // st_dev and st_ino of the file written
  uint64_t inode = 0;
  std::vector<Patch> old;
};

// The journal's bytes, and back. Decode trusts nothing: nullopt with *why
// for a journal that is torn (cut short, checksum wrong) or not one.
std::string EncodeJournal(const Journal& journal);
std::optional<Journal> DecodeJournal(std::span<const uint8_t> bytes, std::string* why);

// The journal's host path for the file at host path `file` (a symbolic link
// resolved): ".<name>.kxj" in the file's directory.
std::string JournalPathFor(const std::string& file);

// Where a write is; the test driver of a kill stops the process there.
// Points are counted from 0 in this order: create the journal, write its
// body, write its end, flush it, flush its directory, each patch (in
// order), flush the file, remove the journal, flush the directory. Before
// them all comes kBeforeTheLock, while another program may still write the
// file.
using WritePoint = std::function<void(int point)>;
inline constexpr int kBeforeTheLock = -1;

// Writes `patches` (ranges inside the file's present size, in any order,
// not overlapping) into the file at host path `file` in place under a
// journal. Takes the file's lock itself; a journal left by an earlier write
// must have been dealt with (RecoverFile) first. False with *error (the
// path and the system's reason): the file is as it was, or a journal beside
// it makes it so at the next RecoverFile. A range that under the lock no
// longer holds its `expected` bytes (another program wrote the file since
// the caller read it) writes nothing at all: false, *changed set.
bool PatchInPlace(const std::string& file, const std::vector<Patch>& patches, std::string* error,
                  const WritePoint& point = {}, bool* changed = nullptr);

enum class Recovery {
  kClean,       // no journal
  kRolledBack,  // a journal's old bytes were put back, the journal removed
  kDiscarded,   // a torn journal (the file was never touched) or one of
                // another file, removed
  kInUse,       // another program writes the file now; left alone
  kFailed,      // the journal could not be replayed or removed (*error)
};

// Deals with a journal left beside the file at host path `file`, as every
// program does before it reads a file that is written in place.
Recovery RecoverFile(const std::string& file, std::string* error);

}  // namespace kxp::rollback

#endif  // KXP_PLATFORM_ROLLBACK_JOURNAL_H_
