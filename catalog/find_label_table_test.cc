/*
 * Feeds labels through MediumOf and checks the positions it returns and the media it adds to
 * Found. The first test follows spellings of one label within a catalog, then the same label into
 * a second catalog; the second test fills one table far past its initial size.
 */
#include "catalog/find_label_table.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/records.h"
#include "catalog/records_testing.h"

namespace kxp::find {
namespace {

using kxp::testing::Dta;
using kxp::testing::ImageBytes;
using kxp::testing::Sum;

uint32_t MediumOf(LabelTable& labels, const std::string& label) {
  const std::string image = ImageBytes(Dta("A.TXT", label));
  return labels.MediumOf(reinterpret_cast<const uint8_t*>(image.data()));
}

TEST(KxfindLabelTable, SpellingsOfALabelAreOneMediumAndShelvesSpanCatalogs) {
  Found found;
  // Both catalogs exist before the first medium is added, because a medium keeps a pointer into
  // its catalog's SUM records.
  found.catalogs.resize(2);
  const std::string sum = ImageBytes(Sum("TAPE1", "Monday"));
  found.catalogs[0].sums.emplace(
      MakeLabelKey(reinterpret_cast<const uint8_t*>(sum.data()) + kxp::sum::kVolumeLabel),
      Sum("TAPE1", "Monday"));

  LabelTable first(found, 0);
  const uint32_t t1 = MediumOf(first, "TAPE1");
  EXPECT_EQ(MediumOf(first, "tape1  "), t1);
  EXPECT_EQ(MediumOf(first, "TAPE1"), t1);
  // The explicit length keeps the two bytes 0, at which a plain C string would end.
  EXPECT_EQ(MediumOf(first, std::string("tape1\0\0", 7)), t1);  // bytes 0 are blanks
  EXPECT_EQ(MediumOf(first, "TAPE1      X"), t1);               // 11 characters are the label
  const uint32_t t2 = MediumOf(first, "TAPE2");
  EXPECT_NE(t2, t1);
  ASSERT_EQ(found.media.size(), 2u);
  EXPECT_EQ(found.media[t1].label, "TAPE1");  // as first catalogued
  ASSERT_NE(found.media[t1].sum, nullptr);
  EXPECT_EQ(found.media[t1].sum->Comment.view().substr(0, 6), "Monday");
  EXPECT_EQ(found.media[t2].sum, nullptr);

  // The same label in another catalog: a medium of its own, on the same shelf.
  LabelTable second(found, 1);
  // The second table has its own map of identities, so this adds a third medium; the shelf comes
  // from `found`, which both tables share.
  const uint32_t again = MediumOf(second, "Tape1");
  EXPECT_NE(again, t1);
  EXPECT_EQ(found.media[again].catalog, 1u);
  EXPECT_EQ(found.media[again].shelf, found.media[t1].shelf);
  EXPECT_NE(found.media[t2].shelf, found.media[t1].shelf);
}

TEST(KxfindLabelTable, ManyLabelsGrowTheTable) {
  Found found;
  found.catalogs.resize(1);
  LabelTable labels(found, 0);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(MediumOf(labels, "L" + std::to_string(i)), uint32_t(i));
  // The second pass adds nothing: it shows that each label is still found after the table has
  // grown from 64 to 2048 slots.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(MediumOf(labels, "L" + std::to_string(i)), uint32_t(i));
  EXPECT_EQ(found.media.size(), 1000u);
}

}  // namespace
}  // namespace kxp::find
