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
                          std::string* warning, bool with_paths) {
  return reader.ForEachMedium(
      [&](const IndexedMedium& m) {
        // A catalogue of the medium under way may have renamed the new DTA
        // file into place beside the old SUM file: its stamp proves nothing.
        if (m.replacing) return;
        const std::string identity = LabelIdentity(Utf8ToCp437(m.label).value_or(m.label));
        auto it = stamps.find(identity);
        if (it != stamps.end() && it->second == m.catalog_stamp) fn(m, identity);
      },
      warning, with_paths);
}

namespace {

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
  for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

}  // namespace

void RowPairer::Add(std::string key, FullName name) {
  slots_.push_back(
      {std::hash<std::string_view>{}(key), Check(key), static_cast<uint32_t>(rows_.size())});
  rows_.push_back(std::move(name));
  sorted_ = false;
}

void RowPairer::Sort() {
  std::sort(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    if (a.check != b.check) return a.check < b.check;
    return a.row < b.row;
  });
  taken_.assign(slots_.size(), 0);
  sorted_ = true;
}

const FullName* RowPairer::Take(const DtaRecord& record) {
  if (!sorted_) Sort();
  const std::string key = RecordKey(record);
  const Slot wanted{std::hash<std::string_view>{}(key), Check(key), 0};
  auto at =
      std::lower_bound(slots_.begin(), slots_.end(), wanted, [](const Slot& a, const Slot& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.check < b.check;
      });
  if (at == slots_.end() || at->hash != wanted.hash || at->check != wanted.check) return nullptr;
  // A key's rows are taken in row order, so the taken ones lead its slots.
  uint32_t& taken = taken_[static_cast<size_t>(at - slots_.begin())];
  const auto next = at + taken;
  if (next == slots_.end() || next->hash != wanted.hash || next->check != wanted.check) {
    return nullptr;
  }
  ++taken;
  return &rows_[next->row];
}

bool CatalogRows::Load(IndexReader& reader, const Stamps& stamps, std::string* warning) {
  // The labels first: a medium's paths are gone once the next call reads.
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
    RowPairer& pairer = media_[identity];
    if (!ForEachKeyedRow(
            reader, label,
            [&](std::string key, const FileRow& row) {
              pairer.Add(std::move(key), FullNameOf(row));
            },
            warning)) {
      media_.clear();
      return false;
    }
  }
  return true;
}

const FullName* CatalogRows::Take(const DtaRecord& record) {
  if (media_.empty()) return nullptr;
  auto it = media_.find(LabelIdentity(record.VolumeLabel.view()));
  return it == media_.end() ? nullptr : it->second.Take(record);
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

RowLookup::~RowLookup() = default;

bool RowLookup::Media(std::string* warning) {
  if (media_read_) return reader_ != nullptr;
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
  if (found.rows == 1) found.name = rows->second.first;
  return found;
}

}  // namespace kxp::index_rows
