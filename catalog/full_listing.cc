#include "catalog/full_listing.h"

#include <charconv>

#include "platform/sha256.h"

namespace kxp {

std::string FullListingLine(const FullListingEntry& entry) {
  std::string line;
  if (entry.sha256) line = Sha256Hex(*entry.sha256) + ' ';
  line += std::to_string(entry.size) + ' ' + std::to_string(entry.mtime) + ' ';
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
  constexpr size_t kHex = 2 * kSha256Bytes;
  if (line.size() > kHex && line[kHex] == ' ') {
    e.sha256 = Sha256FromHex(line.substr(0, kHex));
    if (!e.sha256) return std::nullopt;
    line.remove_prefix(kHex + 1);
  }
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

namespace {
// Bytes of lines gathered before a write.
constexpr size_t kListingBlock = 64 * 1024;
}  // namespace

std::optional<FullListingWriter> FullListingWriter::Create(const std::string& host_path) {
  std::optional<hostfs::File> file = hostfs::File::CreateHost(host_path);
  if (!file) return std::nullopt;
  return FullListingWriter(std::move(*file));
}

bool FullListingWriter::Flush() {
  if (failed_) return false;
  if (!pending_.empty() && !file_.WriteAll(pending_.data(), pending_.size())) failed_ = true;
  pending_.clear();
  return !failed_;
}

bool FullListingWriter::Put(const FullListingEntry& entry) {
  if (failed_) return false;
  pending_ += FullListingLine(entry);
  return pending_.size() < kListingBlock || Flush();
}

bool FullListingWriter::Close() {
  const bool flushed = Flush();
  return file_.Close() && flushed;
}

std::optional<std::vector<FullListingEntry>> ReadFullListing(const std::string& host_path) {
  std::optional<hostfs::File> file = hostfs::File::OpenHost(host_path);
  if (!file) return std::nullopt;
  std::vector<FullListingEntry> entries;
  std::string buf(kListingBlock, '\0');
  std::string line;
  for (;;) {
    const long n = file->ReadSome(buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    for (size_t end; (end = chunk.find('\n')) != std::string_view::npos;) {
      line.append(chunk.substr(0, end));
      std::optional<FullListingEntry> e = ParseFullListingLine(line);
      if (!e) return std::nullopt;
      entries.push_back(std::move(*e));
      line.clear();
      chunk.remove_prefix(end + 1);
    }
    line.append(chunk);
  }
  if (!line.empty()) return std::nullopt;
  return entries;
}

}  // namespace kxp
