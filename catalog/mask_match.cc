#include "catalog/mask_match.h"

namespace kxp {

namespace {

// The walk of both forms; `blank_ends` says whether a blank ends the name's
// part, as in a catalogued name.
bool Walk(std::string_view m, std::string_view n, bool blank_ends) {
  if (m == "*.*") return true;
  // FindText's rule, on the bytes in place: an empty pattern is found in
  // any name that is not empty.
  if (!m.empty() && m[0] == '=') return !n.empty() && n.find(m.substr(1)) != std::string_view::npos;

  // i and j are 0-based here; the last character of the name is n[len-1].
  const size_t len = n.size();
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    if (i >= m.size()) return j + 1 >= len || (blank_ends && n[j] == ' ');
    if (j >= len) return false;
    if (m[i] == n[j] || m[i] == '?') {
      ++i;
      ++j;
    } else if (m[i] == '*') {
      while ((!blank_ends || n[j] != ' ') && n[j] != '.' && j + 1 < len) ++j;
      ++i;
    } else {
      return false;
    }
  }
}

}  // namespace

bool MaskMatch(std::string_view mask, std::string_view name) {
  return Walk(mask.substr(0, kMaskMatchWidth), name.substr(0, kMaskMatchWidth), true);
}

bool LongNameMaskMatch(std::string_view mask, std::string_view name) {
  return Walk(mask, name, false);
}

}  // namespace kxp
