#include "media/dos_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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
    EXPECT_LE(DosName(c.name).size(), 12u);
  }
}

TEST(DosNames, Components) {
  EXPECT_EQ(DosComponent("we:ird\\na<m>e"), "we_ird_na_m_e");
  EXPECT_EQ(DosComponent("caf\u00e9\tx"), "caf\x82_x");
  struct Case {
    std::string utf8;
    bool lossy;
  } cases[] = {
      {"plain_name.txt", false}, {"caf\u00e9.txt", false}, {"caf\xe9.txt", true}, {"a:b", true},
      {"tab\there", true},       {"\u4e2d.txt", true},
  };
  for (const Case& c : cases) {
    bool lossy = !c.lossy;
    DosComponent(c.utf8, &lossy);
    EXPECT_EQ(lossy, c.lossy) << c.utf8;
  }
}

// The names of one directory, numbered as DOS numbers them.
TEST(DosNames, NumberedWithinADirectory) {
  using Names = std::vector<std::string>;
  struct Case {
    Names host, dos;
  } cases[] = {
      {{"longfilename1.txt", "longfilename2.txt", "longfilename3.txt"},
       {"longfi~1.txt", "longfi~2.txt", "longfi~3.txt"}},
      // Latin-1 bytes are no UTF-8: the lossy forms are told apart.
      {{"caf\xe9.txt", "caf\xe8.txt", "caf\u00e9.txt"},
       {"caf_~1.txt", "caf_~2.txt", "caf\x82.txt"}},
      // An 8.3 name keeps its form and is reserved, wherever it comes.
      {{"LongFileName.txt", "LONGFI~1.TXT", "longfilename.txt"},
       {"LongFi~2.txt", "LONGFI~1.TXT", "longfi~3.txt"}},
      // Case twins of 8.3 names stay as they are.
      {{"README.TXT", "readme.txt"}, {"README.TXT", "readme.txt"}},
      // Different stems that share the first six characters.
      {{"abcdefXX.html", "abcdefYY.htm", "abcdefZZ.html"},
       {"abcdef~1.htm", "abcdefYY.htm", "abcdef~2.htm"}},
      {{"a.b.c", "a b", "ab"}, {"ab~1.c", "ab~1", "ab"}},
      {{"archive.old.gz", "archive.tar.gz"}, {"archiv~1.gz", "archiv~2.gz"}},
      // Case is told apart by code page 437's pairs, not by ASCII alone: the
      // media upper-case both to CAF\x90DO.
      {{"caf\u00e9document1.txt", "CAF\u00c9DOCUMENT2.txt"},
       {"caf\x82"
        "do~1.txt",
        "CAF\x90"
        "DO~2.txt"}},
      {{"\u00e9t\u00e9~1.txt", "\u00c9T \u00c9.txt"}, {"\x82t\x82~1.txt", "\x90T\x90~2.txt"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DosNames(c.host), c.dos) << c.host[0];

  // The stem is cut once the number needs more digits.
  Names many;
  for (int i = 0; i < 120; ++i) many.push_back("Report of week " + std::to_string(i) + ".doc");
  const Names dos = DosNames(many);
  EXPECT_EQ(dos[0], "Report~1.doc");
  EXPECT_EQ(dos[8], "Report~9.doc");
  EXPECT_EQ(dos[9], "Repor~10.doc");
  EXPECT_EQ(dos[98], "Repor~99.doc");
  EXPECT_EQ(dos[99], "Repo~100.doc");
  EXPECT_EQ(std::set<std::string>(dos.begin(), dos.end()).size(), many.size());
  for (const std::string& d : dos) EXPECT_LE(d.size(), 12u) << d;
  // Stems that differ only after their sixth character share the numbers.
  Names stems;
  for (int i = 0; i < 12; ++i) stems.push_back("abcdefg" + std::to_string(i) + ".html");
  const Names shared = DosNames(stems);
  EXPECT_EQ(shared[0], "abcdef~1.htm");
  EXPECT_EQ(shared[11], "abcde~12.htm");
  EXPECT_EQ(std::set<std::string>(shared.begin(), shared.end()).size(), stems.size());
}

}  // namespace
}  // namespace kxp
