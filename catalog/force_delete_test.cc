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
  EXPECT_TRUE(ForceDelete(Text(plain)));
  EXPECT_TRUE(ForceDelete(Text(locked)));  // read-only files go too
  EXPECT_FALSE(kxp::testing::Exists(plain));
  EXPECT_FALSE(kxp::testing::Exists(locked));
  EXPECT_FALSE(ForceDelete(Text(dir / "MISSING.TMP")));
  EXPECT_FALSE(ForceDelete(Text(dir.path())));  // a directory is not a file
  EXPECT_TRUE(kxp::testing::Exists(dir.path()));
}

TEST(ForceDelete, FindsTheFileInAnotherCase) {
  TempDir dir;
  kxp::testing::WriteFile(dir / "work.tmp", "x");
  EXPECT_TRUE(ForceDelete(Text(dir / "WORK.TMP")));
  EXPECT_FALSE(kxp::testing::Exists(dir / "work.tmp"));
}

TEST(ForceDelete, UsesOnly79Characters) {
  TempDir dir;
  std::string name = dir / "";
  if (name.size() > 70) GTEST_SKIP() << "temp directory path too long";
  name += std::string(79 - name.size(), 'F');
  kxp::testing::WriteFile(name, "x");
  EXPECT_TRUE(ForceDelete(Text(name + "IGNORED")));
  EXPECT_FALSE(kxp::testing::Exists(name));
}

}  // namespace
}  // namespace kxp
