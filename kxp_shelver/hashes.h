// The SHA-256 of each file a medium's rows name: kept from the index's
// current rows of the medium where a row there has the same path, size and
// time (a re-catalogue after KXE's deletions reads nothing again), and
// with /HASH (or KXPHASH ON) read from the medium for the rest.
#ifndef KXP_KXP_SHELVER_HASHES_H_
#define KXP_KXP_SHELVER_HASHES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "media/diskette_medium.h"

namespace kxp::kxpshelver {

struct HashesAdded {
  uint64_t kept = 0;                // from the index's rows
  uint64_t read = 0;                // read from the medium
  std::vector<std::string> errors;  // files whose bytes could not be read
};

// Fills `rows.files[i].sha256`: from the current rows of the index at
// `index_path` (SUM file `sum_path` for the stamps) of a label of
// `rows.label`'s identity, and with `read` by reading the medium (found by
// its Where(): a directory, a FAT or ISO image) for the rest.
HashesAdded AddHashes(catalog_index::MediumRows& rows, const std::string& index_path,
                      const std::string& sum_path, diskette::DisketteMedium& medium, bool read);

}  // namespace kxp::kxpshelver

#endif  // KXP_KXP_SHELVER_HASHES_H_
