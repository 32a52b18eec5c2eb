#include "catalog/find_filter.h"

#include <ctime>
#include <string>
#include <string_view>

#include "catalog/find_fields.h"
#include "catalog/mask_match.h"
#include "catalog/records.h"

namespace kxp::find {
namespace {

// The FileSize of a file of 2 GiB or more.
constexpr int64_t kSaturatedSize = 2147483647;

bool AnyMatch(const std::vector<std::string>& masks, std::string_view text) {
  for (const std::string& m : masks) {
    if (MaskMatch(m, text)) return true;
  }
  return false;
}

}  // namespace

Filter::Filter(const Selection& s) : s_(s) {
  // A name that begins with a character (other than a blank, which the
  // match drops) that no mask can begin with cannot match: MaskMatch
  // fails on the first character unless the mask starts with '*', '?',
  // '=' or is "*.*".
  first_.fill(s.masks.empty());
  for (const std::string& m : s.masks) {
    const char c = m[0];
    for (int b = 0; b < 256; ++b) {
      if (c == '*' || c == '?' || c == '=' || FoldName(static_cast<char>(b)) == c) first_[b] = true;
    }
  }
  first_[' '] = true;
  found_.assign(s.masks.size(), false);
  unfound_ = s.masks.size();
}

// Every filter but the masks; inlined into Keep, which runs for every record.
[[gnu::always_inline]] inline bool Filter::Others(const uint8_t* rec) const {
  const int64_t size = LoadI32(rec + dta::kFileSize);
  if (!(exact_later_ && size == kSaturatedSize)) {
    if (s_.min_size && size < *s_.min_size) return false;
    if (s_.max_size && size > *s_.max_size) return false;
  }
  const uint32_t stamp = static_cast<uint32_t>(LoadI32(rec + dta::kFileStamp));
  if (s_.older && stamp >= *s_.older) return false;
  if (s_.newer) {
    // The lower five digits are the seconds of the day.
    const uint32_t latest = exact_later_ && stamp % 100000 % 60 == 0 ? stamp + 59 : stamp;
    if (latest <= *s_.newer) return false;
  }
  char buf[16];
  if (!s_.labels.empty() &&
      !AnyMatch(s_.labels, FoldedField(rec + dta::kVolumeLabel, dta::kVolumeLabelMax, buf))) {
    return false;
  }
  if (!s_.dirs.empty() &&
      !AnyMatch(s_.dirs, FoldedNameField(rec + dta::kDirName, dta::kDirNameMax, buf))) {
    return false;
  }
  return true;
}

bool Filter::Keep(const uint8_t* rec) const {
  const uint8_t* name = rec + dta::kFileName;
  if (name[0] != 0 && !first_[name[1]]) return false;
  if (!Others(rec)) return false;
  char buf[16];
  if (!s_.masks.empty() && !AnyMatch(s_.masks, MatchName(name, buf))) return false;
  if (unfound_ > 0) {
    const std::string_view matched = MatchName(name, buf);
    for (size_t i = 0; i < s_.masks.size(); ++i) {
      if (!found_[i] && MaskMatch(s_.masks[i], matched)) {
        found_[i] = true;
        --unfound_;
      }
    }
  }
  return true;
}

bool Filter::KeepOthers(const uint8_t* rec) const { return Others(rec); }

bool Filter::SizeFits(uint64_t size) const {
  if (s_.min_size && size < static_cast<uint64_t>(*s_.min_size)) return false;
  if (s_.max_size && size > static_cast<uint64_t>(*s_.max_size)) return false;
  return true;
}

bool Filter::TimeFits(uint32_t stamp) const {
  if (s_.older && stamp >= *s_.older) return false;
  if (s_.newer && stamp <= *s_.newer) return false;
  return true;
}

uint32_t ExactStamp(int64_t mtime) {
  const StampParts p = CatalogTime(static_cast<std::time_t>(mtime));
  return static_cast<uint32_t>(EncodeStamp(p.year, p.month, p.day, p.hour, p.minute, p.second));
}

void Filter::NoteLongName(const std::string& name) const {
  for (size_t i = 0; unfound_ > 0 && i < s_.masks.size(); ++i) {
    if (!found_[i] && LongNameMaskMatch(s_.masks[i], name)) {
      found_[i] = true;
      --unfound_;
    }
  }
}

// DOS masks match a name's part before the dot and its extension apart,
// which surprises.
void NoteMasksWithoutDot(const Selection& s, const Filter& filter, std::ostream& err) {
  for (size_t i = 0; i < s.masks.size(); ++i) {
    const std::string& mask = s.masks[i];
    if (filter.Found(i) || mask[0] == '=' || mask.find('.') != std::string::npos) continue;
    const std::string& typed = s.typed_masks[i];
    err << s.program << ": '" << typed << "' found nothing: a DOS mask without '.' matches only "
        << "names without an extension; '" << typed << ".*' matches names with one too\n";
  }
}

}  // namespace kxp::find
