#include "kxp_shelver/medium_catalog.h"

#include <utility>

#include "catalog/medium_label.h"
#include "catalog/text.h"

namespace kxp::kxpshelver {

MediumCatalog CatalogMedium(diskette::DisketteMedium& medium, const std::string& label,
                            int32_t catalog_stamp) {
  MediumCatalog catalog;
  catalog.label = label.substr(0, sum::kVolumeLabelMax);
  // Each file becomes its record as the walk reaches it, and only what its
  // row adds to the record is kept beside it: the medium's listing is
  // never held. The rows are made once the count is known, so that they
  // take no room to grow into.
  struct Extra {
    std::string path;
    uint64_t size;
    int64_t mtime;
  };
  std::vector<Extra> extras;
  diskette::MediumContents contents = medium.Walk([&](const diskette::MediumFile& f) {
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
    extras.push_back({f.path, f.size, f.mtime});
  });
  catalog.files.shrink_to_fit();
  catalog.rows.files.reserve(extras.size());
  DtaRecord r;
  for (size_t i = 0; i < extras.size(); ++i) {
    DecodeDta(catalog.files[i].data(), r);
    catalog_index::FileRow row = catalog_index::RowOf(r);
    row.path = std::move(extras[i].path);
    row.size = extras[i].size;
    row.mtime = extras[i].mtime;
    catalog.rows.files.push_back(std::move(row));
  }
  extras = {};
  catalog.errors = std::move(contents.errors);
  catalog.warnings = std::move(contents.warnings);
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
