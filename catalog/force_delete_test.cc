/*
 * Runs ForceDelete on real files in a temporary directory made for each test, checking both its
 * answer and what is left on disk.
 */
#include "catalog/force_delete.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

using kxp::testing::TempDir;

TEST(ForceDelete, PlainAndReadOnlyFilesGo) {
  TempDir dir;
  const std::string plain = dir / "PLAIN.TMP";
  const std::string locked = dir / "LOCKED.TMP";
  kxp::testing::WriteFile(plain, "x");
  kxp::testing::WriteFile(locked, "x");
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  EXPECT_TRUE(ForceDelete(plain));
  EXPECT_TRUE(ForceDelete(locked));  // read-only files go too
  EXPECT_FALSE(kxp::testing::Exists(plain));
  EXPECT_FALSE(kxp::testing::Exists(locked));
  EXPECT_FALSE(ForceDelete(dir / "MISSING.TMP"));
  EXPECT_FALSE(ForceDelete(dir.path()));  // a directory is not a file
  EXPECT_TRUE(kxp::testing::Exists(dir.path()));
}

TEST(ForceDelete, FindsTheFileInAnotherCase) {
  TempDir dir;
  kxp::testing::WriteFile(dir / "work.tmp", "x");
  EXPECT_TRUE(ForceDelete(dir / "WORK.TMP"));
  EXPECT_FALSE(kxp::testing::Exists(dir / "work.tmp"));
}

// The whole name: its first 79 characters name another file, which stays.
TEST(ForceDelete, UsesTheWholeName) {
  TempDir dir;
  std::string name = dir / "";
  // Past 79 the subtraction below would wrap, since size() is unsigned; the limit of 70 leaves at
  // least nine 'F's.
  if (name.size() > 70) GTEST_SKIP() << "temp directory path too long";
  // A 30-character directory path gets 49 'F's, so the file's whole path has 79 characters and the
  // longer one 229.
  name += std::string(79 - name.size(), 'F');
  const std::string longer = name + std::string(150, 'L');
  kxp::testing::WriteFile(name, "x");
  kxp::testing::WriteFile(longer, "y");
  EXPECT_TRUE(ForceDelete(longer));
  EXPECT_FALSE(kxp::testing::Exists(longer));
  EXPECT_TRUE(kxp::testing::Exists(name));
  // No file has this name, so the answer is false; a name cut at 79 characters would match the
  // short file and delete it.
  EXPECT_FALSE(ForceDelete(name + "IGNORED"));
  EXPECT_TRUE(kxp::testing::Exists(name));
}

}  // namespace
}  // namespace kxp
