// The folders' layering as docs/ARCHITECTURE.md states it: every include
// of a project header, in any form the compiler resolves ("folder/x.h",
// <folder/x.h>, "../folder/x.h"), must name the file's own folder or one
// the table's "may use" column names for it, and every folder holding
// sources must have a row. Every library exports the project root as its
// include path, so the build itself would not notice an upward include;
// this test does, with the file and line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kxp {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = KXP_SOURCE_DIR;

// Folder -> the folders it may include from, from the table under
// "## Folders and what each may use". A row's first cell names one or more
// folders (`kxt/`, `kxe/`), its last cell the folders they may use, or
// "anything".
struct Layering {
  std::map<std::string, std::set<std::string>> may_use;
  std::set<std::string> anything;
};

std::vector<std::string> Folders(const std::string& cell) {
  std::vector<std::string> out;
  static const std::regex kFolder("`([a-z_]+)/`");
  for (std::sregex_iterator it(cell.begin(), cell.end(), kFolder), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

Layering ReadLayering(const std::string& markdown) {
  Layering layering;
  std::istringstream in(markdown);
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## Folders and what each may use";
    if (!in_section || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    if (cells.size() < 3) continue;
    const std::string& uses = cells.back();
    for (const std::string& folder : Folders(cells.front())) {
      if (uses.find("anything") != std::string::npos) layering.anything.insert(folder);
      for (const std::string& used : Folders(uses)) layering.may_use[folder].insert(used);
      layering.may_use[folder];  // a row that may use nothing else
    }
  }
  return layering;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The top folder of the tree that an include names, or "" for a header of
// the file's own directory or of the system. The project root is on every
// include path, so "x/y.h" and <x/y.h> name folder x; a quoted path that
// starts with "." is resolved against the including file's directory.
std::string IncludedFolder(const fs::path& root, const fs::path& file, char delimiter,
                           const std::string& path) {
  if (delimiter == '"' && path.starts_with(".")) {
    const fs::path resolved = (file.parent_path() / path).lexically_normal();
    const fs::path rel = resolved.lexically_relative(root.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return "";
    return std::distance(rel.begin(), rel.end()) > 1 ? rel.begin()->string() : "";
  }
  const std::size_t slash = path.find('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The edges the table does not allow, as "file:line: includes x/y.h".
std::vector<std::string> Violations(const fs::path& root, const Layering& layering) {
  std::vector<std::string> out;
  static const std::regex kInclude(R"re(^\s*#\s*include\s*([<"])([^">]+)[">])re");
  for (const auto& [folder, allowed] : layering.may_use) {
    if (layering.anything.count(folder) || !fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const fs::path& p = entry.path();
      if (p.extension() != ".h" && p.extension() != ".cc") continue;
      // Tests and fakes may use the test utilities.
      const std::string name = p.filename().string();
      const bool test_file = name.ends_with("_test.cc") || name.ends_with("_testing.h");
      std::istringstream in(ReadAll(p));
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        std::smatch m;
        if (!std::regex_search(line, m, kInclude)) continue;
        const std::string used = IncludedFolder(root, p, m.str(1)[0], m.str(2));
        if (used.empty() || used == folder || allowed.count(used) || (test_file && used == "tests"))
          continue;
        if (!layering.may_use.count(used)) continue;  // not a folder of the table
        out.push_back(fs::relative(p, root).string() + ":" + std::to_string(number) +
                      ": includes " + line.substr(m.position(1)));
      }
    }
  }
  return out;
}

// Top folders with a header or source file of their own that the table has
// no row for: their includes would go unchecked.
std::vector<std::string> FoldersWithoutRow(const fs::path& root, const Layering& layering) {
  std::set<std::string> out;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string folder = top.path().filename().string();
    if (!top.is_directory() || folder.starts_with(".") || layering.may_use.count(folder)) continue;
    for (const auto& entry : fs::directory_iterator(top.path()))
      if (entry.path().extension() == ".h" || entry.path().extension() == ".cc")
        out.insert(folder + "/");
  }
  return {out.begin(), out.end()};
}

TEST(Layering, EveryIncludeIsAnEdgeTheArchitectureAllows) {
  const Layering layering = ReadLayering(ReadAll(kRoot / "docs/ARCHITECTURE.md"));
  ASSERT_TRUE(layering.may_use.count("platform")) << "no layering table found";
  ASSERT_TRUE(layering.may_use.count("kxt"));
  const std::vector<std::string> violations = Violations(kRoot, layering);
  std::string all;
  for (const std::string& v : violations) all += v + "\n";
  EXPECT_TRUE(violations.empty()) << all;
}

TEST(Layering, EveryFolderWithSourcesHasARow) {
  const Layering layering = ReadLayering(ReadAll(kRoot / "docs/ARCHITECTURE.md"));
  EXPECT_EQ(FoldersWithoutRow(kRoot, layering), std::vector<std::string>{});
}

// A scratch tree the planted files go into, removed at the end.
struct PlantedTree {
  PlantedTree() { fs::create_directories(root); }
  ~PlantedTree() { fs::remove_all(root); }
  void Write(const std::string& file, const std::string& text) const {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file) << text;
  }
  const fs::path root = fs::temp_directory_path() / ("kxp-layering-" + std::to_string(getpid()));
};

// The test finds a planted upward include, and names its file and line.
TEST(Layering, AnUpwardIncludeIsFound) {
  const Layering layering = ReadLayering(ReadAll(kRoot / "docs/ARCHITECTURE.md"));
  const PlantedTree tree;
  tree.Write("platform/x.cc", "#include \"platform/hostfs.h\"\n\n#include \"kxt/settings.h\"\n");
  tree.Write("platform/x_test.cc", "#include \"tests/testutil/testutil.h\"\n");
  tree.Write("kxt/y.cc", "#include \"platform/hostfs.h\"\n");
  const std::vector<std::string> violations = Violations(tree.root, layering);
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0], "platform/x.cc:3: includes \"kxt/settings.h\"");
}

