/*
 * Fills in the SHA-256 of a medium's rows in two passes. The first copies hashes from the index's
 * current rows with the same path, size and time. The second, run only on request, reads the files
 * that are still without one from the medium and matches them to their rows by the same key.
 * Failures are collected as messages and leave the row without a hash.
 */
#include "kxp_shelver/hashes.h"

#include <map>
#include <memory>
#include <tuple>

#include "catalog/index_rows.h"
#include "catalog/medium_label.h"
#include "media/medium_files.h"

namespace kxp::kxpshelver {
namespace {

using Key = std::tuple<std::string, uint64_t, int64_t>;  // path, size, time

// The hashed rows of the index's current rows of `label`'s identity.
std::map<Key, std::string> KnownHashes(const std::string& index_path, const std::string& sum_path,
                                       const Text& label) {
  std::map<Key, std::string> known;
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(index_path, &warning);
  // Without a readable index nothing is known, and each row counts as not hashed.
  if (!reader) return known;
  const std::string identity = medium_label::LabelIdentity(label.view());
  std::vector<std::string> labels;
  index_rows::ForEachCurrentMedium(
      *reader, index_rows::ReadStamps(sum_path),
      [&](const catalog_index::IndexedMedium& m, const std::string& id) {
        if (id == identity) labels.push_back(m.label);
      },
      &warning, /*with_paths=*/false);
  // More than one label can share the identity, so the rows of each are gathered.
  for (const std::string& l : labels) {
    reader->ForEachRow(
        l, 0,
        [&](const catalog_index::FileRow& r) {
          // emplace keeps the first hash when a key comes twice.
          if (r.sha256) known.emplace(Key{r.path, r.size, r.mtime}, *r.sha256);
          return true;
        },
        &warning);
  }
  return known;
}

}  // namespace

HashesAdded AddHashes(catalog_index::MediumRows& rows, const std::string& index_path,
                      const std::string& sum_path, diskette::DisketteMedium& medium, bool read) {
  HashesAdded added;
  const std::map<Key, std::string> known = KnownHashes(index_path, sum_path, rows.label);
  // A multimap, as two rows may have the same key. It points into rows.files, which must not grow
  // or shrink until the end.
  std::multimap<Key, catalog_index::FileRow*> unhashed;
  for (catalog_index::FileRow& r : rows.files) {
    auto it = known.find(Key{r.path, r.size, r.mtime});
    if (it != known.end()) {
      r.sha256 = it->second;
      ++added.kept;
    } else {
      unhashed.emplace(Key{r.path, r.size, r.mtime}, &r);
    }
  }
  if (!read || unhashed.empty()) return added;
  std::string identity, error;
  const std::optional<medium_files::Location> at =
      medium_files::DisketteAt(medium.Where(), 0, &identity);
  if (!at) {
    added.errors.push_back("cannot hash the files of " + medium.Where() +
                           ": no directory or image there");
    return added;
  }
  auto wanted = [&](const medium_files::HashedFile& f) {
    // Limits the reading to files that some row still waits for.
    return unhashed.count(Key{f.path, f.size, static_cast<int64_t>(f.mtime)}) > 0;
  };
  std::optional<medium_files::HashedMedium> hashed =
      medium_files::HashEveryFile(*at, nullptr, &error, wanted);
  if (!hashed) {
    added.errors.push_back(error);
    return added;
  }
  for (const medium_files::HashedFile& f : hashed->files) {
    if (!f.sha256 && f.error.empty()) continue;  // not wanted
    auto it = unhashed.find(Key{f.path, f.size, static_cast<int64_t>(f.mtime)});
    if (it == unhashed.end()) continue;
    if (f.sha256) {
      it->second->sha256 = f.sha256;
      ++added.read;
    } else {
      added.errors.push_back(f.path + ": " + f.error);
    }
    // Each file settles one row, whether it was read or failed; a further file with the same key
    // then finds the next row.
    unhashed.erase(it);
  }
  return added;
}

}  // namespace kxp::kxpshelver
