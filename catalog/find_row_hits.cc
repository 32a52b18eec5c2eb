#include "catalog/find_row_hits.h"

#include <algorithm>
#include <cstring>

#include "catalog/find_fields.h"
#include "catalog/find_keys.h"
#include "catalog/medium_label.h"
#include "catalog/records.h"
#include "catalog/text.h"

namespace kxp::find {
namespace {

using catalog_index::FileRow;
using index_rows::FullName;

// Rows fetched one by one up to this many per medium, or when they lie far
// apart; else read in one pass from the first.
constexpr size_t kSingleFetches = 16;
constexpr uint64_t kRowsPerSeek = 10;

// The first 16 bytes of a field's text without its trailing blanks,
// zero-filled, as two words.
void Words(std::string_view text, uint64_t& lo, uint64_t& hi) {
  char buf[16] = {};
  text = TrimBlanksRight(text);
  std::memcpy(buf, text.data(), text.size() < 16 ? text.size() : 16);
  std::memcpy(&lo, buf, 8);
  std::memcpy(&hi, buf + 8, 8);
}

// A quick hash of the key fields a row shares with its record
// (index_rows::RowKey) but the archive: FileName, DirName, FileSize and
// FileStamp, over the record images the scan reads without decoding them.
// Records it finds are a superset of those a row names.
uint64_t KeyHash(std::string_view name, std::string_view dir, int32_t size, int32_t stamp) {
  uint64_t n_lo, n_hi, d_lo, d_hi;
  Words(name, n_lo, n_hi);
  Words(dir, d_lo, d_hi);
  const uint64_t when =
      (static_cast<uint64_t>(static_cast<uint32_t>(size)) << 32) | static_cast<uint32_t>(stamp);
  return Mix(n_lo ^ Mix(n_hi ^ Mix(d_lo ^ Mix(d_hi ^ Mix(when + 0x9e3779b97f4a7c15ull)))));
}

}  // namespace

RowHits::RowHits(const NameScan& scan, const Catalog& catalog, std::ostream& err)
    : scan_(scan), err_(err) {
  reader_ = index_rows::OpenBeside(scan.selection().program, catalog.path, err);
  if (!reader_) return;
  index_rows::Stamps stamps;
  for (const auto& [key, sum] : catalog.sums) index_rows::AddStamp(stamps, sum);
  std::string warning;
  if (!index_rows::ForEachCurrentMedium(
          *reader_, stamps,
          [&](const catalog_index::IndexedMedium& m, const std::string& identity) {
            Current& c = media_[identity];
            c.label = m.label;
            // Masks match long names only: the names are what is read.
            scan_.Candidates(scan_.path_mode() ? m.paths : m.names, c.seqs);
          },
          &warning,
          scan_.path_mode() ? catalog_index::MediumText::kPaths
                            : catalog_index::MediumText::kNames)) {
    Fail(warning);
    return;
  }
  // Sized once: grown row by row it rehashes a million keys some twenty times.
  size_t rows = 0;
  for (const auto& [identity, medium] : media_) rows += medium.seqs.size();
  names_.reserve(rows);
  for (auto& [identity, medium] : media_) {
    medium.rows.reserve(medium.seqs.size());
    Fetch(medium);
    if (!reader_) return;
  }
}

void RowHits::Fail(const std::string& warning) {
  if (!reader_) return;
  err_ << scan_.selection().program << ": " << warning << '\n';
  reader_.reset();
  media_.clear();
  names_.clear();
  first_.fill(false);
}

void RowHits::Fetch(Current& medium) {
  if (medium.seqs.empty()) return;
  auto add = [&](const FileRow& r) {
    medium.rows.push_back(Row{index_rows::RowKey(r), index_rows::FullNameOf(r)});
    const std::string_view name = r.file_name;
    if (!name.empty()) first_[static_cast<unsigned char>(name[0])] = true;
    names_.insert(KeyHash(name, r.dir_name, r.record_size, r.record_stamp));
  };
  std::string warning;
  bool ok = true;
  // A row found by its key costs some ten rows read in a pass.
  const uint64_t span = medium.seqs.back() - medium.seqs.front() + 1;
  if (medium.seqs.size() <= kSingleFetches || medium.seqs.size() * kRowsPerSeek < span) {
    for (uint32_t seq : medium.seqs) {
      ok = ok && reader_->ForEachRow(
                     medium.label, seq,
                     [&](const FileRow& r) {
                       add(r);
                       return false;
                     },
                     &warning);
    }
  } else {
    size_t next = 0;
    uint32_t seq = medium.seqs.front();
    ok = reader_->ForEachRow(
        medium.label, seq,
        [&](const FileRow& r) {
          if (seq++ == medium.seqs[next]) {
            add(r);
            ++next;
          }
          return next < medium.seqs.size();
        },
        &warning);
  }
  if (!ok) Fail(warning);
}

bool RowHits::HoldsName(const uint8_t* rec) const {
  return names_.count(KeyHash(FieldText(rec + dta::kFileName, dta::kFileNameMax),
                              FieldText(rec + dta::kDirName, dta::kDirNameMax),
                              LoadI32(rec + dta::kFileSize), LoadI32(rec + dta::kFileStamp))) != 0;
}

bool RowHits::Pair(const Found& found, Current& medium, const std::vector<uint32_t>& of,
                   std::vector<const FullName*>& names, index_rows::RowPairer& pairer) {
  std::vector<DtaRecord> records(of.size());
  std::unordered_map<std::string, int> count;  // hits less rows that may be hits, by key
  for (size_t i = 0; i < of.size(); ++i) {
    DecodeDta(found.hits[of[i]].image, records[i]);
    ++count[index_rows::RecordKey(records[i])];
  }
  for (const Row& r : medium.rows) --count[r.key];
  // Where the rows searched for are exactly the hits' rows, they pair on
  // their own; else (a hit on its record alone, or records of one key
  // that the search did not all find) the medium's rows are read.
  const bool all_rows =
      std::any_of(count.begin(), count.end(), [](const auto& c) { return c.second > 0; });
  if (!all_rows) {
    for (const Row& r : medium.rows) pairer.Add(r.key, r.name);
  } else {
    std::string warning;
    if (!index_rows::ForEachKeyedRow(
            *reader_, medium.label,
            [&](std::string key, const FileRow& r) {
              if (count.count(key)) pairer.Add(std::move(key), index_rows::FullNameOf(r));
            },
            &warning)) {
      Fail(warning);
      return false;
    }
  }
  for (size_t i = 0; i < of.size(); ++i) names[of[i]] = pairer.Take(records[i]);
  return true;
}

void RowHits::Settle(Found& found, size_t first, const Filter& filter) {
  const size_t end = found.hits.size();
  std::vector<const FullName*> names(end, nullptr);
  // The pairers own the rows handed out until the hits are settled.
  std::vector<index_rows::RowPairer> pairers;
  pairers.reserve(media_.size());
  if (reader_) {
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_medium;
    for (size_t h = first; h < end; ++h) {
      // A tape's volume entries are its own records: no file, no row.
      if (IsVolumeEntryImage(found.hits[h].image)) continue;
      by_medium[found.hits[h].medium].push_back(static_cast<uint32_t>(h));
    }
    for (auto& [m, of] : by_medium) {
      auto it = media_.find(medium_label::LabelIdentity(found.media[m].label));
      if (it == media_.end()) continue;
      if (!Pair(found, it->second, of, names, pairers.emplace_back())) {
        std::fill(names.begin(), names.end(), nullptr);
        break;
      }
    }
  }
  size_t kept = first;
  for (size_t h = first; h < end; ++h) {
    Hit hit = found.hits[h];
    const FullName* name = names[h];
    bool keep;
    if (name) {
      const bool candidate = scan_.Candidate(name->path);
      const bool long_name = scan_.path_mode() ? scan_.LongNameMatches(name->path) : candidate;
      keep = scan_.path_mode() ? candidate && (hit.by_record || long_name)
                               : hit.by_record || candidate;
      keep = keep && filter.SizeFits(name->size) && filter.TimeFits(ExactStamp(name->mtime));
      if (keep) {
        if (long_name) filter.NoteLongName(LongNameForMasks(name->path));
        hit.name = static_cast<int32_t>(found.names.size());
        found.names.push_back(*name);
      }
    } else {
      const int32_t size = LoadI32(hit.image + dta::kFileSize);
      keep = hit.by_record && !scan_.path_mode() && size >= 0 &&
             filter.SizeFits(static_cast<uint64_t>(size)) &&
             filter.TimeFits(static_cast<uint32_t>(LoadI32(hit.image + dta::kFileStamp)));
    }
    if (keep) found.hits[kept++] = hit;
  }
  found.hits.resize(kept);
}

}  // namespace kxp::find
