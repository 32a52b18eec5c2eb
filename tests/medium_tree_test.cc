// kxlist --tree on media catalogued for real: a directory, a FAT image and
// a CD image by kxp-shelver and a GNU tar tape by KXT through kxp-tape,
// each directory's numbers
// checked against the files themselves; and after kxforget, the medium
// gone from the tree and the catalog still agreeing with its index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
namespace fs = std::filesystem;

// The numbers of one directory: files and bytes lying directly in it, then the totals that add
// everything below. The defaulted comparison covers all four, so a wrong total fails a test even
// when the directory's own numbers are right.
struct Counts {
  uint64_t files = 0, bytes = 0, total_files = 0, total_bytes = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};
// GoogleTest prints a Counts through this when maps differ: own files/bytes, then total
// files/bytes. For disk's /docs that is "1/2 4/73005".
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.files << "/" << c.bytes << " " << c.total_files << "/" << c.total_bytes;
}

// Each directory below `root` (as "/a/b", the root "/") with its files'
// count and bytes, own and with everything below.
std::map<std::string, Counts> Walk(const fs::path& root) {
  std::map<std::string, Counts> out;
  // Creates the root's entry with zeros, so that it is in the map even when no file adds to it.
  out["/"];
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = "/" + fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      // A directory without files of its own still needs an entry, since the maps are compared key
      // by key; /lib/deep in src has 0 own files but a total of 1.
      out[rel];
      continue;
    }
    // This file holds the medium's label and is not counted as content: disk comes to 6 files and
    // 73010 bytes without it.
    if (e.path().filename() == ".volume-label") continue;
    const uint64_t size = e.file_size();
    // Cuts the file name off: "/docs/a.txt" gives "/docs", while "/top" gives an empty string,
    // which the next line turns into "/".
    std::string dir = rel.substr(0, rel.rfind('/'));
    if (dir.empty()) dir = "/";
    ++out[dir].files;
    out[dir].bytes += size;
    // Adds the file to its own directory and each one above: "/docs/2023/q1", "/docs/2023",
    // "/docs", "/". Keeping at least one character turns "/docs" into "/"; an empty string would
    // never equal "/" and the loop would not end.
    for (std::string up = dir;; up = up.substr(0, std::max<size_t>(up.rfind('/'), 1))) {
      ++out[up].total_files;
      out[up].total_bytes += size;
      if (up == "/") break;
    }
  }
  return out;
}

// kxlist --tree --json of `label`: each directory's numbers.
std::map<std::string, Counts> Tree(const std::string& db, const std::string& label) {
  const tu::RunResult r =
      tu::Run({tu::BinPath("kxlist"), "--tree", "--json", "--label", label, db + "/MAIN"});
  // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
  // returns a value.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::map<std::string, Counts> out;
  // Groups 1 to 6 are label, path and the four numbers. The depth must be there but is not
  // compared, and a line whose "exact" is not true fails to match. Escapes in a path are accepted
  // but stay as written, so a name that needs one would not equal Walk's.
  const std::regex line(
      "\\{\"VolumeLabel\":\"([^\"]*)\",\"path\":\"((?:[^\"\\\\]|\\\\.)*)\",\"depth\":\\d+,"
      "\"files\":(\\d+),\"bytes\":(\\d+),\"total_files\":(\\d+),\"total_bytes\":(\\d+),"
      "\"exact\":true\\}");
  for (const std::string& l : tu::SplitLines(r.out)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line)) << l;
    // Without a match the groups are empty and std::stoull would throw, so the line is passed over
    // after its failure is recorded.
    if (m.empty()) continue;
    EXPECT_EQ(m[1].str(), label);
    out[m[2].str()] =
        Counts{std::stoull(m[3]), std::stoull(m[4]), std::stoull(m[5]), std::stoull(m[6])};
  }
  return out;
}

class MediumTreeProgramTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with fresh media and an empty
  // db. The cd into src comes last, as the earlier paths are relative to root_; packing * stores
  // names without a leading "./".
  MediumTreeProgramTest() {
    Sh("mkdir -p db t img disk/docs/2023/q1 disk/docs/old 'disk/with blank' src/lib/deep/er "
       "src/bin && echo DISK01 > disk/.volume-label && "
       "head -c 3000 /dev/zero > disk/docs/2023/q1/report.pdf && printf ab > disk/docs/a.txt && "
       "printf abc > disk/docs/old/b.txt && printf 1234 > 'disk/with blank/c d.txt' && "
       "printf x > disk/top && head -c 70000 /dev/zero > disk/docs/2023/big.bin && "
       "printf 'int main;' > src/bin/main.c && head -c 5000 /dev/zero > src/lib/deep/er/x.o && "
       "printf 12 > src/lib/y.h && printf 1 > src/README && "
       "cd src && tar --sort=name -cf ../img/01.tar -V 'Sources' *");
  }
  // A failed ASSERT leaves just this function. From the constructor it still keeps the test body
  // from running; called within a test, the body goes on.
  void Sh(const std::string& command) {
    tu::RunOptions opt;
    opt.cwd = root_.path();
    const tu::RunResult r = tu::Run({"/bin/sh", "-c", command}, opt);
    ASSERT_EQ(r.exit_code, 0) << command << r.err;
  }
  // Puts both media into one database, MAIN in db: the directory as DISK01, then the tar as T1.
  // Call it once per test, since create_symlink throws if db/kt already exists.
  void Catalogue() {
    const tu::RunResult s =
        tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FMAIN"},
                tu::ProgramOptions(root_ / "db",
                                   {{"KXP_DRIVE_A", root_ / "disk"}, {"SHLBASE", root_ / "db"}}));
    ASSERT_EQ(s.exit_code, 0) << s.err;
    fs::create_symlink(tu::BinPath("kxp-tape"), root_ / "db/kt");
    // Has to be written before kxt runs, as it names the tape program, through the link just made,
    // and the temporary directory.
    tu::WriteFile(root_ / "db/KXT.CTL", "TAPEPROGRAMPATH " + (root_ / "db/kt") +
                                            "\nKXPTEMPDIRECTORY " + (root_ / "t") + "\n");
    tu::RunOptions opt = tu::ProgramOptions(root_ / "db", {{"TAPE", root_ / "img"}});
    const tu::RunResult k = tu::Run({tu::BinPath("kxt"), "/BASE=MAIN", "/TAPENAME=T1"}, opt);
    ASSERT_EQ(k.exit_code, 0) << k.out << k.err;
  }
  tu::TempDir root_;
};

