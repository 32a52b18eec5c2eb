/*
 * Checks ForEachMediumTree and FilesOf against small catalogs written to a temporary directory,
 * and Tree, SplitRowPath and SplitDirName in memory. The catalog tests write the DTA and SUM
 * files, then index rows where they need them, and read the trees back; rows count only when their
 * stamp equals the one in the SUM records. Trees are compared as text lines, so that one
 * expectation covers paths, counts, bytes and order together. The in-memory tests add files to a
 * Tree and call Finish() before they look at totals.
 */
#include "catalog/medium_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::medium_tree {
namespace {

namespace tu = kxp::testing;

// WriteCatalog puts this stamp into each SUM record, so rows written with it are current and rows
// written with kStamp - 1 are stale.
constexpr int32_t kStamp = 670737800;

// One directory as a line: "path own-files own-bytes all-files all-bytes".
std::vector<std::string> Lines(const MediumTree& tree) {
  std::vector<std::string> out;
  for (const Directory& d : tree.directories) {
    // The path comes first and may hold blanks itself, as in "/x y 1 3 1 3"; the four numbers are
    // the last four words.
    out.push_back(d.path + " " + std::to_string(d.files) + " " + std::to_string(d.bytes) + " " +
                  std::to_string(d.total_files) + " " + std::to_string(d.total_bytes));
  }
  return out;
}

// The catalog's files share the stem CAT in one directory, because ForEachMediumTree is given the
// DTA path alone and has to find the SUM file and the index from it. Each test gets a directory of
// its own, so no index is left over from another test.
class MediumTreeTest : public ::testing::Test {
 protected:
  std::string Dta() const { return dir_ / "CAT.DTA"; }
  // The labels are independent of the records: a label that no record carries makes a medium with
  // a SUM record only.
  void WriteCatalog(const std::vector<DtaRecord>& records, const std::vector<std::string>& labels) {
    std::string dta, sum;
    for (const DtaRecord& r : records) dta += tu::ImageBytes(r);
    for (const std::string& l : labels) {
      SumRecord s = tu::Sum(l);
      s.CatalogStamp = kStamp;
      sum += tu::ImageBytes(s);
    }
    tu::WriteFile(Dta(), dta);
    tu::WriteFile(dir_ / "CAT.SUM", sum);
  }
  // Rows of `label` naming `records`, each with its path and exact size.
  void WriteRows(const std::string& label, int32_t stamp,
                 const std::vector<std::pair<DtaRecord, std::pair<std::string, uint64_t>>>& rows) {
    catalog_index::MediumRows m;
    m.label = Text(label);
    m.catalog_stamp = stamp;
    for (const auto& [record, full] : rows) {
      // RowOf starts the row from its record, and only path and size are then replaced. A tree
      // that shows the new values must have read the row, not the record.
      catalog_index::FileRow row = catalog_index::RowOf(record);
      row.path = full.first;
      row.size = full.second;
      m.files.push_back(row);
    }
    // A failed ASSERT_EQ returns from this helper only; the calling test is marked as failed but
    // runs on.
    ASSERT_EQ(catalog_index::ReplaceMedium(dir_ / "CAT.KXI", m), "");
  }
  // Runs the whole catalog with a null filter and returns the trees by label. Warnings are dropped
  // unless the caller passes a vector for them.
  std::map<std::string, MediumTree> Trees(std::vector<std::string>* warnings = nullptr) {
    std::map<std::string, MediumTree> out;
    std::vector<std::string> order;
    std::string why;
    EXPECT_TRUE(ForEachMediumTree(
        Dta(), nullptr,
        [&](const MediumTree& t) {
          order.push_back(t.label);
          // Copied, since the tree handed out lasts only until the next medium is made.
          out[t.label] = t;
        },
        [&](const std::string& w) {
          if (warnings) warnings->push_back(w);
        },
        &why))
        << why;
    // The map sorts by label, so the order of the calls is kept apart for the test that checks it.
    order_ = order;
    return out;
  }
  tu::TempDir dir_;
  std::vector<std::string> order_;
};

TEST_F(MediumTreeTest, DirectoriesCountTheirOwnFilesAndEverythingBelow) {
  // Every record says size 1 and a directory unlike its row's path, so a tree built from the
  // records' own fields could not give the lines expected below.
  const DtaRecord a = tu::Dta("A.TXT", "DISK1", {.dir = "\\", .size = 1, .stamp = kStamp});
  const DtaRecord b = tu::Dta("B.TXT", "DISK1", {.dir = "\\X", .size = 1, .stamp = kStamp});
  const DtaRecord c = tu::Dta("C.TXT", "DISK1", {.dir = "~Y", .size = 1, .stamp = kStamp});
  const DtaRecord d = tu::Dta("D.TXT", "DISK1", {.dir = "~Y", .size = 1, .stamp = kStamp});
  const DtaRecord e = tu::Dta("E.TXT", "DISK1", {.dir = "\\Z", .size = 1, .stamp = kStamp});
  WriteCatalog({a, b, c, d, e}, {"DISK1"});
  // Sizes past the record's 2 GiB; "x/y" sorts before "x y" and "x-y",
  // and "x/y/z" has no file of its own parent but "x".
  WriteRows("DISK1", kStamp,
            {{a, {"./top.txt", 10}},
             {b, {"x/y/z/deep.bin", 5000000000u}},
             {c, {"x y/c.txt", 3}},
             {d, {"x-y/d.txt", 4}},
             {e, {"/x/e.txt", 5}}});
  const std::map<std::string, MediumTree> trees = Trees();
  ASSERT_EQ(trees.size(), 1u);
  const MediumTree& t = trees.at("DISK1");
  EXPECT_TRUE(t.indexed);
  // The total of "/x" is its own 5 bytes plus the 5000000000 below it; the root adds 10, 3 and 4
  // to that. A plain comparison of bytes would put "/x y" (0x20) and "/x-y" (0x2D) before "/x/y"
  // (0x2F) and so tear the children of "/x" away from it.
  EXPECT_EQ(Lines(t), (std::vector<std::string>{
                          "/ 1 10 5 5000000022",
                          "/x 1 5 2 5000000005",
                          "/x/y 0 0 1 5000000000",
                          "/x/y/z 1 5000000000 1 5000000000",
                          "/x y 1 3 1 3",
                          "/x-y 1 4 1 4",
                      }));
  EXPECT_EQ(t.files(), 5u);
  EXPECT_EQ(t.bytes(), 5000000022u);
  std::vector<int> depths;
  for (const Directory& dir : t.directories) depths.push_back(dir.depth);
  // Depth counts components, so "/x y" is at 1 like "/x", and "/x/y" is at 2 though it has no file
  // of its own.
  EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 3, 1, 1}));
}

