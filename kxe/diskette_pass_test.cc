#include "kxe/diskette_pass.h"

#include <gtest/gtest.h>

namespace kxp::kxe {
namespace {

TEST(DisketteNames, OnlyNamesInTheRoot) {
  for (const char* ok : {"README.TXT", "A", "..X", "X..", "...", "."})
    EXPECT_TRUE(SafeDisketteName(ok)) << ok;
  for (const char* bad : {"..", "..\\..\\ETC\\X", "SUB\\X.TXT", "../X", "C:X", "X/"})
    EXPECT_FALSE(SafeDisketteName(bad)) << bad;
}

}  // namespace
}  // namespace kxp::kxe
