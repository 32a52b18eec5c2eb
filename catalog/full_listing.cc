#include "catalog/full_listing.h"

#include <charconv>

namespace kxp {

std::string FullListingLine(const FullListingEntry& entry) {
  std::string line = std::to_string(entry.size) + ' ' + std::to_string(entry.mtime) + ' ';
  for (const char c : entry.path) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

namespace {

template <typename T>
bool TakeNumber(std::string_view& line, T& value) {
  const char* end = line.data() + line.size();
  const auto [p, ec] = std::from_chars(line.data(), end, value);
  if (ec != std::errc() || p == end || *p != ' ') return false;
  line.remove_prefix(static_cast<size_t>(p - line.data()) + 1);
  return true;
}

}  // namespace

std::optional<FullListingEntry> ParseFullListingLine(std::string_view line) {
  FullListingEntry e;
  if (line.empty() || line[0] == '-' || !TakeNumber(line, e.size) || !TakeNumber(line, e.mtime)) {
    return std::nullopt;
  }
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      e.path += line[i];
      continue;
    }
    if (++i == line.size()) return std::nullopt;
    if (line[i] == '\\') {
      e.path += '\\';
    } else if (line[i] == 'n') {
      e.path += '\n';
    } else {
      return std::nullopt;
    }
  }
  if (e.path.empty() || e.path.find('\0') != std::string::npos) return std::nullopt;
  return e;
}

}  // namespace kxp
