// The file-name mask test of KXE's selection and exclusion lists (and of
// the catalog search tool): a pure function over the bytes of a mask and a
// catalogued name, both cut to 12 characters first.
//
//   "*.*"     matches every name, with or without a dot;
//   "=TEXT"   matches every name that holds TEXT as a contiguous substring
//             ("=" alone matches every name that is not empty);
//   otherwise the mask is walked against the name: "?" takes any one
//   character, "*" takes the characters up to the next blank or "." but
//   never the name's last character, and once the mask is used up one
//   trailing name character may remain unmatched ("FILE" matches "FILES").
//
// Case matters: masks are upper-cased by the programs, catalogued names are
// upper case.
#ifndef KXP_CATALOG_MASK_MATCH_H_
#define KXP_CATALOG_MASK_MATCH_H_

#include <string_view>

namespace kxp {

inline constexpr int kMaskMatchWidth = 12;

bool MaskMatch(std::string_view mask, std::string_view name);

// The same rules on a long name (the last component of a full path, in
// code page 437 and upper case like the mask): nothing is cut to 12
// characters, and a blank is a character like any other (in a catalogued
// name blanks only pad), so "*" takes the characters up to the next "."
// and "LETTER" does not match "LETTER TO BOB".
bool LongNameMaskMatch(std::string_view mask, std::string_view name);

}  // namespace kxp

#endif  // KXP_CATALOG_MASK_MATCH_H_
