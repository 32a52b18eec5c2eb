#include "common/mask_match.h"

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

}  // namespace
}  // namespace kxp
