#include "catalog/full_listing.h"

#include <gtest/gtest.h>

namespace kxp {
namespace {

TEST(FullListing, LinesReadBackAsWritten) {
  const FullListingEntry cases[] = {
      {"Documents/Tax returns/2023/return.pdf", 5368709120ull, 1700000000},
      {"back\\slash\nand line feed", 0, -86400},
      {"caf\xe9/\xc3\xa9t\xc3\xa9", 1, 0},
  };
  for (const FullListingEntry& e : cases) {
    std::string line = FullListingLine(e);
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const std::optional<FullListingEntry> back = ParseFullListingLine(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->path, e.path);
    EXPECT_EQ(back->size, e.size);
    EXPECT_EQ(back->mtime, e.mtime);
  }
}

TEST(FullListing, WhatIsNoLine) {
  for (const char* line : {"", "12", "12 34", "12 34 ", "-1 0 a", "x 0 a", "1 y a", "1 2 a\\",
                           "1 2 a\\t", "99999999999999999999999 0 a"}) {
    EXPECT_FALSE(ParseFullListingLine(line)) << line;
  }
}

}  // namespace
}  // namespace kxp
