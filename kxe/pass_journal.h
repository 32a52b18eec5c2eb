// Beside the work file, "KXE$$$$$.JNL": what the diskette pass has done
// with each entry of its plan, so that a pass cut off (a kill, a stop, a
// failed SHELVER) is resumed without guessing. Before the first deletion
// on a diskette, the pass records for each of its entries the host file it
// resolved the entry to (the path on the medium, size and time) or, when
// there is none, that the entry is done and why; after the diskette's
// deletions (one batch), that its entries are done and how. Each write is
// flushed to disk before the pass goes on. A resumed pass skips done entries and checks a resolved
// entry only against the file recorded for it: once names on a medium have moved (a deletion
// renumbers the short names of a directory, a FAT short name freed is given to the next file), no
// entry is resolved again. docs/FORMAT.md shows the layout.
#ifndef KXP_KXE_PASS_JOURNAL_H_
#define KXP_KXE_PASS_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/text.h"
#include "kxe/work_file.h"
#include "platform/hostfs.h"

namespace kxp::kxe {

inline constexpr const char kJournalFileName[] = "KXE$$$$$.JNL";
// The journal while it is written anew, before it is renamed into place.
inline constexpr const char kNewJournalFileName[] = "KXE$$$$$.JNN";

std::string JournalPath(std::string_view temp_dir);

// What the journal holds of one entry.
struct JournalEntry {
  // The file the entry was resolved to.
  bool resolved = false;
  std::string path;  // on the medium, '/'-separated
  uint64_t size = 0;
  int64_t mtime = 0;
  // The entry is done: deleted, or not, and why (its ERROR's reason).
  bool done = false;
  bool deleted = false;
  std::string why;
  // Done already when the journal was opened: by a run before this one.
  bool done_before = false;
};

// One record to write, for the entry at `index` (from 0) of the work file,
// whose work record is `work` (a record is read back only for the entry
// whose work record it carries).
struct JournalRecord {
  uint64_t index = 0;
  WorkImage work{};
  bool done = false;  // false: resolved (path, size, mtime)
  std::string path;
  uint64_t size = 0;
  int64_t mtime = 0;
  bool deleted = false;  // done: deleted, else why not
  std::string why;
};

class PassJournal {
 public:
  // The journal of the plan numbered `plan` (kxe/chosen_names.h; 0 for a
  // plan without names) whose work records are `work`. The records a pass
  // of this plan wrote are kept; those of another plan, and a record cut
  // short by a kill, are dropped. The kept ones are written to a new file
  // (no symbolic link followed, mode 0600), flushed and renamed over the
  // old one, which is then held open for appending. nullopt with *reason
  // (the file and the system's reason) when that fails.
  static std::optional<PassJournal> Open(std::string_view temp_dir, uint64_t plan,
                                         const std::vector<WorkImage>& work, std::string* reason);

  // What the journal holds of entry `index`.
  const JournalEntry& Entry(size_t index) const { return entries_.at(index); }
  // Appends the records and flushes them to disk; false with *reason when
  // that fails (what was written before stays).
  bool Write(const std::vector<JournalRecord>& records, std::string* reason);
  // Done entries whose file was not deleted.
  size_t NotDeleted() const;

 private:
  PassJournal() = default;
  void Apply(const JournalRecord& record);
  hostfs::File file_;
  std::string path_;
  uint64_t plan_ = 0;
  std::vector<WorkImage> work_;
  std::vector<JournalEntry> entries_;
};

}  // namespace kxp::kxe

#endif  // KXP_KXE_PASS_JOURNAL_H_
