#include "tests/fixtures/sample201.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "catalog/records.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

// The committed fixture is exactly what the generator makes. Set
// KXP_WRITE_FIXTURES=1 to rewrite it after changing the generator.
TEST(Sample201, FixtureIsUpToDate) {
  const std::string path = std::string(KXP_SOURCE_DIR) + "/tests/fixtures/sample201.dta";
  const std::string bytes = Sample201Bytes();
  const char* rewrite = std::getenv("KXP_WRITE_FIXTURES");
  if (rewrite && std::string(rewrite) == "1") kxp::testing::WriteFile(path, bytes);
  EXPECT_EQ(kxp::testing::ReadFile(path), bytes);
}

TEST(Sample201, HoldsShortDescriptionsOfFormat201) {
  const std::string bytes = Sample201Bytes();
  ASSERT_EQ(bytes.size() % kDtaRecordSize, 0u);
  int short_ones = 0;
  int full_ones = 0;
  for (size_t off = 0; off < bytes.size(); off += kDtaRecordSize) {
    DtaRecord r;
    DecodeDta(reinterpret_cast<const uint8_t*>(bytes.data() + off), r);
    (r.Description.length() < 43 ? short_ones : full_ones)++;
  }
  EXPECT_GE(short_ones, 8);
  EXPECT_GE(full_ones, 1);
}

}  // namespace
}  // namespace kxp
