/*
 * Turns a companion's argument list into a Selection and a Selection back into arguments.
 * ParseSelection walks the arguments once, sending values through MaskFromArg, DateArg and
 * SizeArg, and sorts the operands into catalogs and masks only after the walk, since a "--"
 * anywhere changes how they are split. A bad value leaves by a thrown UsageFault, so the Selection
 * may then be half filled. SelectionArgs writes forms that the same parsers accept, so a change to
 * the syntax here has to be made on both sides.
 */
#include "catalog/find_selection.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <limits>

#include "catalog/find_fields.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"

namespace kxp::find {
namespace {

// A mask in code page 437, folded as what it is matched against: a label's
// (Fold) or a name's or directory's (FoldName).
std::string MaskFromArg(const std::string& arg, bool label = false) {
  if (arg.empty()) throw UsageFault{"a mask may not be empty"};
  std::optional<std::string> cp437 = Utf8ToCp437(arg);
  if (!cp437) throw UsageFault{"mask '" + arg + "' holds a character code page 437 lacks"};
  // Folding comes after the conversion, because it works on single code page 437 bytes and would
  // damage multi-byte UTF-8.
  for (char& c : *cp437) c = label ? Fold(c) : FoldName(c);
  return *cp437;
}

// True for a wildcard anywhere or a leading '='. It decides only where no "--" separates the
// operands.
bool LooksLikeMask(const std::string& arg) {
  return arg.find_first_of("*?") != std::string::npos || (!arg.empty() && arg[0] == '=');
}

}  // namespace

std::optional<uint64_t> Number(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit without an error, so the end is compared too: "12x" is
  // refused instead of read as 12. It takes no sign or leading blank for an unsigned value, while
  // leading zeros pass, which the "08" of a date needs.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

namespace {

// A size is digits with an optional K, M or G, in powers of 1024: "64K" gives 64 * 1024 = 65536. A
// suffix alone leaves an empty text, which Number refuses.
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
  // Dividing the limit tests the product before it can overflow. With G the largest count is (2^63
  // - 1) / 2^30 = 8589934591; one more would make 2^63, which int64_t can't hold.
  if (!n || *n > kMax / scale) throw UsageFault{"invalid size for " + option + ": '" + value + "'"};
  return static_cast<int64_t>(*n * scale);
}

}  // namespace

uint32_t DateArg(const std::string& option, const std::string& value) {
  const UsageFault bad{"invalid date for " + option + ": '" + value +
                       "' (YYYY-MM-DD [HH:MM[:SS]], 1980 to 2065)"};
  std::string_view s = value;
  // Each field must be digits over its full width, so "2024-5-011" fails even though it has ten
  // characters.
  auto field = [&](size_t pos, size_t len) -> unsigned {
    if (s.size() < pos + len) throw bad;
    std::optional<uint64_t> n = Number(s.substr(pos, len));
    if (!n) throw bad;
    return static_cast<unsigned>(*n);
  };
  // Only these three lengths exist: date, date with minutes, date with seconds. Checking them
  // first makes the fixed positions read below valid.
  if (s.size() != 10 && s.size() != 16 && s.size() != 19) throw bad;
  if (s[4] != '-' || s[7] != '-') throw bad;
  const unsigned year = field(0, 4), month = field(5, 2), day = field(8, 2);
  // A date without a time means midnight at its start, for both --newer and --older.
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
  // The month is tested before it indexes kDays, and the order of the || terms keeps it so.
  // February stands as 29 and loses a day outside leap years: 2023-02-29 is refused because 29 >
  // 28.
  if (year < 1980 || year > 2065 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] - (month == 2 && !leap ? 1 : 0) || hour > 23 || minute > 59 ||
      second > 59) {
    throw bad;
  }
  return static_cast<uint32_t>(EncodeStamp(
      static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
      static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second)));
}

