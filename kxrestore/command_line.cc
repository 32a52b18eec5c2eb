/*
 * Turns the arguments of kxrestore into Settings. Parse lists its own options in a table and hands
 * it to find::ParseSelection, which deals with the part shared with kxfind and calls back with an
 * extra option's name and value to be checked and stored. A bad value throws find::UsageFault out
 * through ParseSelection, so the caller of Parse must catch it. A new option needs a row in the
 * table, a branch in the callback and a line in the help text.
 */
#include "kxrestore/command_line.h"

#include <cctype>

namespace kxp::kxrestore {
namespace {

// The defaults and exit statuses named here are set elsewhere, in Settings and in Run, and must be
// kept in step with them by hand.
constexpr std::string_view kHelpText =
    "Usage: kxrestore [OPTION]... CATALOG... [--] [MASK]...\n"
    "Restores catalogued files from their media: selects the entries of each\n"
    "CATALOG.DTA as kxfind does, finds each medium that holds them by its\n"
    "label (asking to mount it when no drive holds it) and writes each file\n"
    "under DIR at its full path from the index (without one: its directory\n"
    "and name as catalogued), with its bytes and modification time.\n"
    "\n"
    "MASKs, catalogs and '--' are taken as kxfind takes them (see kxfind\n"
    "--help); no mask at all: every entry.\n"
    "\n"
    "  --dir MASK         only entries whose directory (as catalogued) matches\n"
    "  --label MASK       only entries on media whose label matches\n"
    "  --path PATTERN     only entries whose full path (from the index) matches\n"
    "                     the shell pattern ('*' takes '/' too; case ignored)\n"
    "  --newer DATE       only entries dated after DATE\n"
    "  --older DATE       only entries dated before DATE\n"
    "  --min-size SIZE    only entries of at least SIZE bytes\n"
    "  --max-size SIZE    only entries of at most SIZE bytes\n"
    "  -C, --to DIR       write under DIR (default: the current directory)\n"
    "      --replace=WHEN replace an existing file: never (the default: it is\n"
    "                     left as it is, named, and the exit status is 1),\n"
    "                     ifnewer (when the catalogued file is newer), always\n"
    "  -f, --force        the same as --replace=always\n"
    "      --as-of DATE   the newest version dated no later than DATE\n"
    "      --all-copies   every copy of the version, each under DIR/LABEL/\n"
    "      --drive X      look for diskettes only in drive X ($KXP_DRIVE_X)\n"
    "      --tape DEV     look for tapes only on DEV (default: $TAPE)\n"
    "      --print        print the standard commands (mt and tar, tar, mcopy,\n"
    "                     xorriso, cp) that would restore the selection, per\n"
    "                     medium, and run nothing\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Versions of a file are entries of one full path with another size or\n"
    "date; the newest is taken, and of its copies the one on the medium\n"
    "catalogued last (--label chooses another). Media are visited in label\n"
    "order, each once. A diskette is looked for in every drive $KXP_DRIVE_X\n"
    "names (a directory, a FAT or ISO image, an image library), a tape on\n"
    "$TAPE; the label is checked before anything is read. Nothing is written\n"
    "outside DIR: an absolute name, '..' or a symbolic link in the way is\n"
    "refused. Each file is written to a temporary name, its size checked\n"
    "against the catalogued size, synced and renamed into place.\n"
    "\n"
    "Exit status: 0 when every selected file was restored, 1 when any was\n"
    "not, 2 on a usage error or a catalog that cannot be read.\n";

}  // namespace

Settings Parse(const std::vector<std::string>& args) {
  Settings s;
  // Each row gives the long name, the short letter (0 for none) and whether the option takes a
  // value.
  static constexpr find::ExtraOption kExtras[] = {
      {"--to", 'C', true},  {"--replace", 0, true},     {"--force", 'f', false},
      {"--as-of", 0, true}, {"--all-copies", 0, false}, {"--print", 0, false},
      {"--drive", 0, true}, {"--tape", 0, true}};
  find::ParseSelection(
      args, kExtras,
      [&](std::string_view name, const std::string& value) {
        if (name == "--to") {
          // The printed commands join this value, a slash and the file's name, so an empty one
          // would aim them at the root directory.
          if (value.empty()) throw find::UsageFault{"--to needs a directory"};
          s.to = value;
        } else if (name == "--replace") {
          // --replace and --force write the same field, so the one handled last decides.
          if (value == "never") {
            s.replace = Replace::kNever;
          } else if (value == "ifnewer") {
            s.replace = Replace::kIfNewer;
          } else if (value == "always") {
            s.replace = Replace::kAlways;
          } else {
            throw find::UsageFault{"invalid argument '" + value +
                                   "' for '--replace' (never, ifnewer, always)"};
          }
        } else if (name == "--force") {
          s.replace = Replace::kAlways;
        } else if (name == "--as-of") {
          s.as_of = find::DateArg("--as-of", value);
        } else if (name == "--all-copies") {
          s.all_copies = true;
        } else if (name == "--print") {
          s.print = true;
        } else if (name == "--drive") {
          std::string d = value;
          // "a:" and "a" mean the same drive; both end up as 'A'.
          if (d.size() == 2 && d[1] == ':') d.pop_back();
          // The length is tested first, so an empty value is refused before d[0] is looked at. The
          // cast is needed because isalpha is undefined for negative char values.
          if (d.size() != 1 || !std::isalpha(static_cast<unsigned char>(d[0]))) {
            throw find::UsageFault{"invalid drive '" + value + "' (A to Z)"};
          }
          s.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(d[0])));
        } else {
          // This last branch takes whatever no test above matched, which with this table is
          // --tape; an option added without its own branch would be stored as the tape. An empty
          // value is refused because it would still count as given and keep Run from turning to
          // $TAPE.
          if (value.empty()) throw find::UsageFault{"the tape may not be empty"};
          s.tape = value;
        }
      },
      s);
  return s;
}

std::string_view HelpText() { return kHelpText; }

}  // namespace kxp::kxrestore
