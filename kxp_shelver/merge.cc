/*
 * Replaces the records of the given media in both database files. Merge encodes the summaries, has
 * SortPart write each new file from the kept old records and the new ones, marks the media's rows
 * in the index and only then commits the replacement. KeepStoredComment belongs before Merge,
 * because Merge encodes each summary as it finds it. Functions that can fail return a reason as
 * text, and an empty string means success.
 */
#include "kxp_shelver/merge.h"

#include <algorithm>
#include <cstdint>

#include "catalog/catalog_index.h"
#include "catalog/medium_label.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "msort/msort.h"
#include "platform/hostfs.h"

namespace kxp::kxpshelver {
namespace {

// Both files of the database with the medium's records replaced: old
// records of other labels and the new ones, sorted by MSort straight into
// the new file.
struct Part {
  CatalogReplacement::Which which;
  std::string path;  // the database file (DOS text)
  size_t size;
  MSortLess less;
};

// MSort compares untyped element pointers, so this and the next function only restore the image
// type for the real comparison.
bool DtaLessImages(const void* a, const void* b) {
  return DtaImageLess(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
}
bool SumLessImages(const void* a, const void* b) {
  return SumImageLess(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
}

// Whether a record image belongs to one of the media, by its label's
// identity ("disk1" is DISK1's record); `identities` sorted.
bool OfMedia(const uint8_t* image, size_t size, const std::vector<std::string>& identities) {
  // The record size alone tells which file the image comes from and so where its label lies; this
  // works as long as the two record sizes differ.
  const std::string_view label = size == kDtaRecordSize
                                     ? FieldText(image + dta::kVolumeLabel, dta::kVolumeLabelMax)
                                     : FieldText(image + sum::kVolumeLabel, sum::kVolumeLabelMax);
  return std::binary_search(identities.begin(), identities.end(),
                            medium_label::LabelIdentity(label));
}

// Runs one sort whose input callback feeds old and fresh records and whose output callback appends
// to the new file. Returns an empty string on success.
std::string SortPart(CatalogReplacement& replacement, const Part& part,
                     const std::vector<std::string>& labels,
                     const std::vector<const uint8_t*>& fresh, const std::string& run_dir) {
  std::string error;
  CatalogReplacement::Failure failure;
  const bool written = replacement.Write(
      part.which,
      [&](hostfs::File& out) {
        std::optional<RecordReader> old;
        // An upper bound, as the old records are counted before filtering: 10 old and 3 fresh give
        // 13, even if 2 old ones are then dropped and 11 are passed.
        uint64_t count = fresh.size();
        if (hostfs::FileExists(part.path)) {
          old = RecordReader::Open(part.path, part.size);
          // A file that ends in the middle of a record is refused here, before any of it is
          // sorted.
          std::optional<RecordCount> n = old ? CountRecords(old->file(), part.size) : std::nullopt;
          if (!old || !n || n->partial) {
            error = "cannot read " + part.path;
            return false;
          }
          count += n->records;
        }
        // MSort takes the count as a signed 32-bit number, so it is checked before the cast below.
        if (count > static_cast<uint64_t>(INT32_MAX)) {
          error = part.path + " is too large";
          return false;
        }
        // The input callback returns nothing, so a refused element or a read error is remembered
        // here and tested once MSort is back.
        bool passed = true;
        auto input = [&] {
          if (old) {
            while (const uint8_t* image = old->Next()) {
              if (!OfMedia(image, part.size, labels) && !PassElement(image)) passed = false;
            }
            // Next() gives null at the end and after an error alike; without this test a read
            // error would pass as a shorter file and lose records.
            if (old->error()) passed = false;
          }
          for (const uint8_t* image : fresh) {
            if (!PassElement(image)) passed = false;
          }
        };
        // The writer takes the file over, so `out` must not be used until Release has handed it
        // back.
        RecordWriter writer(std::move(out), part.size);
        auto output = [&] {
          std::vector<uint8_t> image(part.size);
          while (FetchElement(image.data())) writer.Append(image.data());
        };
        PrepareSortSettings();
        const uint8_t rc = MSort(static_cast<int32_t>(count), static_cast<uint16_t>(part.size),
                                 run_dir, input, part.less, output);
        // Released before the sort result is looked at, so that `out` holds the file again on the
        // failing path too.
        std::optional<hostfs::File> back = writer.Release();
        if (back) out = std::move(*back);
        if (rc != kMSortOk || !passed) {
          error = "cannot sort " + part.path + " (sort result " + std::to_string(rc) + ")";
          // The run file or directory at fault, and why.
          if (const std::string why = MSortFailureReason(); !why.empty()) error += ": " + why;
          return false;
        }
        // Without a file to hand back this fails with no text in `error`, and the reason is then
        // taken from `failure`.
        return back.has_value();
      },
      failure);
  if (written) return {};
  return error.empty() ? failure.reason : error;
}

}  // namespace

// Starts from a comment of blanks, which stays when the database is new or the stored comment is
// empty. The medium is changed only on success.
std::string KeepStoredComment(const std::string& sum_path, MediumCatalog& medium) {
  Text comment(std::string(sum::kCommentMax, ' '));
  if (hostfs::FileExists(sum_path)) {
    StoredCommentFailure lost;
    const std::optional<Text> stored =
        StoredComment(sum_path, Text(medium.label), lost, LabelMatch::kSameMedium);
    if (!stored) {
      return std::string(lost.opening ? "cannot open " : "cannot read ") + lost.reason +
             " (the medium's stored comment); nothing written";
    }
    if (!stored->empty()) comment = *stored;
  }
  medium.summary.Comment = comment;
  return {};
}

std::string Merge(const std::vector<MediumCatalog>& media, const DatabasePaths& paths,
                  const std::string& index, CatalogReplacement& replacement,
                  filelock::DatabaseLock& lock, IndexWarnings& warn) {
  std::vector<const uint8_t*> dta_images, sum_images;
  std::vector<SumImage> sums;
  // sum_images keeps pointers into `sums`; growing the vector while it is filled could move the
  // images and leave those pointers dangling.
  sums.reserve(media.size());
  std::vector<std::string> labels;  // the media's identities
  for (const MediumCatalog& medium : media) {
    for (const DtaImage& image : medium.files) dta_images.push_back(image.data());
    sums.push_back(EncodeSum(medium.summary));
    sum_images.push_back(sums.back().data());
    labels.push_back(medium_label::LabelIdentity(medium.label));
  }
  // OfMedia searches this list by halves, so it must be sorted before the first SortPart.
  std::sort(labels.begin(), labels.end());
  std::string why = SortPart(
      replacement, {CatalogReplacement::Which::kDta, paths.dta, kDtaRecordSize, DtaLessImages},
      labels, dta_images, paths.base);
  // Both new files must be written before the index is touched, so a failed sort leaves no marks
  // behind.
  if (why.empty()) {
    why = SortPart(replacement,
                   {CatalogReplacement::Which::kSum, paths.sum, kSumRecordSize, SumLessImages},
                   labels, sum_images, paths.base);
  }
  if (!why.empty()) return why;
  CatalogReplacement::Failure failure;
  // Marked by label; readers take a mark for every spelling of its identity.
  std::vector<Text> mark;
  for (const MediumCatalog& medium : media) mark.emplace_back(medium.label);
  std::vector<Text> marked;
  // Marked before the renames; an index that another program holds locked
  // past the wait stops the run with nothing written.
  bool locked = false;
  const std::string marking = catalog_index::MarkReplacing(index, mark, &marked, &locked);
  if (locked) return marking + "; nothing written";
  warn(marking);
  // When the commit fails after the DTA file was placed, the marks stay, since the old index rows
  // no longer describe the file that is there.
  if (!replacement.Commit(&lock, failure)) {
    // Nothing renamed: the old rows are the catalog's still.
    if (!replacement.dta_placed()) warn(catalog_index::ClearReplacing(index, marked));
    return failure.reason;
  }
  return {};
}

}  // namespace kxp::kxpshelver
