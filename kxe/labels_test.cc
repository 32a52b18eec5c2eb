/*
 * Pins the label forms with tables of inputs and expected texts, among them labels with NULs,
 * overlong and empty ones.
 */
#include "kxe/labels.h"

#include <gtest/gtest.h>

#include <string>

namespace kxp::kxe {
namespace {

Text T(std::string s) { return Text(s); }

TEST(Labels, Normalize) {
  struct {
    std::string in, out;
  } cases[] = {
      {"disk1", "DISK1      "},
      {std::string("disk1\0\0\0\0\0\0", 11), "DISK1      "},
      {std::string("a\0b", 3), "A B        "},
      {"LABEL01", "LABEL01    "},
      {"ABCDEFGHIJKLM", "ABCDEFGHIJK"},
      {"", "           "},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeLabel(T(c.in)), c.out) << c.in;
}

TEST(Labels, ListedKeepsCase) {
  EXPECT_EQ(ListedLabel(T(std::string("disk1\0\0", 7))), "disk1      ");
}

// The part before the dot is cut or filled to 8 characters and the part after it to 3:
// "LONGERNAME1.23456" gives "LONGERNA" and "234", "AB.C" gives "AB" with six blanks, then "C" with
// two.
TEST(Labels, MountedRebuildsTheDottedForm) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"MYDISK01.234", "MYDISK01234"},
      {"mydisk01.234", "MYDISK01234"},
      {"DISK1", "DISK1      "},
      {"AB.C", "AB      C  "},
      {"LONGERNAME1.23456", "LONGERNA234"},
      {".XYZ", "        XYZ"},
      {"AB.", "AB         "},
  };
  for (const auto& c : cases) EXPECT_EQ(MountedLabel(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kxp::kxe