// Where no current row names a record, its own directory (8.3, its last
// one) and size place it: no index, stale rows, a record the rows lack.
TEST_F(MediumTreeTest, RecordsWithoutARowArePlacedByTheirOwnFields) {
  const DtaRecord a = tu::Dta("A.TXT", "DISK1", {.dir = "\\DOCS", .size = 7, .stamp = kStamp});
  const DtaRecord b = tu::Dta("B.TXT", "DISK1", {.dir = "~NOTES", .size = 8, .stamp = kStamp});
  const DtaRecord c = tu::Dta("C.TXT", "DISK2", {.dir = "\\", .size = 9, .stamp = kStamp});
  const DtaRecord gone = tu::Dta("GONE.TXT", "DISK1", {.dir = "\\", .size = 1, .stamp = kStamp});
  WriteCatalog({a, b, c}, {"DISK1", "DISK2"});
  // Without an index both directories hang directly under the root, and the root's total is 7 + 8
  // = 15. A leading "~" stays part of the name.
  EXPECT_EQ(Lines(Trees().at("DISK1")),
            (std::vector<std::string>{"/ 0 0 2 15", "/DOCS 1 7 1 7", "/~NOTES 1 8 1 8"}));
  // A row names A only; a row no record names is no file.
  WriteRows("DISK1", kStamp, {{a, {"docs/long name.txt", 70}}, {gone, {"gone.txt", 1}}});
  // DISK2's rows are of another catalogue: stale.
  WriteRows("DISK2", kStamp - 1, {{c, {"deep/c.txt", 90}}});
  const std::map<std::string, MediumTree> trees = Trees();
  // The row gives A 70 bytes in place of its record's 7, B keeps its record's 8, and the row for
  // GONE.TXT adds nothing: 70 + 8 = 78.
  EXPECT_EQ(Lines(trees.at("DISK1")),
            (std::vector<std::string>{"/ 0 0 2 78", "/docs 1 70 1 70", "/~NOTES 1 8 1 8"}));
  // Current rows make the medium indexed even though B has none.
  EXPECT_TRUE(trees.at("DISK1").indexed);
  // The stale row would have given 90 bytes under "/deep"; the record gives 9 in the root.
  EXPECT_EQ(Lines(trees.at("DISK2")), (std::vector<std::string>{"/ 1 9 1 9"}));
  EXPECT_FALSE(trees.at("DISK2").indexed);
}