// The same edge in every form the compiler resolves is found; a header of
// the file's own directory, of its own folder by a relative path, or of the
// system is none.
TEST(Layering, EveryIncludeFormIsChecked) {
  const Layering layering = ReadLayering(ReadAll(kRoot / "docs/ARCHITECTURE.md"));
  const PlantedTree tree;
  tree.Write("platform/sub/x.cc",
             "#include <vector>\n"
             "#include <sys/stat.h>\n"
             "#include \"x.h\"\n"
             "#include \"../hostfs.h\"\n"
             "#include <kxt/settings.h>\n"
             "#  include \"../../kxt/settings.h\"\n"
             "#include\"./../../ui/screen.h\"\n");
  const std::vector<std::string> violations = Violations(tree.root, layering);
  EXPECT_EQ(violations, (std::vector<std::string>{
                            "platform/sub/x.cc:5: includes <kxt/settings.h>",
                            "platform/sub/x.cc:6: includes \"../../kxt/settings.h\"",
                            "platform/sub/x.cc:7: includes \"./../../ui/screen.h\"",
                        }));
}

// A folder of sources the table does not name is reported, not skipped.
TEST(Layering, AFolderWithoutARowIsFound) {
  const Layering layering = ReadLayering(ReadAll(kRoot / "docs/ARCHITECTURE.md"));
  const PlantedTree tree;
  tree.Write("platform/x.h", "");
  tree.Write("newroom/a.h", "#include \"kxt/settings.h\"\n");
  tree.Write("notes/readme.txt", "");
  tree.Write(".hidden/b.cc", "");
  EXPECT_EQ(FoldersWithoutRow(tree.root, layering), std::vector<std::string>{"newroom/"});
}

}  // namespace
}  // namespace kxp
