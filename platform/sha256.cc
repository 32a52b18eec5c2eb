/*
 * Hashes bytes with nettle and turns raw hashes into hex and back. Sha256Of and Sha256OfFile both
 * feed the streaming class, one with a single buffer, the other with a file read in pieces, so
 * memory use does not grow with the file. The hex functions work on plain strings and touch no
 * hash state.
 */
#include "platform/sha256.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kxp {

// Kept out of the header so that its users need no nettle include. The destructor and moves are
// defaulted below this point because unique_ptr must see the whole type to delete it. A moved-from
// object holds no state, so Update and Finish must not be called on it.
struct Sha256::State {
  sha256_ctx ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->ctx); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, size_t size) {
  sha256_update(&state_->ctx, size, static_cast<const uint8_t*>(data));
}

std::string Sha256::Finish() {
  std::string out(kSha256Bytes, '\0');
  // sha256_digest starts the context again.
  sha256_digest(&state_->ctx, kSha256Bytes, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string Sha256Of(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.Finish();
}

std::string Sha256Hex(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(raw.size() * 2);
  for (const char c : raw) {
    // Where char is signed, a byte from 0x80 up would otherwise give a negative index.
    const auto b = static_cast<unsigned char>(c);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::optional<std::string> Sha256FromHex(std::string_view hex) {
  if (hex.size() != 2 * kSha256Bytes) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string raw(kSha256Bytes, '\0');
  for (size_t i = 0; i < kSha256Bytes; ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "ba" gives 11 and 10, so 11 << 4 | 10 = 0xBA.
    raw[i] = static_cast<char>(hi << 4 | lo);
  }
  return raw;
}

std::optional<std::string> Sha256OfFile(const std::string& host_path, uint64_t* bytes) {
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The file is read once from start to end.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 h;
  std::vector<unsigned char> buf(256 * 1024);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may set errno itself, so the read's error is kept across it for the caller.
      const int e = errno;
      ::close(fd);
      errno = e;
      return std::nullopt;
    }
    if (n == 0) break;
    h.Update(buf.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  // Written on success alone; after a failure the caller's variable is as it was.
  if (bytes) *bytes = total;
  return h.Finish();
}

}  // namespace kxp
