#include "catalog/find_copy_counter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "catalog/records.h"

namespace kxp::find {

void CopyCounter::Add(const uint8_t* rec, uint32_t medium) {
  const FieldBytes name = LoadFieldBytes(rec + dta::kFileName, dta::kFileNameMax);
  if (!run_.empty() && !(name == run_name_)) {
    if (FieldText(rec + dta::kFileName, dta::kFileNameMax) <
        FieldText(run_[0] + dta::kFileName, dta::kFileNameMax)) {
      split_ = true;
    }
    Flush();
  }
  run_name_ = name;
  run_.push_back(rec);
  run_media_.push_back(medium);
}

void CopyCounter::EndBlock() {
  std::vector<uint8_t> copy(run_.size() * kDtaRecordSize);
  for (size_t i = 0; i < run_.size(); ++i) {
    std::memcpy(&copy[i * kDtaRecordSize], run_[i], kDtaRecordSize);
  }
  held_.swap(copy);
  for (size_t i = 0; i < run_.size(); ++i) run_[i] = &held_[i * kDtaRecordSize];
}

void CopyCounter::Flush() {
  const size_t n = run_.size();
  // What tells the run's files apart: date, size and directory.
  tags_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* rec = run_[i];
    tags_[i].when = static_cast<uint64_t>(static_cast<uint32_t>(LoadI32(rec + dta::kFileStamp)))
                        << 32 |
                    static_cast<uint32_t>(LoadI32(rec + dta::kFileSize));
    tags_[i].dir = LoadFieldBytes(rec + dta::kDirName, dta::kDirNameMax);
  }
  if (n <= kShortRun) {
    // A few records: compared pairwise.
    done_.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
      if (done_[i]) continue;
      group_.assign(1, i);
      for (uint32_t j = i + 1; j < n; ++j) {
        if (!done_[j] && tags_[j] == tags_[i]) {
          group_.push_back(j);
          done_[j] = 1;
        }
      }
      File(group_.data(), group_.data() + group_.size());
    }
  } else {
    group_.resize(n);
    for (uint32_t i = 0; i < n; ++i) group_[i] = i;
    std::sort(group_.begin(), group_.end(),
              [&](uint32_t a, uint32_t b) { return tags_[a] < tags_[b]; });
    for (size_t i = 0; i < n;) {
      size_t end = i + 1;
      while (end < n && tags_[group_[end]] == tags_[group_[i]]) ++end;
      File(&group_[i], &group_[end]);
      i = end;
    }
  }
  run_.clear();
  run_media_.clear();
}

void CopyCounter::Restart() {
  keep_settled_ = true;
  run_.clear();
  run_media_.clear();
  settled_.clear();
}

void CopyCounter::File(const uint32_t* begin, const uint32_t* end) {
  shelves_.clear();
  for (const uint32_t* x = begin; x != end; ++x) {
    const uint32_t shelf = found_.media[run_media_[*x]].shelf;
    if (std::find(shelves_.begin(), shelves_.end(), shelf) == shelves_.end()) {
      shelves_.push_back(shelf);
      if (!bound_.above && shelves_.size() >= bound_.count) {
        if (keep_settled_) settled_.push_back(MakeFileKey(run_[*x]));
        return;
      }
    }
  }
  for (const uint32_t* x = begin; x != end; ++x) {
    found_.hits.push_back(Hit{found_.arena.Add(run_[*x]), run_media_[*x]});
  }
}

