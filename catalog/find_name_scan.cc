#include "catalog/find_name_scan.h"

#include <algorithm>
#include <cstring>

#include "catalog/find_fields.h"
#include "catalog/find_keys.h"
#include "catalog/mask_match.h"
#include "catalog/path_glob.h"
#include "platform/cp437.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kxp::find {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The longest run of a mask (code page 437, upper case) that a long name
// must hold, as UTF-8 in lower case. '_' ends a run: it also stands for
// characters that have no glyph; so does any code above 0x7E: a letter
// there stands for either case, which the scan does not compare.
std::string MaskLiteral(std::string_view mask) {
  if (mask == "*.*") return {};
  if (!mask.empty() && mask[0] == '=') mask.remove_prefix(1);
  std::string best, run;
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  for (char c : mask) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '*' || c == '?' || c == '_' || u < 0x20 || u >= 0x7F) {
      end_run();
    } else {
      run += c;
    }
  }
  end_run();
  std::string utf8 = Cp437ToUtf8(best);
  for (char& c : utf8) c = LowerAscii(c);
  return utf8;
}

// Whether `needle` (lower case) is at `at`, ASCII letters of the text in
// either case.
bool HoldsAt(const char* at, std::string_view needle) {
  for (size_t i = 0; i < needle.size(); ++i) {
    if (LowerAscii(at[i]) != needle[i]) return false;
  }
  return true;
}

}  // namespace

std::string LongNameForMasks(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::string name = Utf8NameToCp437(path);
  for (char& c : name) c = FoldName(c);
  return name;
}

NameScan::NameScan(const Selection& s) : s_(s) {
  if (!s.paths.empty()) {
    for (const std::string& p : s.paths) alternatives_.push_back(GlobLiteral(p));
  } else {
    for (const std::string& m : s.masks) alternatives_.push_back(MaskLiteral(m));
  }
  for (const std::string& a : alternatives_) {
    if (a.empty()) every_path_ = true;
  }
}

bool NameScan::LongNameMatches(std::string_view path) const {
  if (s_.masks.empty()) return false;
  const std::string name = LongNameForMasks(path);
  for (const std::string& m : s_.masks) {
    if (LongNameMaskMatch(m, name)) return true;
  }
  return false;
}

bool NameScan::Candidate(std::string_view path) const {
  if (!s_.paths.empty()) {
    // As stored, or as it identifies the file ("./a/b.txt" as "a/b.txt").
    const std::string_view key = PathKey(path);
    for (const std::string& p : s_.paths) {
      if (PathGlobMatch(p, path) || (key.size() != path.size() && PathGlobMatch(p, key))) {
        return true;
      }
    }
    return false;
  }
  return LongNameMatches(path);
}

void NameScan::Candidates(std::string_view paths, std::vector<uint32_t>& seqs) const {
  if (alternatives_.empty()) return;
  const char* const base = paths.data();
  const size_t size = paths.size();
  if (every_path_) {
    uint32_t seq = 0;
    for (size_t at = 0; at < size; ++seq) {
      const void* nul = std::memchr(base + at, 0, size - at);
      const size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - base) : size;
      if (Candidate(paths.substr(at, end - at))) seqs.push_back(seq);
      at = end + 1;
    }
    return;
  }
  const size_t before = seqs.size();
  for (const std::string& needle : alternatives_) {
    // Where the path being looked at ends, and the number of the path at
    // `counted` (the NULs before it).
    size_t path_end = 0;
    size_t counted = 0;
    uint32_t seq = 0;
    auto found = [&](size_t pos) {
      if (pos < path_end) return;  // that path was matched already
      for (; counted < pos; ++counted) seq += base[counted] == 0;
      const void* back = pos ? memrchr(base, 0, pos) : nullptr;
      const size_t start =
          back ? static_cast<size_t>(static_cast<const char*>(back) - base) + 1 : 0;
      const void* nul = std::memchr(base + pos, 0, size - pos);
      path_end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - base) : size;
      if (Candidate(paths.substr(start, path_end - start))) seqs.push_back(seq);
    };
    const size_t n = needle.size();
    if (n > size) continue;
    const size_t last = size - n;  // the last position a match may start at
    size_t i = 0;
#if defined(__SSE2__)
    // Two bytes of the needle, its first and last, compared 16 positions at
    // a time; a letter is compared with the 0x20 bit set, which folds case.
    // The NULs before a position are counted by blocks as well.
    const char f = needle.front(), l = needle.back();
    const __m128i first = _mm_set1_epi8(f), lastc = _mm_set1_epi8(l);
    const __m128i fold_f = _mm_set1_epi8(IsLetter(f) ? 0x20 : 0);
    const __m128i fold_l = _mm_set1_epi8(IsLetter(l) ? 0x20 : 0);
    const __m128i zero = _mm_setzero_si128();
    __m128i nuls = zero;
    int pending = 0;
    auto flush = [&] {
      if (pending == 0) return;
      const __m128i sums = _mm_sad_epu8(nuls, zero);
      seq += static_cast<uint32_t>(_mm_cvtsi128_si32(sums) +
                                   _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
      nuls = zero;
      pending = 0;
    };
    for (; i + 16 <= last + 1; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + n - 1));
      for (; counted < i; ++counted) seq += base[counted] == 0;  // after a match
      unsigned hits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fold_f), first),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, fold_l), lastc))));
      if (hits == 0) {
        if (counted == i) {
          // Each NUL adds 1 to its lane (a compare gives -1 where equal);
          // the lanes are summed before any can pass 255.
          nuls = _mm_sub_epi8(nuls, _mm_cmpeq_epi8(a, zero));
          if (++pending == 255) flush();
          counted = i + 16;
        }
        continue;
      }
      flush();  // before found() reads the count
      while (hits) {
        const size_t pos = i + static_cast<size_t>(__builtin_ctz(hits));
        hits &= hits - 1;
        if (pos >= path_end && HoldsAt(base + pos, needle)) found(pos);
      }
    }
    flush();
#endif
    for (; i <= last; ++i) {
      if (i >= path_end && LowerAscii(base[i]) == needle[0] && HoldsAt(base + i, needle)) found(i);
    }
  }
  if (alternatives_.size() > 1) {
    std::sort(seqs.begin() + static_cast<std::ptrdiff_t>(before), seqs.end());
    seqs.erase(std::unique(seqs.begin() + static_cast<std::ptrdiff_t>(before), seqs.end()),
               seqs.end());
  }
}

}  // namespace kxp::find
