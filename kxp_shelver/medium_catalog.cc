#include "kxp_shelver/medium_catalog.h"

#include <utility>

#include "catalog/medium_label.h"
#include "catalog/text.h"

namespace kxp::kxpshelver {

MediumCatalog CatalogMedium(diskette::DisketteMedium& medium, const std::string& label,
                            int32_t catalog_stamp) {
  MediumCatalog catalog;
  catalog.label = label.substr(0, sum::kVolumeLabelMax);
  diskette::MediumContents listing = medium.List();
  catalog.errors = std::move(listing.errors);
  catalog.files.reserve(listing.files.size());
  catalog.rows.files.reserve(listing.files.size());
  for (const diskette::MediumFile& f : listing.files) {
    DtaRecord r;
    r.FileName = Text(f.file_name);
    r.DirName = Text(f.dir_name);
    r.SetVolumeLabel(catalog.label);
    r.SetArchiveName(kNoArchive);
    r.FileSize = diskette::CatalogSize(f.size);
    r.FileStamp = diskette::FileStampOf(f.mtime);
    r.Attribute = f.attributes;
    r.Description.resize(dta::kDescriptionMax);
    catalog.files.push_back(EncodeDta(r));
    catalog_index::FileRow row = catalog_index::RowOf(r);
    row.path = f.path;
    row.size = f.size;
    row.mtime = f.mtime;
    catalog.rows.files.push_back(std::move(row));
  }
  catalog.rows.label = Text(catalog.label);
  catalog.rows.replaces_identity = true;  // as the records: "disk1" is DISK1
  catalog.rows.catalog_stamp = catalog_stamp;
  SumRecord& s = catalog.summary;
  s.SetVolumeLabel(catalog.label);
  s.CatalogStamp = catalog_stamp;
  if (std::optional<diskette::MediumSpace> space = medium.Space()) {
    s.UsedBytes = diskette::CatalogSize(space->used);
    s.FreeBytes = diskette::CatalogSize(space->free);
    s.TotalBytes = diskette::CatalogSize(space->used + space->free);
  }
  return catalog;
}

std::optional<Labels> CatalogLabels(diskette::DisketteMedium& disk, const std::string& where,
                                    std::string* error) {
  std::optional<std::string> label = disk.Label();
  if (!label) {
    *error = "the medium in " + where + " has no volume label";
    return std::nullopt;
  }
  return Labels{medium_label::CataloguedLabel(*label), medium_label::FullLabel(*label)};
}

}  // namespace kxp::kxpshelver
