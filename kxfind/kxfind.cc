#include "kxfind/kxfind.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/mask_match.h"
#include "common/record_file.h"
#include "common/records.h"
#include "common/text.h"
#include "platform/cp437.h"
#include "common/listing.h"

namespace kxp::kxfind {
namespace {

using listing::Cell;

constexpr std::string_view kHelp =
    "Usage: kxfind [OPTION]... CATALOG... [--] [MASK]...\n"
    "Finds files in catalog databases: the entries of each CATALOG.DTA whose\n"
    "file name matches one of the MASKs, grouped by the medium (tape or\n"
    "diskette) that holds them, in label order. CATALOG may be given with or\n"
    "without its extension; several catalogs are searched as one.\n"
    "\n"
    "MASKs are the DOS masks of KXE's selection, matched without regard to\n"
    "case on the name without its blanks: '*.DOC', 'REPORT?.TXT', '=TAX'\n"
    "(every name that contains TAX), '*.*' (every name). A '*' takes the\n"
    "characters up to the next '.', so 'BIG*' misses BIG.IMG: 'BIG*.*' takes\n"
    "names with an extension too. Quote masks so that the shell leaves them\n"
    "alone. With '--', the operands before it are catalogs and those after it\n"
    "masks. Without it, an operand is a mask when it holds '*' or '?' or starts\n"
    "with '=', and the last operand is one when it follows a catalog and no\n"
    "catalog of its name exists (kxfind TAPES README.TXT); every other operand\n"
    "is a catalog. No mask at all: every entry.\n"
    "\n"
    "  --dir MASK         only entries whose directory (as catalogued) matches\n"
    "  --label MASK       only entries on media whose label matches\n"
    "  --newer DATE       only entries dated after DATE\n"
    "  --older DATE       only entries dated before DATE\n"
    "  --min-size SIZE    only entries of at least SIZE bytes\n"
    "  --max-size SIZE    only entries of at most SIZE bytes\n"
    "  --media            only the media that hold hits, with the hits and bytes\n"
    "                     on each: the list of what to fetch from the shelf\n"
    "  --copies-below N   only the files found on fewer than N distinct media\n"
    "                     (a file is its name, directory, size and date; a\n"
    "                     medium its label), with the media they are on; a\n"
    "                     tape's volume entries are no files\n"
    "  --csv              comma-separated values with a header line: one line\n"
    "                     per entry (per medium with --media), the medium's\n"
    "                     fields included\n"
    "  --json             one JSON object per line, with the same fields\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "DATE is YYYY-MM-DD, optionally followed by a blank or 'T' and HH:MM or\n"
    "HH:MM:SS, from 1980-01-01 to 2065-12-31; a date alone means its first\n"
    "second. SIZE is a number of bytes, optionally followed by K, M or G\n"
    "(1024, 1024^2, 1024^3 bytes). --dir and --label may be given more than\n"
    "once: an entry passes when any of them matches. In CSV and JSON, FileName\n"
    "is the name without its blanks, ArchiveName is empty for an entry outside\n"
    "a tape volume, and a medium the SUM file lacks has no Comment and\n"
    "CatalogStamp (null in JSON).\n"
    "\n"
    "Examples:\n"
    "  kxfind TAPES 'REPORT?.TXT'            where are the reports?\n"
    "  kxfind --media TAPES DISKS -- '*.DOC'  which media hold the .DOC files?\n"
    "  kxfind --copies-below 2 TAPES         which files have no second copy?\n"
    "\n"
    "Names are shown in UTF-8, converted from code page 437. Exit status: 0\n"
    "when something was found, 1 when nothing was, 2 on a usage error, a\n"
    "catalog that is missing or cannot be read to its end (then nothing is\n"
    "shown), or output that cannot be written. A missing SUM file only leaves\n"
    "out the media's comments and catalog dates (noted on stderr).\n";

constexpr std::string_view kProgram = "kxfind";

enum class Format { kTable, kCsv, kJson };

struct Settings {
  Format format = Format::kTable;
  bool media = false;
  uint32_t copies_below = 0;  // 0: not asked
  bool help = false;
  std::vector<std::string> catalogs;
  // Masks in code page 437, upper case; and as typed, for notes.
  std::vector<std::string> masks;
  std::vector<std::string> typed_masks;
  std::vector<std::string> dirs;
  std::vector<std::string> labels;
  // FileStamp bounds, compared as the unsigned values DecodeStamp reads.
  std::optional<uint32_t> older;
  std::optional<uint32_t> newer;
  std::optional<int64_t> min_size;
  std::optional<int64_t> max_size;
};

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// ---- Command line ------------------------------------------------------------------

struct UsageFault {
  std::string message;
};

std::string MaskFromArg(const std::string& arg) {
  if (arg.empty()) throw UsageFault{"a mask may not be empty"};
  std::optional<std::string> cp437 = Utf8ToCp437(arg);
  if (!cp437) throw UsageFault{"mask '" + arg + "' holds a character code page 437 lacks"};
  for (char& c : *cp437) c = Fold(c);
  return *cp437;
}

bool LooksLikeMask(const std::string& arg) {
  return arg.find_first_of("*?") != std::string::npos || (!arg.empty() && arg[0] == '=');
}

// Digits only, the whole text; nullopt for anything else or an overflow.
std::optional<uint64_t> Number(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

int64_t SizeArg(const std::string& option, const std::string& value) {
  std::string_view s = value;
  uint64_t scale = 1;
  if (!s.empty()) {
    switch (Fold(s.back())) {
      case 'K':
        scale = uint64_t{1} << 10;
        break;
      case 'M':
        scale = uint64_t{1} << 20;
        break;
      case 'G':
        scale = uint64_t{1} << 30;
        break;
      default:
        break;
    }
    if (scale != 1) s.remove_suffix(1);
  }
  std::optional<uint64_t> n = Number(s);
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (!n || *n > kMax / scale) throw UsageFault{"invalid size for " + option + ": '" + value + "'"};
  return static_cast<int64_t>(*n * scale);
}

// "YYYY-MM-DD[( |T)HH:MM[:SS]]" as a stamp value.
uint32_t DateArg(const std::string& option, const std::string& value) {
  const UsageFault bad{"invalid date for " + option + ": '" + value +
                       "' (YYYY-MM-DD [HH:MM[:SS]], 1980 to 2065)"};
  std::string_view s = value;
  auto field = [&](size_t pos, size_t len) -> unsigned {
    if (s.size() < pos + len) throw bad;
    std::optional<uint64_t> n = Number(s.substr(pos, len));
    if (!n) throw bad;
    return static_cast<unsigned>(*n);
  };
  if (s.size() != 10 && s.size() != 16 && s.size() != 19) throw bad;
  if (s[4] != '-' || s[7] != '-') throw bad;
  const unsigned year = field(0, 4), month = field(5, 2), day = field(8, 2);
  unsigned hour = 0, minute = 0, second = 0;
  if (s.size() > 10) {
    if ((s[10] != ' ' && s[10] != 'T') || s[13] != ':') throw bad;
    hour = field(11, 2);
    minute = field(14, 2);
    if (s.size() == 19) {
      if (s[16] != ':') throw bad;
      second = field(17, 2);
    }
  }
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1980 || year > 2065 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] - (month == 2 && !leap ? 1 : 0) || hour > 23 || minute > 59 ||
      second > 59) {
    throw bad;
  }
  return static_cast<uint32_t>(EncodeStamp(
      static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
      static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second)));
}

