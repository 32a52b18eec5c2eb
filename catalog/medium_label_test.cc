/*
 * Pins the label rules with tables of inputs and expected results: the fixed-width identity, the
 * catalogued and whole forms of a reported label, and the comparison of whole labels.
 */
#include "catalog/medium_label.h"

#include <gtest/gtest.h>

#include <string>

namespace kxp::medium_label {
namespace {

TEST(MediumLabel, IdentityIsKxesNormalizedLabel) {
  // Inputs with bytes 0 are built with an explicit length, since a string made from the bare
  // literal would end at the first one.
  struct {
    std::string in, out;
  } cases[] = {
      {"disk1", "DISK1      "},
      {"DISK1      ", "DISK1      "},
      {std::string("disk1\0\0\0\0\0\0", 11), "DISK1      "},
      {std::string("a\0b", 3), "A B        "},
      {"ABCDEFGHIJKLM", "ABCDEFGHIJK"},
      {"  lead", "  LEAD     "},
      {"", "           "},
      // Only a..z change case: code page 437 letters stay as they are.
      {"caf\x82", "CAF\x82       "},
  };
  for (const auto& c : cases) EXPECT_EQ(LabelIdentity(c.in), c.out) << c.in;
  EXPECT_TRUE(SameMedium("disk1", "DISK1"));
  EXPECT_TRUE(SameMedium("BACKUP 2023 JAN", "BACKUP 2023 FEB"));  // cut alike
  EXPECT_FALSE(SameMedium("DISK1", "DISK2"));
  // Leading blanks count; only the right end is filled.
  EXPECT_FALSE(SameMedium(" DISK1", "DISK1"));
}

TEST(MediumLabel, ReportedLabelsAsCataloguedAndWhole) {
  // "LONGERNAME1.23456" shows the rebuild's cuts: 8 characters before the dot and 3 after it give
  // "LONGERNA234".
  struct {
    std::string reported, catalogued, full;
  } cases[] = {
      {"MYDISK01.234", "MYDISK01234", "MYDISK01234"},
      {"mydisk01.234", "mydisk01234", "mydisk01234"},
      {"AB.C", "AB      C", "AB      C"},
      {"BACKUP 2023 JAN", "BACKUP 2023", "BACKUP 2023 JAN"},
      {"BACKUP_2023_01", "BACKUP_2023", "BACKUP_2023_01"},
      {"1A2B-3C4D", "1A2B-3C4D", "1A2B-3C4D"},
      // No 8.3 form: catalogued as KXE rebuilds it, kept whole as it is.
      {"BACKUP.2023.JAN", "BACKUP  202", "BACKUP.2023.JAN"},
      {"LONGERNAME1.23456", "LONGERNA234", "LONGERNAME1.23456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CataloguedLabel(c.reported), c.catalogued) << c.reported;
    EXPECT_EQ(FullLabel(c.reported), c.full) << c.reported;
  }
}

TEST(MediumLabel, WholeLabelsCompareWithoutTheCut) {
  EXPECT_EQ(FullLabelIdentity("Backup 2023 Jan  "), "BACKUP 2023 JAN");
  EXPECT_EQ(FullLabelIdentity(std::string("disk1\0\0", 7)), "DISK1");
  EXPECT_NE(FullLabelIdentity("BACKUP 2023 JAN"), FullLabelIdentity("BACKUP 2023 FEB"));
  // The rebuilt label has lost its dot, so folding the case is enough to make both spellings
  // equal.
  EXPECT_EQ(FullLabelIdentity(FullLabel("MYDISK01.234")), FullLabelIdentity("mydisk01234"));
}

}  // namespace
}  // namespace kxp::medium_label
