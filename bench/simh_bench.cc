// Writes a SIMH tape image of one tape file: the file IN in records of
// RECORD bytes (default 10240, tar's), a tape mark, the end of the medium.
// For bench/kxp_tape.sh. Usage: simh_bench IN OUT [RECORD]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool Length(std::FILE* out, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
  return std::fwrite(b, 1, 4, out) == 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: simh_bench IN OUT [RECORD]\n");
    return 2;
  }
  const size_t record = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10240;
  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!in || !out || record == 0 || record > 0xFFFFFF) {
    std::perror("simh_bench");
    return 1;
  }
  std::vector<unsigned char> buf(record + 1);
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, record, in);
    if (n == 0) break;
    buf[n] = 0;
    ok = ok && Length(out, static_cast<uint32_t>(n)) &&
         std::fwrite(buf.data(), 1, n + n % 2, out) == n + n % 2 &&
         Length(out, static_cast<uint32_t>(n));
  }
  ok = ok && !std::ferror(in) && Length(out, 0) && Length(out, 0xFFFFFFFF);
  ok = std::fclose(out) == 0 && ok;
  std::fclose(in);
  if (!ok) {
    std::perror("simh_bench");
    return 1;
  }
  return 0;
}
