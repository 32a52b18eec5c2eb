/*
 * Stores integers low byte first by shifting, so the bytes do not depend on the host's own order.
 * Reading goes through ByteReader::Raw, the one place that checks bounds, moves forward and
 * records a failure, which then sticks.
 */
#include "kxe/byte_fields.h"

#include "platform/hostfs.h"

namespace kxp::kxe {

void ByteWriter::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::U64(uint64_t v) {
  for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::Bytes(std::string_view s) {
  U32(static_cast<uint32_t>(s.size()));
  Raw(s);
}

// The view points into the caller's buffer, which must outlive it. A failed read consumes nothing.
std::string_view ByteReader::Raw(size_t n) {
  if (!ok_ || rest_.size() < n) {
    ok_ = false;
    return {};
  }
  std::string_view taken = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return taken;
}

uint8_t ByteReader::U8() {
  std::string_view b = Raw(1);
  return b.empty() ? 0 : static_cast<uint8_t>(b[0]);
}

uint32_t ByteReader::U32() {
  std::string_view b = Raw(4);
  uint32_t v = 0;
  // Going through uint8_t keeps bytes from 0x80 up from being sign-extended over the higher ones.
  // After a failure the view is empty and v stays 0.
  for (size_t i = 0; i < b.size(); ++i) v |= uint32_t{static_cast<uint8_t>(b[i])} << (8 * i);
  return v;
}

uint64_t ByteReader::U64() {
  std::string_view b = Raw(8);
  uint64_t v = 0;
  for (size_t i = 0; i < b.size(); ++i) v |= uint64_t{static_cast<uint8_t>(b[i])} << (8 * i);
  return v;
}

std::string ByteReader::Bytes() {
  const uint32_t n = U32();
  return std::string(Raw(n));
}

uint32_t ByteCheck(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

std::optional<std::string> ReadWholeFile(std::string_view path) {
  std::optional<hostfs::File> file = hostfs::File::Open(path, hostfs::OpenMode::kRead);
  if (!file) return std::nullopt;
  std::optional<uint64_t> size = file->Size();
  if (!size) return std::nullopt;
  std::string bytes(static_cast<size_t>(*size), '\0');
  // An empty file skips the read and gives an empty string, distinct from nullopt.
  if (!bytes.empty() && !file->ReadExact(bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

}  // namespace kxp::kxe
