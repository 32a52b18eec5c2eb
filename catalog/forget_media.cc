#include "catalog/forget_media.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

#include "catalog/catalog_files.h"
#include "catalog/catalog_index.h"
#include "catalog/index_rows.h"
#include "catalog/medium_label.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "platform/cp437.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"
#include "platform/path_setting.h"

namespace kxp::forget_media {
namespace {

using medium_label::LabelIdentity;

// The medium of `plan` a stored label belongs to, or nullptr.
Medium* Find(std::vector<Medium>& media, std::string_view label) {
  const std::string identity = LabelIdentity(label);
  for (Medium& m : media) {
    if (m.identity == identity) return &m;
  }
  return nullptr;
}

void Note(Medium& m, const Text& label) {
  if (std::find(m.labels.begin(), m.labels.end(), label) == m.labels.end()) {
    m.labels.push_back(label);
  }
}

std::string Unreadable(const std::string& path, const RecordReader& reader) {
  return "cannot read " + path + ": " + reader.ErrorText();
}

// Counts the records of `media` in both files (bytes from the records);
// false with *why when a file cannot be read to its end. A missing SUM
// file holds no medium.
bool Count(const std::string& dta_path, const std::string& sum_path, std::vector<Medium>& media,
           index_rows::Stamps* stamps, std::string* why) {
  if (hostfs::FileExists(sum_path)) {
    std::optional<RecordReader> sums = RecordReader::Open(sum_path, kSumRecordSize);
    if (!sums) {
      *why = "cannot open " + sum_path;
      return false;
    }
    SumRecord rec;
    while (const uint8_t* image = sums->Next()) {
      DecodeSum(image, rec);
      if (stamps) index_rows::AddStamp(*stamps, rec);
      if (Medium* m = Find(media, rec.VolumeLabel.view())) {
        Note(*m, rec.VolumeLabel);
        ++m->sums;
      }
    }
    if (sums->error()) {
      *why = Unreadable(sum_path, *sums);
      return false;
    }
  }
  if (!hostfs::FileExists(dta_path)) {
    *why = dta_path + ": no such database file";
    return false;
  }
  std::optional<RecordReader> dta = RecordReader::Open(dta_path, kDtaRecordSize);
  if (!dta) {
    *why = "cannot open " + dta_path;
    return false;
  }
  while (const uint8_t* image = dta->Next()) {
    const std::string_view label = FieldText(image + dta::kVolumeLabel, dta::kVolumeLabelMax);
    if (Medium* m = Find(media, label)) {
      Note(*m, Text(label));
      // A tape's volume entries go with it, but are no files.
      if (IsVolumeEntryImage(image)) continue;
      ++m->files;
      const int32_t size = LoadI32(image + dta::kFileSize);
      m->bytes += size > 0 ? static_cast<uint64_t>(size) : 0;
    }
  }
  if (dta->error()) {
    *why = Unreadable(dta_path, *dta);
    return false;
  }
  return true;
}

// The exact bytes of each medium whose rows are current, in place of the
// records' sizes. An index that cannot be read keeps the records' sizes.
void ExactBytes(const std::string& index_path, const index_rows::Stamps& stamps,
                std::vector<Medium>& media) {
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(index_path, &warning);
  if (!reader) return;
  std::vector<std::pair<Medium*, std::string>> current;
  index_rows::ForEachCurrentMedium(
      *reader, stamps,
      [&](const catalog_index::IndexedMedium& im, const std::string& identity) {
        for (Medium& m : media) {
          if (m.identity == identity && m.known()) current.emplace_back(&m, im.label);
        }
      },
      &warning, /*with_paths=*/false);
  for (auto& [m, label] : current) {
    uint64_t bytes = 0, rows = 0;
    const bool read = reader->ForEachRow(
        label, 0,
        [&](const catalog_index::FileRow& row) {
          bytes += row.size;
          ++rows;
          return true;
        },
        &warning);
    // Rows of one spelling only while the records hold several: keep the
    // records' sum rather than give part of it.
    if (read && rows == m->files) m->bytes = bytes;
  }
}

std::vector<Medium> Named(const std::vector<std::string>& names) {
  std::vector<Medium> media;
  for (const std::string& name : names) {
    // A name that is no code page 437 text names no stored label.
    const std::optional<std::string> cp437 = Utf8ToCp437(name);
    std::string identity = cp437 ? LabelIdentity(*cp437) : "\n" + name;
    const bool seen = std::any_of(media.begin(), media.end(),
                                  [&](const Medium& m) { return m.identity == identity; });
    if (seen) continue;
    Medium m;
    m.name = name;
    m.identity = std::move(identity);
    media.push_back(std::move(m));
  }
  return media;
}

// Copies the records of `path` that belong to none of `media` into `out`.
bool CopyOthers(const std::string& path, size_t size, const std::vector<Medium>& media,
                hostfs::File& out, std::string* why) {
  std::optional<RecordReader> in;
  if (hostfs::FileExists(path)) {
    in = RecordReader::Open(path, size);
    if (!in) {
      *why = "cannot open " + path;
      return false;
    }
  }
  RecordWriter writer(std::move(out), size, {.start_writeback = true});
  if (in) {
    const size_t label_at = size == kDtaRecordSize ? dta::kVolumeLabel : sum::kVolumeLabel;
    while (const uint8_t* image = in->Next()) {
      const std::string identity = LabelIdentity(FieldText(image + label_at, dta::kVolumeLabelMax));
      const bool gone = std::any_of(media.begin(), media.end(),
                                    [&](const Medium& m) { return m.identity == identity; });
      if (!gone) writer.Append(image);
    }
  }
  std::optional<hostfs::File> back = writer.Release();
  if (back) out = std::move(*back);
  if (in && in->error()) {
    *why = Unreadable(path, *in);
    return false;
  }
  return back.has_value();
}

}  // namespace

bool Plan::all_known() const {
  return std::all_of(media.begin(), media.end(), [](const Medium& m) { return m.known(); });
}

std::optional<Plan> PlanForget(const std::string& database, const std::vector<std::string>& names,
                               std::string* why) {
  Plan plan;
  plan.dta_path = WithExtension(database, "DTA");
  // As every companion takes a catalog: whole, or refused by name.
  if (std::string problem = PathSettingProblem("CATALOG", plan.dta_path); !problem.empty()) {
    *why = std::move(problem);
    return std::nullopt;
  }
  plan.sum_path = WithExtension(database, "SUM");
  plan.index_path = catalog_index::IndexPathFor(plan.dta_path);
  plan.media = Named(names);
  index_rows::Stamps stamps;
  if (!Count(plan.dta_path, plan.sum_path, plan.media, &stamps, why)) return std::nullopt;
  ExactBytes(plan.index_path, stamps, plan.media);
  return plan;
}

Outcome CommitForget(const Plan& plan, const std::function<void(const std::string&)>& warn) {
  Outcome outcome;
  filelock::DatabaseLock lock;
  std::optional<CatalogReplacement> replacement =
      LockAndBegin(plan.dta_path, lock, &outcome.failure);
  if (!replacement) return outcome;
  // Under the lock, what the catalog holds now.
  std::vector<Medium> media;
  for (const Medium& m : plan.media) {
    Medium fresh;
    fresh.name = m.name;
    fresh.identity = m.identity;
    media.push_back(std::move(fresh));
  }
  index_rows::Stamps stamps;
  if (!Count(plan.dta_path, plan.sum_path, media, &stamps, &outcome.failure)) return outcome;
  for (const Medium& m : media) {
    if (!m.known()) {
      outcome.failure = "no medium '" + m.name + "' in " + plan.dta_path;
      return outcome;
    }
  }
  ExactBytes(plan.index_path, stamps, media);

  CatalogReplacement::Failure failure;
  std::string why;
  for (const auto& [which, path, size] :
       {std::tuple{CatalogReplacement::Which::kDta, plan.dta_path, kDtaRecordSize},
        std::tuple{CatalogReplacement::Which::kSum, plan.sum_path, kSumRecordSize}}) {
    const bool written = replacement->Write(
        which, [&](hostfs::File& out) { return CopyOthers(path, size, media, out, &why); },
        failure);
    if (!written) {
      outcome.failure = why.empty() ? failure.reason : why;
      return outcome;
    }
  }
  // Readers take a mark for every spelling of its label's identity.
  std::vector<Text> mark;
  for (const Medium& m : media) mark.push_back(m.labels.front());
  std::vector<Text> marked;
  if (!replacement->Commit(&lock, failure, [&] {
        warn(catalog_index::MarkReplacing(plan.index_path, mark, &marked));
      })) {
    // Nothing renamed: the old rows are the catalog's still.
    if (!replacement->dta_placed()) warn(catalog_index::ClearReplacing(plan.index_path, marked));
    outcome.failure = failure.reason;
    return outcome;
  }
  // The catalog is in place; the index only adds to it.
  for (const Medium& m : media) {
    catalog_index::MediumRows rows;
    rows.label = m.labels.front();
    rows.replaces_identity = true;
    rows.forgotten = true;
    warn(catalog_index::ReplaceMedium(plan.index_path, rows));
  }
  outcome.media = std::move(media);
  return outcome;
}

}  // namespace kxp::forget_media