std::vector<FileCopies> FilesByCopies(const Found& found, CopyBound bound,
                                      const CopyCounter& counter) {
  // The hits by record: FileName, DirName, FileSize and FileStamp.
  struct Record {
    FileKey key;
    uint64_t hash;
    std::vector<uint32_t> plain;  // the hits without a row
    bool settled = false;
    bool named = false;  // a hit with a row is of this record
  };
  constexpr uint32_t kNone = UINT32_MAX;
  const size_t n = found.hits.size();
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  std::vector<uint32_t> table(slots, kNone);
  std::vector<Record> records;
  auto find = [&](const FileKey& key, uint64_t hash) -> uint32_t& {
    size_t slot = hash & (slots - 1);
    while (table[slot] != kNone &&
           !(records[table[slot]].hash == hash && records[table[slot]].key == key)) {
      slot = (slot + 1) & (slots - 1);
    }
    return table[slot];
  };
  // The hits with a row by their full name: the path without a leading
  // "./" or "/", the exact size and the time to the second. Copies of one
  // file on a tape and a diskette are catalogued under different records
  // (a tape's stamp holds no seconds, the short names may be numbered
  // otherwise) and are one file here.
  struct Named {
    std::vector<uint32_t> hits;
    std::vector<uint32_t> records;  // of its hits
  };
  std::unordered_map<std::string, uint32_t> named_at;
  std::vector<Named> named;
  // The files joined by their hashes: each named file's representative.
  std::unordered_map<std::string, uint32_t> by_hash;
  std::vector<uint32_t> joined;
  auto root = [&](uint32_t f) {
    while (joined[f] != f) f = joined[f] = joined[joined[f]];
    return f;
  };
  auto join = [&](uint32_t a, uint32_t b) {
    a = root(a);
    b = root(b);
    if (a != b) joined[std::max(a, b)] = std::min(a, b);
  };
  for (uint32_t h = 0; h < n; ++h) {
    const FileKey key = MakeFileKey(found.hits[h].image);
    const uint64_t hash = HashFileKey(key);
    uint32_t& at = find(key, hash);
    if (at == kNone) {
      at = static_cast<uint32_t>(records.size());
      records.push_back(Record{key, hash, {}});
    }
    const uint32_t record = at;
    const int32_t name = found.hits[h].name;
    if (name < 0) {
      records[record].plain.push_back(h);
      continue;
    }
    const index_rows::FullName& full = found.names[static_cast<size_t>(name)];
    std::string id(PathKey(full.path));
    id.append(reinterpret_cast<const char*>(&full.size), sizeof full.size);
    id.append(reinterpret_cast<const char*>(&full.mtime), sizeof full.mtime);
    auto [it, fresh] = named_at.try_emplace(std::move(id), static_cast<uint32_t>(named.size()));
    if (fresh) {
      named.emplace_back();
      joined.push_back(it->second);
    }
    // Rows of one SHA-256 are one file whatever their names: a renamed
    // copy is a copy.
    if (full.sha256) {
      auto [by, first] = by_hash.try_emplace(*full.sha256, it->second);
      if (!first) join(by->second, it->second);
    }
    Named& file = named[it->second];
    file.hits.push_back(h);
    if (std::find(file.records.begin(), file.records.end(), record) == file.records.end()) {
      file.records.push_back(record);
    }
    records[record].named = true;
  }
  if (counter.split()) {
    for (const FileKey& key : counter.settled()) {
      const uint32_t at = find(key, HashFileKey(key));
      if (at != kNone) records[at].settled = true;
    }
  }
  std::vector<FileCopies> result;
  auto add = [&](std::vector<uint32_t> hits) {
    std::sort(hits.begin(), hits.end());
    std::vector<uint32_t> shelves;
    for (uint32_t h : hits) {
      const uint32_t shelf = found.media[found.hits[h].medium].shelf;
      if (std::find(shelves.begin(), shelves.end(), shelf) == shelves.end()) {
        shelves.push_back(shelf);
      }
    }
    if (!bound.Keeps(shelves.size())) return;
    result.push_back(FileCopies{std::move(hits), static_cast<uint32_t>(shelves.size())});
  };
  // The files a hash joined become their first one.
  for (uint32_t f = 0; f < named.size(); ++f) {
    const uint32_t r = root(f);
    if (r == f) continue;
    Named& into = named[r];
    into.hits.insert(into.hits.end(), named[f].hits.begin(), named[f].hits.end());
    for (uint32_t rec : named[f].records) {
      if (std::find(into.records.begin(), into.records.end(), rec) == into.records.end()) {
        into.records.push_back(rec);
      }
    }
    named[f] = Named{};
  }
  for (Named& file : named) {
    if (file.hits.empty()) continue;  // joined to another
    // A copy without a row (a medium without current rows) of one of its
    // records may be this file: it counts for each such file.
    bool settled = false;
    for (uint32_t r : file.records) {
      settled = settled || records[r].settled;
      file.hits.insert(file.hits.end(), records[r].plain.begin(), records[r].plain.end());
    }
    if (!settled) add(std::move(file.hits));
  }
  for (Record& r : records) {
    if (!r.named && !r.settled && !r.plain.empty()) add(std::move(r.plain));
  }
  std::sort(result.begin(), result.end(), [&](const FileCopies& a, const FileCopies& b) {
    return ShownBefore(found.hits[a.hits[0]].image, found.hits[b.hits[0]].image);
  });
  return result;
}

}  // namespace kxp::find
