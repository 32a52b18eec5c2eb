/*
 * Tests the tree's totals, its two orders and the path splitters. Most expectations rest on
 * Sample(), whose six files have sizes 10 to 60 in the order listed; tests that need ties or
 * repeated directories build small trees of their own.
 */
#include "kxbrowse/browse_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxp::browse {
namespace {

// A listing line reduced to what a test compares, with the index resolved to a name and bytes.
struct Shown {
  bool is_dir;
  std::string name;
  uint64_t bytes;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// Resolves each line's index in the directory or file vector, as is_dir says; the same number can
// occur in both.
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

Tree Sample() {
  Tree t;
  uint32_t n = 0;
  for (const char* path :
       {"a/b/c.txt", "a/b/d.txt", "a/e.txt", "Zeta/f.bin", "g.txt", "./a/h.txt"}) {
    const SplitPath p = SplitRowPath(path);
    // The n-th path, counted from 0, gets 10 * (n + 1) bytes, so c.txt has 10 and h.txt 60, and
    // each sum shows which files went into it.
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
  // Zeta with 40 bytes stands before g.txt with 50 because directories come first, whatever their
  // size.
  EXPECT_EQ(top[1], (Shown{true, "Zeta", 40}));
  EXPECT_EQ(top[2], (Shown{false, "g.txt", 50}));
  const TreeDir& a = t.dirs()[t.Lines(Tree::kRoot, TreeOrder::kSize)[0].index];
  EXPECT_EQ(a.file_total, 4u);
  // The only directory under "a" is "b", made when c.txt was added.
  EXPECT_EQ(t.PathOf(a.dirs[0]), "/a/b");
  EXPECT_EQ(t.dirs()[a.dirs[0]].byte_total, 30u);
  EXPECT_EQ(t.PathOf(Tree::kRoot), "/");
}

TEST(BrowseTree, ByNameIgnoresTheCaseOfLettersDirectoriesFirst) {
  const Tree t = Sample();
  const std::vector<Shown> top = ShownLines(t, Tree::kRoot, TreeOrder::kName);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].name, "a");
  // A plain byte comparison would put "Zeta" before "a".
  EXPECT_EQ(top[1].name, "Zeta");
  EXPECT_EQ(top[2].name, "g.txt");
}

TEST(BrowseTree, EqualSizesFallBackToTheName) {
  Tree t;
  t.Add({}, "b", 5, 0);
  // "A" is added after "b" and has the same size, so only the name rule can put it first.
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
  // A lone backslash leaves only empty parts, so the list is empty and stands for the root.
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
  // The root, "d" and "e"; the second "d" finds the first one's node.
  EXPECT_EQ(t.dirs().size(), 3u);
  EXPECT_EQ(t.dirs()[1].file_total, 2u);
  // Files x (1) and y (4) under "d"; the x of 2 bytes under "e" stays out.
  EXPECT_EQ(t.dirs()[1].byte_total, 5u);
  EXPECT_EQ(t.dirs()[2].byte_total, 2u);
}

}  // namespace
}  // namespace kxp::browse
