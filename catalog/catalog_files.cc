/*
 * Replaces a catalog's two database files by writing new ones beside them and renaming those over
 * the old. LockAndBegin takes the lock before Begin checks the targets and creates the new files;
 * the caller fills each through Write, and Commit stops unless both were written. Each Part
 * carries the state between these steps: its flags and new_path decide what may be renamed and
 * what the destructor has to remove. StoredComment stands apart and only reads a SUM file.
 */
#include "catalog/catalog_files.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "catalog/catalog_index.h"
#include "catalog/medium_label.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/text.h"

namespace kxp {
namespace {

std::string Reason(const std::string& path, const char* text) { return path + ": " + text; }
// Reads errno when called, so it belongs right after the failing call, before anything that may
// change errno.
std::string ErrnoReason(const std::string& path) { return Reason(path, std::strerror(errno)); }

bool Fail(CatalogReplacement::Failure& failure, CatalogReplacement::Which which, bool opening,
          std::string reason) {
  failure.file = which;
  failure.opening = opening;
  failure.reason = std::move(reason);
  return false;
}

// "<dir>/<name part>.<extension>" beside `target`.
std::string Beside(const std::string& target, const char* extension) {
  const std::string dir = hostfs::DirectoryOf(target);
  const size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The dot is looked for in the base name only, so one in a directory name does no harm: CAT.DTA
  // with "$DT" becomes CAT.$DT, and a name without a dot just gains the extension.
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  // The root already ends in a slash; adding another would give "//name".
  return (dir == "/" ? dir : dir + "/") + base + "." + extension;
}

}  // namespace

bool GiveCatalogMode(std::string_view database_file, std::string_view new_file) {
  if (!hostfs::StatEntry(database_file)) return hostfs::GiveNewFileMode(new_file);
  return hostfs::CopyPermissions(database_file, new_file);
}

std::optional<Text> StoredComment(std::string_view sum_path, const Text& label,
                                  StoredCommentFailure& failure, LabelMatch match) {
  // Serves the messages only; the file is opened by the path as given, which also stands in when
  // no host path can be had.
  const std::string host = hostfs::ToHostPath(sum_path).value_or(std::string(sum_path));
  std::optional<RecordReader> reader = RecordReader::Open(sum_path, kSumRecordSize);
  if (!reader) {
    failure = {true, ErrnoReason(host)};
    return std::nullopt;
  }
  Text comment;
  // There is no early exit: a later match overwrites an earlier one, and a read error further on
  // still discards a comment already found.
  while (const uint8_t* rec = reader->Next()) {
    const std::string_view stored = FieldText(rec + sum::kVolumeLabel, sum::kVolumeLabelMax);
    if (match == LabelMatch::kSameMedium ? medium_label::SameMedium(stored, label.view())
                                         : stored == label.view())
      comment.assign(FieldText(rec + sum::kComment, sum::kCommentMax));
  }
  // The loop ends on a null record both at the end of the file and on an error; only this test
  // tells them apart.
  if (reader->error()) {
    failure = {false, Reason(host, reader->ErrorText().c_str())};
    return std::nullopt;
  }
  return comment;
}

std::optional<std::string> LockCatalog(std::string_view dta_path, filelock::DatabaseLock& lock) {
  // The name Begin gives the new DTA file.
  const std::optional<std::string> target = hostfs::ReplaceTarget(dta_path);
  // Without a resolved target there is no name to derive the new file's from, so the lock is asked
  // for on the DTA path alone.
  const filelock::LockOutcome locked =
      target ? lock.AcquireForReplacement(dta_path, Beside(*target, kNewDtaExtension))
             : lock.Acquire(dta_path);
  if (locked.status == filelock::LockStatus::kLocked && target) {
    // New files a killed run left: the next Begin would reuse them, but a
    // run that never gets there must not leave them for ever. While the
    // catalog does not exist the lock is on the new DTA file itself.
    const bool dta_locked = hostfs::StatEntry(*target).has_value();
    // Without a DTA file this name has to stay: once it was removed, a second run could create a
    // fresh file there and lock that one as well.
    if (dta_locked) (void)hostfs::RemoveFile(Beside(*target, kNewDtaExtension));
    if (std::optional<std::string> sum = hostfs::ReplaceTarget(WithExtension(dta_path, "SUM")))
      (void)hostfs::RemoveFile(Beside(*sum, kNewSumExtension));
  }
  if (locked.status != filelock::LockStatus::kInUse) return std::nullopt;
  return locked.reason;
}

std::optional<CatalogReplacement> LockAndBegin(std::string_view dta_path,
                                               filelock::DatabaseLock& lock, std::string* why) {
  // A value here means failure: it names the holder. An empty result lets the run go on.
  if (std::optional<std::string> holder = LockCatalog(dta_path, lock)) {
    *why = std::string(filelock::kDatabaseInUseMessage) + ": " + *holder;
    return std::nullopt;
  }
  CatalogReplacement::Failure failure;
  std::optional<CatalogReplacement> replacement = CatalogReplacement::Begin(dta_path, failure);
  if (!replacement) *why = failure.reason;
  return replacement;
}

std::optional<CatalogReplacement> CatalogReplacement::Begin(std::string_view dta_path,
                                                            Failure& failure) {
  CatalogReplacement r;
  const std::string dos[2] = {std::string(dta_path), WithExtension(dta_path, "SUM")};
  const Which which[2] = {Which::kDta, Which::kSum};
  const char* extension[2] = {kNewDtaExtension, kNewSumExtension};
  // Both files are looked at before either new file is created.
  for (int i = 0; i < 2; ++i) {
    Part& p = r.part(which[i]);
    std::optional<std::string> target = hostfs::ReplaceTarget(dos[i]);
    if (!target) {
      Fail(failure, which[i], true, ErrnoReason(dos[i]));
      return std::nullopt;
    }
    p.target = *target;
    p.exists = hostfs::StatEntry(p.target).has_value();
    if (p.exists) {
      std::optional<hostfs::DirEntry> entry = hostfs::StatEntry(p.target);
      if (entry->is_dir) {
        // The lookup succeeded, so errno says nothing here and the error text is chosen outright.
        Fail(failure, which[i], true, Reason(p.target, std::strerror(EISDIR)));
        return std::nullopt;
      }
      if (entry->read_only) {
        Fail(failure, which[i], true, Reason(p.target, "read-only file"));
        return std::nullopt;
      }
    }
  }
  // The index is the catalog's third file: one made read-only keeps the
  // whole catalog as it is (its mode bits decide, also for root, whom the
  // system would let write it).
  if (const std::string index = catalog_index::IndexPathFor(std::string(dta_path));
      hostfs::FileExists(index) && hostfs::IsReadOnly(index)) {
    Fail(failure, Which::kDta, true,
         Reason(hostfs::ToHostPath(index).value_or(index), "read-only file"));
    return std::nullopt;
  }
  for (int i = 0; i < 2; ++i) {
    Part& p = r.part(which[i]);
    const std::string new_path = Beside(p.target, extension[i]);
    std::optional<hostfs::File> out = hostfs::File::Open(new_path, hostfs::OpenMode::kCreateShared);
    if (!out) {
      Fail(failure, which[i], true, ErrnoReason(new_path));
      return std::nullopt;  // a new file created already is removed by `r`
    }
    // Recorded only once the file is open: the destructor removes whatever new_path names, and an
    // earlier assignment could make it delete a file this run never opened.
    p.new_path = new_path;
    p.out = std::move(*out);
  }
  return r;
}

CatalogReplacement::CatalogReplacement(CatalogReplacement&& other) noexcept
    : dta_(std::move(other.dta_)), sum_(std::move(other.sum_)) {
  // A moved-from string may hold anything, so both names are cleared. A name left behind would let
  // the destructor of `other` delete the new files that now belong to this object.
  other.dta_.new_path.clear();
  other.sum_.new_path.clear();
}

CatalogReplacement::~CatalogReplacement() {
  for (Part* p : {&dta_, &sum_}) {
    p->out.Close();
    // After its rename a part is the database file itself and is left alone; an empty name means
    // that there is nothing to remove.
    if (!p->placed && !p->new_path.empty()) hostfs::RemoveFile(p->new_path);
  }
}

bool CatalogReplacement::Write(Which which, const std::function<bool(hostfs::File& out)>& write,
                               Failure& failure) {
  Part& p = part(which);
  if (!p.out.is_open()) return Fail(failure, which, false, Reason(p.new_path, "not open"));
  // A callback that moved the file away and did not put it back counts as failed, even if it
  // returned true.
  if (!write(p.out) || !p.out.is_open())
    return Fail(failure, which, false, ErrnoReason(p.new_path));
  // On disk before it may replace anything.
  if (!p.out.Sync()) return Fail(failure, which, false, ErrnoReason(p.new_path));
  // Set only after the flush, as Commit takes this flag as leave to rename the file.
  p.written = true;
  return true;
}

bool CatalogReplacement::Place(Which which, filelock::DatabaseLock* database_lock,
                               Failure& failure) {
  Part& p = part(which);
  if (!hostfs::RenameFile(p.new_path, p.target)) {
    // The text is taken first, because DropSuccessor may change errno.
    const std::string reason = ErrnoReason(p.target);
    if (database_lock) database_lock->DropSuccessor();
    return Fail(failure, which, false, reason);
  }
  // From here on the destructor keeps the file, and dta_placed() reports it for the DTA part.
  p.placed = true;
  if (database_lock) database_lock->SuccessorInPlace();
  return true;
}

bool CatalogReplacement::Commit(filelock::DatabaseLock* database_lock, Failure& failure,
                                const std::function<void()>& before_renames) {
  // Both parts pass this loop before either is renamed, so a forgotten Write leaves the old pair
  // untouched.
  for (Which w : {Which::kDta, Which::kSum}) {
    Part& p = part(w);
    if (!p.written) return Fail(failure, w, false, Reason(p.new_path, "not written"));
    // A run as root leaves a user's catalog the user's; a new one is made
    // as any new file (not the 0600 of the file while it was written).
    if (!GiveCatalogMode(p.target, p.new_path))
      return Fail(failure, w, false, ErrnoReason(p.new_path));
  }
  // The lock goes with the DTA file's name: the new file is locked before
  // it replaces the old one.
  if (database_lock && !database_lock->LockSuccessor(dta_.out))
    return Fail(failure, Which::kDta, false, ErrnoReason(dta_.new_path));
  // Closing can still report a write error, so both files are closed while no rename has happened.
  // The lock step above needs dta_.out open and therefore comes first.
  for (Which w : {Which::kDta, Which::kSum}) {
    if (!part(w).out.Close()) {
      if (database_lock) database_lock->DropSuccessor();
      return Fail(failure, w, false, ErrnoReason(part(w).new_path));
    }
  }
  if (before_renames) before_renames();
  if (!Place(Which::kDta, database_lock, failure)) return false;
  // The lock concerns the DTA file alone, hence the null. If this rename fails, the new DTA file
  // already stands beside the old SUM file.
  if (!Place(Which::kSum, nullptr, failure)) return false;
  const std::string dta_dir = hostfs::DirectoryOf(dta_.target);
  const std::string sum_dir = hostfs::DirectoryOf(sum_.target);
  // Both files are in place by now: a failure from here on returns false, yet the new pair stays
  // and the destructor removes nothing.
  if (!hostfs::SyncDirectory(dta_dir))
    return Fail(failure, Which::kDta, false, ErrnoReason(dta_dir));
  // The directories can differ when a symbolic link leads one file elsewhere; a shared one is
  // flushed once.
  if (sum_dir != dta_dir && !hostfs::SyncDirectory(sum_dir))
    return Fail(failure, Which::kSum, false, ErrnoReason(sum_dir));
  return true;
}

}  // namespace kxp