// kxlist's counts and kxbrowse's tree with its files split a row's path
// and a record's DirName alike: "." and empty components and a drive
// dropped, so that both show the same directories.
TEST_F(MediumTreeTest, TheCountsAndTheTreeWithItsFilesAreOneTree) {
  // A and B get rows, C and D do not, so rows and records both add directories to the same tree.
  const DtaRecord a = tu::Dta("A.TXT", "DISK1", {.dir = "\\", .size = 1, .stamp = kStamp});
  const DtaRecord b = tu::Dta("B.TXT", "DISK1", {.dir = "\\", .size = 2, .stamp = kStamp});
  const DtaRecord c = tu::Dta("C.TXT", "DISK1", {.dir = "A:\\DOS\\", .size = 4, .stamp = kStamp});
  const DtaRecord d = tu::Dta("D.TXT", "DISK1", {.dir = "\\DOS\\\\X", .size = 8, .stamp = kStamp});
  WriteCatalog({a, b, c, d}, {"DISK1"});
  WriteRows("DISK1", kStamp, {{a, {"./tax//2023/./a.txt", 10}}, {b, {"tax/b.txt", 20}}});
  // "/DOS" holds C's 4 bytes and D's 8 below it, 12 in all; "/tax" holds 20 and 10 below it, 30 in
  // all; the root has 42.
  const std::vector<std::string> want = {"/ 0 0 4 42", "/DOS 1 4 2 12", "/DOS/X 1 8 1 8",
                                         "/tax 1 20 2 30", "/tax/2023 1 10 1 10"};
  EXPECT_EQ(Lines(Trees().at("DISK1")), want);

  // These bytes have to stay alive as long as the result of FilesOf, whose files point into them.
  const std::string dta = tu::ReadFile(Dta());
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> index =
      catalog_index::IndexReader::Open(dir_ / "CAT.KXI", &warning);
  ASSERT_TRUE(index) << warning;
  // FilesOf takes the stamps from its caller. This SUM record must carry kStamp as the one on disk
  // does, or the rows would not count and the paths would come from the records.
  index_rows::Stamps stamps;
  SumRecord sum = tu::Sum("DISK1");
  sum.CatalogStamp = kStamp;
  index_rows::AddStamp(stamps, sum);
  // The key is made from the label field of the first record, which serves for all four because
  // they share one label.
  const uint8_t* label = reinterpret_cast<const uint8_t*>(dta.data()) + dta::kVolumeLabel;
  const MediumFiles files =
      FilesOf({reinterpret_cast<const uint8_t*>(dta.data()), dta.size()}, find::MakeLabelKey(label),
              index.get(), stamps, std::string("DISK1"), &warning);
  EXPECT_TRUE(files.indexed) << warning;
  ASSERT_EQ(files.files.size(), 4u);
  // Positions in dirs() need not follow the order of paths, so the two trees are compared by path.
  std::map<std::string, std::string> by_path;
  for (uint32_t i = 0; i < files.tree.dirs().size(); ++i) {
    const TreeDir& t = files.tree.dirs()[i];
    by_path[files.tree.PathOf(i)] =
        std::to_string(t.file_total) + " " + std::to_string(t.byte_total);
  }
  std::vector<std::string> got;
  for (const std::string& line : want) {
    // Cutting at the first blank works here because none of the wanted paths contains one.
    const std::string path = line.substr(0, line.find(' '));
    got.push_back(path + " " + by_path[path]);
  }
  // A directory too many shows only in this count. One that is missing got an empty entry from the
  // [] above and fails in the comparison of lines below.
  EXPECT_EQ(by_path.size(), want.size());
  EXPECT_EQ(got, (std::vector<std::string>{"/ 4 42", "/DOS 2 12", "/DOS/X 1 8", "/tax 2 30",
                                           "/tax/2023 1 10"}));
}

