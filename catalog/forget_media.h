// Dropping media from a catalog (kxforget, and the browser's key for it):
// every DtaRecord, the SumRecord and the index rows of each medium named.
//
// Two steps, so that a caller can ask between them: PlanForget reads the
// catalog without a lock and counts what each name selects; CommitForget
// takes the database lock, reads the catalog again under it and writes it
// without those media through the writers' replacement (catalog_files.h:
// new files, fsync, renames), marking the media's rows in the index right
// before the renames and dropping them after, as kxp-shelver replaces a
// medium. A kill at any point leaves the old catalog or the new one, and
// rows that no reader takes for current beside either.
//
// A name selects a medium by its label's identity (medium_label.h): the
// records' labels of every spelling whose LabelIdentity is the name's
// ("disk1" selects DISK1 and Disk1), as kxp-shelver replaces a medium; a
// name longer than 11 characters is cut to the label the records keep.
#ifndef KXP_CATALOG_FORGET_MEDIA_H_
#define KXP_CATALOG_FORGET_MEDIA_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/text.h"

namespace kxp::forget_media {

// What one name selects.
struct Medium {
  std::string name;      // as given (UTF-8)
  std::string identity;  // medium_label::LabelIdentity of it (code page 437)
  // The records' labels of that identity, each spelling once, in the order
  // met (SUM file first): empty when the catalog holds no such medium.
  std::vector<Text> labels;
  uint64_t files = 0;  // its DtaRecords but a tape's volume entries (no files)
  // Its files' bytes: exact from the index where its rows are current,
  // else the records' sizes.
  uint64_t bytes = 0;
  uint64_t sums = 0;  // its SumRecords
  bool known() const { return !labels.empty(); }
};

struct Plan {
  std::string dta_path;  // the catalog's files (host paths as given)
  std::string sum_path;
  std::string index_path;
  std::vector<Medium> media;  // one per identity named, in the order named
  // Whether every name selects a medium; CommitForget refuses otherwise.
  bool all_known() const;
};

// Reads the catalog `database` (its base name, with or without ".DTA") and
// counts what each of `names` selects (two names of one identity count
// once). A name is UTF-8 as typed; a caller holding a stored label passes
// Cp437ToUtf8 of it. nullopt with *why when the DTA or SUM file cannot be read to its
// end (a missing SUM file or an unusable index only costs the exact bytes).
std::optional<Plan> PlanForget(const std::string& database, const std::vector<std::string>& names,
                               std::string* why);

// What the commit did.
struct Outcome {
  std::string failure;  // empty: done; else why nothing was changed
  // The counts as removed under the lock (the catalog may have changed
  // since the plan).
  std::vector<Medium> media;
};

// Removes the plan's media from its catalog under the database lock
// ("Database in use by another program: <holder>" when another run holds
// it: nothing is waited for). A name that selects no medium by then is a
// failure, and nothing is written. The index's warnings (it only adds to
// the catalog: the records go either way) go to `warn`.
Outcome CommitForget(const Plan& plan, const std::function<void(const std::string&)>& warn);

}  // namespace kxp::forget_media

#endif  // KXP_CATALOG_FORGET_MEDIA_H_
