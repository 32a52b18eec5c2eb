// A new file filled from another file's bytes, in the kernel or through a
// buffer, checked and put in place.
#include "platform/confined_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/testutil/testutil.h"

namespace kxp::confined {
namespace {

namespace tu = kxp::testing;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 4096);
  return s;
}

// Copies `size` bytes from byte `offset` of `source` to `name` under `root_dir`.
bool CopyInto(const std::string& root_dir, const std::string& source, uint64_t offset,
              uint64_t size, std::string* error) {
  std::optional<Fd> root = OpenRoot(root_dir, error);
  if (!root) return false;
  std::optional<NewFile> f = NewFile::Prepare(*root, "sub/copy.bin", error);
  if (!f || !f->Open(error)) return false;
  Fd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) {
    *error = "cannot open " + source;
    return false;
  }
  return f->CopyFrom(from.get(), offset, size, error) && f->Commit(size, 1681130096, error);
}

TEST(ConfinedFiles, CopyFromTakesTheBytesAtTheOffset) {
  tu::TempDir dir;
  const std::string bytes = Pattern(3 << 20);
  tu::WriteFile(dir / "image", bytes);
  // The same file system, and (where there is one) from a RAM-backed one,
  // which copy_file_range may refuse: then the bytes go through a buffer.
  std::vector<std::string> sources = {dir / "image"};
  if (std::filesystem::is_directory("/dev/shm")) {
    const std::string path = "/dev/shm/kxp-confined-" + std::to_string(::getpid());
    tu::WriteFile(path, bytes);
    sources.push_back(path);
  }
  for (const std::string& source : sources) {
    std::filesystem::remove_all(dir / "out");
    std::string error;
    ASSERT_TRUE(CopyInto(dir / "out", source, 12345, (2 << 20) + 17, &error)) << source << error;
    EXPECT_EQ(tu::ReadFile(dir / "out/sub/copy.bin"), bytes.substr(12345, (2 << 20) + 17))
        << source;
    struct stat st;
    ASSERT_EQ(::stat((dir / "out/sub/copy.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1681130096);
  }
  if (sources.size() > 1) std::filesystem::remove(sources[1]);
}

TEST(ConfinedFiles, ASourceEndingEarlyLeavesNothing) {
  tu::TempDir dir;
  tu::WriteFile(dir / "image", Pattern(100000));
  std::string error;
  EXPECT_FALSE(CopyInto(dir / "out", dir / "image", 90000, 20000, &error));
  EXPECT_EQ(error, "the medium ended 10000 bytes early");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out/sub"));
}

}  // namespace
}  // namespace kxp::confined
