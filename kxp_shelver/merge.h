// The database rewritten: under the database lock (platform/filelock.h),
// both files with the media's records replaced (the old records of other
// media and the new ones, sorted by MSort straight into the new files) and
// put in place together (catalog/catalog_files.h), the media's rows in the
// index marked as being replaced right before. A failure leaves the old
// database whole.
#ifndef KXP_KXP_SHELVER_MERGE_H_
#define KXP_KXP_SHELVER_MERGE_H_

#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_files.h"
#include "kxp_shelver/database.h"
#include "kxp_shelver/index_checks.h"
#include "kxp_shelver/medium_catalog.h"
#include "platform/filelock.h"

namespace kxp::kxpshelver {

// The stored comment of the medium stays (a new database has none). One
// that cannot be read would be lost: the reason then, and nothing is
// written.
std::string KeepStoredComment(const std::string& sum_path, MediumCatalog& medium);

// Both files rewritten with the media's records replaced, then put in
// place together under `lock`, the media's rows in `index` marked as being
// replaced right before (a warning through `warn` when that fails); the reason
// when any of it fails.
std::string Merge(const std::vector<MediumCatalog>& media, const DatabasePaths& paths,
                  const std::string& index, CatalogReplacement& replacement,
                  filelock::DatabaseLock& lock, IndexWarnings& warn);

}  // namespace kxp::kxpshelver

#endif  // KXP_KXP_SHELVER_MERGE_H_
