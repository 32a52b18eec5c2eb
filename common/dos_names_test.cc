/*
 * Checks the shortening of names with a table of inputs and results, and the conversion of
 * components with two direct cases.
 */
#include "common/dos_names.h"

#include <gtest/gtest.h>

#include <string>

namespace kxp {
namespace {

TEST(DosNames, ShortNamesStayLongOnesAreShortened) {
  struct Case {
    std::string name, dos;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"readme.txt", "readme.txt"},  // upper case is not forced
      {"MAKEFILE", "MAKEFILE"},
      {"A.B", "A.B"},
      {"ABCDEFGHI", "ABCDEF~1"},
      {"archive.tar.gz", "archiv~1.gz"},
      {"My Long Document.docx", "MyLong~1.doc"},
      {"x.html", "x~1.htm"},
      {".bashrc", "bashrc~1"},
      {"README.", "README~1"},
      {"a b", "ab~1"},
      {"...", "_~1"},
      {"\x82t\x82.txt", "\x82t\x82.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosName(c.name), c.dos) << c.name;
    // The longest result is six characters, "~1", a dot and three more, 12 in all, as long as a
    // full 8.3 name.
    EXPECT_LE(DosName(c.name).size(), 12u);
  }
}

TEST(DosNames, Components) {
  EXPECT_EQ(DosComponent("we:ird\\na<m>e"), "we_ird_na_m_e");
  EXPECT_EQ(DosComponent("caf\u00e9\tx"), "caf\x82_x");
}

}  // namespace
}  // namespace kxp
