// SHA-256 of a file's bytes, as the index keeps it and `sha256sum` prints
// it. The one place the hash library is used (nettle; why in
// docs/ARCHITECTURE.md): every program hashes through this.
#ifndef KXP_PLATFORM_SHA256_H_
#define KXP_PLATFORM_SHA256_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kxp {

inline constexpr size_t kSha256Bytes = 32;

// A streaming hash: Update with the bytes in order, then Finish. Owns its
// state; movable, not copyable; one thread.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The 32 raw bytes of the hash of everything given since the start (or
  // the last Finish); the hash then starts again.
  std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The hash of `bytes` (32 raw bytes).
std::string Sha256Of(std::string_view bytes);

// 64 lower-case hex digits of a raw hash, as `sha256sum` prints it.
std::string Sha256Hex(std::string_view raw);
// The raw hash of 64 hex digits (either case); nullopt for anything else.
std::optional<std::string> Sha256FromHex(std::string_view hex);

// The hash of the regular file at the host path `host_path`, read to its
// end; nullopt (errno set) when it cannot be opened or read. `bytes` (may
// be null) gets how many bytes were hashed.
std::optional<std::string> Sha256OfFile(const std::string& host_path, uint64_t* bytes = nullptr);

}  // namespace kxp

#endif  // KXP_PLATFORM_SHA256_H_
