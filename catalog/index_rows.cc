/*
 * Matches catalog records with the index rows of the same files, so that a record gets its whole
 * path, exact size and time. ForEachCurrentMedium picks the media whose rows carry the stamp of
 * the SUM file; rows and records are then compared by one text key. RowPairer gives each row out
 * once. CatalogRows, once Load has succeeded, holds only key hashes and reads rows as they are
 * taken. RowLookup loads a medium on the first question about it and names a file only when a
 * single row fits.
 */
#include "catalog/index_rows.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "catalog/medium_label.h"
#include "catalog/record_file.h"
#include "catalog/text.h"
#include "platform/cp437.h"

namespace kxp::index_rows {

using catalog_index::FileRow;
using catalog_index::IndexedMedium;
using catalog_index::IndexReader;
using medium_label::LabelIdentity;

std::unique_ptr<IndexReader> OpenBeside(std::string_view program, const std::string& dta_path,
                                        std::ostream& err) {
  std::string warning;
  std::unique_ptr<IndexReader> reader =
      IndexReader::Open(catalog_index::IndexPathFor(dta_path), &warning);
  if (!reader && !warning.empty()) err << program << ": " << warning << '\n';
  return reader;
}

Stamps ReadStamps(const std::string& sum_path) {
  Stamps stamps;
  std::optional<RecordReader> reader = RecordReader::Open(sum_path, kSumRecordSize);
  if (!reader) return stamps;
  SumRecord rec;
  while (const uint8_t* image = reader->Next()) {
    DecodeSum(image, rec);
    AddStamp(stamps, rec);
  }
  return stamps;
}

void AddStamp(Stamps& stamps, const SumRecord& sum) {
  stamps[LabelIdentity(sum.VolumeLabel.view())] = sum.CatalogStamp;
}

bool ForEachCurrentMedium(IndexReader& reader, const Stamps& stamps,
                          const std::function<void(const IndexedMedium&, const std::string&)>& fn,
                          std::string* warning, catalog_index::MediumText text) {
  return reader.ForEachMedium(
      [&](const IndexedMedium& m) {
        // A catalogue of the medium under way may have renamed the new DTA
        // file into place beside the old SUM file: its stamp proves nothing.
        if (m.replacing) return;
        // The index label is UTF-8 while the stamps are keyed from code page 437 labels, so it is
        // converted first; a label with no such form is used as it stands.
        const std::string identity = LabelIdentity(Utf8ToCp437(m.label).value_or(m.label));
        auto it = stamps.find(identity);
        if (it != stamps.end() && it->second == m.catalog_stamp) fn(m, identity);
      },
      warning, text);
}

namespace {

// The zero byte after each text field keeps "AB", "C" apart from "A", "BC", and the blank between
// the numbers keeps 1, 23 apart from 12, 3. Trailing blanks are cut, so padding makes no
// difference.
std::string Key(std::string_view name, std::string_view dir, std::string_view archive, int32_t size,
                int32_t stamp) {
  std::string k;
  k.reserve(48);
  for (std::string_view f : {name, dir, archive}) {
    k.append(TrimBlanksRight(f));
    k.push_back('\0');
  }
  k.append(std::to_string(size)).push_back(' ');
  k.append(std::to_string(stamp));
  return k;
}

}  // namespace

// Takes the size and stamp in the record's form, not the row's exact size and time. RecordKey must
// give the same fields in the same order.
std::string RowKey(const FileRow& row) {
  return Key(row.file_name, row.dir_name, row.archive_name, row.record_size, row.record_stamp);
}

std::string RecordKey(const DtaRecord& record) {
  return Key(record.FileName.view(), record.DirName.view(), record.ArchiveName.view(),
             record.FileSize, record.FileStamp);
}

FullName FullNameOf(const FileRow& row) {
  return FullName{row.path, row.size, row.mtime, row.tape_file, row.sha256};
}

bool ForEachKeyedRow(IndexReader& reader, const std::string& label,
                     const std::function<void(std::string key, const FileRow& row)>& fn,
                     std::string* warning) {
  return reader.ForEachRow(
      label, 0,
      [&](const FileRow& row) {
        fn(RowKey(row), row);
        return true;
      },
      warning);
}

void RowPairer::Add(const FileRow& row) { Add(RowKey(row), FullNameOf(row)); }

namespace {

// FNV-1a, a second hash beside std::hash's, so that two keys that meet
// in both are not to be expected even among millions of rows.
uint32_t Check(std::string_view key) {
  uint32_t h = 2166136261u;
  // Where char is signed, 0xE9 without the cast would widen to 0xFFFFFFE9 and change the upper
  // bits too.
  for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

}  // namespace

// The row number is the count of keys so far, so keys must come in row order with none left out.
// Add them all before the first take: a later one causes a new Sort, which forgets what was taken.
void RowPairer::AddKey(std::string_view key) {
  slots_.push_back(
      {std::hash<std::string_view>{}(key), Check(key), static_cast<uint32_t>(slots_.size())});
  sorted_ = false;
}

void RowPairer::Add(std::string key, FullName name) {
  AddKey(key);
  rows_.push_back(std::move(name));
}

void RowPairer::Sort() {
  std::sort(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    if (a.check != b.check) return a.check < b.check;
    // Keeps the slots of one key in row order, which TakeRow relies on.
    return a.row < b.row;
  });
  taken_.assign(slots_.size(), 0);
  sorted_ = true;
}

const FullName* RowPairer::Take(const DtaRecord& record) {
  const std::optional<uint32_t> row = TakeRow(record);
  return row && *row < rows_.size() ? &rows_[*row] : nullptr;
}

// Slots of one key lie side by side, and the count kept at the first of them says how many are
// used up. If rows 4, 9 and 12 share a key, three calls return 4, 9 and 12, and a fourth meets the
// next key or the end and returns nullopt.
std::optional<uint32_t> RowPairer::TakeRow(const DtaRecord& record) {
  if (!sorted_) Sort();
  const std::string key = RecordKey(record);
  const Slot wanted{std::hash<std::string_view>{}(key), Check(key), 0};
  auto at =
      std::lower_bound(slots_.begin(), slots_.end(), wanted, [](const Slot& a, const Slot& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.check < b.check;
      });
  if (at == slots_.end() || at->hash != wanted.hash || at->check != wanted.check) {
    return std::nullopt;
  }
  // A key's rows are taken in row order, so the taken ones lead its slots.
  uint32_t& taken = taken_[static_cast<size_t>(at - slots_.begin())];
  const auto next = at + taken;
  if (next == slots_.end() || next->hash != wanted.hash || next->check != wanted.check) {
    return std::nullopt;
  }
  ++taken;
  return next->row;
}

bool CatalogRows::Load(IndexReader& reader, const Stamps& stamps, std::string* warning) {
  // The rows taken later are of the catalogue whose keys are read now.
  reader.HoldSnapshot();
  // Rows are read one by one all over the index: its pages would stay
  // mapped (resident) once touched.
  reader.MapPages(false);
  std::vector<std::pair<std::string, std::string>> current;  // index label, identity
  if (!ForEachCurrentMedium(
          reader, stamps,
          [&](const IndexedMedium& m, const std::string& identity) {
            current.emplace_back(m.label, identity);
          },
          warning, /*with_paths=*/false)) {
    return false;
  }
  for (const auto& [label, identity] : current) {
    Medium& medium = media_[identity];
    medium.label = label;
    // The numbers AddKey gives out serve later as row positions for ForEachRow and RowsAt, so the
    // walk has to visit every row in order.
    if (!reader.ForEachRowKey(
            label, [&](const FileRow& row) { medium.keys.AddKey(RowKey(row)); }, warning)) {
      // One medium that fails empties them all, after which Take and TakeBlock find no names.
      media_.clear();
      return false;
    }
  }
  // Only the pointer is kept: the caller's reader must outlive the takes.
  reader_ = &reader;
  return true;
}

// The result points to taken_, which the next successful call overwrites.
const FullName* CatalogRows::Take(const DtaRecord& record, std::string* warning) {
  if (media_.empty()) return nullptr;
  auto it = media_.find(LabelIdentity(record.VolumeLabel.view()));
  if (it == media_.end()) return nullptr;
  const std::optional<uint32_t> row = it->second.keys.TakeRow(record);
  if (!row) return nullptr;
  bool found = false;
  std::string failed;
  const bool read = reader_->ForEachRow(
      it->second.label, *row,
      [&](const FileRow& r) {
        taken_ = FullNameOf(r);
        found = true;
        return false;
      },
      &failed);
  if (!read || !found) {
    if (warning) *warning = read ? "index " + reader_->path() + ": a row went missing" : failed;
    media_.clear();
    return nullptr;
  }
  return &taken_;
}

// Fills `names` with one pointer per record, null where no row fits. They lead into block_, so
// they hold only until the next call.
void CatalogRows::TakeBlock(const uint8_t* images, size_t count,
                            std::vector<const FullName*>& names, std::string* warning) {
  names.assign(count, nullptr);
  if (media_.empty()) return;
  struct Wanted {
    const Medium* medium;
    uint32_t row;
    size_t at;  // in the block
  };
  std::vector<Wanted> wanted;
  DtaRecord record;
  for (size_t i = 0; i < count; ++i) {
    DecodeDta(images + i * kDtaRecordSize, record);
    auto it = media_.find(LabelIdentity(record.VolumeLabel.view()));
    if (it == media_.end()) continue;
    // Rows are taken in record order, before the sort, so records with equal keys get the same
    // rows as through Take one by one.
    if (const std::optional<uint32_t> row = it->second.keys.TakeRow(record)) {
      wanted.push_back({&it->second, *row, i});
    }
  }
  std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) {
    return a.medium != b.medium ? a.medium->label < b.medium->label : a.row < b.row;
  });
  // Sized before any pointer into it is handed out, since growing it later could move the entries.
  block_.resize(wanted.size());
  // Each medium's rows of the block in one call, read in passes over them.
  std::vector<int64_t> seqs;
  for (size_t from = 0; from < wanted.size();) {
    size_t end = from;
    seqs.clear();
    while (end < wanted.size() && wanted[end].medium == wanted[from].medium) {
      seqs.push_back(wanted[end++].row);
    }
    size_t got = 0;
    std::string failed;
    const bool read = reader_->RowsAt(
        wanted[from].medium->label, seqs,
        [&](size_t at, const FileRow& r) {
          block_[from + at] = FullNameOf(r);
          // `at` counts within seqs: with from 3 and at 2, the row is for wanted[5], whose own
          // `at` is the record's place in the block.
          names[wanted[from + at].at] = &block_[from + at];
          ++got;
        },
        &failed);
    if (!read || got != seqs.size()) {
      if (warning) *warning = read ? "index " + reader_->path() + ": a row went missing" : failed;
      media_.clear();
      names.assign(count, nullptr);
      return;
    }
    from = end;
  }
}

