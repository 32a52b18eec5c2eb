// The string fields of a DTA record image as kxfind compares and shows
// them. A field is code page 437 text behind its length byte (FieldText of
// catalog/records.h); none of these decode the record.
#ifndef KXP_CATALOG_FIND_FIELDS_H_
#define KXP_CATALOG_FIND_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace kxp::find {

// a..z to upper case, every other byte as it is: the folding of labels and
// of the --label masks.
inline char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Code page 437's case rule (Cp437Upper), by which every medium names its
// files, but a letter keeps its diacritic: the folding of names,
// directories and their masks, so that "café.txt" finds CAFÉ.TXT. ("naive"
// does not find "naïve": the search of the index's paths looks for a
// mask's ASCII letters as they are.)
inline char FoldName(char c) {
  const char upper = Cp437Upper(c);
  return static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(upper) < 0x80 ? c
                                                                                           : upper;
}

// A string field's text without its trailing blanks (FoldedField, for
// labels: nor its trailing bytes 0), folded to upper case by Fold
// (FoldedField) or FoldName (FoldedNameField). `out` holds at least `max`
// bytes.
std::string_view FoldedField(const uint8_t* field, int max, char* out);
std::string_view FoldedNameField(const uint8_t* field, int max, char* out);

// The FileName field without any blank, folded by FoldName: what the
// masks are matched against. `out` holds at least 12 bytes.
std::string_view MatchName(const uint8_t* field, char* out);

// The text of the field at `offset` of `image`, as stored.
std::string_view Field(const uint8_t* image, size_t offset, int max);

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_FIELDS_H_
