/*
 * Turns the command line into Options in one pass, then checks that a drive and a database name
 * came out of it. Words it does not know are collected instead of refused, so a usage error comes
 * only from a bad name or a missing drive or name. A repeated drive or name replaces the earlier
 * one.
 */
#include "kxp_shelver/options.h"

#include "catalog/text.h"

namespace kxp::kxpshelver {
namespace {

constexpr std::string_view kHelp =
    "Usage: kxp-shelver [/CATALOG] [/HASH] [/NW] [/NP] /X: /FNAME [WORD]...\n"
    "Catalogues the medium in drive X (what $KXP_DRIVE_X names: a directory,\n"
    "a FAT diskette image, an ISO 9660 image of a CD or DVD (its label the\n"
    "volume identifier, its names the Rock Ridge or Joliet ones), or a\n"
    "library of images; its label read as KXE reads it) into the catalog\n"
    "database NAME: the medium's old entries are replaced by one entry per\n"
    "file in every directory and one summary record. A library is a\n"
    "directory of FAT images without .volume-label: every image in it is\n"
    "catalogued under its own label; a file named as an image (.img, .ima,\n"
    ".vfd, .flp, .dsk) that holds no FAT file system is named as damaged.\n"
    "This is the cataloguer KXE runs after deleting files from a diskette\n"
    "(as SHELVER.EXE beside it).\n"
    "\n"
    "  /CATALOG    catalogue without asking first\n"
    "  /HASH       read every file and keep its SHA-256 in the index (also\n"
    "              with KXPHASH ON in the control file); without it only the\n"
    "              hashes of files as the index knows them are kept\n"
    "  /NW, /NP    accepted; no effect here\n"
    "  /X:         the drive, a letter A to Z\n"
    "  /FNAME      the database's base name (NAME.DTA and NAME.SUM)\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Other words (meant for another cataloguer) are ignored with a note. The\n"
    "database lies in $SHLBASE, else in the control file's KXPSHELVERBASE\n"
    "directory (KXE.CTL or KXP.CTL), else in the current directory; a\n"
    "database that does not exist yet is created. Names are catalogued in\n"
    "upper case, as KXE's masks are; names that are not 8.3 names are\n"
    "shortened (archive.tar.gz as ARCHIV~1.GZ); an image's files keep the\n"
    "8.3 names their entries hold. A FAT medium without a label is\n"
    "catalogued under its volume serial (1A2B-3C4D). Labels are told apart as\n"
    "KXE tells them (11 characters, any case); a medium whose label is cut\n"
    "like that of another medium in the catalog is refused (see kxp-shelver(1)\n"
    "on relabelling it).\n"
    "Exit status: 0 when catalogued (or declined), 1 when the medium (any of\n"
    "its directories, any image of a library) or the catalog could not be\n"
    "read or written, or the medium was refused, 2 on a usage error.\n";

// Applies to the name without its extension, since .DTA and .SUM are added to it.
constexpr size_t kBaseNameMax = 8;

}  // namespace

std::string_view HelpText() { return kHelp; }

std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::string* error) {
  Options o;
  for (const std::string& a : args) {
    // The slash words are compared in upper case, but the help options as written, so "-H" ends
    // among the ignored words.
    const std::string word = UpperCased(a);
    if (a == "-h" || a == "--help") {
      // The scan goes on after a help option, so a bad database name elsewhere on the line is
      // still an error.
      o.help = true;
    } else if (word == "/HASH") {
      o.hash = true;
    } else if (word == "/CATALOG") {
      o.catalog = true;
    } else if (word == "/NW" || word == "/NP") {
      // Nothing waits or pauses here.
    } else if (word.size() == 3 && word[0] == '/' && word[2] == ':' && word[1] >= 'A' &&
               word[1] <= 'Z') {
      // Only a word of exactly three characters gets here: "/a:" gives 'A', while "/X=1" and "/1:"
      // are ignored.
      o.drive = word[1];
    } else if (word.size() >= 2 && word.rfind("/F", 0) == 0) {
      // "/Farchive" gives "ARCHIVE". A bare "/F" gives an empty name, which passes the next test
      // and is caught by the check after the loop.
      o.base_name = word.substr(2);
      // Path separators, dots, wildcards and blanks are refused, so the name cannot lead to
      // another directory or carry its own extension.
      if (o.base_name.size() > kBaseNameMax ||
          o.base_name.find_first_of("\\/:.*? ") != std::string::npos) {
        *error = "invalid database name '" + o.base_name + "' (1 to 8 characters)";
        return std::nullopt;
      }
    } else {
      // Kept in its original spelling, not in upper case.
      o.ignored.push_back(a);
    }
  }
  // Must come before the check for drive and name, or "--help" alone would be a usage error.
  if (o.help) return o;
  if (o.drive == 0 || o.base_name.empty()) {
    *error = "the drive (/A:) and the database (/FNAME) are needed";
    return std::nullopt;
  }
  return o;
}

}  // namespace kxp::kxpshelver