Settings Parse(const std::vector<std::string>& args) {
  Settings s;
  bool csv = false;
  bool json = false;
  bool dashdash = false;
  std::vector<std::string> operands;  // before "--"
  std::vector<std::string> after;     // after "--"
  static constexpr std::string_view kValued[] = {
      "--dir", "--label", "--newer", "--older", "--min-size", "--max-size", "--copies-below"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (dashdash) {
      after.push_back(a);
      continue;
    }
    if (a == "--") {
      dashdash = true;
      continue;
    }
    if (a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    if (a == "-h" || a == "--help") {
      s.help = true;
      continue;
    }
    if (a == "--csv") {
      csv = true;
      continue;
    }
    if (a == "--json") {
      json = true;
      continue;
    }
    if (a == "--media") {
      s.media = true;
      continue;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      throw UsageFault{"unrecognized option '" + a + "'"};
    }
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      throw UsageFault{"option '" + name + "' requires an argument"};
    }
    if (name == "--dir") {
      s.dirs.push_back(MaskFromArg(value));
    } else if (name == "--label") {
      s.labels.push_back(MaskFromArg(value));
    } else if (name == "--newer") {
      s.newer = DateArg(name, value);
    } else if (name == "--older") {
      s.older = DateArg(name, value);
    } else if (name == "--min-size") {
      s.min_size = SizeArg(name, value);
    } else if (name == "--max-size") {
      s.max_size = SizeArg(name, value);
    } else {
      std::optional<uint64_t> n = Number(value);
      if (!n || *n < 1 || *n > std::numeric_limits<uint32_t>::max()) {
        throw UsageFault{"invalid count for --copies-below: '" + value + "'"};
      }
      s.copies_below = static_cast<uint32_t>(*n);
    }
  }
  if (s.help) return s;
  if (csv && json) throw UsageFault{"--csv and --json cannot be used together"};
  s.format = csv ? Format::kCsv : json ? Format::kJson : Format::kTable;

  std::vector<std::string> masks;
  if (dashdash) {
    s.catalogs = operands;
    masks = after;
  } else {
    for (size_t i = 0; i < operands.size(); ++i) {
      const std::string& o = operands[i];
      // A plain last operand after a catalog is a file name unless it names
      // a catalog itself: "kxfind TAPES README.TXT", "kxfind TAPES DISKS".
      const bool plain_name = i + 1 == operands.size() && !s.catalogs.empty() &&
                              !hostfs::FileExists(WithExtension(o, "DTA"));
      (LooksLikeMask(o) || plain_name ? masks : s.catalogs).push_back(o);
    }
  }
  if (s.catalogs.empty()) throw UsageFault{"missing CATALOG"};
  for (const std::string& c : s.catalogs) {
    if (c.empty()) throw UsageFault{"a CATALOG may not be empty"};
  }
  for (const std::string& m : masks) s.masks.push_back(MaskFromArg(m));
  s.typed_masks = masks;
  return s;
}

