#include "catalog/mask_match.h"

#include <gtest/gtest.h>

#include <string>

namespace kxp {
namespace {

TEST(MaskMatch, Table) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      // "*.*" matches every name, also one without a dot.
      {"*.*", "README.TXT", true},
      {"*.*", "README", true},
      {"*.*", "", true},
      // "*" matches a name without an extension, not one with.
      {"*", "README", true},
      {"*", "README.TXT", false},
      {"README.*", "README", false},
      {"README.*", "README.TXT", true},
      // The substring form.
      {"=TMP", "TMPFILE.DAT", true},
      {"=TMP", "MYTMP", true},
      {"=TMP", "A.TMP", true},
      {"=TMP", "TEMP.DAT", false},
      {"=", "X", true},
      {"=", "", false},
      {"?", "A", true},
      {"A?C", "ABC", true},
      {"A?C", "AXD", false},
      // One trailing character of the name is left unchecked.
      {"FILE", "FILES", true},
      {"FILE", "FILE.C", false},
      {"FILE", "FILEXY", false},
      {"*.BA", "FILE.BAK", true},
      {"AB*", "AB", false},
      // A "*" stops before the name's last character, so that can still match.
      {"*C", "ABC", true},
      {"*", "A", true},
      // A blank after the used-up mask ends the name.
      {"FILE", "FILE X", true},
      // Case matters.
      {"readme.txt", "README.TXT", false},
      // Both are cut to 12 characters first.
      {"ABCDEFGH.TXTX", "ABCDEFGH.TXT", true},
      {"ABCDEFGH.TXT", "ABCDEFGH.TXTZZ", true},
      {"=XYZ", "ABCDEFGHIJKLXYZ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " / " + c.name);
    EXPECT_EQ(MaskMatch(c.mask, c.name), c.match);
  }
}

TEST(LongNameMaskMatch, Table) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      // Nothing is cut: long names and long masks count whole.
      {"LETTER TO BOB.TXT", "LETTER TO BOB.TXT", true},
      {"=XYZ", "ABCDEFGHIJKLXYZ", true},
      {"*.PDF", "TAX RETURN FOR 2023.PDF", true},
      {"ABCDEFGHIJKL.TXT", "ABCDEFGHIJKLMN.TXT", false},
      // A blank is a character: "*" crosses it, and a used-up mask does not
      // end at it.
      {"LETTER*.TXT", "LETTER TO BOB.TXT", true},
      {"LETTER", "LETTER TO BOB", false},
      {"LETTER?TO*.*", "LETTER TO BOB.TXT", true},
      // The DOS rules stay: "*" stops at the first ".", one trailing
      // character may remain, "*.*" takes everything.
      {"*.GZ", "BACKUP.TAR.GZ", false},
      {"*.TAR.GZ", "BACKUP.TAR.GZ", true},
      {"REPORT", "REPORTS", true},
      {"*.*", "ANY NAME AT ALL", true},
      {"*", "NO EXTENSION HERE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " / " + c.name);
    EXPECT_EQ(LongNameMaskMatch(c.mask, c.name), c.match);
  }
  // The short form is unchanged by the long one.
  EXPECT_TRUE(MaskMatch("LETTER", "LETTER TO"));
}

}  // namespace
}  // namespace kxp
