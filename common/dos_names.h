// Host file names as a DOS listing shows them, for the companions that turn
// a medium's or an archive's names into catalog entries (kxp-tape,
// kxp-shelver).
#ifndef KXP_COMMON_DOS_NAMES_H_
#define KXP_COMMON_DOS_NAMES_H_

#include <string>
#include <string_view>

namespace kxp {

// One component of a host path (UTF-8) in code page 437, with the
// characters a DOS name cannot hold and a report would misread ('\', ':',
// '<', '>', control characters, characters without a glyph) as '_'.
std::string DosComponent(std::string_view utf8);

// A name (code page 437) as a DOS listing shows it: an 8.3 name (a name of
// 1 to 8 characters, at most one dot, an extension of at most 3, no
// blanks) stays; any other is shortened to its first six characters
// (blanks and dots left out), "~1" and the first three of its extension
// ("archive.tar.gz" -> "archiv~1.gz"). Upper case is not forced.
std::string DosName(std::string_view name);

}  // namespace kxp

#endif  // KXP_COMMON_DOS_NAMES_H_
