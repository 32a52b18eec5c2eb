/*
 * Turns the argument list into a Settings, or throws a UsageFault that carries the message for the
 * user. Parse walks the arguments once, converting option values through the helpers as it meets
 * them and setting operands aside. Only after the walk does it check combinations and divide the
 * operands into catalogs and masks, because that depends on whether "--" occurred and on what
 * stands before an operand. The help text is kept here too, next to the parsing it describes.
 */
#include "kxfind/options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

#include "common/records.h"
#include "common/text.h"
#include "kxfind/fields.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"

namespace kxp::kxfind {
namespace {

// Must be kept in step with Parse by hand: nothing ties the options described here to those
// accepted there.
constexpr std::string_view kHelpText =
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
    "  --path PATTERN     only entries whose full path (from the index) matches\n"
    "                     the shell pattern: '*' takes any characters, '/'\n"
    "                     included, '?' one, [...] one of a set; case is ignored\n"
    "  --newer DATE       only entries dated after DATE\n"
    "  --older DATE       only entries dated before DATE\n"
    "  --min-size SIZE    only entries of at least SIZE bytes\n"
    "  --max-size SIZE    only entries of at most SIZE bytes\n"
    "  --media            only the media that hold hits, with the hits and bytes\n"
    "                     on each: the list of what to fetch from the shelf\n"
    "  --copies-below N   only the files found on fewer than N distinct media\n"
    "                     (a file is its full name where the index has it,\n"
    "                     else its name, directory, size and date; a medium\n"
    "                     its label), with the media they are on; a tape's\n"
    "                     volume entries are no files\n"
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
    "  kxfind TAPES 'letter to bob.txt'      which tape file holds the letter?\n"
    "  kxfind TAPES --path '*/Tax returns/*' every file under such a directory\n"
    "\n"
    "The index of full names (CATALOG.KXI, when its cataloguer keeps one):\n"
    "for the media it holds current rows of, a MASK matches the catalogued\n"
    "name or the long name (the last part of the full path, converted to code\n"
    "page 437; a blank counts as a character, and nothing is cut to 12), and\n"
    "each hit shows its full path, its exact size and, on a tape, its tape file\n"
    "(what 'mt fsf' counts); CSV and JSON add the fields bytes, tape_file and\n"
    "path. Sizes and dates are compared exactly (to the byte and the second)\n"
    "where the index knows them. An index that cannot be read is noted on\n"
    "stderr and the records are used alone. With the index, a file is its\n"
    "full path (without a leading './' or '/'), exact size and time to the\n"
    "second, whatever its catalogued name and date: --copies-below counts a\n"
    "tape's copy and a diskette's as one file; a copy whose medium has no\n"
    "rows counts for each file of its catalogued name, directory, size and\n"
    "date. --path matches the path with or without a leading './' or '/'.\n"
    "\n"
    "Names are shown in UTF-8, converted from code page 437. Exit status: 0\n"
    "when something was found, 1 when nothing was, 2 on a usage error, a\n"
    "catalog that is missing or cannot be read to its end (then nothing is\n"
    "shown), or output that cannot be written. A missing SUM file only leaves\n"
    "out the media's comments and catalog dates (noted on stderr).\n";

// A mask in code page 437, folded as what it is matched against: a label's
// (Fold) or a name's or directory's (FoldName).
std::string MaskFromArg(const std::string& arg, bool label = false) {
  if (arg.empty()) throw UsageFault{"a mask may not be empty"};
  // A character the code page lacks is refused, not replaced: the catalogued names are in code
  // page 437, so a substitute would search for something the user did not type.
  std::optional<std::string> cp437 = Utf8ToCp437(arg);
  if (!cp437) throw UsageFault{"mask '" + arg + "' holds a character code page 437 lacks"};
  for (char& c : *cp437) c = label ? Fold(c) : FoldName(c);
  return *cp437;
}

// '=' counts only in first place: "=TAX" is a mask, "A=B" is not. An empty text is not one either.
bool LooksLikeMask(const std::string& arg) {
  return arg.find_first_of("*?") != std::string::npos || (!arg.empty() && arg[0] == '=');
}

// Digits only, the whole text; nullopt for anything else or an overflow.
std::optional<uint64_t> Number(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  // from_chars takes no blanks and no plus sign, and no minus for an unsigned type, so " 7", "+7"
  // and "-7" all fail. For "12x" it succeeds but stops at the x, which the comparison of end
  // catches.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "10K" loses its suffix and gives 10 * 1024 = 10240. A suffix alone, or an empty value, leaves no
// digits and is refused by Number.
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
  // Dividing the limit instead of multiplying the number keeps the check itself from overflowing.
  // With G the quotient is 8589934591, so 8589934592G, which would be 2^63, is refused.
  if (!n || *n > kMax / scale) throw UsageFault{"invalid size for " + option + ": '" + value + "'"};
  return static_cast<int64_t>(*n * scale);
}

// "YYYY-MM-DD[( |T)HH:MM[:SS]]" as a stamp value.
uint32_t DateArg(const std::string& option, const std::string& value) {
  // Built once up front because every check below throws the same message.
  const UsageFault bad{"invalid date for " + option + ": '" + value +
                       "' (YYYY-MM-DD [HH:MM[:SS]], 1980 to 2065)"};
  std::string_view s = value;
  // Every character of a field must be a digit, since Number refuses the rest. With at most four
  // digits the cast to unsigned loses nothing.
  auto field = [&](size_t pos, size_t len) -> unsigned {
    if (s.size() < pos + len) throw bad;
    std::optional<uint64_t> n = Number(s.substr(pos, len));
    if (!n) throw bad;
    return static_cast<unsigned>(*n);
  };
  // The three lengths are those of a date alone, with minutes, and with seconds; "1993-6-15" has 9
  // characters and fails here. The fixed positions read below, up to s[16], rely on this check.
  if (s.size() != 10 && s.size() != 16 && s.size() != 19) throw bad;
  if (s[4] != '-' || s[7] != '-') throw bad;
  const unsigned year = field(0, 4), month = field(5, 2), day = field(8, 2);
  // Parts that are not given stay zero, so "1993-06-15 10:30" means 10:30:00.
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
  // The order matters: the month is tested before it serves as an index into kDays, so 0 or 13
  // never reaches the table. February has 29 days there, less one outside leap years: 1992-02-29
  // passes, 1993-02-29 does not.
  if (year < 1980 || year > 2065 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] - (month == 2 && !leap ? 1 : 0) || hour > 23 || minute > 59 ||
      second > 59) {
    throw bad;
  }
  // The ranges checked above make the narrowing casts lossless.
  return static_cast<uint32_t>(EncodeStamp(
      static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
      static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second)));
}

}  // namespace

