/*
 * Finds files held on fewer shelves than a limit without storing the hits of the others. Add
 * collects consecutive records of one name into a run; when the name changes, Flush groups the run
 * by date, size and directory, and File stores only groups below the limit in found_. The caller
 * must run EndBlock before a block's memory goes and Flush after the last record. FilesBelow then
 * joins the stored hits by file key into the result.
 */
#include "common/find_copy_counter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/records.h"

namespace kxp::find {

void CopyCounter::Add(const uint8_t* rec, uint32_t medium) {
  const FieldBytes name = LoadFieldBytes(rec + dta::kFileName, dta::kFileNameMax);
  if (!run_.empty() && !(name == run_name_)) {
    // A name sorting before the one just ended shows that names do not come in order, so one name
    // may return in a later run and its copies be counted in parts.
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

// run_ points into the caller's block, so the unfinished run moves to memory owned here. The copy
// is built beside held_ and swapped in afterwards, because after an earlier block run_ may already
// point into held_.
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
    // The stamp fills the upper 32 bits, the size the lower. The uint32_t casts stop sign
    // extension: a size of -1 would otherwise set the stamp's bits too.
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
  // From here on File remembers the keys of groups it drops. split_ and the hits already in found_
  // stay as they are.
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
      // At the limit the group is out, and none of its hits has been stored yet. With below_ at 2,
      // records on shelves 4, 4 and 7 stop at the third.
      if (shelves_.size() >= below_) {
        if (keep_settled_) settled_.push_back(MakeFileKey(run_[*x]));
        return;
      }
    }
  }
  for (const uint32_t* x = begin; x != end; ++x) {
    found_.hits.push_back(Hit{found_.arena.Add(run_[*x]), run_media_[*x]});
  }
}

std::vector<FileCopies> FilesBelow(const Found& found, uint32_t below, const CopyCounter& counter) {
  struct Entry {
    FileKey key;
    uint64_t hash;
    std::vector<uint32_t> hits;
    std::vector<uint32_t> shelves;
    bool settled = false;
  };
  constexpr uint32_t kNone = UINT32_MAX;
  const size_t n = found.hits.size();
  // A power of two, so a mask can wrap the slot number, and at least twice the hits, so a probe
  // always meets an empty slot: 20 hits give 64 slots.
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  std::vector<uint32_t> table(slots, kNone);
  std::vector<Entry> files;
  auto find = [&](const FileKey& key, uint64_t hash) -> uint32_t& {
    size_t slot = hash & (slots - 1);
    while (table[slot] != kNone &&
           !(files[table[slot]].hash == hash && files[table[slot]].key == key)) {
      slot = (slot + 1) & (slots - 1);
    }
    return table[slot];
  };
  for (uint32_t h = 0; h < n; ++h) {
    const FileKey key = MakeFileKey(found.hits[h].image);
    const uint64_t hash = HashFileKey(key);
    // Refers into table, which never grows, so it outlasts the push_back into files; writing it
    // claims the slot.
    uint32_t& at = find(key, hash);
    if (at == kNone) {
      at = static_cast<uint32_t>(files.size());
      files.push_back(Entry{key, hash, {}, {}});
    }
    Entry& f = files[at];
    f.hits.push_back(h);
    const uint32_t shelf = found.media[found.hits[h].medium].shelf;
    if (std::find(f.shelves.begin(), f.shelves.end(), shelf) == f.shelves.end()) {
      f.shelves.push_back(shelf);
    }
  }
  // A settled key reached the limit within one run; hits kept from another run of the same file
  // look too few on their own and must go.
  if (counter.split()) {
    for (const FileKey& key : counter.settled()) {
      const uint32_t at = find(key, HashFileKey(key));
      if (at != kNone) files[at].settled = true;
    }
  }
  std::vector<FileCopies> result;
  for (Entry& f : files) {
    if (f.settled) continue;
    // Full names tell files of one record apart: by path and exact size. A
    // copy without one (a medium without current rows) counts for each.
    std::vector<std::pair<const index_rows::FullName*, std::vector<uint32_t>>> named;
    std::vector<uint32_t> plain;
    for (uint32_t h : f.hits) {
      const int32_t name = found.hits[h].name;
      if (name < 0) {
        plain.push_back(h);
        continue;
      }
      const index_rows::FullName& n = found.names[static_cast<size_t>(name)];
      auto it = std::find_if(named.begin(), named.end(), [&](const auto& e) {
        return e.first->path == n.path && e.first->size == n.size;
      });
      if (it == named.end()) it = named.insert(named.end(), {&n, {}});
      it->second.push_back(h);
    }
    if (named.size() <= 1) {
      if (f.shelves.size() >= below) continue;
      result.push_back(FileCopies{std::move(f.hits), static_cast<uint32_t>(f.shelves.size())});
      continue;
    }
    for (auto& [name, hits] : named) {
      hits.insert(hits.end(), plain.begin(), plain.end());
      // Restores ascending order after the append, so hits[0] is the earliest hit, the one the
      // final sort compares.
      std::sort(hits.begin(), hits.end());
      std::vector<uint32_t> shelves;
      for (uint32_t h : hits) {
        const uint32_t shelf = found.media[found.hits[h].medium].shelf;
        if (std::find(shelves.begin(), shelves.end(), shelf) == shelves.end()) {
          shelves.push_back(shelf);
        }
      }
      if (shelves.size() >= below) continue;
      result.push_back(FileCopies{std::move(hits), static_cast<uint32_t>(shelves.size())});
    }
  }
  std::sort(result.begin(), result.end(), [&](const FileCopies& a, const FileCopies& b) {
    return ShownBefore(found.hits[a.hits[0]].image, found.hits[b.hits[0]].image);
  });
  return result;
}

}  // namespace kxp::find
