#include "catalog/find_fields.h"

#include "catalog/records.h"

namespace kxp::find {

std::string_view FoldedField(const uint8_t* field, int max, char* out) {
  std::string_view text = FieldText(field, max);
  size_t n = text.size();
  // A label's field is padded with blanks or with bytes 0, as its
  // cataloguer wrote it; neither is part of the label.
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  for (size_t i = 0; i < n; ++i) out[i] = Fold(text[i]);
  return std::string_view(out, n);
}

std::string_view FoldedNameField(const uint8_t* field, int max, char* out) {
  std::string_view text = FieldText(field, max);
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  for (size_t i = 0; i < n; ++i) out[i] = FoldName(text[i]);
  return std::string_view(out, n);
}

std::string_view MatchName(const uint8_t* field, char* out) {
  std::string_view text = FieldText(field, dta::kFileNameMax);
  size_t n = 0;
  for (char c : text) {
    if (c != ' ') out[n++] = FoldName(c);
  }
  return std::string_view(out, n);
}

std::string_view Field(const uint8_t* image, size_t offset, int max) {
  return FieldText(image + offset, max);
}

}  // namespace kxp::find
