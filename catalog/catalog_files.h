// Replacing both files of a catalog database (DTA and SUM) as one change,
// for every program that rewrites a catalog (KXT, the cataloguer). The
// records are the caller's: it writes each new file whole (sorted as it
// likes) through Write, and Commit puts both in place.
//
// Order (docs/FORMAT.md, "Replacing the database files"):
//   0. The writer holds the database lock (LockCatalog, below), also for a
//      catalog that does not exist yet.
//   1. Begin: both database files are checked as the replacement will need
//      them (a plain file, not read-only by its mode bits, a symbolic link
//      followed to the file it points at, a dangling one refused), the
//      index beside them (catalog_index.h) is not read-only either, and both
//      new files are created beside them: "<db>.$DT" and "<db>.$SU" (for a
//      linked file, its target's name with "$DT"/"$SU" in the target's
//      directory), refusing a symbolic link, a hard link, a read-only file
//      or another user's file at the name, mode 0600.
//   2. Write (DTA, then SUM, or either order): the caller fills a new file;
//      it is flushed to disk (fsync).
//   3. Commit: each new file gets its mode by GiveCatalogMode (below): the
//      database file's (and owner where allowed), or for a database file
//      that does not exist yet 0666 less the umask; the caller's
//      before_renames runs; the DTA file is renamed
//      into place, then the SUM file, and each directory is flushed (fsync)
//      so that a power loss after a reported success cannot bring an old
//      file back.
// Until the first rename both database files are exactly as they were, and
// a replacement that is not committed removes its new files when destroyed
// (also when a FatalStop unwinds through it). The only moment a mixed pair
// can exist is between the two renames.
#ifndef KXP_CATALOG_CATALOG_FILES_H_
#define KXP_CATALOG_CATALOG_FILES_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/text.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"

namespace kxp {

// The permission bits of the new catalog file `new_file` that replaces
// `database_file`: the database file's own (and its owner and group where
// permitted, CopyPermissions of platform/hostfs.h) when it exists, else
// those of a newly created file, 0666 less the umask. The one rule for
// every program that writes a catalog file. False (errno set) on failure.
bool GiveCatalogMode(std::string_view database_file, std::string_view new_file);

// Why the stored comment of a medium could not be had.
struct StoredCommentFailure {
  // True: the SUM file could not be opened; false: a record could not be
  // read (also a file ending in a partial record).
  bool opening = true;
  std::string reason;  // the host path and the system's error text
};

// How a stored label is matched: byte for byte (KXT's tapes), or as one
// medium (medium_label::SameMedium: kxp-shelver's media).
enum class LabelMatch { kByteForByte, kSameMedium };

// The Comment of the last SumRecord whose VolumeLabel is `label` (as
// `match` says) in the SUM file `sum_path`, or an empty text when none is.
// nullopt, with `failure` filled, when the file cannot be opened or read: a
// medium catalogued again then would lose its comment, so each caller
// stops.
std::optional<Text> StoredComment(std::string_view sum_path, const Text& label,
                                  StoredCommentFailure& failure,
                                  LabelMatch match = LabelMatch::kByteForByte);

inline constexpr const char kNewDtaExtension[] = "$DT";
inline constexpr const char kNewSumExtension[] = "$SU";

// Takes the database lock for a run that is to replace the catalog whose
// DTA file is `dta_path`, or create it: on the DTA file, or, while there is
// none, on the new DTA file that Begin will create and Commit rename into
// place (DatabaseLock::AcquireForReplacement), so that two runs creating
// one catalog exclude each other before either writes. The holder's reason
// when another run holds it; nullopt when locked, and also when no lock
// can be had at all (the caller meets that where it opens the files).
std::optional<std::string> LockCatalog(std::string_view dta_path, filelock::DatabaseLock& lock);

class CatalogReplacement {
 public:
  enum class Which { kDta, kSum };

  struct Failure {
    Which file = Which::kDta;
    // True: the database file cannot be replaced or its new file not be
    // created (the caller's "Unable to open original ..." message); false:
    // writing, flushing or putting it in place failed ("Unable to write
    // original ...").
    bool opening = true;
    std::string reason;  // the host path and the system's error text
  };

  // Step 1 for the database whose DTA file is `dta_path` (its SUM file is
  // SumPathFor of it). nullopt with `failure` filled; nothing is changed.
  static std::optional<CatalogReplacement> Begin(std::string_view dta_path, Failure& failure);

  CatalogReplacement(CatalogReplacement&& other) noexcept;
  CatalogReplacement& operator=(CatalogReplacement&&) = delete;
  CatalogReplacement(const CatalogReplacement&) = delete;
  CatalogReplacement& operator=(const CatalogReplacement&) = delete;
  ~CatalogReplacement();

  // Step 2: `write` fills the new file (it must leave `out` open; it may
  // move it away and back). False when it returns false or the flush fails;
  // `failure` then names the file (a `write` that returned false is a write
  // failure, the reason taken from errno).
  bool Write(Which which, const std::function<bool(hostfs::File& out)>& write, Failure& failure);

  // Step 3, once both files are written. `database_lock` (may be null) is
  // moved to the new DTA file across its rename. `before_renames` (may be
  // empty) runs once all else has succeeded, right before the DTA file's
  // rename: where a writer marks what the renames make stale (the index of
  // full names). False with `failure`; the new files not yet renamed are
  // removed.
  bool Commit(filelock::DatabaseLock* database_lock, Failure& failure,
              const std::function<void()>& before_renames = {});
  // Whether the DTA file was renamed into place: after a failed Commit, the
  // DTA file is the new one beside the old SUM file, or both are as they
  // were.
  bool dta_placed() const { return dta_.placed; }

  // The host paths of the new files (for messages and tests).
  const std::string& new_path(Which which) const { return part(which).new_path; }

 private:
  struct Part {
    std::string target;    // the database file replaced (a link resolved)
    std::string new_path;  // the new file beside it
    hostfs::File out;
    bool exists = false;  // the database file exists
    bool written = false;
    bool placed = false;  // renamed into place
  };
  CatalogReplacement() = default;
  Part& part(Which which) { return which == Which::kDta ? dta_ : sum_; }
  const Part& part(Which which) const { return which == Which::kDta ? dta_ : sum_; }
  bool Place(Which which, filelock::DatabaseLock* database_lock, Failure& failure);

  Part dta_;
  Part sum_;
};

// What every writer does first: LockCatalog, then CatalogReplacement::Begin.
// nullopt with *why when either fails: "Database in use by another
// program: <holder>" (platform/filelock.h's message), or Begin's reason.
std::optional<CatalogReplacement> LockAndBegin(std::string_view dta_path,
                                               filelock::DatabaseLock& lock, std::string* why);

}  // namespace kxp

#endif  // KXP_CATALOG_CATALOG_FILES_H_