TEST_F(MediumTreeProgramTest, EachDirectorysNumbersAreTheFilesOnTheMedium) {
  Catalogue();
  // Whole maps are compared, so a directory missing from the tree or one too many fails as well as
  // a wrong number.
  EXPECT_EQ(Tree(root_ / "db", "DISK01"), Walk(root_ / "disk"));
  // The tape: its volume entry is no file; the tar's directories as stored.
  EXPECT_EQ(Tree(root_ / "db", "T1"), Walk(root_ / "src"));
}

// A FAT image made by mkfs.fat and mcopy, and a CD image by xorriso, each
// catalogued by kxp-shelver: the tree is the tree that was copied in.
TEST_F(MediumTreeProgramTest, AFatImagesAndAnIsoImagesTreeAreTheFilesCopiedIn) {
  for (const char* tool : {"/usr/sbin/mkfs.fat", "/usr/bin/mcopy", "/usr/bin/xorriso"}) {
    if (!tu::Exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // The labels given by -n and -V are the ones Tree asks for below. The contents of src land at
  // the CD's root, so its paths match Walk's without a "/src" in front.
  Sh("mkdir -p fat/Reports/2024 fat/Old && printf 12345 > fat/Reports/2024/jan.txt && "
     "printf 1 > fat/Reports/a.txt && head -c 4096 /dev/zero > fat/Old/archive.zip && "
     "printf 22 > fat/readme && /usr/sbin/mkfs.fat -C -n FATDISK disk.img 1440 > /dev/null && "
     "MTOOLS_SKIP_CHECK=1 /usr/bin/mcopy -s -i disk.img fat/Reports fat/Old fat/readme ::/ && "
     "/usr/bin/xorriso -as mkisofs -quiet -R -J -V CDTREE -o cd.iso src");
  const std::string db = root_ / "db";
  // Both images go into the same database, and the trees are read after the second run, so
  // cataloguing the CD must leave FATDISK's entries intact.
  for (const char* image : {"disk.img", "cd.iso"}) {
    const tu::RunResult s =
        tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FMAIN"},
                tu::ProgramOptions(db, {{"KXP_DRIVE_A", root_ / image}, {"SHLBASE", db}}));
    ASSERT_EQ(s.exit_code, 0) << s.err;
  }
  EXPECT_EQ(Tree(db, "FATDISK"), Walk(root_ / "fat"));
  EXPECT_EQ(Tree(db, "CDTREE"), Walk(root_ / "src"));
}

TEST_F(MediumTreeProgramTest, AForgottenMediumLeavesTheTreeAndTheCatalogAgrees) {
  Catalogue();
  const std::string db = root_ / "db";
  // The label is given in lower case and still has to find DISK01; --yes takes the place of the
  // confirmation.
  const tu::RunResult f =
      tu::Run({tu::BinPath("kxforget"), "--yes", db + "/MAIN", "disk01"}, tu::ProgramOptions(db));
  ASSERT_EQ(f.exit_code, 0) << f.err;
  // The six files add up as 3000 + 70000 + 2 + 3 + 4 + 1 = 73010 bytes.
  EXPECT_EQ(f.out, "kxforget: forgot DISK01: 6 files, 73010 bytes\n");
  const tu::RunResult tree = tu::Run({tu::BinPath("kxlist"), "--tree", db + "/MAIN"});
  EXPECT_THAT(tree.out, ::testing::Not(::testing::HasSubstr("DISK01")));
  // The other medium must keep its numbers: 9 + 5000 + 2 + 1 = 5012 bytes.
  EXPECT_THAT(tree.out, ::testing::HasSubstr("Medium T1: 4 files, 5012 bytes\n"));
  const tu::RunResult check = tu::Run({tu::BinPath("kxlist"), "--check", db + "/MAIN"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_THAT(check.out, ::testing::HasSubstr("DTA, SUM and KXI agree"));
  // Asked without a terminal: refused, the tape kept.
  tu::RunOptions piped = tu::ProgramOptions(db);
  // A "y" is waiting on standard input, so the refusal has to come from the missing terminal and
  // not from a missing answer.
  piped.stdin_text = "y\n";
  const tu::RunResult refused = tu::Run({tu::BinPath("kxforget"), db + "/MAIN", "T1"}, piped);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "kxforget: T1: 4 files, 5012 bytes\n");
  EXPECT_THAT(refused.err, ::testing::HasSubstr("not a terminal"));
  EXPECT_THAT(tu::Run({tu::BinPath("kxlist"), "--tree", db + "/MAIN"}).out,
              ::testing::HasSubstr("Medium T1: 4 files"));
}

}  // namespace
}  // namespace kxp