// Media by their identity: two spellings are one medium (named as its SUM
// record spells it), in identity order; a medium of the SUM file alone has an empty root; a tape's
// volume entries are no files.
TEST_F(MediumTreeTest, MediaByIdentityVolumeEntriesLeftOut) {
  // Its 512 bytes must show neither in the counts nor in the total of TAPE1.
  DtaRecord volume = tu::Dta("VOL__001.TAP", "TAPE1", {.dir = "\\", .size = 512});
  // The first record spells the label "disk1" and the SUM file "DISK1", so the result tells which
  // spelling was taken. The SUM file lists EMPTY first, so the order checked below is not merely
  // the file's.
  WriteCatalog({tu::Dta("A.TXT", "disk1", {.size = 1}), tu::Dta("B.TXT", "DISK1", {.size = 2}),
                volume, tu::Dta("C.TXT", "TAPE1", {.dir = "~SRC", .size = 3})},
               {"EMPTY", "DISK1", "TAPE1"});
  const std::map<std::string, MediumTree> trees = Trees();
  // Named as the SUM file spells it.
  EXPECT_EQ(order_, (std::vector<std::string>{"DISK1", "EMPTY", "TAPE1"}));
  // One file from each spelling: 1 + 2 = 3 bytes in a single medium.
  EXPECT_EQ(Lines(trees.at("DISK1")), (std::vector<std::string>{"/ 2 3 2 3"}));
  EXPECT_EQ(Lines(trees.at("EMPTY")), (std::vector<std::string>{"/ 0 0 0 0"}));
  EXPECT_EQ(Lines(trees.at("TAPE1")), (std::vector<std::string>{"/ 0 0 1 3", "/~SRC 1 3 1 3"}));
}

TEST_F(MediumTreeTest, OnlyTheWantedMediaAndAMissingCatalogIsNamed) {
  WriteCatalog({tu::Dta("A.TXT", "DISK1", {.size = 1}), tu::Dta("B.TXT", "DISK2", {.size = 2})},
               {"DISK1", "DISK2"});
  std::vector<std::string> seen;
  std::string why;
  EXPECT_TRUE(ForEachMediumTree(
      Dta(), [](std::string_view label) { return label == "DISK2"; },
      [&](const MediumTree& t) { seen.push_back(t.label + " " + std::to_string(t.bytes())); },
      [](const std::string&) {}, &why));
  // Exactly one entry: the callback must not run for DISK1, not even with an empty tree.
  EXPECT_EQ(seen, std::vector<std::string>{"DISK2 2"});
  EXPECT_FALSE(ForEachMediumTree(
      dir_ / "NONE.DTA", nullptr, [](const MediumTree&) {}, [](const std::string&) {}, &why));
  EXPECT_EQ(why, dir_ / "NONE.DTA: no such database file");
  // A damaged index is warned of, and the records place every file.
  tu::WriteFile(dir_ / "CAT.KXI", std::string(8192, '\xA5'));
  std::vector<std::string> warnings;
  EXPECT_EQ(Lines(Trees(&warnings).at("DISK1")), (std::vector<std::string>{"/ 1 1 1 1"}));
  // One warning for the whole pass, although the catalog has two media.
  EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
}  // namespace kxp::medium_tree

