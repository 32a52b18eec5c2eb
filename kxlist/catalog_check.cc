/*
 * Gathers problems as lines of text and goes on past most of them, so one run can report several
 * faults. Both record files are folded into one map of media keyed by label identity; the index is
 * then held against that map, medium by medium. That order matters: the index checks use the
 * stamps of the SUM records and the DTA records kept for a medium. The verdict is simply whether
 * the list of problems stayed empty.
 */
#include "kxlist/catalog_check.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/index_rows.h"
#include "catalog/medium_label.h"
#include "catalog/printout.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "platform/cp437.h"
#include "platform/shown_text.h"

namespace kxp::kxlist {
namespace {

using medium_label::LabelIdentity;

// What both record files say of one medium. Either file can create the entry, so sums may be 0 and
// files may be empty.
struct Medium {
  std::string label;  // as the SUM file spells it (UTF-8)
  int sums = 0;
  int32_t stamp = 0;
  std::vector<DtaRecord> files;  // its records but a tape's volume entries
};

// Reads every record of `path`; false with the problem when it is missing
// or cannot be read whole.
bool ReadAll(const std::string& path, size_t size, const std::function<void(const uint8_t*)>& each,
             std::vector<std::string>& problems) {
  std::optional<RecordReader> reader = RecordReader::Open(path, size);
  if (!reader) {
    problems.push_back(path + ": cannot be opened");
    return false;
  }
  while (const uint8_t* image = reader->Next()) each(image);
  // Next() ends the loop with null on a failure as well as at the end; error() tells the two
  // apart. Records before the failure have already gone to `each`.
  if (reader->error()) {
    problems.push_back(path + ": " + reader->ErrorText());
    return false;
  }
  return true;
}

// Takes the code page 437 form the records hold; the label becomes UTF-8 only on its way into a
// message.
std::string Shown(const std::string& label) { return "'" + Cp437ToUtf8(label) + "'"; }

}  // namespace

int CheckCatalog(const std::string& database, std::ostream& out) {
  const std::string dta = WithExtension(database, "DTA");
  const std::string sum = WithExtension(database, "SUM");
  std::vector<std::string> problems;
  std::map<std::string, Medium> media;  // by identity
  DtaRecord d;
  // The result is not kept: a failure is already in problems, and the later checks go on with the
  // records that were read.
  ReadAll(
      dta, kDtaRecordSize,
      [&](const uint8_t* image) {
        DecodeDta(image, d);
        Medium& m = media[LabelIdentity(d.VolumeLabel.view())];
        // Stands in until a SUM record of the same identity overwrites the spelling below.
        if (m.label.empty()) m.label = TrimBlanksRight(d.VolumeLabel.view());
        // A volume entry still creates its medium above, so a medium with nothing else needs a SUM
        // record too.
        if (!IsVolumeEntryImage(image)) m.files.push_back(d);
      },
      problems);
  SumRecord s;
  const bool sum_read = ReadAll(
      sum, kSumRecordSize,
      [&](const uint8_t* image) {
        DecodeSum(image, s);
        Medium& m = media[LabelIdentity(s.VolumeLabel.view())];
        m.label = TrimBlanksRight(s.VolumeLabel.view());
        // With several SUM records of one identity the last one read sets the stamp.
        m.stamp = s.CatalogStamp;
        ++m.sums;
      },
      problems);
  for (const auto& [identity, m] : media) {
    if (m.sums > 1)
      problems.push_back(sum + ": " + std::to_string(m.sums) + " SUM records of medium " +
                         Shown(m.label));
    // Without sum_read, a SUM file that could not be read would have its media reported as lacking
    // a record.
    if (m.sums == 0 && sum_read) {
      problems.push_back(dta + ": records of medium " + Shown(m.label) + " without a SUM record");
    }
  }

  const std::string index = catalog_index::IndexPathFor(dta);
  const catalog_index::IndexFileCheck file = catalog_index::CheckIndexFile(index);
  for (const std::string& p : file.problems) problems.push_back(p);
  // A missing index is no problem; one that failed its own check is not read further.
  if (file.present && file.problems.empty()) {
    std::string warning;
    std::unique_ptr<catalog_index::IndexReader> reader =
        catalog_index::IndexReader::Open(index, &warning);
    std::vector<catalog_index::IndexedMedium> indexed;
    if (reader && !reader->ForEachMedium(
                      [&](const catalog_index::IndexedMedium& m) {
                        indexed.push_back(m);
                        indexed.back().paths = {};
                      },
                      &warning, /*with_paths=*/false)) {
      // Dropping the reader makes the loop below run over an empty list, even if some media were
      // gathered before the failure.
      reader.reset();
    }
    if (!reader && !warning.empty()) problems.push_back(warning);
    for (const catalog_index::IndexedMedium& im : reader ? indexed : decltype(indexed){}) {
      const std::string at = "index " + index + ": medium '" + im.label + "': ";
      // The index spells labels in UTF-8 and the map's keys come from code page 437, so the label
      // is converted first; one that cannot be is used as it stands.
      const std::string identity = LabelIdentity(Utf8ToCp437(im.label).value_or(im.label));
      auto it = media.find(identity);
      if (it == media.end() || it->second.sums == 0) {
        problems.push_back(at + "rows of a medium the SUM file does not hold");
        continue;
      }
      const Medium& m = it->second;
      // Stale rows are reported once and skipped, as pairing them with the present records would
      // say nothing more.
      if (im.replacing) {
        problems.push_back(at + "a catalogue of it was cut off: its rows are stale");
        continue;
      }
      if (im.catalog_stamp != m.stamp) {
        problems.push_back(at + "rows of another catalogue (of " +
                           printout::StampText(im.catalog_stamp) + ", its SUM record's of " +
                           printout::StampText(m.stamp) + "): stale");
        continue;
      }
      index_rows::RowPairer pairer;
      bool tape = false;
      if (!reader->ForEachRow(
              im.label, 0,
              [&](const catalog_index::FileRow& row) {
                tape = tape || row.tape_file.has_value();
                pairer.Add(row);
                return true;
              },
              &warning)) {
        problems.push_back(warning);
        break;
      }
      // With 10 rows and 12 files of which 8 pair, 2 rows name no record and, on a diskette, 4
      // records lack their row.
      size_t paired = 0;
      for (const DtaRecord& r : m.files) paired += pairer.Take(r) ? 1 : 0;
      if (paired < pairer.size()) {
        problems.push_back(at + std::to_string(pairer.size() - paired) +
                           " rows that name no record");
      }
      // A diskette's catalogue keeps a row for every file; a tape program
      // may keep none for a volume.
      if (!tape && pairer.size() > 0 && paired < m.files.size()) {
        problems.push_back(at + std::to_string(m.files.size() - paired) +
                           " records without their row");
      }
    }
  }
  // The index's own lines are escaped already; kMessage leaves them so.
  for (const std::string& p : problems) out << "kxlist: " << ShownText(p) << '\n';
  // The verdict names the index only where there was one to compare.
  const char* files = file.present ? "DTA, SUM and KXI" : "DTA and SUM";
  if (problems.empty()) {
    out << ShownText(database) << ": " << files << " agree" << (file.present ? "" : " (no index)")
        << '\n';
    return 0;
  }
  out << ShownText(database) << ": " << files << " do not agree\n";
  return 1;
}

}  // namespace kxp::kxlist
