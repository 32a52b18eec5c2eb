// The folders' layering as docs/ARCHITECTURE.md states it: every include
// of a project header, in any form the compiler resolves ("folder/x.h",
// <folder/x.h>, "../folder/x.h"), must name the file's own folder or one
// the table's "may use" column names for it, and every folder holding
// sources must have a row. Every library exports the project root as its
// include path, so the build itself would not notice an upward include;
// this test does, with the file and line. CMake's dependencies of the
// folder libraries (CMakeLists.txt) are held to the same table: a link the
// table does not allow is reported with its line too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// The folder a library of CMakeLists.txt is built from: kxp_F, or kxp_F_x
// for a second library of F (kxp_console_base), with F the longest folder
// of the table that fits; "" for any other library (kxp_testutil, system
// libraries, targets named through variables).
std::string FolderOfLibrary(const std::string& library, const Layering& layering) {
  if (!library.starts_with("kxp_")) return "";
  const std::string rest = library.substr(4);
  std::string best;
  for (const auto& [folder, unused] : layering.may_use)
    if ((rest == folder || rest.starts_with(folder + "_")) && folder.size() > best.size())
      best = folder;
  return best;
}

// One link of a folder library: its DEPS or TEST_DEPS in kxp_module(), or a
// library in target_link_libraries().
struct LibraryLink {
  int line;
  std::string library;  // kxp_kxt
  std::string uses;     // kxp_catalog
};

// The links of the folder libraries in a CMakeLists.txt. Comments are
// skipped; a command may span lines.
std::vector<LibraryLink> LibraryLinks(const std::string& cmake) {
  std::vector<LibraryLink> out;
  std::string text = cmake;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '#') continue;
    while (i < text.size() && text[i] != '\n') text[i++] = ' ';
  }
  static const std::regex kCommand(
      R"re((^|\n)[ \t]*(kxp_module|target_link_libraries)\s*\(([^)]*)\))re");
  static const std::regex kWord(R"re([^\s]+)re");
  for (std::sregex_iterator it(text.begin(), text.end(), kCommand), end; it != end; ++it) {
    const std::string command = (*it)[2];
    const std::string args = (*it)[3];
    const auto args_at = static_cast<std::size_t>(it->position(3));
    bool first = true;
    bool linking = command == "target_link_libraries";
    std::string library;
    for (std::sregex_iterator w(args.begin(), args.end(), kWord), wend; w != wend; ++w) {
      const std::string word = w->str();
      if (first) {
        library = command == "kxp_module" ? "kxp_" + word : word;
        first = false;
      } else if (command == "kxp_module" && (word == "DEPS" || word == "TEST_DEPS")) {
        linking = true;
      } else if (command == "kxp_module" && word == "EXCLUDE") {
        linking = false;
      } else if (word == "PUBLIC" || word == "PRIVATE" || word == "INTERFACE") {
        continue;
      } else if (linking) {
        const auto at = text.begin() + static_cast<std::ptrdiff_t>(args_at + w->position());
        out.push_back({1 + static_cast<int>(std::count(text.begin(), at, '\n')), library, word});
      }
    }
  }
  return out;
}

// The links the table does not allow, as "CMakeLists.txt:line: kxp_x links kxp_y".
std::vector<std::string> LinkViolations(const fs::path& root, const Layering& layering) {
  std::vector<std::string> out;
  for (const LibraryLink& link : LibraryLinks(ReadAll(root / "CMakeLists.txt"))) {
    const std::string folder = FolderOfLibrary(link.library, layering);
    const std::string used = FolderOfLibrary(link.uses, layering);
    if (folder.empty() || used.empty() || used == folder || layering.anything.count(folder) ||
        layering.may_use.at(folder).count(used))
      continue;
    out.push_back("CMakeLists.txt:" + std::to_string(link.line) + ": " + link.library + " links " +
                  link.uses);
  }
  return out;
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

TEST(Layering, EveryLibraryLinkIsAnEdgeTheArchitectureAllows) {
  const Layering layering = ReadLayering(ReadAll(kRoot / "docs/ARCHITECTURE.md"));
  // The links are read at all: a companion's library links the catalog.
  const std::vector<LibraryLink> links = LibraryLinks(ReadAll(kRoot / "CMakeLists.txt"));
  EXPECT_TRUE(std::any_of(links.begin(), links.end(), [](const LibraryLink& link) {
    return link.library == "kxp_kxlist" && link.uses == "kxp_catalog";
  }));
  const std::vector<std::string> violations = LinkViolations(kRoot, layering);
  std::string all;
  for (const std::string& v : violations) all += v + "\n";
  EXPECT_TRUE(violations.empty()) << all;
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

// The test finds a planted upward link, in either command and across lines,
// and names its line; links the table allows, comments and libraries of no
// folder are none.
TEST(Layering, AnUpwardLinkIsFound) {
  const Layering layering = ReadLayering(ReadAll(kRoot / "docs/ARCHITECTURE.md"));
  const PlantedTree tree;
  tree.Write("CMakeLists.txt",
             "kxp_module(platform DEPS Threads::Threads)\n"
             "kxp_module(catalog DEPS kxp_platform PkgConfig::SQLITE3)\n"
             "# kxp_module(platform DEPS kxp_kxt)\n"
             "kxp_module(media DEPS kxp_catalog\n"
             "           kxp_console kxp_platform EXCLUDE kxp_kxt.cc)\n"
             "target_link_libraries(kxp_console_base PUBLIC kxp_catalog kxp_media)\n"
             "target_link_libraries(kxp_${name} PUBLIC ${M_DEPS})\n"
             "kxp_module(kxt DEPS kxp_console kxp_ui ${CURSES_LIBRARIES} TEST_DEPS kxp_testutil)\n"
             "kxp_module(kxlist DEPS kxp_catalog TEST_DEPS kxp_kxt)\n");
  EXPECT_EQ(LinkViolations(tree.root, layering),
            (std::vector<std::string>{
                "CMakeLists.txt:5: kxp_media links kxp_console",
                "CMakeLists.txt:6: kxp_console_base links kxp_media",
                "CMakeLists.txt:9: kxp_kxlist links kxp_kxt",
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
