/*
 * Checks that a list of chosen names comes back equal from memory and from a file, and that
 * damaged bytes give no names at all.
 */
#include "kxe/chosen_names.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

TEST(ChosenNames, ReadBackWholeOrNotAtAll) {
  // The last entry holds the awkward values: a path with a non-ASCII byte and a NUL (hence the
  // explicit length 6), a size beyond 32 bits and a negative time.
  const ChosenNames names{42,
                          {{1, "Letters/to the bank.txt", 4, 1262347200},
                           {0, "", 0, 0},
                           {2, "", 0, 0},
                           {1, std::string("caf\xe9\0x", 6), uint64_t{5} << 32, -1}}};
  const std::string bytes = EncodeChosenNames(names);
  std::optional<ChosenNames> back = DecodeChosenNames(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->plan, 42u);
  EXPECT_EQ(back->names, names.names);
  // Cut short anywhere, one byte too many, or another count: no names.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(DecodeChosenNames(bytes.substr(0, n))) << n;
  EXPECT_FALSE(DecodeChosenNames(bytes + "x"));
  std::string other_count = bytes;
  // The count starts after 4 + 4 + 8 bytes. The four entries take 125 bytes, room for at most 5,
  // so 9 is refused before an entry is read.
  other_count[16] = 9;
  EXPECT_FALSE(DecodeChosenNames(other_count));
  std::string other_magic = bytes;
  other_magic[0] = 'X';
  EXPECT_FALSE(DecodeChosenNames(other_magic));

  kxp::testing::TempDir dir;
  const std::string temp(dir.path() + "/");
  EXPECT_FALSE(ReadChosenNames(temp));
  kxp::testing::WriteFile(dir / kChosenNamesFileName, bytes);
  ASSERT_TRUE(ReadChosenNames(temp));
  EXPECT_EQ(ReadChosenNames(temp)->names, names.names);
  EXPECT_NE(NewPlanNumber(), 0u);
}

}  // namespace
}  // namespace kxp::kxe