// `s` should come in with empty lists: options append to them, and the operand split asks whether
// s.catalogs already holds something.
void ParseSelection(const std::vector<std::string>& args, std::span<const ExtraOption> extras,
                    const ExtraFn& on_extra, Selection& s) {
  bool dashdash = false;
  std::vector<std::string> operands;  // before "--"
  std::vector<std::string> after;     // after "--"
  static constexpr std::string_view kValued[] = {"--dir",   "--label",    "--path",    "--newer",
                                                 "--older", "--min-size", "--max-size"};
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
    // A lone "-" and an empty argument count as operands; an empty one is refused later if it ends
    // up as a catalog or a mask.
    if (a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    if (a == "-h" || a == "--help") {
      s.help = true;
      continue;
    }
    const size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    const ExtraOption* extra = nullptr;
    for (const ExtraOption& e : extras) {
      // Matching on a[1] lets a short option carry its value in the same argument, as in
      // "-xvalue". Extras are looked up before the built-in names, so an extra of the same name
      // wins.
      if (name == e.name || (e.short_name && a[1] == e.short_name)) extra = &e;
    }
    if (extra && name != extra->name) {
      // "-x", "-x value" or "-xvalue".
      if (!extra->valued && a.size() > 2) throw UsageFault{"unrecognized option '" + a + "'"};
      name = std::string(extra->name);
      std::string value;
      if (extra->valued) {
        if (a.size() > 2) {
          value = a.substr(2);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          throw UsageFault{"option '" + a + "' requires an argument"};
        }
      }
      on_extra(name, value);
      continue;
    }
    if (extra && !extra->valued) {
      if (eq != std::string::npos) throw UsageFault{"unrecognized option '" + a + "'"};
      on_extra(name, "");
      continue;
    }
    if (!extra && std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      throw UsageFault{"unrecognized option '" + a + "'"};
    }
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it looks like, so "--dir --" takes "--" as a mask
      // and does not end the options.
      value = args[++i];
    } else {
      throw UsageFault{"option '" + name + "' requires an argument"};
    }
    if (extra) {
      on_extra(name, value);
    } else if (name == "--dir") {
      s.dirs.push_back(MaskFromArg(value));
    } else if (name == "--path") {
      if (value.empty()) throw UsageFault{"a --path pattern may not be empty"};
      s.paths.push_back(value);
    } else if (name == "--label") {
      s.labels.push_back(MaskFromArg(value, /*label=*/true));
    } else if (name == "--newer") {
      // A repeated bound replaces the earlier one, whereas --dir, --path and --label add up.
      s.newer = DateArg(name, value);
    } else if (name == "--older") {
      s.older = DateArg(name, value);
    } else if (name == "--min-size") {
      s.min_size = SizeArg(name, value);
    } else {
      s.max_size = SizeArg(name, value);
    }
  }
  // Help returns before the operands are checked, so it works without a catalog. A faulty option
  // on the same line still throws, as the loop runs to its end.
  if (s.help) return;

  std::vector<std::string> masks;
  if (dashdash) {
    s.catalogs = operands;
    masks = after;
  } else {
    // Order matters, as s.catalogs grows during the loop. In "*.TXT README" the last operand
    // becomes a catalog even if its DTA file is missing, because no catalog precedes it; a sole
    // plain operand is a catalog for the same reason.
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
}

std::vector<std::string> SelectionArgs(const Selection& s, const std::vector<std::string>& catalogs,
                                       const std::vector<std::string>& labels) {
  std::vector<std::string> args;
  auto date = [](uint32_t stamp) {
    const StampParts p = DecodeStamp(static_cast<int32_t>(stamp));
    char buf[64];
    // The 'T' form has no blank, so the date stays one word on a command line, and its 19
    // characters are a length DateArg takes.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{p.year},
                  unsigned{p.month}, unsigned{p.day}, unsigned{p.hour}, unsigned{p.minute},
                  unsigned{p.second});
    return std::string(buf);
  };
  // Option and value go in as separate arguments, which ParseSelection joins again even when the
  // value starts with '-'. Directory masks are stored in code page 437 and go back to UTF-8, since
  // parsing converts them again.
  for (const std::string& d : s.dirs) args.insert(args.end(), {"--dir", Cp437ToUtf8(d)});
  for (const std::string& l : labels) args.insert(args.end(), {"--label", l});
  for (const std::string& p : s.paths) args.insert(args.end(), {"--path", p});
  if (s.newer) args.insert(args.end(), {"--newer", date(*s.newer)});
  if (s.older) args.insert(args.end(), {"--older", date(*s.older)});
  // Sizes are written out in bytes: a bound typed as 64K comes back as 65536.
  if (s.min_size) args.insert(args.end(), {"--min-size", std::to_string(*s.min_size)});
  if (s.max_size) args.insert(args.end(), {"--max-size", std::to_string(*s.max_size)});
  args.insert(args.end(), catalogs.begin(), catalogs.end());
  // A catalog that looks like a mask or an option is one only before "--".
  bool dashdash = !s.typed_masks.empty();
  for (const std::string& c : catalogs) dashdash = dashdash || LooksLikeMask(c) || c[0] == '-';
  // The "--" is added even without masks when a catalog's name holds '*' or '?' or starts with
  // '=', since operands before it are taken as catalogs without looking at their form.
  if (dashdash) {
    args.push_back("--");
    args.insert(args.end(), s.typed_masks.begin(), s.typed_masks.end());
  }
  return args;
}

}  // namespace kxp::find