// ---- Matching ----------------------------------------------------------------------

// A string field's text without its trailing blanks, folded to upper case.
// `out` holds at least `max` bytes.
std::string_view FoldedField(const uint8_t* field, int max, char* out) {
  std::string_view text = FieldText(field, max);
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  for (size_t i = 0; i < n; ++i) out[i] = Fold(text[i]);
  return std::string_view(out, n);
}

// The FileName field without any blank, folded to upper case: what the
// masks are matched against. `out` holds at least 12 bytes.
std::string_view MatchName(const uint8_t* field, char* out) {
  std::string_view text = FieldText(field, dta::kFileNameMax);
  size_t n = 0;
  for (char c : text) {
    if (c != ' ') out[n++] = Fold(c);
  }
  return std::string_view(out, n);
}

bool AnyMatch(const std::vector<std::string>& masks, std::string_view text) {
  for (const std::string& m : masks) {
    if (MaskMatch(m, text)) return true;
  }
  return false;
}

class Filter {
 public:
  explicit Filter(const Settings& s) : s_(s) {
    // A name that begins with a character (other than a blank, which the
    // match drops) that no mask can begin with cannot match: MaskMatch
    // fails on the first character unless the mask starts with '*', '?',
    // '=' or is "*.*".
    first_.fill(s.masks.empty());
    for (const std::string& m : s.masks) {
      const char c = m[0];
      for (int b = 0; b < 256; ++b) {
        if (c == '*' || c == '?' || c == '=' || Fold(static_cast<char>(b)) == c) first_[b] = true;
      }
    }
    first_[' '] = true;
    found_.assign(s.masks.size(), false);
    unfound_ = s.masks.size();
  }

  // Whether mask i matched any entry that passed the other filters.
  bool Found(size_t i) const { return found_[i]; }

  bool Keep(const uint8_t* rec) const {
    const uint8_t* name = rec + dta::kFileName;
    if (name[0] != 0 && !first_[name[1]]) return false;
    const int64_t size = LoadI32(rec + dta::kFileSize);
    if (s_.min_size && size < *s_.min_size) return false;
    if (s_.max_size && size > *s_.max_size) return false;
    const uint32_t stamp = static_cast<uint32_t>(LoadI32(rec + dta::kFileStamp));
    if (s_.older && stamp >= *s_.older) return false;
    if (s_.newer && stamp <= *s_.newer) return false;
    char buf[16];
    if (!s_.masks.empty() && !AnyMatch(s_.masks, MatchName(name, buf))) return false;
    if (!s_.labels.empty() &&
        !AnyMatch(s_.labels, FoldedField(rec + dta::kVolumeLabel, dta::kVolumeLabelMax, buf))) {
      return false;
    }
    if (!s_.dirs.empty() &&
        !AnyMatch(s_.dirs, FoldedField(rec + dta::kDirName, dta::kDirNameMax, buf))) {
      return false;
    }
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

 private:
  const Settings& s_;
  std::array<bool, 256> first_{};
  // Kept while the filter is applied, for the notes on masks that found
  // nothing; the filter is const to its callers.
  mutable std::vector<bool> found_;
  mutable size_t unfound_ = 0;
};

// A mask without '.' that found nothing: DOS masks match a name's part
// before the dot and its extension apart, which surprises.
void NoteMasksWithoutDot(const Settings& s, const Filter& filter, std::ostream& err) {
  for (size_t i = 0; i < s.masks.size(); ++i) {
    const std::string& mask = s.masks[i];
    if (filter.Found(i) || mask[0] == '=' || mask.find('.') != std::string::npos) continue;
    const std::string& typed = s.typed_masks[i];
    err << kProgram << ": '" << typed << "' found nothing: a DOS mask without '.' matches only "
        << "names without an extension; '" << typed << ".*' matches names with one too\n";
  }
}

// ---- What was found ------------------------------------------------------------------

// The first 16 bytes at a string field (its length byte and characters;
// the field and what follows it must hold 16 bytes), with the bytes after
// its text cleared: a quick key of the text as stored.
struct FieldBytes {
  uint64_t lo = 0;
  uint64_t hi = 0;
  friend bool operator==(const FieldBytes&, const FieldBytes&) = default;
};
FieldBytes LoadFieldBytes(const uint8_t* field, int max) {
  const unsigned n = 1u + (field[0] > max ? static_cast<unsigned>(max) : field[0]);
  FieldBytes b;
  std::memcpy(&b.lo, field, 8);
  std::memcpy(&b.hi, field + 8, 8);
  // Little-endian: byte k of a word is bits 8k..8k+7.
  b.lo &= n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
  b.hi &= n >= 16 ? ~uint64_t{0} : n <= 8 ? 0 : (uint64_t{1} << (8 * (n - 8))) - 1;
  if (field[0] > max) b.lo = (b.lo & ~uint64_t{0xFF}) | static_cast<uint64_t>(max);
  return b;
}

// A label as a medium's identity: without trailing blanks, upper case.
struct LabelKey {
  uint64_t lo = 0;
  uint64_t hi = 0;
  friend bool operator==(const LabelKey&, const LabelKey&) = default;
};
LabelKey MakeLabelKey(const uint8_t* field) {
  char buf[16] = {};
  std::string_view s = FoldedField(field, dta::kVolumeLabelMax, buf);
  buf[15] = static_cast<char>(s.size());
  LabelKey k;
  std::memcpy(&k.lo, buf, 8);
  std::memcpy(&k.hi, buf + 8, 8);
  return k;
}
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}
struct LabelHash {
  size_t operator()(const LabelKey& k) const { return Mix(k.lo ^ Mix(k.hi)); }
};

