/*
 * Takes out of a run those media whose short label is already used in the catalog by a medium with
 * another whole label, and returns a message for each. Otherwise the rows of one would replace
 * those of the other.
 */
#include "kxp_shelver/index_checks.h"

#include <map>
#include <memory>

#include "catalog/catalog_index.h"
#include "catalog/index_rows.h"
#include "catalog/medium_label.h"
#include "platform/cp437.h"

namespace kxp::kxpshelver {

std::vector<std::string> RefuseCutTwins(std::vector<MediumCatalog>& media,
                                        const DatabasePaths& paths, const std::string& index) {
  std::vector<std::string> refused;
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(index, &warning);
  if (!reader) return refused;              // the index's own warning comes with its rows
  std::map<std::string, std::string> held;  // whole label by identity
  index_rows::ForEachCurrentMedium(
      *reader, index_rows::ReadStamps(paths.sum),
      [&](const catalog_index::IndexedMedium& m, const std::string& identity) {
        // Media without a whole label are passed over, so they refuse nothing. The index holds
        // UTF-8, the labels compared below are CP437.
        if (m.full_label) held[identity] = Utf8ToCp437(*m.full_label).value_or(*m.full_label);
      },
      &warning, /*with_paths=*/false);
  std::erase_if(media, [&](const MediumCatalog& m) {
    auto it = held.find(medium_label::LabelIdentity(m.label));
    // BACKUP-2024-A and BACKUP-2024-B share their first 11 characters: same short label, different
    // whole ones, so refused. The same whole label is the same medium catalogued again and stays.
    if (it == held.end() || medium_label::FullLabelIdentity(it->second) ==
                                medium_label::FullLabelIdentity(m.full_label)) {
      return false;
    }
    refused.push_back("the medium in " + m.where + " is labelled '" + Cp437ToUtf8(m.full_label) +
                      "', catalogued as '" + Cp437ToUtf8(m.label) + "' like '" +
                      Cp437ToUtf8(it->second) + "' in the catalog; " +
                      (m.in_library ? "not catalogued" : "nothing replaced") +
                      ": relabel one of them so that their first 11 characters differ "
                      "(kxp-shelver(1))");
    return true;
  });
  return refused;
}

}  // namespace kxp::kxpshelver