// The first fault met from left to right is the one reported. --dir, --label and --path add up
// when repeated, while a repeated date, size or count replaces the earlier one.
Settings Parse(const std::vector<std::string>& args) {
  Settings s;
  bool csv = false;
  bool json = false;
  // Also consulted after the loop: even a "--" with nothing behind it makes every operand before
  // it a catalog.
  bool dashdash = false;
  std::vector<std::string> operands;  // before "--"
  std::vector<std::string> after;     // after "--"
  // The options that take a value. One added here needs a branch of its own below, or the last
  // branch would read its value as a count.
  static constexpr std::string_view kValued[] = {"--dir",      "--label",       "--path",
                                                 "--newer",    "--older",       "--min-size",
                                                 "--max-size", "--copies-below"};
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
    // A lone "-" and an empty argument are operands. Operands may stand between options, but a
    // mask that begins with '-' has to follow "--".
    if (a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    if (a == "-h" || a == "--help") {
      // The walk goes on, so a bad option elsewhere on the line is still an error; only the checks
      // after the loop are skipped.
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
    // Splits at the first '=', so "--dir=A=B" gives the value "A=B". Without one, substr takes the
    // whole argument as the name. "--csv=1" ends up here as well and is refused, because --csv is
    // not in kValued.
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      throw UsageFault{"unrecognized option '" + a + "'"};
    }
    std::string value;
    if (eq != std::string::npos) {
      // "--dir=" gives an empty value, which is then refused; it does not fall back to the next
      // argument.
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it looks like, even "--" or another option, and
      // the step of i keeps the loop from reading it again.
      value = args[++i];
    } else {
      throw UsageFault{"option '" + name + "' requires an argument"};
    }
    if (name == "--dir") {
      s.dirs.push_back(MaskFromArg(value));
    } else if (name == "--path") {
      if (value.empty()) throw UsageFault{"a --path pattern may not be empty"};
      // Kept as typed, neither converted to code page 437 nor folded as the other masks are.
      s.paths.push_back(value);
    } else if (name == "--label") {
      s.labels.push_back(MaskFromArg(value, /*label=*/true));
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
      // Zero is refused because no file is on fewer than zero media; the upper limit lets the
      // count fit its 32-bit field.
      if (!n || *n < 1 || *n > std::numeric_limits<uint32_t>::max()) {
        throw UsageFault{"invalid count for --copies-below: '" + value + "'"};
      }
      s.copies_below = static_cast<uint32_t>(*n);
    }
  }
  // Comes before the checks below, so that --help alone does not complain about a missing catalog.
  // The other settings are not complete in this case.
  if (s.help) return s;
  if (csv && json) throw UsageFault{"--csv and --json cannot be used together"};
  // Copies are counted over every catalog, most of which know no full path.
  if (s.copies_below && !s.paths.empty()) {
    throw UsageFault{"--path and --copies-below cannot be used together"};
  }
  s.format = csv ? Format::kCsv : json ? Format::kJson : Format::kTable;

  std::vector<std::string> masks;
  // With "--" the user has drawn the line, so neither the form of an operand nor the disk is
  // consulted.
  if (dashdash) {
    s.catalogs = operands;
    masks = after;
  } else {
    for (size_t i = 0; i < operands.size(); ++i) {
      // For TAPES README.TXT the second operand is last, follows a catalog and has no DTA file, so
      // it becomes a mask. README.TXT alone stays a catalog because none precedes it. The disk is
      // asked only about the last operand, and the same command reads differently once such a
      // catalog exists.
      const std::string& o = operands[i];
      // A plain last operand after a catalog is a file name unless it names
      // a catalog itself: "kxfind TAPES README.TXT", "kxfind TAPES DISKS".
      const bool plain_name = i + 1 == operands.size() && !s.catalogs.empty() &&
                              !hostfs::FileExists(WithExtension(o, "DTA"));
      (LooksLikeMask(o) || plain_name ? masks : s.catalogs).push_back(o);
    }
  }
  // A lone mask such as '*.DOC' ends here too, since it is never taken for a catalog.
  if (s.catalogs.empty()) throw UsageFault{"missing CATALOG"};
  for (const std::string& c : s.catalogs) {
    if (c.empty()) throw UsageFault{"a CATALOG may not be empty"};
  }
  // Converted only now, when it is settled which operands are masks. With none given the list
  // stays empty, which stands for every entry.
  for (const std::string& m : masks) s.masks.push_back(MaskFromArg(m));
  // The masks as the user wrote them, in the same order as the converted ones, for messages that
  // quote them.
  s.typed_masks = masks;
  return s;
}

// The view points at a constant of the program and stays valid throughout the run.
std::string_view HelpText() { return kHelpText; }

}  // namespace kxp::kxfind
