// Host file names as a DOS listing shows them, for the companions that turn
// a medium's or an archive's names into catalog entries (kxp-tape,
// kxp-shelver). Both number the short names of a directory with DosNames,
// so that names which tell files apart on the host tell their records
// apart in the catalog too.
#ifndef KXP_MEDIA_DOS_NAMES_H_
#define KXP_MEDIA_DOS_NAMES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxp {

// One component of a host path (UTF-8) in code page 437, with the
// characters a DOS name cannot hold and a report would misread ('\', ':',
// '<', '>', control characters, characters without a glyph) as '_'. With
// `lossy`, *lossy tells whether any character was so replaced.
std::string DosComponent(std::string_view utf8, bool* lossy = nullptr);

// The short names of one directory's entries (files and subdirectories,
// host names in UTF-8, in the order the medium lists them), in code page
// 437, one per name, as DOS gives them:
//
// - A name whose DosComponent form lost nothing and is an 8.3 name (1 to 8
//   characters, at most one dot, an extension of 1 to 3, no blanks) keeps
//   that form.
// - Any other becomes a basis, the first characters of its stem (before
//   the last dot; blanks and dots left out, "_" when nothing is left) and
//   the first three of its extension (blanks left out), with a tail "~n":
//   n is the smallest number from 1 on whose form no other entry of the
//   directory has, case not told apart (code page 437's case rule,
//   Cp437Upper of platform/cp437.h, which the media apply to the names),
//   the kept 8.3 names reserved first. The stem is cut so that stem and tail fit 8 characters: six
//   with ~1 to ~9, five with ~10 to ~99, and so on.
//
// "longfilename1.txt", "longfilename2.txt" -> "longfi~1.txt",
// "longfi~2.txt"; Latin-1 "caf\xe9.txt" (no UTF-8) -> "caf_~1.txt".
// Upper case is not forced: the diskette media force it (CatalogName of
// media/diskette_medium.h), kxp-tape keeps the archive's case.
std::vector<std::string> DosNames(const std::vector<std::string>& host_names);

// A name already in code page 437 alone in its directory: itself when it
// is an 8.3 name, else its ~1 form ("archive.tar.gz" -> "archiv~1.gz").
std::string DosName(std::string_view name);

// An archive path split into a DOS directory ("\", "\DOS\UTIL") and name,
// each component in code page 437 with the characters a DOS name cannot
// hold and a report would misread ('\', ':', '<', '>', control
// characters) as '_' (DosComponent); a directory longer than KXT reads
// whole (79) keeps its last component ("\...\LAST"). nullopt for the
// archive's root itself ("./"). kxp-tape's report lines are made of it,
// and kxrestore finds by it the member a record without an index row names.
struct DosPath {
  std::string dir;
  std::string name;
  std::string host_name;  // the last component as the archive holds it
};
std::optional<DosPath> SplitArchivePath(std::string_view path);

}  // namespace kxp

#endif  // KXP_MEDIA_DOS_NAMES_H_