// The tree with its files (kxbrowse's).
namespace kxp::medium_tree {
namespace {

// A listing line with its index resolved, so that whole lines can be compared by value; for a
// directory the bytes are those of everything below it.
struct Shown {
  bool is_dir;
  std::string name;
  uint64_t bytes;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// A line's index points into dirs() or files() depending on is_dir, so the flag has to be looked
// at before the index is used.
std::vector<Shown> ShownLines(const Tree& t, uint32_t dir, TreeOrder order) {
  std::vector<Shown> out;
  for (const TreeLine& l : t.Lines(dir, order)) {
    if (l.is_dir)
      out.push_back({true, t.dirs()[l.index].name, t.dirs()[l.index].byte_total});
    else
      out.push_back({false, t.files()[l.index].name, t.files()[l.index].size});
  }
  return out;
}

// Six files of 10, 20, ... 60 bytes in the order listed, so each sum tells which files went into
// it. Finish() has to run before the totals are read.
Tree Sample() {
  Tree t;
  uint32_t n = 0;
  for (const char* path :
       {"a/b/c.txt", "a/b/d.txt", "a/e.txt", "Zeta/f.bin", "g.txt", "./a/h.txt"}) {
    const SplitPath p = SplitRowPath(path);
    t.Add(p.dirs, p.name, 10u * (n + 1), n);
    ++n;
  }
  t.Finish();
  return t;
}

TEST(BrowseTree, TotalsCountEveryFileBelowADirectory) {
  const Tree t = Sample();
  const TreeDir& root = t.dirs()[Tree::kRoot];
  EXPECT_EQ(root.file_total, 6u);
  // 10 + 20 + 30 + 40 + 50 + 60.
  EXPECT_EQ(root.byte_total, 210u);
  // a: c (10), d (20), e (30), h (60); "./a" is "a".
  const std::vector<Shown> top = ShownLines(t, Tree::kRoot, TreeOrder::kSize);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0], (Shown{true, "a", 120}));
  EXPECT_EQ(top[1], (Shown{true, "Zeta", 40}));
  // Larger than Zeta's 40, yet after it: the size orders lines within the directories and within
  // the files, not across them.
  EXPECT_EQ(top[2], (Shown{false, "g.txt", 50}));
  const TreeDir& a = t.dirs()[t.Lines(Tree::kRoot, TreeOrder::kSize)[0].index];
  EXPECT_EQ(a.file_total, 4u);
  EXPECT_EQ(t.PathOf(a.dirs[0]), "/a/b");
  EXPECT_EQ(t.dirs()[a.dirs[0]].byte_total, 30u);
  EXPECT_EQ(t.PathOf(Tree::kRoot), "/");
}

// By bytes "Zeta" would come before "a" ('Z' is 0x5A, 'a' 0x61). "g.txt" falls between the two by
// name but stays last as a file.
TEST(BrowseTree, ByNameIgnoresTheCaseOfLettersDirectoriesFirst) {
  const Tree t = Sample();
  const std::vector<Shown> top = ShownLines(t, Tree::kRoot, TreeOrder::kName);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].name, "a");
  EXPECT_EQ(top[1].name, "Zeta");
  EXPECT_EQ(top[2].name, "g.txt");
}

// "b" is added before "A" with the same size, so keeping the order of adding would fail; "c" is
// last by name but first by its 7 bytes.
TEST(BrowseTree, EqualSizesFallBackToTheName) {
  Tree t;
  t.Add({}, "b", 5, 0);
  t.Add({}, "A", 5, 1);
  t.Add({}, "c", 7, 2);
  t.Finish();
  const std::vector<Shown> lines = ShownLines(t, Tree::kRoot, TreeOrder::kSize);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "c");
  EXPECT_EQ(lines[1].name, "A");
  EXPECT_EQ(lines[2].name, "b");
}

TEST(BrowseTree, PathsAndDirNamesSplit) {
  struct Case {
    const char* path;
    std::vector<std::string_view> dirs;
    std::string_view name;
  };
  for (const Case& c : std::vector<Case>{{"/x/y/z.txt", {"x", "y"}, "z.txt"},
                                         {"./x//z", {"x"}, "z"},
                                         {"z", {}, "z"},
                                         {"x/./z", {"x"}, "z"},
                                         {"", {}, ""}}) {
    const SplitPath p = SplitRowPath(c.path);
    EXPECT_EQ(p.dirs, c.dirs) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
  }
  // The root gives no components at all, not one empty component.
  EXPECT_EQ(SplitDirName("\\"), std::vector<std::string_view>{});
  EXPECT_EQ(SplitDirName("\\DOS"), std::vector<std::string_view>{"DOS"});
  EXPECT_EQ(SplitDirName("~UTIL"), std::vector<std::string_view>{"~UTIL"});
  EXPECT_EQ(SplitDirName("A:\\DOS"), std::vector<std::string_view>{"DOS"});
}

// One name in two directories is two files; one directory met twice is one.
TEST(BrowseTree, ADirectoryIsOneNodeHoweverOftenItIsMet) {
  Tree t;
  t.Add({"d"}, "x", 1, 0);
  t.Add({"e"}, "x", 2, 1);
  t.Add({"d"}, "y", 4, 2);
  t.Finish();
  // The root, "d" and "e": the second file in "d" makes no new node. "d" then has 1 + 4 = 5 bytes,
  // while the "x" in "e" stays apart with 2.
  EXPECT_EQ(t.dirs().size(), 3u);
  EXPECT_EQ(t.dirs()[1].file_total, 2u);
  EXPECT_EQ(t.dirs()[1].byte_total, 5u);
  EXPECT_EQ(t.dirs()[2].byte_total, 2u);
}

}  // namespace
}  // namespace kxp::medium_tree
