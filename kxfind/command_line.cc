/*
 * Turns kxfind's arguments into one Settings value and holds the help text. The selection options
 * shared through the find code are parsed by find::ParseSelection, which hands this program's own
 * options to a callback. Once all arguments are read, Parse refuses combinations that do not go
 * together and picks the output format. A bad value or combination leaves as a thrown UsageFault,
 * which nothing here catches. Settings::copies() later folds the two copy limits into the single
 * bound a search needs.
 */
#include "kxfind/command_line.h"

#include <limits>
#include <optional>

namespace kxp::kxfind {
namespace {

// The adjacent literals join into one string, so each piece carries its own newline and the option
// column is aligned by hand. Nothing ties this text to the option table in Parse: an option added,
// renamed or given other limits there has to be changed here too.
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
    "  --same-as FILE     every catalogued copy of the bytes of the local FILE\n"
    "                     (by SHA-256, whatever its name: the media's rows that\n"
    "                     have a hash); may be given more than once\n"
    "  --copies-above N   only the files found on more than N distinct media,\n"
    "                     with the media they are on (the same files)\n"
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
    "  kxfind --copies-above 3 TAPES DISKS   which files are kept too often?\n"
    "  kxfind TAPES 'letter to bob.txt'      which tape file holds the letter?\n"
    "  kxfind TAPES --path '*/Tax returns/*' every file under such a directory\n"
    "  kxfind --same-as photo.jpg TAPES DISKS is this already on a medium?\n"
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
    "second, whatever its catalogued name and date: --copies-below and\n"
    "--copies-above count a tape's copy and a diskette's as one file; a copy\n"
    "whose medium has no rows counts for each file of its catalogued name,\n"
    "directory, size and date. --path matches the path with or without a\n"
    "leading './' or '/'.\n"
    "\n"
    "Names are shown in UTF-8, converted from code page 437. Exit status: 0\n"
    "when something was found, 1 when nothing was, 2 on a usage error, a\n"
    "catalog that is missing or cannot be read to its end (then nothing is\n"
    "shown), or output that cannot be written. A missing SUM file only leaves\n"
    "out the media's comments and catalog dates (noted on stderr).\n";

}  // namespace

// The two format flags stay in locals until the end, because a conflict between them shows only
// when both have been seen; the settings carry just the resulting format.
Settings Parse(const std::vector<std::string>& args) {
  Settings s;
  bool csv = false;
  bool json = false;
  // The last field is true for the options whose value the callback reads. An option added here
  // needs its own branch in the callback: the final else takes every name left over as a copy
  // count, and as --copies-below unless it is --copies-above.
  static constexpr find::ExtraOption kExtras[] = {
      {"--csv", 0, false},         {"--json", 0, false},        {"--media", 0, false},
      {"--copies-below", 0, true}, {"--copies-above", 0, true}, {"--same-as", 0, true}};
  // The callback checks one option at a time, and the rules on pairs wait until this call has
  // returned, so the order of the options makes no difference to them. A repeated copy count
  // overwrites the earlier one: --copies-below 2 --copies-below 5 leaves 5.
  find::ParseSelection(
      args, kExtras,
      [&](std::string_view name, const std::string& value) {
        if (name == "--csv") {
          csv = true;
        } else if (name == "--json") {
          json = true;
        } else if (name == "--media") {
          s.media = true;
        } else if (name == "--same-as") {
          // An empty name is refused here, before it joins the list; repeated options add up, in
          // the order given.
          if (value.empty()) throw UsageFault{"--same-as needs a file"};
          s.same_as.push_back(value);
        } else {
          // Fewer than 0 media is no file; more than 0 is every file, with its media.
          const bool above = name == "--copies-above";
          std::optional<uint64_t> n = find::Number(value);
          // The test for a missing number comes first, since *n may be read only when there is
          // one. The lower limit also keeps 0 free to mean "not given" in copies_below, while
          // copies_above is an optional and can hold a real 0. The upper limit makes the narrowing
          // cast exact: 4294967295 is taken, 4294967296 is refused.
          if (!n || *n < (above ? 0 : 1) || *n > std::numeric_limits<uint32_t>::max()) {
            throw UsageFault{"invalid count for " + std::string(name) + ": '" + value + "'"};
          }
          (above ? s.copies_above.emplace() : s.copies_below) = static_cast<uint32_t>(*n);
        }
      },
      s);
  // Help returns ahead of the checks on combinations, so --help --csv --json gives the help and no
  // usage fault. The format is not set on this path.
  if (s.help) return s;
  if (csv && json) throw UsageFault{"--csv and --json cannot be used together"};
  // copies_below counts as given when it is not 0, copies_above when it holds a value, so
  // --copies-below 2 --copies-above 0 is refused as well.
  if (s.copies_below && s.copies_above) {
    throw UsageFault{"--copies-below and --copies-above cannot be used together"};
  }
  // Copies are counted over every catalog, most of which know no full path.
  if (s.copies_below && !s.paths.empty()) {
    throw UsageFault{"--path and --copies-below cannot be used together"};
  }
  if (s.copies_above && !s.paths.empty()) {
    throw UsageFault{"--path and --copies-above cannot be used together"};
  }
  // The selection's own options, --path among them, are not part of this test and may accompany
  // --same-as.
  if (!s.same_as.empty() && (csv || json || s.media || s.copies_below || s.copies_above)) {
    throw UsageFault{
        "--same-as cannot be used with --csv, --json, --media, --copies-below or --copies-above"};
  }
  // At most one of the two flags is still true here; with neither, the output is the table.
  s.format = csv ? Format::kCsv : json ? Format::kJson : Format::kTable;
  return s;
}

// Yields no bound when neither limit was given. After Parse at most one is set; in a Settings
// filled some other way with both, copies_above wins. It is tested as an optional, so a limit of 0
// still gives a bound: every file on more than 0 media.
std::optional<find::CopyBound> Settings::copies() const {
  if (copies_above) return find::CopyBound::Above(*copies_above);
  if (copies_below) return find::CopyBound::Below(copies_below);
  return std::nullopt;
}

// The view points at string literals, so it stays valid for the whole run and the caller has
// nothing to free.
std::string_view HelpText() { return kHelpText; }

}  // namespace kxp::kxfind
