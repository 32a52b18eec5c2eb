/*
 * Finds a record's medium in two steps. MediumOf probes the slots with the label as stored; on a
 * miss Add looks up the label's identity, and appends a medium only if that is new too. Several
 * slots may therefore lead to one medium, and used_ counts spellings, not media.
 */
#include "catalog/find_label_table.h"

#include "catalog/find_fields.h"
#include "catalog/records.h"

namespace kxp::find {
namespace {

// The label as stored: a quick key, as most catalogs spell each label one
// way.
LabelKey RawLabelKey(const uint8_t* field) {
  const FieldBytes b = LoadFieldBytes(field, dta::kVolumeLabelMax);
  return LabelKey{b.lo, b.hi};
}

}  // namespace

uint32_t LabelTable::MediumOf(const uint8_t* rec) {
  const LabelKey key = RawLabelKey(rec + dta::kVolumeLabel);
  // The slot count starts at 64 and only doubles, so it stays a power of two and the mask replaces
  // a modulo.
  const size_t mask = slots_.size() - 1;
  size_t i = LabelHash{}(key)&mask;
  while (slots_[i].medium != kNone && !(slots_[i].key == key)) i = (i + 1) & mask;
  if (slots_[i].medium != kNone) return slots_[i].medium;
  const uint32_t medium = Add(rec);
  slots_[i] = Slot{key, medium};
  // At most half the slots stay filled, so a probe always reaches an empty one; the 33rd spelling
  // takes 64 slots to 128. The new slot is stored first, as `i` is valid only for the old size.
  if (++used_ * 2 > slots_.size()) Grow();
  return medium;
}

// A new spelling: its medium is the one of the label's identity.
uint32_t LabelTable::Add(const uint8_t* rec) {
  const LabelKey key = MakeLabelKey(rec + dta::kVolumeLabel);
  auto [it, fresh] = media_.try_emplace(key, static_cast<uint32_t>(found_.media.size()));
  if (!fresh) return it->second;
  const uint32_t id = it->second;
  Medium& m = found_.media.emplace_back();
  m.catalog = catalog_;
  m.label = std::string(TrimBlanksRight(Field(rec, dta::kVolumeLabel, dta::kVolumeLabelMax)));
  const Catalog& catalog = found_.catalogs[catalog_];
  auto sum = catalog.sums.find(key);
  if (sum != catalog.sums.end()) m.sum = &sum->second;
  // The size is read before the insertion, so shelves are numbered from 0 without gaps.
  m.shelf =
      found_.shelves.try_emplace(key, static_cast<uint32_t>(found_.shelves.size())).first->second;
  return id;
}

void LabelTable::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.medium == kNone) continue;
    size_t i = LabelHash{}(s.key) & mask;
    while (slots_[i].medium != kNone) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace kxp::find
