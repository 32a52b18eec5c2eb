// The walk of one medium into catalog records: every file its listing
// holds (media/diskette_medium.h) as a DtaRecord, the medium as a
// SumRecord, and the index's row of each file (its path, exact size and
// time); and the labels a medium is catalogued under. Reads the medium
// only: nothing is written here.
#ifndef KXP_KXP_SHELVER_MEDIUM_CATALOG_H_
#define KXP_KXP_SHELVER_MEDIUM_CATALOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records.h"
#include "media/diskette_medium.h"

namespace kxp::kxpshelver {

// What a medium holds, as catalog records.
struct MediumCatalog {
  std::string label;  // as catalogued: 11 characters at most
  // The medium's whole label (medium_label::FullLabel: "BACKUP 2023 JAN"
  // for BACKUP 2023), kept in the index to tell media cut alike apart.
  std::string full_label;
  std::string where;        // for messages: "drive A:" or the image's path
  bool in_library = false;  // one image of a library
  // The records' images, in directory order (images: a medium may hold
  // many thousands of files).
  std::vector<DtaImage> files;
  SumRecord summary;  // its Comment still empty
  // The index's rows: one per entry of `files`, in the same order.
  catalog_index::MediumRows rows;
  std::vector<std::string> errors;  // directories that could not be read
};

// Catalogues `medium` under `label`: every file its listing holds with its
// catalogued name and directory, the label, no archive, size,
// modification time, attributes and a description of blanks; the summary
// with `catalog_stamp` and the medium's used, free and total bytes.
MediumCatalog CatalogMedium(diskette::DisketteMedium& medium, const std::string& label,
                            int32_t catalog_stamp);

// A medium's labels: the one it is catalogued under, the mounted one as
// KXE reads it ("MYDISK01.234" is MYDISK01234, or the diskette could never
// be mounted for its entries), and the whole one the index keeps.
struct Labels {
  std::string label;
  std::string full;
};

// The labels of `disk` (medium_label::CataloguedLabel and FullLabel of
// what it reports); nullopt with *error when the medium has none (`where`
// names it: "drive A:", an image's path).
std::optional<Labels> CatalogLabels(diskette::DisketteMedium& disk, const std::string& where,
                                    std::string* error);

}  // namespace kxp::kxpshelver

#endif  // KXP_KXP_SHELVER_MEDIUM_CATALOG_H_
