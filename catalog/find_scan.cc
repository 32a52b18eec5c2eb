#include "catalog/find_scan.h"

#include <optional>

#include "catalog/companion_files.h"
#include "catalog/find_label_table.h"
#include "catalog/find_row_hits.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "platform/hostfs.h"

namespace kxp::find {
namespace {

// Reads the SUM file beside a catalog; a missing or damaged one is noted.
void ReadSums(std::string_view program, const std::string& name, Catalog& catalog,
              std::ostream& err) {
  const std::string path = WithExtension(name, "SUM");
  if (!hostfs::FileExists(path)) {
    err << program << ": " << path << ": no such file; media shown without comment and date\n";
    return;
  }
  std::optional<RecordReader> reader =
      companion::OpenCatalogFile(program, path, kSumRecordSize, err);
  if (!reader) return;
  while (const uint8_t* image = reader->Next()) {
    SumRecord rec;
    DecodeSum(image, rec);
    catalog.sums.emplace(MakeLabelKey(image + sum::kVolumeLabel), rec);
  }
  if (reader->error()) {
    companion::ReportReadError(program, path, *reader, err);
  }
}

}  // namespace

bool Scan(Filter& filter, const NameScan& scan, const std::string& name, Found& found,
          CopyCounter* copies, std::ostream& err) {
  const std::string_view program = filter.selection().program;
  const size_t index = found.catalogs.size();
  Catalog& catalog = found.catalogs.emplace_back();
  catalog.path = WithExtension(name, "DTA");
  std::optional<RecordReader> reader =
      companion::OpenCatalogFile(program, catalog.path, kDtaRecordSize, err);
  if (!reader) return false;
  ReadSums(program, name, catalog, err);

  std::optional<RowHits> rows;
  rows.emplace(scan, catalog, err);
  // With an index every record that passes is kept, so that its copies can
  // be told apart by their full paths (FilesByCopies); the copy counter takes
  // the others.
  const bool indexed = rows->usable();
  found.indexed = found.indexed || indexed;
  filter.SetExactLater(indexed);
  // --path needs the index: a catalog without one has no hits.
  const bool path_mode = scan.path_mode();
  const size_t first_hit = found.hits.size();

  LabelTable labels(found, index);
  for (RecordReader::Block b = reader->NextBlock(); b.records; b = reader->NextBlock()) {
    const uint8_t* end = b.data + b.records * kDtaRecordSize;
    for (const uint8_t* rec = b.data; rec < end; rec += kDtaRecordSize) {
      if (indexed) {
        if (copies && IsVolumeEntryImage(rec)) continue;
        // A row may make a hit of a record whose own name does not match.
        bool by_record = false;
        if (path_mode) {
          if (!rows->MayHold(rec)) continue;
          by_record = filter.Keep(rec);
          if (!by_record && !filter.KeepOthers(rec)) continue;
        } else {
          by_record = filter.Keep(rec);
          if (!by_record && !(rows->MayHold(rec) && filter.KeepOthers(rec))) continue;
        }
        found.hits.push_back(Hit{found.arena.Add(rec), labels.MediumOf(rec), -1, by_record});
        continue;
      }
      if (path_mode) continue;
      if (!filter.Keep(rec)) continue;
      // A tape's volumes are the medium's own records, not copies of files.
      if (copies && IsVolumeEntryImage(rec)) continue;
      const uint32_t medium = labels.MediumOf(rec);
      if (copies) {
        copies->Add(rec, medium);
      } else {
        found.hits.push_back(Hit{found.arena.Add(rec), medium});
      }
    }
    if (copies && !indexed) {
      copies->EndBlock();
      if (copies->MustRestart()) {
        // Only ever with a single catalog: all that was found is its own.
        found.hits.clear();
        found.arena = Arena();
        copies->Restart();
        reader = companion::OpenCatalogFile(program, catalog.path, kDtaRecordSize, err);
        if (!reader) return false;
      }
    }
  }
  if (copies) copies->Flush();
  if (reader->error()) {
    companion::ReportReadError(program, catalog.path, *reader, err);
    return false;
  }
  if (indexed) rows->Settle(found, first_hit, filter);
  filter.SetExactLater(false);
  return true;
}

}  // namespace kxp::find
