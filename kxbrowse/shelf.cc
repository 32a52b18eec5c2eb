/*
 * Loads the catalogs into memory and derives from them one list of media, which the lookups then
 * search. Open fills catalogs_ first and media_ after it, merging SUM records, DTA records and
 * current index rows by label key within each catalog. LoadMedium and CopiesOf work on that state,
 * so Open must have succeeded before them. A medium is named by its position in media_, and such a
 * number holds only until the next Open.
 */
#include "kxbrowse/shelf.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "catalog/find_copy_counter.h"
#include "catalog/medium_label.h"
#include "catalog/record_file.h"
#include "catalog/text.h"
#include "platform/hostfs.h"

namespace kxp::browse {
namespace {

// A diskette holds at most 2.88 MB; a FAT or ISO image without volume
// entries that is larger was catalogued from an image file.
constexpr int64_t kLargestDiskette = 2949120;

std::string Trimmed(std::string_view cp437) { return std::string(TrimBlanksRight(cp437)); }

// Packs at most 11 bytes into a zero-padded buffer, so short labels compare equal whatever their
// length: "DISK1" fills five bytes of lo and leaves hi zero, while 11 bytes put eight in lo and
// three in hi. The layout has to agree with find::MakeLabelKey, or the index rows would find no
// medium in Open.
find::LabelKey KeyOfIdentity(const std::string& identity) {
  char buf[16] = {};
  std::memcpy(buf, identity.data(), std::min<size_t>(identity.size(), 11));
  find::LabelKey k;
  std::memcpy(&k.lo, buf, 8);
  std::memcpy(&k.hi, buf + 8, 8);
  return k;
}

// A record's FileSize as bytes: a negative one (no cataloguer writes
// one) counts as none, as kxlist --tree counts it.
uint64_t RecordBytes(const uint8_t* rec) {
  const int32_t size = LoadI32(rec + dta::kFileSize);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

bool SameFile(const uint8_t* a, const uint8_t* b) {
  return find::MakeFileKey(a) == find::MakeFileKey(b);
}

}  // namespace

const char* KindName(MediumKind kind) {
  switch (kind) {
    case MediumKind::kTape:
      return "tape";
    case MediumKind::kImage:
      return "image";
    case MediumKind::kDiskette:
      break;
  }
  return "diskette";
}

// Replaces all that was loaded before. A DTA file that cannot be opened ends the load with false
// and leaves media_ empty; trouble with a SUM or index file only adds a warning.
bool Shelf::Open(const std::vector<std::string>& names, std::string* error,
                 std::vector<std::string>* warnings) {
  catalogs_.clear();
  media_.clear();
  for (const std::string& given : names) {
    ShelfCatalog c;
    c.dta_path = WithExtension(given, "DTA");
    const std::optional<std::string> host = hostfs::ToHostPath(c.dta_path);
    std::string why;
    // A name without a host path is tried as it was given.
    c.dta = hostfs::MappedFile::Open(host ? *host : c.dta_path, UINT64_MAX, &why);
    if (!c.dta) {
      *error = why;
      return false;
    }
    // The SUM file is read whole now: it is small, and what is shown must
    // not change under the user.
    if (std::optional<RecordReader> sum =
            RecordReader::Open(WithExtension(given, "SUM"), kSumRecordSize)) {
      while (const uint8_t* image = sum->Next()) {
        SumRecord rec;
        DecodeSum(image, rec);
        index_rows::AddStamp(c.stamps, rec);
        c.sums.push_back(rec);
      }
    } else {
      warnings->push_back(WithExtension(given, "SUM") + ": cannot be read; media without comment");
    }
    // The tail must stay out of every scan, as a record read there would run past the mapped
    // bytes.
    if (c.dta->bytes().size() % kDtaRecordSize != 0)
      warnings->push_back(c.dta_path + ": ends in a partial record, which is left out");
    std::string warning;
    c.index = catalog_index::IndexReader::Open(catalog_index::IndexPathFor(c.dta_path), &warning);
    if (!warning.empty()) warnings->push_back(warning);
    catalogs_.push_back(std::move(c));
  }

  for (size_t ci = 0; ci < catalogs_.size(); ++ci) {
    ShelfCatalog& c = catalogs_[ci];
    // The map is made anew for each catalog, so the same label in two catalogs gives two media.
    std::unordered_map<find::LabelKey, size_t, find::LabelHash> by_key;
    // The reference points into media_ and is valid only until the next medium is added, so
    // callers must not keep it across calls.
    auto medium_for = [&](const find::LabelKey& key, std::string_view label) -> ShelfMedium& {
      auto [it, added] = by_key.try_emplace(key, media_.size());
      if (added) {
        ShelfMedium m;
        m.catalog = ci;
        m.label = Trimmed(label);
        m.key = key;
        media_.push_back(std::move(m));
      }
      return media_[it->second];
    };
    // SUM records come first and so set the order of the media; labels found only in the DTA file
    // follow. Of several SUM records with one label the first is kept, but a volume count in any
    // of them makes the medium a tape.
    for (const SumRecord& sum : c.sums) {
      ShelfMedium& m = medium_for(find::MakeLabelKey(sum.image.data() + sum::kVolumeLabel),
                                  sum.VolumeLabel.view());
      if (!m.sum) m.sum = sum;
      if (sum.VolumeCount > 0) m.kind = MediumKind::kTape;
    }
    const uint64_t n = c.records();
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* rec = c.record(i);
      const find::LabelKey key = find::MakeLabelKey(rec + dta::kVolumeLabel);
      auto it = by_key.find(key);
      ShelfMedium& m =
          it != by_key.end()
              ? media_[it->second]
              : medium_for(key, FieldText(rec + dta::kVolumeLabel, dta::kVolumeLabelMax));
      // Volume entries mark a tape but are no files, so they are left out of the count and the
      // bytes. A record with attribute 255 that is no volume entry marks a tape and still counts.
      if (IsVolumeEntryImage(rec) || rec[dta::kAttribute] == 255) m.kind = MediumKind::kTape;
      if (IsVolumeEntryImage(rec)) continue;
      m.files += 1;
      m.bytes += RecordBytes(rec);
    }
    if (c.index) {
      std::string warning;
      index_rows::ForEachCurrentMedium(
          *c.index, c.stamps,
          [&](const catalog_index::IndexedMedium& im, const std::string& identity) {
            // index_label is set only for media whose rows are current; CopiesOf takes it as the
            // sign that the rows can be used.
            auto it = by_key.find(KeyOfIdentity(identity));
            if (it != by_key.end()) media_[it->second].index_label = im.label;
          },
          &warning, /*with_paths=*/false);
      if (!warning.empty()) warnings->push_back(warning);
    }
    // Runs last because a tape mark may come from any record and rules out an image. A total of
    // 2949120 is still a diskette, 2949121 an image; without a SUM record the kind stays diskette.
    for (auto& [key, at] : by_key) {
      ShelfMedium& m = media_[at];
      if (m.kind != MediumKind::kTape && m.sum && m.sum->TotalBytes > kLargestDiskette)
        m.kind = MediumKind::kImage;
    }
  }
  return true;
}

// The key alone is not enough, since catalogs may share a label.
std::optional<size_t> Shelf::MediumOf(size_t catalog, const find::LabelKey& key) const {
  for (size_t i = 0; i < media_.size(); ++i)
    if (media_[i].catalog == catalog && media_[i].key == key) return i;
  return std::nullopt;
}

MediumFiles Shelf::LoadMedium(size_t mi, std::string* warning) const {
  std::string ignored;
  const ShelfMedium& m = media_[mi];
  const ShelfCatalog& c = catalogs_[m.catalog];
  const std::span<const uint8_t> records =
      c.dta ? c.dta->bytes().first(c.records() * kDtaRecordSize) : std::span<const uint8_t>();
  return medium_tree::FilesOf(records, m.key, c.index.get(), c.stamps, m.index_label,
                              warning ? warning : &ignored);
}

// Lists the media holding a copy of the file, its own not excluded. Without a SHA-256 the DTA
// records decide by file key; with one, media that have index rows are judged by those rows
// instead.
std::vector<size_t> Shelf::CopiesOf(const uint8_t* image, const index_rows::FullName* name,
                                    std::string* warning) const {
  std::string ignored;
  if (warning == nullptr) warning = &ignored;
  const bool by_hash = name && name->sha256;
  // Holds label keys without their catalog, so a medium listed in two catalogs is returned once.
  std::set<std::pair<uint64_t, uint64_t>> seen;
  std::vector<size_t> out;
  for (size_t ci = 0; ci < catalogs_.size(); ++ci) {
    const ShelfCatalog& c = catalogs_[ci];
    const uint64_t n = c.records();
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* rec = c.record(i);
      // The name's first byte first: most records differ there.
      if (rec[dta::kFileName + 1] != image[dta::kFileName + 1] || !SameFile(rec, image)) continue;
      const find::LabelKey key = find::MakeLabelKey(rec + dta::kVolumeLabel);
      // This skip must come before the insert into seen, or the pass over the rows below could no
      // longer add the medium.
      std::optional<size_t> m = MediumOf(ci, key);
      // A medium with rows is told by them.
      if (by_hash && m && media_[*m].index_label && c.index) continue;
      if (!seen.insert({key.lo, key.hi}).second) continue;
      if (m) out.push_back(*m);
    }
  }
  if (!by_hash) return out;
  for (size_t mi = 0; mi < media_.size(); ++mi) {
    const ShelfMedium& m = media_[mi];
    const ShelfCatalog& c = catalogs_[m.catalog];
    if (!m.index_label || !c.index) continue;
    bool copy = false;
    c.index->ForEachRow(
        *m.index_label, 0,
        [&](const catalog_index::FileRow& row) {
          // Returning false stops at the first match, so a later row cannot reset copy.
          copy = find::SameCopy(*name, index_rows::FullNameOf(row));
          return !copy;
        },
        warning);
    if (copy && seen.insert({m.key.lo, m.key.hi}).second) out.push_back(mi);
  }
  // The second pass appends behind the first, so sorting restores the order of media_.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kxp::browse
