// The folders' layering as docs/ARCHITECTURE.md states it: every
// `#include "folder/..."` of a source file must be its own folder or one
// the table's "may use" column names for it. Every library exports the
// project root as its include path, so the build itself would not notice
// an upward include; this test does, with the file and line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// The edges the table does not allow, as "file:line: includes x/y.h".
std::vector<std::string> Violations(const fs::path& root, const Layering& layering) {
  std::vector<std::string> out;
  static const std::regex kInclude(R"re(^\s*#\s*include\s+"([a-z_]+)/[^"]+")re");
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
        const std::string used = m[1];
        if (used == folder || allowed.count(used) || (test_file && used == "tests")) continue;
        if (!layering.may_use.count(used)) continue;  // not a folder of the table
        out.push_back(fs::relative(p, root).string() + ":" + std::to_string(number) +
                      ": includes " + line.substr(line.find('"')));
      }
    }
  }
  return out;
}

TEST(Layering, EveryIncludeIsAnEdgeTheArchitectureAllows) {
  const Layering layering = ReadLayering(ReadAll(kRoot / "docs/ARCHITECTURE.md"));
  ASSERT_TRUE(layering.may_use.count("platform")) << "no layering table found";
  ASSERT_TRUE(layering.may_use.count("common"));
  const std::vector<std::string> violations = Violations(kRoot, layering);
  std::string all;
  for (const std::string& v : violations) all += v + "\n";
  EXPECT_TRUE(violations.empty()) << all;
}

// The test finds a planted upward include, and names its file and line.
TEST(Layering, AnUpwardIncludeIsFound) {
  const Layering layering = ReadLayering(ReadAll(kRoot / "docs/ARCHITECTURE.md"));
  const fs::path tree = fs::temp_directory_path() / ("kxp-layering-" + std::to_string(getpid()));
  fs::create_directories(tree / "common");
  fs::create_directories(tree / "kxt");
  std::ofstream(tree / "common/x.cc")
      << "#include \"common/text.h\"\n\n#include \"kxt/settings.h\"\n";
  std::ofstream(tree / "common/x_test.cc") << "#include \"tests/testutil/testutil.h\"\n";
  std::ofstream(tree / "kxt/y.cc") << "#include \"common/text.h\"\n";
  const std::vector<std::string> violations = Violations(tree, layering);
  fs::remove_all(tree);
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0], "common/x.cc:3: includes \"kxt/settings.h\"");
}

}  // namespace
}  // namespace kxp
