/*
 * Turns a plan's number and its chosen entries into one byte string and back, and refuses bytes
 * that are not exactly one such string. Encoder and decoder walk the same fields in the same
 * order, so a change to one needs the same change in the other, and a new kVersion to keep older
 * files from being misread.
 */
#include "kxe/chosen_names.h"

#include <random>

#include "kxe/byte_fields.h"

namespace kxp::kxe {
namespace {

constexpr std::string_view kMagic = "KXEN";
constexpr uint32_t kVersion = 1;

}  // namespace

std::string ChosenNamesPath(std::string_view temp_dir) {
  return FileInDir(temp_dir, kChosenNamesFileName);
}

std::string EncodeChosenNames(const ChosenNames& names) {
  ByteWriter w;
  w.Raw(kMagic);
  w.U32(kVersion);
  w.U64(names.plan);
  w.U64(names.names.size());
  for (const ChosenName& n : names.names) {
    w.U32(n.rows);
    w.U64(n.size);
    w.U64(static_cast<uint64_t>(n.mtime));
    w.Bytes(n.path);
  }
  // w.bytes is a member, not a whole local, so without std::move it would be copied.
  return std::move(w.bytes);
}

std::optional<ChosenNames> DecodeChosenNames(std::string_view bytes) {
  ByteReader r(bytes);
  if (r.Raw(kMagic.size()) != kMagic || r.U32() != kVersion) return std::nullopt;
  ChosenNames names;
  names.plan = r.U64();
  const uint64_t count = r.U64();
  // Each entry takes at least 24 bytes: a count beyond the file is damage.
  if (!r.ok() || count > r.left() / 24) return std::nullopt;
  // The count is bounded by the bytes left before this, so a damaged one cannot ask for a huge
  // allocation.
  names.names.resize(static_cast<size_t>(count));
  for (ChosenName& n : names.names) {
    n.rows = r.U32();
    n.size = r.U64();
    n.mtime = static_cast<int64_t>(r.U64());
    n.path = r.Bytes();
  }
  // Short reads inside the loop are caught here, and a leftover byte fails too.
  if (!r.ok() || !r.at_end()) return std::nullopt;
  return names;
}

std::optional<ChosenNames> ReadChosenNames(std::string_view temp_dir) {
  std::optional<std::string> bytes = ReadWholeFile(ChosenNamesPath(temp_dir));
  if (!bytes) return std::nullopt;
  return DecodeChosenNames(*bytes);
}

// Joins two 32-bit draws and draws again on 0.
uint64_t NewPlanNumber() {
  std::random_device device;
  uint64_t n = 0;
  while (n == 0) n = (uint64_t{device()} << 32) ^ device();
  return n;
}

}  // namespace kxp::kxe