struct Catalog {
  std::string path;  // of the DTA file, as shown
  std::unordered_map<LabelKey, SumRecord, LabelHash> sums;
};

// A medium within one catalog: the hits of one label there.
struct Medium {
  size_t catalog = 0;
  std::string label;  // as catalogued, without trailing blanks
  const SumRecord* sum = nullptr;
  uint32_t shelf = 0;  // the label's number over all catalogs
};

struct Hit {
  const uint8_t* image;
  uint32_t medium;
};

// Keeps the images of the hits; they stay where they are put.
class Arena {
 public:
  const uint8_t* Add(const uint8_t* image) {
    if (used_ == kChunk) {
      chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kChunk * kDtaRecordSize));
      used_ = 0;
    }
    uint8_t* at = chunks_.back().get() + used_++ * kDtaRecordSize;
    std::memcpy(at, image, kDtaRecordSize);
    return at;
  }

 private:
  static constexpr size_t kChunk = 8192;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  size_t used_ = kChunk;
};

struct Found {
  std::vector<Catalog> catalogs;
  std::vector<Medium> media;
  std::vector<Hit> hits;
  Arena arena;
  std::unordered_map<LabelKey, uint32_t, LabelHash> shelves;
};

std::string TrimBlanks(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string_view Field(const uint8_t* image, size_t offset, int max) {
  return FieldText(image + offset, max);
}

// Reads the SUM file beside a catalog; a missing or damaged one is noted.
void ReadSums(const std::string& name, Catalog& catalog, std::ostream& err) {
  const std::string path = WithExtension(name, "SUM");
  if (!hostfs::FileExists(path)) {
    err << kProgram << ": " << path << ": no such file; media shown without comment and date\n";
    return;
  }
  std::optional<RecordReader> reader =
      listing::OpenCatalogFile(kProgram, path, kSumRecordSize, err);
  if (!reader) return;
  while (const uint8_t* image = reader->Next()) {
    SumRecord rec;
    DecodeSum(image, rec);
    catalog.sums.emplace(MakeLabelKey(image + sum::kVolumeLabel), rec);
  }
  if (reader->error()) {
    listing::ReportReadError(kProgram, path, *reader, err);
  }
}

// The medium of each hit of one catalog: an open-addressing table, as the
// labels of a catalog in KXT's order change from record to record.
class MediumIndex {
 public:
  MediumIndex(Found& found, size_t catalog) : found_(found), catalog_(catalog), slots_(64) {}

  uint32_t Of(const uint8_t* rec) {
    const LabelKey key = RawLabelKey(rec + dta::kVolumeLabel);
    const size_t mask = slots_.size() - 1;
    size_t i = LabelHash{}(key)&mask;
    while (slots_[i].medium != kNone && !(slots_[i].key == key)) i = (i + 1) & mask;
    if (slots_[i].medium != kNone) return slots_[i].medium;
    const uint32_t medium = Add(rec);
    slots_[i] = Slot{key, medium};
    if (++used_ * 2 > slots_.size()) Grow();
    return medium;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Slot {
    LabelKey key;
    uint32_t medium = kNone;
  };

  // The label as stored: a quick key, as most catalogs spell each label
  // one way.
  static LabelKey RawLabelKey(const uint8_t* field) {
    const FieldBytes b = LoadFieldBytes(field, dta::kVolumeLabelMax);
    return LabelKey{b.lo, b.hi};
  }

  // A new spelling: its medium is the one of the label without trailing
  // blanks, upper case.
  uint32_t Add(const uint8_t* rec) {
    const LabelKey key = MakeLabelKey(rec + dta::kVolumeLabel);
    auto [it, fresh] = media_.try_emplace(key, static_cast<uint32_t>(found_.media.size()));
    if (!fresh) return it->second;
    const uint32_t id = it->second;
    Medium& m = found_.media.emplace_back();
    m.catalog = catalog_;
    m.label = TrimBlanks(Field(rec, dta::kVolumeLabel, dta::kVolumeLabelMax));
    const Catalog& catalog = found_.catalogs[catalog_];
    auto sum = catalog.sums.find(key);
    if (sum != catalog.sums.end()) m.sum = &sum->second;
    m.shelf =
        found_.shelves.try_emplace(key, static_cast<uint32_t>(found_.shelves.size())).first->second;
    return id;
  }

  void Grow() {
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

  Found& found_;
  size_t catalog_;
  std::vector<Slot> slots_;  // by the label as stored
  size_t used_ = 0;
  std::unordered_map<LabelKey, uint32_t, LabelHash> media_;  // by the label's identity
};

// ---- Copies ----------------------------------------------------------------------------

// A file's identity: FileName and DirName as stored, FileSize and FileStamp.
struct FileKey {
  std::array<uint64_t, 4> words{};  // name length and 12 bytes, dir length and 13, zero-filled
  int32_t size = 0;
  int32_t stamp = 0;
  friend bool operator==(const FileKey&, const FileKey&) = default;
};
FileKey MakeFileKey(const uint8_t* image) {
  uint8_t buf[32] = {};
  auto put = [&](size_t at, const uint8_t* field, int max) {
    std::string_view text = FieldText(field, max);
    buf[at] = static_cast<uint8_t>(text.size());
    std::memcpy(buf + at + 1, text.data(), text.size());
  };
  put(0, image + dta::kFileName, dta::kFileNameMax);
  put(1 + dta::kFileNameMax, image + dta::kDirName, dta::kDirNameMax);
  FileKey k;
  std::memcpy(k.words.data(), buf, sizeof k.words);
  k.size = LoadI32(image + dta::kFileSize);
  k.stamp = LoadI32(image + dta::kFileStamp);
  return k;
}
uint64_t HashFileKey(const FileKey& k) {
  uint64_t h = Mix(static_cast<uint64_t>(static_cast<uint32_t>(k.size)) << 32 |
                   static_cast<uint32_t>(k.stamp));
  for (uint64_t w : k.words) h = Mix(h ^ w) + 0x9e3779b97f4a7c15ULL;
  return h;
}

// Counts each file's media while the hits come in, in runs of one
// FileName. In a catalog in KXT's order every copy of a file lies in one
// run, so a file found on `below` media or more is settled there and its
// hits are not kept; only the candidates, the hits of the other files, go
// into Found. A file can be split over runs when there are several catalogs
// or a catalog is out of order; then the settled files are kept too, so
// that FilesBelow drops their candidates from other runs. A single catalog
// is taken to be in order until it shows otherwise; then it has to be read
// again, keeping the settled files (MustRestart).
class CopyCounter {
 public:
  CopyCounter(Found& found, uint32_t below, bool several)
      : found_(found), below_(below), split_(several), keep_settled_(several) {}

  // `rec` stays valid until EndBlock().
  void Add(const uint8_t* rec, uint32_t medium) {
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

  // The records handed to Add() are about to go: keeps copies of the run's.
  void EndBlock() {
    std::vector<uint8_t> copy(run_.size() * kDtaRecordSize);
    for (size_t i = 0; i < run_.size(); ++i) {
      std::memcpy(&copy[i * kDtaRecordSize], run_[i], kDtaRecordSize);
    }
    held_.swap(copy);
    for (size_t i = 0; i < run_.size(); ++i) run_[i] = &held_[i * kDtaRecordSize];
  }

  // Ends the run (at the end of each catalog).
  void Flush() {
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

  bool split() const { return split_; }
  const std::deque<FileKey>& settled() const { return settled_; }

  // The catalog is out of order, but the files settled so far were not kept.
  bool MustRestart() const { return split_ && !keep_settled_; }
  // Starts counting again, from the catalog's first record.
  void Restart() {
    keep_settled_ = true;
    run_.clear();
    run_media_.clear();
    settled_.clear();
  }

 private:
  // One file's hits, as indices into the run.
  void File(const uint32_t* begin, const uint32_t* end) {
    shelves_.clear();
    for (const uint32_t* x = begin; x != end; ++x) {
      const uint32_t shelf = found_.media[run_media_[*x]].shelf;
      if (std::find(shelves_.begin(), shelves_.end(), shelf) == shelves_.end()) {
        shelves_.push_back(shelf);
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

  Found& found_;
  const uint32_t below_;
  bool split_;
  bool keep_settled_;
  std::vector<const uint8_t*> run_;  // the images of the run
  FieldBytes run_name_;
  std::vector<uint32_t> run_media_;
  std::vector<uint8_t> held_;  // the run's images once their block has gone
  static constexpr size_t kShortRun = 32;
  struct Tag {
    uint64_t when;  // FileStamp and FileSize
    FieldBytes dir;
    friend bool operator==(const Tag&, const Tag&) = default;
    friend bool operator<(const Tag& a, const Tag& b) {
      if (a.when != b.when) return a.when < b.when;
      if (a.dir.lo != b.dir.lo) return a.dir.lo < b.dir.lo;
      return a.dir.hi < b.dir.hi;
    }
  };
  std::vector<Tag> tags_;
  std::vector<uint8_t> done_;
  std::vector<uint32_t> group_, shelves_;
  std::deque<FileKey> settled_;
};

// Reads one catalog's DTA file, keeping what the filter passes (through
// `copies` when given). False when the file cannot be read to its end (the
// message is written).
bool Scan(const Filter& filter, const std::string& name, Found& found, CopyCounter* copies,
          std::ostream& err) {
  const size_t index = found.catalogs.size();
  Catalog& catalog = found.catalogs.emplace_back();
  catalog.path = WithExtension(name, "DTA");
  std::optional<RecordReader> reader =
      listing::OpenCatalogFile(kProgram, catalog.path, kDtaRecordSize, err);
  if (!reader) return false;
  ReadSums(name, catalog, err);

  MediumIndex media(found, index);
  for (RecordReader::Block b = reader->NextBlock(); b.records; b = reader->NextBlock()) {
    const uint8_t* end = b.data + b.records * kDtaRecordSize;
    for (const uint8_t* rec = b.data; rec < end; rec += kDtaRecordSize) {
      if (!filter.Keep(rec)) continue;
      // A tape's volumes are the medium's own records, not copies of files.
      if (copies && IsVolumeEntryImage(rec)) continue;
      const uint32_t medium = media.Of(rec);
      if (copies) {
        copies->Add(rec, medium);
      } else {
        found.hits.push_back(Hit{found.arena.Add(rec), medium});
      }
    }
    if (copies) {
      copies->EndBlock();
      if (copies->MustRestart()) {
        // Only ever with a single catalog: all that was found is its own.
        found.hits.clear();
        found.arena = Arena();
        copies->Restart();
        reader = listing::OpenCatalogFile(kProgram, catalog.path, kDtaRecordSize, err);
        if (!reader) return false;
      }
    }
  }
  if (copies) copies->Flush();
  if (reader->error()) {
    listing::ReportReadError(kProgram, catalog.path, *reader, err);
    return false;
  }
  return true;
}

// The order entries are shown in: by directory, name without blanks, date
// and size.
bool ShownBefore(const uint8_t* x, const uint8_t* y) {
  const std::string_view dx = Field(x, dta::kDirName, dta::kDirNameMax);
  const std::string_view dy = Field(y, dta::kDirName, dta::kDirNameMax);
  if (dx != dy) return dx < dy;
  char bx[16], by[16];
  const std::string_view nx = MatchName(x + dta::kFileName, bx);
  const std::string_view ny = MatchName(y + dta::kFileName, by);
  if (nx != ny) return nx < ny;
  const uint32_t sx = static_cast<uint32_t>(LoadI32(x + dta::kFileStamp));
  const uint32_t sy = static_cast<uint32_t>(LoadI32(y + dta::kFileStamp));
  if (sx != sy) return sx < sy;
  return LoadI32(x + dta::kFileSize) < LoadI32(y + dta::kFileSize);
}

struct FileCopies {
  std::vector<uint32_t> hits;  // indices into Found::hits, in order found
  uint32_t media = 0;          // distinct shelves among them
};

// Groups the candidates by file and keeps the files on fewer than `below`
// media, ordered by directory, name, date and size.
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
  if (counter.split()) {
    for (const FileKey& key : counter.settled()) {
      const uint32_t at = find(key, HashFileKey(key));
      if (at != kNone) files[at].settled = true;
    }
  }
  std::vector<FileCopies> result;
  for (Entry& f : files) {
    if (f.settled || f.shelves.size() >= below) continue;
    result.push_back(FileCopies{std::move(f.hits), static_cast<uint32_t>(f.shelves.size())});
  }
  std::sort(result.begin(), result.end(), [&](const FileCopies& a, const FileCopies& b) {
    return ShownBefore(found.hits[a.hits[0]].image, found.hits[b.hits[0]].image);
  });
  return result;
}

// ---- Output --------------------------------------------------------------------------

// Text fields of one hit (CP437), trailing blanks dropped.
struct HitText {
  std::string dir, name, archive, description;
  int32_t size, stamp;
};
HitText TextOf(const uint8_t* image) {
  HitText t;
  t.dir = TrimBlanks(Field(image, dta::kDirName, dta::kDirNameMax));
  std::string_view stored = Field(image, dta::kFileName, dta::kFileNameMax);
  for (char c : stored) {
    if (c != ' ') t.name += c;
  }
  std::string_view archive = Field(image, dta::kArchiveName, dta::kArchiveNameMax);
  if (archive != kNoArchive) t.archive = TrimBlanks(archive);
  t.description = TrimBlanks(Field(image, dta::kDescription, dta::kDescriptionMax));
  t.size = LoadI32(image + dta::kFileSize);
  t.stamp = LoadI32(image + dta::kFileStamp);
  return t;
}

std::string RightTrimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

class Printer {
 public:
  Printer(const Found& found, Format format, std::ostream& out)
      : found_(found), format_(format), out_(out), several_(found.catalogs.size() > 1) {}

  // Media in label order, then catalog order.
  std::vector<uint32_t> MediaInOrder(const std::vector<bool>& used) const {
    std::vector<uint32_t> order;
    for (uint32_t m = 0; m < found_.media.size(); ++m) {
      if (used[m]) order.push_back(m);
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const Medium& x = found_.media[a];
      const Medium& y = found_.media[b];
      if (x.label != y.label) return std::string_view(x.label) < std::string_view(y.label);
      return x.catalog < y.catalog;
    });
    return order;
  }

  void HitHeader(bool copies) {
    if (format_ != Format::kCsv) return;
    out_ << "Catalog,VolumeLabel,Comment,CatalogStamp,DirName,FileName,ArchiveName,FileSize,"
            "FileStamp,Description"
         << (copies ? ",Copies" : "") << '\n';
  }

  // One hit as a CSV line or a JSON object; `copies` 0 leaves that field out.
  void HitRecord(const Hit& hit, uint32_t copies) {
    const Medium& m = found_.media[hit.medium];
    const HitText t = TextOf(hit.image);
    const bool json = format_ == Format::kJson;
    std::string line;
    bool first = true;
    // An empty value (no SUM record) is null in JSON and an empty CSV field.
    auto put = [&](const char* name, const std::string& value) {
      if (!first) line += ',';
      first = false;
      if (json) line += std::string("\"") + name + "\":";
      line += json && value.empty() ? "null" : value;
    };
    const std::string catalog = found_.catalogs[m.catalog].path;
    put("Catalog", json ? listing::JsonQuote(catalog) : listing::CsvQuote(catalog));
    auto text = [&](std::string_view cp437) {
      return json ? listing::JsonString(cp437) : listing::CsvField(cp437);
    };
    put("VolumeLabel", text(m.label));
    put("Comment", m.sum ? text(TrimBlanks(m.sum->Comment.view())) : "");
    put("CatalogStamp", m.sum ? text(listing::StampText(m.sum->CatalogStamp)) : "");
    put("DirName", text(t.dir));
    put("FileName", text(t.name));
    put("ArchiveName", text(t.archive));
    put("FileSize", std::to_string(t.size));
    put("FileStamp", text(listing::StampText(t.stamp)));
    put("Description", text(t.description));
    if (copies) put("Copies", std::to_string(copies));
    out_ << (json ? "{" + line + "}" : line) << '\n';
  }

  std::vector<Cell> HitCells(const HitText& t) {
    return {Cell{t.dir, 13}, Cell{t.name, 12}, Cell{t.archive, 8},
            Cell{std::to_string(t.size), 11, true}, Cell{listing::StampText(t.stamp), 19}};
  }

  // The default: per medium a heading, then its hits.
  void Grouped(const std::vector<uint32_t>& hits) {
    if (format_ != Format::kTable) {
      HitHeader(false);
      for (uint32_t h : hits) HitRecord(found_.hits[h], 0);
      return;
    }
    std::vector<bool> used(found_.media.size());
    for (uint32_t h : hits) used[found_.hits[h].medium] = true;
    uint32_t shown = 0;
    size_t h = 0;
    for (uint32_t m : MediaInOrder(used)) {
      const Medium& medium = found_.media[m];
      if (shown++) out_ << '\n';
      std::vector<Cell> head{Cell{medium.label, 11}};
      if (medium.sum) {
        head.push_back(Cell{TrimBlanks(medium.sum->Comment.view()), 40});
        head.push_back(Cell{"catalogued " + listing::StampText(medium.sum->CatalogStamp), 0});
      }
      std::string line = listing::TableLine(head);
      if (several_) line += "  in " + found_.catalogs[medium.catalog].path;
      out_ << RightTrimmed(line) << '\n';
      for (; h < hits.size() && found_.hits[hits[h]].medium == m; ++h) {
        const HitText t = TextOf(found_.hits[hits[h]].image);
        std::vector<Cell> cells = HitCells(t);
        cells.push_back(Cell{t.description, 0});
        out_ << RightTrimmed("  " + listing::TableLine(cells)) << '\n';
      }
    }
    out_ << "(" << Count(hits.size(), "hit", "hits") << " on " << Count(shown, "medium", "media")
         << ")\n";
  }

  // --media: one line per medium that holds hits.
  void MediaList(const std::vector<uint32_t>& hits) {
    std::vector<bool> used(found_.media.size());
    std::vector<uint64_t> count(found_.media.size());
    std::vector<int64_t> bytes(found_.media.size());
    for (uint32_t h : hits) {
      const Hit& hit = found_.hits[h];
      used[hit.medium] = true;
      ++count[hit.medium];
      bytes[hit.medium] += LoadI32(hit.image + dta::kFileSize);
    }
    const std::vector<uint32_t> order = MediaInOrder(used);
    if (format_ == Format::kCsv) out_ << "Catalog,VolumeLabel,Comment,CatalogStamp,Hits,Bytes\n";
    if (format_ == Format::kTable) {
      std::vector<Cell> head{Cell{"Label", 11}, Cell{"Hits", 8, true}, Cell{"Bytes", 14, true},
                             Cell{"Catalogued", 19}, Cell{"Comment", several_ ? 40 : 0}};
      // A cell of its own, so the comment before it is padded to its column.
      if (several_) head.push_back(Cell{"Catalog", 0});
      out_ << listing::TableLine(head) << '\n';
    }
    for (uint32_t m : order) {
      const Medium& medium = found_.media[m];
      const std::string comment = medium.sum ? TrimBlanks(medium.sum->Comment.view()) : "";
      const std::string stamp = medium.sum ? listing::StampText(medium.sum->CatalogStamp) : "";
      const std::string& catalog = found_.catalogs[medium.catalog].path;
      if (format_ == Format::kTable) {
        std::vector<Cell> row{Cell{medium.label, 11}, Cell{std::to_string(count[m]), 8, true},
                              Cell{std::to_string(bytes[m]), 14, true}, Cell{stamp, 19},
                              Cell{comment, several_ ? 40 : 0}};
        if (several_) row.push_back(Cell{catalog, 0});
        out_ << RightTrimmed(listing::TableLine(row)) << '\n';
      } else if (format_ == Format::kCsv) {
        out_ << listing::CsvQuote(catalog) << ',' << listing::CsvField(medium.label) << ','
             << (medium.sum ? listing::CsvField(comment) : "") << ','
             << (medium.sum ? listing::CsvField(stamp) : "") << ',' << count[m] << ',' << bytes[m]
             << '\n';
      } else {
        out_ << "{\"Catalog\":" << listing::JsonQuote(catalog)
             << ",\"VolumeLabel\":" << listing::JsonString(medium.label)
             << ",\"Comment\":" << (medium.sum ? listing::JsonString(comment) : "null")
             << ",\"CatalogStamp\":" << (medium.sum ? listing::JsonString(stamp) : "null")
             << ",\"Hits\":" << count[m] << ",\"Bytes\":" << bytes[m] << "}\n";
      }
    }
    if (format_ == Format::kTable) {
      out_ << "(" << Count(hits.size(), "hit", "hits") << " on "
           << Count(order.size(), "medium", "media") << ")\n";
    }
  }

  // --copies-below: per file the media it is on.
  void Copies(const std::vector<FileCopies>& files, uint32_t below) {
    if (format_ != Format::kTable) {
      HitHeader(true);
      for (const FileCopies& f : files) {
        for (uint32_t h : f.hits) HitRecord(found_.hits[h], f.media);
      }
      return;
    }
    for (const FileCopies& f : files) {
      std::vector<std::string> labels;
      std::vector<uint32_t> shelves;
      for (uint32_t h : f.hits) {
        const Medium& m = found_.media[found_.hits[h].medium];
        if (std::find(shelves.begin(), shelves.end(), m.shelf) != shelves.end()) continue;
        shelves.push_back(m.shelf);
        labels.push_back(m.label);
      }
      std::sort(labels.begin(), labels.end());
      std::string on = "on " + Count(f.media, "medium", "media") + ":";
      for (size_t i = 0; i < labels.size(); ++i) on += (i ? ", " : " ") + labels[i];
      std::vector<Cell> cells = HitCells(TextOf(found_.hits[f.hits[0]].image));
      cells.erase(cells.begin() + 2);  // the tape volume differs between copies
      cells.push_back(Cell{on, 0});
      out_ << listing::TableLine(cells) << '\n';
    }
    out_ << "(" << Count(files.size(), "file", "files") << " on fewer than "
         << Count(below, "medium", "media") << ")\n";
  }

 private:
  static std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  }

  const Found& found_;
  Format format_;
  std::ostream& out_;
  bool several_;
};

// Hits in medium order, then by directory, name and date, else as found.
std::vector<uint32_t> HitsInOrder(const Found& found, const std::vector<uint32_t>& rank) {
  std::vector<uint32_t> order(found.hits.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Hit& x = found.hits[a];
    const Hit& y = found.hits[b];
    if (x.medium != y.medium) return rank[x.medium] < rank[y.medium];
    return ShownBefore(x.image, y.image);
  });
  return order;
}

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\nTry 'kxfind --help' for more information.\n";
  return kExitTrouble;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Settings s;
  try {
    s = Parse(args);
  } catch (const UsageFault& f) {
    return UsageError(err, f.message);
  }
  if (s.help) {
    out << kHelp;
    return kExitFound;
  }

  const Filter filter(s);
  Found found;
  found.catalogs.reserve(s.catalogs.size());  // media point at their SUM records
  std::optional<CopyCounter> copies;
  if (s.copies_below) copies.emplace(found, s.copies_below, s.catalogs.size() > 1);
  for (const std::string& name : s.catalogs) {
    if (!Scan(filter, name, found, copies ? &*copies : nullptr, err)) return kExitTrouble;
  }

  Printer printer(found, s.format, out);
  uint64_t shown = 0;
  std::vector<uint32_t> hits;
  std::vector<FileCopies> files;
  if (s.copies_below) {
    files = FilesBelow(found, s.copies_below, *copies);
    for (const FileCopies& f : files) hits.insert(hits.end(), f.hits.begin(), f.hits.end());
    shown = files.size();
  } else {
    std::vector<bool> all(found.media.size(), true);
    std::vector<uint32_t> rank(found.media.size());
    const std::vector<uint32_t> order = printer.MediaInOrder(all);
    for (uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    hits = HitsInOrder(found, rank);
    shown = hits.size();
  }
  if (shown == 0 && s.format == Format::kTable) {
    NoteMasksWithoutDot(s, filter, err);
    return kExitNothing;
  }
  if (s.media) {
    printer.MediaList(hits);
  } else if (s.copies_below) {
    printer.Copies(files, s.copies_below);
  } else {
    printer.Grouped(hits);
  }
  // Output that did not reach its reader (disk full, closed pipe) is no success.
  out.flush();
  if (!out) {
    err << kProgram << ": cannot write the output\n";
    return kExitTrouble;
  }
  NoteMasksWithoutDot(s, filter, err);
  return shown ? kExitFound : kExitNothing;
}

}  // namespace kxp::kxfind
