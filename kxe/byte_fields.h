// Little-endian fields of KXE's own side files beside the work file
// (KXE$$$$$.NAM, kxe/chosen_names.h; KXE$$$$$.JNL, kxe/pass_journal.h):
// written into a byte string, read back with every bound checked.
#ifndef KXP_KXE_BYTE_FIELDS_H_
#define KXP_KXE_BYTE_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/text.h"

namespace kxp::kxe {

struct ByteWriter {
  std::string bytes;
  void U8(uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  void U32(uint32_t v);
  void U64(uint64_t v);
  // A length (u32) and the bytes.
  void Bytes(std::string_view s);
  void Raw(std::string_view s) { bytes.append(s); }
};

// Reads fields from `rest`; once a field runs past the end, ok() is false
// and every later field reads as 0 or empty.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : rest_(bytes) {}
  uint8_t U8();
  uint32_t U32();
  uint64_t U64();
  std::string Bytes();
  std::string_view Raw(size_t n);
  bool ok() const { return ok_; }
  bool at_end() const { return rest_.empty(); }
  size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

// FNV-1a over `bytes`: the check of a journal record.
uint32_t ByteCheck(std::string_view bytes);

// The whole file at the DOS path; nullopt when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(std::string_view path);

}  // namespace kxp::kxe

#endif  // KXP_KXE_BYTE_FIELDS_H_
