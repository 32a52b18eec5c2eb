/*
 * Makes host names look like DOS names in two independent steps: one converts a UTF-8 component to
 * code page 437 and masks separators, the other shortens a name already in that code page.
 * Shortened names are not made unique, so two long names can give the same result.
 */
#include "common/dos_names.h"

#include "platform/cp437.h"

namespace kxp {

std::string DosComponent(std::string_view utf8) {
  std::string cp437 = Utf8NameToCp437(utf8);
  for (char& c : cp437) {
    if (c == '\\' || c == ':' || c == '<' || c == '>') c = '_';
  }
  return cp437;
}

std::string DosName(std::string_view name) {
  const size_t dot = name.find('.');
  const bool one_dot = dot == std::string_view::npos || dot == name.rfind('.');
  const size_t base_len = dot == std::string_view::npos ? name.size() : dot;
  const size_t ext_len = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
  const bool fits = name.find(' ') == std::string_view::npos && one_dot && base_len >= 1 &&
                    base_len <= 8 && ext_len <= 3 &&
                    (dot == std::string_view::npos || ext_len >= 1);
  if (fits) return std::string(name);

  const size_t last = name.rfind('.');
  std::string_view base = name, ext;
  // A leading dot starts no extension: ".bashrc" stays whole as the base and gives "bashrc~1".
  if (last != std::string_view::npos && last > 0) {
    base = name.substr(0, last);
    ext = name.substr(last + 1);
  }
  std::string short_base, short_ext;
  for (char c : base) {
    if (c != ' ' && c != '.' && short_base.size() < 6) short_base.push_back(c);
  }
  for (char c : ext) {
    if (c != ' ' && short_ext.size() < 3) short_ext.push_back(c);
  }
  // Reached when the base holds only blanks and dots, as ".." does for "...".
  if (short_base.empty()) short_base = "_";
  std::string out = short_base + "~1";
  if (!short_ext.empty()) out += "." + short_ext;
  return out;
}

}  // namespace kxp
