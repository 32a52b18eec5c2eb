/*
 * Checks the hash against fixed answers, against itself when fed in pieces, and against the
 * system's sha256sum program. The file test therefore needs that program on the PATH.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

// `sha256sum`'s answer for the bytes at `path`.
std::string Sha256sum(const std::string& path) {
  // The quotes keep blanks in the path together; the path must not hold a single quote itself.
  const std::string cmd = "sha256sum '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[128] = {};
  // The first 64 characters are the hash; the file name printed after it is left out. If popen
  // fails the result is empty and the comparison fails.
  const size_t n = p ? fread(buf, 1, 64, p) : 0;
  if (p) pclose(p);
  return std::string(buf, n);
}

TEST(Sha256, KnownHashesAndHexForms) {
  EXPECT_EQ(Sha256Hex(Sha256Of("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex(Sha256Of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string raw = Sha256Of("abc");
  EXPECT_EQ(Sha256FromHex(Sha256Hex(raw)), raw);
  EXPECT_EQ(Sha256FromHex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), raw);
  EXPECT_EQ(Sha256FromHex("ba78"), std::nullopt);
  // The length is right here, so it is the last digit that is refused.
  EXPECT_EQ(Sha256FromHex(std::string(63, '0') + "g"), std::nullopt);
}

// Pieces of any size give the hash of the whole, and Finish starts again.
TEST(Sha256, StreamingInPiecesIsTheWholesHash) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 + i / 251);
  Sha256 h;
  // The steps run 1, 4, 13, 40, 121, 364, 93 and so on, staying within 1 to 1000; substr shortens
  // the last piece.
  for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 1000 + 1) {
    h.Update(std::string_view(bytes).substr(at, step));
  }
  EXPECT_EQ(h.Finish(), Sha256Of(bytes));
  h.Update("abc");
  EXPECT_EQ(h.Finish(), Sha256Of("abc"));
}

TEST(Sha256, AFilesHashIsSha256sums) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/f.bin";
  {
    // The inner scope closes the stream, so all bytes are written out before the file is hashed.
    std::ofstream f(path, std::ios::binary);
    // More than two of the reader's 256 KiB buffers, so the hash spans several reads.
    for (int i = 0; i < 700000; ++i) f.put(static_cast<char>(i % 253));
  }
  uint64_t bytes = 0;
  const std::optional<std::string> h = Sha256OfFile(path, &bytes);
  ASSERT_TRUE(h);
  EXPECT_EQ(bytes, 700000u);
  EXPECT_EQ(Sha256Hex(*h), Sha256sum(path));
  // Cleared first so that ENOENT can come only from the call below.
  errno = 0;
  EXPECT_EQ(Sha256OfFile(dir.path() + "/none"), std::nullopt);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace kxp
