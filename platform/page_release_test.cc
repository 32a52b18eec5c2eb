/*
 * Proves that a background release works on a descriptor of its own, by comparing the number of
 * open descriptors before and after. The tests that count wait for the worker before taking the
 * baseline, so that earlier work cannot shift it, and again after the release, so that its close
 * has happened before the comparison.
 */
#include "platform/page_release.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/testutil/testutil.h"

namespace kxp::hostfs {
namespace {

// Descriptors open in this process.
int OpenDescriptors() {
  int n = 0;
  // fstat fails on a number that is not open; descriptors from 1024 up are not counted.
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) ++n;
  }
  return n;
}

TEST(PageRelease, TheWorkerClosesItsOwnDescriptorAndLeavesTheCallers) {
  testing::TempDir dir;
  const std::string path = dir / "FILE.DAT";
  testing::WriteFile(path, std::string(100000, 'x'));
  WaitForBackgroundRelease();
  const int before = OpenDescriptors();
  for (PageRelease how : {PageRelease::kClose, PageRelease::kDropCleanPages}) {
    std::optional<File> f = File::Open(path, OpenMode::kRead);
    ASSERT_TRUE(f);
    ReleaseInBackground(*f, how);
    WaitForBackgroundRelease();
    // The caller's descriptor still reads the whole file.
    std::string back(100000, '\0');
    ASSERT_TRUE(f->Seek(0));
    EXPECT_TRUE(f->ReadExact(back.data(), back.size()));
    EXPECT_EQ(back, std::string(100000, 'x'));
    f.reset();
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST(PageRelease, ADeletedFileGoesWithTheWorkersClose) {
  testing::TempDir dir;
  const std::string path = dir / "RUN";
  testing::WriteFile(path, std::string(50000, 'r'));
  WaitForBackgroundRelease();
  const int before = OpenDescriptors();
  std::optional<File> f = File::Open(path, OpenMode::kRead);
  ASSERT_TRUE(f);
  ASSERT_EQ(unlink(path.c_str()), 0);
  ReleaseInBackground(*f, PageRelease::kClose);
  // With the name already unlinked, the file's storage lasts until both the caller and the worker
  // have closed it, in either order.
  f.reset();
  WaitForBackgroundRelease();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(PageRelease, AClosedFileIsIgnored) {
  File none;
  ReleaseInBackground(none, PageRelease::kClose);
  WaitForBackgroundRelease();
}

}  // namespace
}  // namespace kxp::hostfs