// A medium's rows by their key: the first row and how many have it.
struct RowLookup::Medium {
  struct Rows {
    size_t count = 0;
    FullName first;
  };
  std::unordered_map<std::string, Rows> by_key;
};

RowLookup::RowLookup(std::unique_ptr<IndexReader> reader, Stamps stamps)
    : reader_(std::move(reader)), stamps_(std::move(stamps)) {}

// Defined here because destroying loaded_ needs the complete Medium, whose body stands above.
RowLookup::~RowLookup() = default;

bool RowLookup::Media(std::string* warning) {
  if (media_read_) return reader_ != nullptr;
  // Set before the attempt, so a failed read is neither repeated nor warned of again.
  media_read_ = true;
  if (!reader_) return false;
  if (!ForEachCurrentMedium(
          *reader_, stamps_,
          [&](const IndexedMedium& m, const std::string& identity) {
            labels_.emplace(identity, m.label);
          },
          warning, /*with_paths=*/false)) {
    reader_.reset();
    labels_.clear();
    return false;
  }
  return true;
}

// Unlike a take, a question uses no row up, so records with equal keys get the same answer.
RowLookup::Found RowLookup::Find(const DtaRecord& record, std::string* warning) {
  if (!Media(warning)) return {};
  const std::string identity = LabelIdentity(record.VolumeLabel.view());
  auto label = labels_.find(identity);
  if (label == labels_.end()) return {};
  std::unique_ptr<Medium>& medium = loaded_[identity];
  if (!medium) {
    medium = std::make_unique<Medium>();
    if (!ForEachKeyedRow(
            *reader_, label->second,
            [&](std::string key, const FileRow& row) {
              Medium::Rows& rows = medium->by_key[std::move(key)];
              if (rows.count++ == 0) rows.first = FullNameOf(row);
            },
            warning)) {
      // `medium` refers into loaded_, so it must not be touched once that is cleared.
      reader_.reset();
      labels_.clear();
      loaded_.clear();
      return {};
    }
  }
  auto rows = medium->by_key.find(RecordKey(record));
  if (rows == medium->by_key.end()) return {};
  Found found;
  found.rows = rows->second.count;
  // With two or more rows the name stays unset, and the count tells the caller why.
  if (found.rows == 1) found.name = rows->second.first;
  return found;
}

}  // namespace kxp::index_rows
