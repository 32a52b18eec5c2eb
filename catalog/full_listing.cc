/*
 * Turns listing entries into text lines and back, and moves those lines to and from a file in
 * blocks. Put gathers lines in memory and Flush writes them once a block is full, so the last ones
 * reach the file only through Close. Next cuts the buffered bytes at line feeds, parses each line
 * and refills the buffer when no whole line is left. Writer and reader both remember a failure and
 * do not recover from it.
 */
#include "catalog/full_listing.h"

#include <charconv>

#include "platform/sha256.h"

namespace kxp {

std::string FullListingLine(const FullListingEntry& entry) {
  std::string line;
  if (entry.sha256) line = Sha256Hex(*entry.sha256) + ' ';
  line += std::to_string(entry.size) + ' ' + std::to_string(entry.mtime) + ' ';
  // With line feeds escaped, the only raw one is the line's last byte, so the reader can split at
  // line feeds before it undoes any escape.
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

// Reads a decimal number and the blank that must follow it, and moves `line` past both; on failure
// `line` stays as it was. From "12 34 a" it takes 12 and leaves "34 a".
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
  // Only the time may be negative. What is left after the two numbers is the path, so its own
  // blanks need no escape.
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
  // The line is added whole before the size is looked at, so a write can be longer than a block.
  // True may only mean that the line is pending.
  return pending_.size() < kListingBlock || Flush();
}

bool FullListingWriter::Close() {
  const bool flushed = Flush();
  // Close stands first in the condition so that the file is closed even when the flush failed.
  return file_.Close() && flushed;
}

std::optional<FullListingReader> FullListingReader::Open(const std::string& host_path) {
  std::optional<hostfs::File> file = hostfs::File::OpenHost(host_path);
  if (!file) return std::nullopt;
  return FullListingReader(std::move(*file));
}

FullListingReader::Result FullListingReader::Next(FullListingEntry& entry) {
  for (;;) {
    if (bad_) return Result::kBad;
    const size_t end = buf_.find('\n', pos_);
    if (end != std::string::npos) {
      std::optional<FullListingEntry> e =
          ParseFullListingLine(std::string_view(buf_).substr(pos_, end - pos_));
      pos_ = end + 1;
      if (!e) {
        bad_ = true;
        continue;
      }
      entry = std::move(*e);
      return Result::kEntry;
    }
    if (eof_) {
      // Bytes after the last line feed: a cut line.
      if (pos_ != buf_.size()) bad_ = true;
      return bad_ ? Result::kBad : Result::kEnd;
    }
    // The part of a line left at the end of the block moves to the front.
    buf_.erase(0, pos_);
    pos_ = 0;
    const size_t kept = buf_.size();
    buf_.resize(kept + kListingBlock);
    const long n = file_.ReadSome(buf_.data() + kept, kListingBlock);
    // With 10 bytes kept and 300 read, the buffer is cut from 65546 to 310; after an error or at
    // the end only the 10 stay.
    buf_.resize(kept + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) bad_ = true;
    if (n == 0) eof_ = true;
  }
}

std::optional<std::vector<FullListingEntry>> ReadFullListing(const std::string& host_path) {
  std::optional<FullListingReader> reader = FullListingReader::Open(host_path);
  if (!reader) return std::nullopt;
  std::vector<FullListingEntry> entries;
  FullListingEntry e;
  for (;;) {
    switch (reader->Next(e)) {
      case FullListingReader::Result::kEntry:
        entries.push_back(std::move(e));
        break;
      case FullListingReader::Result::kEnd:
        return entries;
      case FullListingReader::Result::kBad:
        return std::nullopt;
    }
  }
}

}  // namespace kxp
