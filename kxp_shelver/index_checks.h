// What kxp-shelver reads from the catalog's index before it writes: the
// whole labels of the media whose rows are current, so that a medium whose
// label is cut like that of another medium in the catalog is refused
// before it could replace that medium's records; and the index's warnings,
// each said once (the index only adds to the catalog: a failure there is a
// warning, never the run's end).
#ifndef KXP_KXP_SHELVER_INDEX_CHECKS_H_
#define KXP_KXP_SHELVER_INDEX_CHECKS_H_

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kxp_shelver/database.h"
#include "kxp_shelver/medium_catalog.h"
#include "platform/shown_text.h"

namespace kxp::kxpshelver {

// The index's warnings on standard error, each one once.
class IndexWarnings {
 public:
  explicit IndexWarnings(std::ostream& err) : err_(err) {}
  void operator()(const std::string& warning) {
    if (!warning.empty() && said_.insert(warning).second)
      err_ << "kxp-shelver: warning: " << ShownText(warning) << "\n";
  }

 private:
  std::ostream& err_;
  std::set<std::string> said_;
};

// The media of `media` whose label is cut to one that a medium of another
// whole label holds in the catalog ("BACKUP 2023 FEB" and "BACKUP 2023
// JAN" are both BACKUP 2023: catalogued, the second would replace the
// first one's records) are left out of it, each with its reason. The
// whole labels are the index's, of the media whose rows are current; one
// it keeps none of (catalogued by KXT, or before it kept them) is taken
// for the medium now catalogued. Called under the database lock.
std::vector<std::string> RefuseCutTwins(std::vector<MediumCatalog>& media,
                                        const DatabasePaths& paths, const std::string& index);

}  // namespace kxp::kxpshelver

#endif  // KXP_KXP_SHELVER_INDEX_CHECKS_H_
