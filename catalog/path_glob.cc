/*
 * Matches a shell pattern against a whole path and finds the longest fixed run of a pattern.
 * PathGlobMatch walks both strings side by side, reads characters with Next and sets with InSet,
 * and returns to the last star on a mismatch. GlobLiteral steps over sets with the same InSet, so
 * both agree on where a set ends and when '[' is a plain character.
 */
#include "catalog/path_glob.h"

#include <cstdint>

#include "platform/cp437.h"

namespace kxp::find {
namespace {

uint32_t Lower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The character at the start of `s` (not empty): its value and length. An
// invalid byte is a character of its own, above every code point.
uint32_t Next(std::string_view s, size_t& len) {
  uint32_t cp = 0;
  len = DecodeUtf8(s, cp);
  if (len == 0) {
    // A length of 1 keeps callers moving; byte 0xFF becomes 0x1100FF and so never equals U+00FF.
    len = 1;
    return 0x110000u + static_cast<unsigned char>(s[0]);
  }
  return cp;
}

// The set at pattern[0] == '['; its length in `len`, 0 when it has no ']'.
bool InSet(std::string_view p, uint32_t c, size_t& len) {
  size_t i = 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool in = false;
  // A ']' right after '[' or the negation is a member, not the end: "[]]" matches "]".
  bool first = true;
  while (i < p.size() && (p[i] != ']' || first)) {
    first = false;
    size_t n = 0;
    uint32_t lo = Next(p.substr(i), n);
    if (p[i] == '\\' && i + 1 < p.size()) {
      ++i;
      lo = Next(p.substr(i), n);
    }
    i += n;
    uint32_t hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      hi = Next(p.substr(i), n);
      i += n;
    }
    // Both forms are tried, as folding can turn a range around: "[A-_]" folds to 0x61..0x5F, which
    // is empty, while the plain range still takes 'B'.
    if ((Lower(c) >= Lower(lo) && Lower(c) <= Lower(hi)) || (c >= lo && c <= hi)) in = true;
  }
  if (i >= p.size()) {
    len = 0;
    return false;
  }
  len = i + 1;
  return in != negate;
}

}  // namespace

bool PathGlobMatch(std::string_view p, std::string_view s) {
  // The classic walk with one star to return to: linear enough for paths.
  size_t pi = 0, si = 0;
  size_t star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      if (p[pi] == '*') {
        star_p = ++pi;
        star_s = si;
        continue;
      }
      size_t sn = 0;
      const uint32_t c = Next(s.substr(si), sn);
      size_t pn = 0;
      bool ok = false;
      if (p[pi] == '?') {
        ok = true;
        pn = 1;
      } else if (p[pi] == '[') {
        ok = InSet(p.substr(pi), c, pn);
        if (pn == 0) {  // a lone '['
          ok = c == '[';
          pn = 1;
        }
      } else {
        size_t at = pi;
        if (p[pi] == '\\' && pi + 1 < p.size()) ++at;
        const uint32_t want = Next(p.substr(at), pn);
        // Counts the backslash too, so that the pattern moves past both.
        pn += at - pi;
        ok = Lower(want) == Lower(c);
      }
      if (ok) {
        pi += pn;
        si += sn;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    size_t sn = 0;
    // The last star takes one whole character more, and the match starts again behind it.
    Next(s.substr(star_s), sn);
    star_s += sn;
    si = star_s;
    pi = star_p;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string GlobLiteral(std::string_view p) {
  std::string best, run;
  auto end_run = [&] {
    // Of runs of equal length the first is kept.
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '*' || c == '?') {
      end_run();
    } else if (c == '[') {
      size_t len = 0;
      // Only the length matters here; the character 0 is a filler.
      InSet(p.substr(i), 0, len);
      if (len == 0) {
        run += '[';
      } else {
        end_run();
        i += len - 1;
      }
    } else if (c == '\\' && i + 1 < p.size()) {
      ++i;
      run += static_cast<char>(Lower(static_cast<unsigned char>(p[i])));
    } else {
      run += static_cast<char>(Lower(static_cast<unsigned char>(c)));
    }
  }
  end_run();
  return best;
}

}  // namespace kxp::find
