#include "media/dos_names.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/cp437.h"

namespace kxp {
namespace {

constexpr size_t kStemChars = 8;
constexpr size_t kExtChars = 3;
// The largest tail DOS gives ("~999999" leaves one character of stem).
constexpr int kLastTail = 999999;

bool IsEightThree(std::string_view name) {
  const size_t dot = name.find('.');
  const bool one_dot = dot == std::string_view::npos || dot == name.rfind('.');
  const size_t base_len = dot == std::string_view::npos ? name.size() : dot;
  const size_t ext_len = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
  return name.find(' ') == std::string_view::npos && one_dot && base_len >= 1 &&
         base_len <= kStemChars && ext_len <= kExtChars &&
         (dot == std::string_view::npos || ext_len >= 1);
}

struct Basis {
  std::string stem;  // up to 8 characters
  std::string ext;   // up to 3
};

Basis BasisOf(std::string_view name) {
  const size_t last = name.rfind('.');
  std::string_view base = name, ext;
  if (last != std::string_view::npos && last > 0) {
    base = name.substr(0, last);
    ext = name.substr(last + 1);
  }
  Basis b;
  for (char c : base) {
    if (c != ' ' && c != '.' && b.stem.size() < kStemChars) b.stem.push_back(c);
  }
  for (char c : ext) {
    if (c != ' ' && b.ext.size() < kExtChars) b.ext.push_back(c);
  }
  if (b.stem.empty()) b.stem = "_";
  return b;
}

std::string Numbered(const Basis& b, int n) {
  const std::string tail = "~" + std::to_string(n);
  std::string out = b.stem.substr(0, kStemChars - std::min(tail.size(), kStemChars - 1)) + tail;
  if (!b.ext.empty()) out += "." + b.ext;
  return out;
}

}  // namespace

std::string DosComponent(std::string_view utf8, bool* lossy) {
  std::string cp437 = Utf8NameToCp437(utf8);
  for (char& c : cp437) {
    if (c == '\\' || c == ':' || c == '<' || c == '>') c = '_';
  }
  // Every character becomes one, and '_' stays '_': more of them means some
  // character was replaced.
  if (lossy) {
    *lossy =
        std::count(cp437.begin(), cp437.end(), '_') > std::count(utf8.begin(), utf8.end(), '_');
  }
  return cp437;
}

std::vector<std::string> DosNames(const std::vector<std::string>& host_names) {
  std::vector<std::string> out(host_names.size());
  std::vector<bool> kept(host_names.size());
  std::set<std::string> taken;  // upper-cased (Cp437UpperCased)
  for (size_t i = 0; i < host_names.size(); ++i) {
    bool lossy = false;
    out[i] = DosComponent(host_names[i], &lossy);
    kept[i] = !lossy && IsEightThree(out[i]);
    if (kept[i]) taken.insert(Cp437UpperCased(out[i]));
  }
  // Every form is one of the first six characters of the stem, the number
  // and the extension: per such prefix the search goes on where it ended,
  // the numbers before all taken.
  std::map<std::string, int> next;
  for (size_t i = 0; i < out.size(); ++i) {
    if (kept[i]) continue;
    const Basis b = BasisOf(out[i]);
    int& n = next[Cp437UpperCased(b.stem.substr(0, kStemChars - 2) + "." + b.ext)];
    std::string name;
    do {
      n = std::min(n + 1, kLastTail);
      name = Numbered(b, n);
    } while (n < kLastTail && taken.count(Cp437UpperCased(name)));
    taken.insert(Cp437UpperCased(name));
    out[i] = std::move(name);
  }
  return out;
}

std::string DosName(std::string_view name) {
  if (IsEightThree(name)) return std::string(name);
  return Numbered(BasisOf(name), 1);
}

namespace {

// The longest directory text KXT reads whole (longer ones it cuts).
constexpr size_t kMaxDirText = 79;

}  // namespace

std::optional<DosPath> SplitArchivePath(std::string_view path) {
  std::vector<std::string> parts;
  std::string last;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    parts.push_back(DosComponent(part));
    last = part;
  }
  if (parts.empty()) return std::nullopt;
  DosPath out;
  out.name = parts.back();
  out.host_name = last;
  parts.pop_back();
  for (const std::string& p : parts) out.dir += "\\" + p;
  // KXT keeps the last component of a deep directory; one longer than it
  // reads whole keeps that component this way.
  if (out.dir.size() > kMaxDirText && parts.size() >= 2) {
    out.dir = "\\...\\" + parts.back();
  }
  if (out.dir.size() > kMaxDirText) out.dir.resize(kMaxDirText);
  if (out.dir.empty()) out.dir = "\\";
  return out;
}

}  // namespace kxp
