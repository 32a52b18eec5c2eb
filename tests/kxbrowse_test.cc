// kxbrowse in a real terminal (a tmux pane of 80x25): keys in, screen out.
// The catalogs are made by kxp-shelver from directories and a FAT image
// (mkfs.fat, mcopy), so each view's numbers are checked against what the
// cataloguer wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "tests/testutil/testutil.h"
#include "tests/testutil/tmux.h"

namespace kxp {
namespace {

namespace tu = ::kxp::testing;
using tu::Tmux;

// One time for every file, so that the two copies of a letter are one file.
constexpr std::time_t kWhen = 1700000000;

// kxbrowse, then its exit code and the terminal's modes afterwards.
std::string Script(const std::string& args) {
  // exec keeps the shell's process id, so the number in kxbrowse.pid is kxbrowse's own. "done" is
  // printed after rc.txt and stty.txt are written: a test waits for it before it reads them. The
  // sleep keeps the pane open, so that the screen can still be captured.
  return "sh -c 'echo $$ > kxbrowse.pid; exec " + tu::BinPath("kxbrowse") + " " + args +
         "'; echo rc=$? > rc.txt; stty -a > stty.txt; echo done; sleep 600";
}

// Looks in one row at a time, so a text that runs over into the next row is not found.
bool Has(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

// Each row ends in a LF, which lets a test search for "\n  DISK01 " to find a row that begins with
// that text.
std::string Joined(const std::vector<std::string>& rows) {
  std::string all;
  for (const std::string& r : rows) all += r + "\n";
  return all;
}

// Cooked modes back: line editing, echo, signals, CR to NL.
void ExpectSaneModes(const std::string& stty) {
  // The modes are compared as whole words. stty writes a mode that is off with a "-" before it,
  // and a plain search for "echo" would also find "-echo" or "echoe".
  std::vector<std::string> words;
  std::string word;
  // The blank added at the end closes the last word, which would otherwise not be stored.
  for (char c : stty + " ") {
    if (c == ' ' || c == '\n' || c == ';') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"})
    EXPECT_NE(std::find(words.begin(), words.end(), mode), words.end()) << mode << " missing in:\n"
                                                                        << stty;
}

// Whether an SGR sequence of `row` sets a foreground or background colour
// (30..37, 40..47, 90..97, 100..107, 38;..., 48;...); 39 and 49, the
// defaults, are none.
bool SetsColour(const std::string& row) {
  for (size_t at = row.find("\x1b["); at != std::string::npos; at = row.find("\x1b[", at + 1)) {
    const size_t end = row.find('m', at);
    // The added ";" ends the last parameter like the others: "\x1b[1;31m" becomes "1;31;", read as
    // 1 and then 31, which is a colour. "\x1b[7m" becomes "7;" and is none. A sequence without an
    // "m" leaves just ";", which reads as 0.
    std::string params = row.substr(at + 2, end == std::string::npos ? 0 : end - at - 2) + ";";
    for (size_t p = 0; p < params.size();) {
      const size_t semi = params.find(';', p);
      const int n = std::atoi(params.substr(p, semi - p).c_str());
      // 38 and 48 return at once, so the palette or RGB numbers after them are not read as
      // parameters of their own.
      if ((n >= 30 && n <= 38) || (n >= 40 && n <= 48) || (n >= 90 && n <= 107)) return true;
      p = semi + 1;
    }
  }
  return false;
}

// Each test makes its media under root_ and catalogues them into root_/db, then runs kxbrowse in a
// tmux pane whose working directory is root_. That is why catalogs are named as db/ARCHIVE, and
// why that form also appears in the messages and commands checked.
class Browse : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so the tests need no check for tmux
    // of their own.
    if (Tmux::Program().empty()) GTEST_SKIP() << "tmux is not installed";
    std::filesystem::create_directories(root_ / "db");
  }

  // A directory standing for a diskette labelled `label`, files by path.
  void Disk(const std::string& dir, const std::string& label,
            const std::vector<std::pair<std::string, size_t>>& files) {
    std::filesystem::create_directories(root_ / dir);
    // The label is given by a file in the directory itself, since a plain directory has no volume
    // label.
    tu::WriteFile(root_ / dir + "/.volume-label", label + "\n");
    for (const auto& [path, size] : files) {
      const std::string at = root_ / dir + "/" + path;
      std::filesystem::create_directories(std::filesystem::path(at).parent_path());
      tu::WriteFileAt(at, std::string(size, 'x'), kWhen);
    }
  }

  // `where` may be a directory or an image file; both stand in drive A. Each call writes to the
  // same catalog, ARCHIVE, so calls for different media add up, and a second call for the same
  // medium brings its entries up to date.
  void Catalogue(const std::string& where) {
    tu::RunOptions o;
    o.cwd = root_.path();
    o.env = {{"KXP_DRIVE_A", where}, {"SHLBASE", root_ / "db"}};
    o.unset_env = {"SHELVER", "SHLPARM", "KXP_FAULTS", "TERM"};
    tu::RunResult r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  // DISK01 and DISK02 as directories, FATDISK as a 1.44 MB FAT image.
  void ThreeMedia() {
    // The tests' figures come from these sizes. DISK01 has 3 files of 70,000 + 50,000 + 9 =
    // 120,009 bytes, DISK02 2 files of 9 + 3 = 12, and FATDISK 1 file of 1,234: together 6 files
    // and 121,255 bytes. A change here changes the numbers expected in most tests below.
    Disk("disk1", "DISK01",
         {{"Tax returns/2023/return.pdf", 70000},
          {"Tax returns/2022/return.pdf", 50000},
          {"letter to bob.txt", 9}});
    Disk("disk2", "DISK02", {{"letter to bob.txt", 9}, {"docs/a.txt", 3}});
    Catalogue(root_ / "disk1");
    Catalogue(root_ / "disk2");
    const std::string image = root_ / "fat.img";
    // -C creates the image file, with a size of 1440 blocks of 1024 bytes.
    ASSERT_EQ(tu::Run({"/sbin/mkfs.fat", "-C", "-n", "FATDISK", image, "1440"}).exit_code, 0);
    tu::WriteFile(root_ / "readme.txt", std::string(1234, 'r'));
    ASSERT_EQ(
        tu::Run({"/usr/bin/mcopy", "-i", image, root_ / "readme.txt", "::/README.TXT"}).exit_code,
        0);
    Catalogue(image);
  }

  // Waiting for the line of keys makes sure that kxbrowse has drawn its screen before a test sends
  // the first key. It suits only runs that get that far: a catalog that cannot be opened needs
  // tmux.Start itself.
  void Start(Tmux& tmux, const std::string& args = "db/ARCHIVE",
             const std::vector<std::string>& env = {}) {
    ASSERT_EQ(tmux.Start(root_.path(), Script(args), env).exit_code, 0);
    ASSERT_TRUE(tmux.WaitFor("q quit")) << tmux.Screen();
  }

  // Sends `key` and waits for `text` on the screen.
  void Press(Tmux& tmux, const std::string& key, const std::string& text) {
    // `text` should be something that the screen does not show before the key. For a text that is
    // there already, the wait says nothing about what the key did; the tests then use WaitUntil
    // with the rows they expect.
    tmux.Keys(key);
    ASSERT_TRUE(tmux.WaitFor(text)) << "after " << key << ":\n" << tmux.Screen();
  }

  tu::TempDir root_;
};

TEST_F(Browse, MediaListShowsEachMediumWithItsFilesAndBytesAndSortsByEachColumn) {
  ThreeMedia();
  Tmux tmux;
  Start(tmux);
  std::vector<std::string> rows = tmux.Capture();
  // The arrow takes three bytes in UTF-8, so the 18 bytes compared are 5 + 3 + 6 blanks + 4. Of
  // the 25 rows, 1 holds the column heads, the media start at 2, 23 has the totals and 24 the
  // keys.
  EXPECT_EQ(rows[1].substr(0, 18), "Label\u2191      Comm") << rows[1];
  // By label: the cataloguer's counts, every file's bytes.
  EXPECT_EQ(rows[2].substr(0, 6), "DISK01");
  EXPECT_NE(rows[2].find("        3       120,009"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[3].substr(0, 6), "DISK02");
  EXPECT_NE(rows[3].find("        2            12"), std::string::npos) << rows[3];
  EXPECT_EQ(rows[4].substr(0, 7), "FATDISK");
  EXPECT_NE(rows[4].find(" diskette "), std::string::npos) << rows[4];
  EXPECT_NE(rows[4].find("        1         1,234"), std::string::npos) << rows[4];
  EXPECT_NE(rows[23].find("3 media, 6 files, 121,255 bytes"), std::string::npos) << rows[23];
  EXPECT_NE(rows[24].find("l c k d f b sort"), std::string::npos) << rows[24];

  // Bytes: the largest first, the same key again the other way.
  tmux.Keys("b");
  // All three labels are on the screen in every order, so the wait has to look at which row each
  // one is in. By bytes the order is 120,009, then 1,234, then 12.
  ASSERT_TRUE(tmux.WaitUntil([](const auto& r) {
    return r[2].rfind("DISK01", 0) == 0 && r[3].rfind("FATDISK", 0) == 0;
  })) << tmux.Screen();
  EXPECT_NE(tmux.Capture()[1].find("Bytes\u2193"), std::string::npos) << tmux.Screen();
  // The arrow marks one column at a time: it must leave Label when Bytes gets it.
  EXPECT_EQ(tmux.Capture()[1].find("Label\u2191"), std::string::npos) << tmux.Screen();
  tmux.Keys("b");
  ASSERT_TRUE(tmux.WaitUntil([](const auto& r) {
    return r[2].rfind("DISK02", 0) == 0 && r[4].rfind("DISK01", 0) == 0;
  })) << tmux.Screen();
  // Files: the most first.
  tmux.Keys("f");
  ASSERT_TRUE(tmux.WaitUntil([](const auto& r) {
    return r[2].rfind("DISK01", 0) == 0 && r[3].rfind("DISK02", 0) == 0 &&
           r[4].rfind("FATDISK", 0) == 0;
  })) << tmux.Screen();
  // Kind: "diskette" before "image".
  tmux.Keys("k");
  ASSERT_TRUE(tmux.WaitUntil([](const auto& r) { return r[2].rfind("FATDISK", 0) == 0; }))
      << tmux.Screen();
  // Label the other way.
  tmux.Keys("l");
  // The first "l" goes back to sorting by label, the second turns that order round. The wait below
  // holds only after both.
  tmux.Keys("l");
  ASSERT_TRUE(tmux.WaitUntil([](const auto& r) {
    return r[2].rfind("FATDISK", 0) == 0 && r[4].rfind("DISK01", 0) == 0;
  })) << tmux.Screen();
  tmux.Keys("q");
  // rc.txt is complete once "done" is on the screen.
  ASSERT_TRUE(tmux.WaitFor("done"));
  EXPECT_EQ(tu::ReadFile(root_ / "rc.txt"), "rc=0\n");
}

TEST_F(Browse, TreeShowsEachDirectoryWithItsFilesAndBytesGoesInAndUp) {
  ThreeMedia();
  Tmux tmux;
  Start(tmux);
  Press(tmux, "Enter", "DISK01:/");
  std::vector<std::string> rows = tmux.Capture();
  EXPECT_EQ(rows[2].substr(0, 12), "Tax returns/") << Joined(rows);
  // A directory's row counts what lies below it at any depth: the two returns are in 2023/ and
  // 2022/, and 70,000 + 50,000 = 120,000.
  EXPECT_NE(rows[2].find("2         120,000"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[3].substr(0, 17), "letter to bob.txt") << Joined(rows);
  EXPECT_NE(rows[3].find(" 9"), std::string::npos) << rows[3];
  EXPECT_NE(rows[23].find("3 files, 120,009 bytes"), std::string::npos) << rows[23];

  // The highlight starts on the first row, so Enter goes into "Tax returns/".
  Press(tmux, "Enter", "DISK01:/Tax returns");
  rows = tmux.Capture();
  // By size: the larger directory first, with its exact bytes from the index.
  EXPECT_EQ(rows[2].substr(0, 5), "2023/") << Joined(rows);
  EXPECT_NE(rows[2].find("1          70,000"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[3].substr(0, 5), "2022/") << Joined(rows);
  // By name 2022/ comes before 2023/, by size after it, so the first row tells which order is in
  // force.
  tmux.Keys("n");
  ASSERT_TRUE(tmux.WaitUntil([](const auto& r) { return r[2].rfind("2022/", 0) == 0; }))
      << tmux.Screen();
  Press(tmux, "Enter", "DISK01:/Tax returns/2022");
  EXPECT_TRUE(Has(tmux.Capture(), "return.pdf")) << tmux.Screen();
  Press(tmux, "BSpace", "by name");
  // The title of the directory above is also the beginning of the title below it. The wait
  // therefore asks that "2022" is gone from the row as well.
  ASSERT_TRUE(tmux.WaitUntil([](const auto& r) {
    return r[0].rfind("DISK01:/Tax returns", 0) == 0 && r[0].find("2022") == std::string::npos;
  })) << tmux.Screen();
  tmux.Keys("Left");
  ASSERT_TRUE(tmux.WaitUntil([](const auto& r) { return r[0] == "DISK01:/"; })) << tmux.Screen();
  // Left at the root of a medium leads back to the list of media.
  tmux.Keys("Left");
  ASSERT_TRUE(tmux.WaitFor("3 media")) << tmux.Screen();
}

TEST_F(Browse, FileShowsItsFieldsEveryCopyAndACommandThatRestoresJustIt) {
  ThreeMedia();
  Tmux tmux;
  Start(tmux);
  tmux.Keys("Down");
  Press(tmux, "Enter", "DISK02:/");
  // By size: docs/ (3 bytes) comes first among the directories, the letter after it.
  tmux.Keys("Down");
  Press(tmux, "Enter", "Copies on 2 media:");
  std::vector<std::string> rows = tmux.Capture();
  const std::string all = Joined(rows);
  // The title names the medium and the path. Both media hold a letter of this name, so the label
  // is needed to tell which copy is shown.
  EXPECT_EQ(rows[0], "DISK02:/letter to bob.txt");
  EXPECT_NE(all.find("Path          letter to bob.txt"), std::string::npos) << all;
  EXPECT_NE(all.find("FileName      LETTER~1.TXT"), std::string::npos) << all;
  EXPECT_NE(all.find("FileSize      9"), std::string::npos) << all;
  EXPECT_NE(all.find("\n  DISK01 "), std::string::npos) << all;
  EXPECT_NE(all.find("\n  DISK02 "), std::string::npos) << all;
  const size_t at = all.find("  kxrestore ");
  ASSERT_NE(at, std::string::npos) << all;
  // The command is run below with its first 9 characters, "kxrestore", replaced by the path of the
  // built program. The cut must therefore begin exactly at the command: at + 2 passes the two
  // blanks, and the length stops before the line's end.
  const std::string command = all.substr(at + 2, all.find('\n', at) - at - 2);
  // The path has blanks and must be quoted for the shell. The label is what keeps the copy on
  // DISK01 out.
  EXPECT_EQ(command, "kxrestore --label DISK02 --path 'letter to bob.txt' db/ARCHIVE.DTA");
  // The command takes this one file and no other copy.
  tu::RunResult r =
      tu::Run({"/bin/sh", "-c", tu::BinPath("kxrestore") + command.substr(9) + " --print"},
              tu::ProgramOptions(root_.path()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("# DISK02"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DISK01"), std::string::npos) << r.out;
  // a.txt is the other file on DISK02: the command must not take the whole medium.
  EXPECT_EQ(r.out.find("a.txt"), std::string::npos) << r.out;
  Press(tmux, "BSpace", "DISK02:/");
}

TEST_F(Browse, SearchListsHitsAcrossMediaAndEnterShowsTheHitInItsTree) {
  ThreeMedia();
  Tmux tmux;
  Start(tmux);
  tmux.Keys("/");
  ASSERT_TRUE(tmux.WaitFor("Search:"));
  tmux.Type("letter*.*");
  Press(tmux, "Enter", "2 hits");
  std::vector<std::string> rows = tmux.Capture();
  // The label's column is 12 wide and the name takes 17, so 30 bytes reach the blank after the
  // name and show that nothing follows it.
  EXPECT_EQ(rows[2].substr(0, 30), "DISK01      letter to bob.txt ") << Joined(rows);
  EXPECT_EQ(rows[3].substr(0, 30), "DISK02      letter to bob.txt ") << Joined(rows);
  // A mask without '.' that finds nothing: kxfind's note.
  tmux.Keys("/");
  ASSERT_TRUE(tmux.WaitFor("Search:"));
  tmux.Type("letter*");
  Press(tmux, "Enter", "'letter*' found nothing: a DOS mask without '.'");
  // A path pattern, the same selection as kxfind's --path.
  tmux.Keys("/");
  ASSERT_TRUE(tmux.WaitFor("Search:"));
  // The pattern is in lower case and the directory is "Tax returns": case does not count here.
  tmux.Type("tax*/2022/*");
  Press(tmux, "Enter", "1 hits");
  rows = tmux.Capture();
  EXPECT_EQ(rows[2].substr(0, 39), "DISK01      Tax returns/2022/return.pdf") << Joined(rows);
  EXPECT_NE(rows[2].find("50,000"), std::string::npos) << rows[2];
  // Enter: the hit's directory, the hit highlighted (Enter opens it).
  Press(tmux, "Enter", "DISK01:/Tax returns/2022");
  Press(tmux, "Enter", "FileSize      50,000");
  // A bad option is kxfind's message, on the message line.
  tmux.Keys("/");
  ASSERT_TRUE(tmux.WaitFor("Search:"));
  tmux.Type(" --min-size=x");  // a leading "-" would be an option of tmux
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("--min-size")) << tmux.Screen();
  // The search that failed leaves the view it was started from, here the fields of return.pdf.
  EXPECT_TRUE(Has(tmux.Capture(), "FileSize      50,000")) << tmux.Screen();
}

TEST_F(Browse, WithoutAnIndexTheTreeIsMadeOfTheRecordsShortNames) {
  ThreeMedia();
  // The index is what holds the long paths. Without it the tree has to be built from DirName and
  // FileName in the records.
  std::filesystem::remove(root_ / "db/ARCHIVE.KXI");
  Tmux tmux;
  Start(tmux);
  Press(tmux, "Enter", "no index: short names");
  std::vector<std::string> rows = tmux.Capture();
  // DirName keeps a deep directory as "~" and its last part.
  EXPECT_EQ(rows[2].substr(0, 6), "~2023/") << Joined(rows);
  EXPECT_NE(rows[2].find("1          70,000"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[3].substr(0, 6), "~2022/") << Joined(rows);
  EXPECT_EQ(rows[4].substr(0, 12), "LETTER~1.TXT") << Joined(rows);
  // The order is by size with directories first: ~2023/, ~2022/, then the letter. Two steps down
  // reach it.
  tmux.Keys("Down");
  tmux.Keys("Down");
  Press(tmux, "Enter", "Restore with:");
  // With no long path to give, the command narrows the choice by directory, label and short name;
  // '\' is the root as the records write it. The quotes keep the shell from acting on the
  // backslash and the "~".
  const std::string command =
      "kxrestore --dir '\\' --label DISK01 db/ARCHIVE.DTA -- 'LETTER~1.TXT'";
  EXPECT_TRUE(Has(tmux.Capture(), command)) << tmux.Screen();
  // It takes the letter of DISK01 alone (read from the diskette: no path
  // in the catalog says where it lies).
  tu::RunResult r =
      tu::Run({"/bin/sh", "-c", tu::BinPath("kxrestore") + command.substr(9) + " --print"},
              tu::ProgramOptions(root_.path(), {{"KXP_DRIVE_A", root_ / "disk1"}}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("LETTER~1.TXT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DISK02"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("RETURN"), std::string::npos) << r.out;
}

TEST_F(Browse, SeveralCatalogsAreOneListAndASearchJumpsIntoEither) {
  ThreeMedia();
  Disk("other", "OTHER01", {{"notes/letter to ann.txt", 40}});
  // Catalogue() writes to ARCHIVE, so the second catalog is made by a run of its own with
  // /FSECOND.
  tu::RunOptions o;
  o.cwd = root_.path();
  o.env = {{"KXP_DRIVE_A", root_ / "other"}, {"SHLBASE", root_ / "db"}};
  o.unset_env = {"SHELVER", "SHLPARM", "KXP_FAULTS", "TERM"};
  ASSERT_EQ(tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FSECOND"}, o).exit_code, 0);
  Tmux tmux;
  Start(tmux, "db/ARCHIVE db/SECOND");
  std::vector<std::string> rows = tmux.Capture();
  // The totals cover both catalogs: 6 + 1 files, and 121,255 + 40 = 121,295 bytes.
  EXPECT_NE(rows[23].find("4 media, 7 files, 121,295 bytes"), std::string::npos) << Joined(rows);
  // The media of both catalogs are sorted as one list, so OTHER01 comes after FATDISK.
  EXPECT_EQ(rows[5].substr(0, 7), "OTHER01") << Joined(rows);
  tmux.Keys("/");
  ASSERT_TRUE(tmux.WaitFor("Search:"));
  tmux.Type("letter*.*");
  Press(tmux, "Enter", "3 hits");
  rows = tmux.Capture();
  EXPECT_EQ(rows[4].substr(0, 36), "OTHER01     notes/letter to ann.txt ") << Joined(rows);
  // End moves to the last hit, the one from the second catalog. The file's view must then name
  // db/SECOND.DTA and not the first catalog.
  tmux.Keys("End");
  Press(tmux, "Enter", "OTHER01:/notes");
  Press(tmux, "Enter", "db/SECOND.DTA");
}

TEST_F(Browse, AnIndexThatCannotBeReadIsNamedAndTheRecordsAreShown) {
  ThreeMedia();
  // 4096 times "k" is a file that exists but is no index, which is a different case from a missing
  // one: here the file has to be named on the screen.
  tu::WriteFile(root_ / "db/ARCHIVE.KXI", std::string(4096, 'k'));
  Tmux tmux;
  Start(tmux);
  std::vector<std::string> rows = tmux.Capture();
  EXPECT_NE(rows[23].find("ARCHIVE.KXI"), std::string::npos) << Joined(rows);
  // The figures for the media do not depend on the index: they are the same as with a good one.
  EXPECT_NE(rows[2].find("        3       120,009"), std::string::npos) << rows[2];
  Press(tmux, "Enter", "no index: short names");
  EXPECT_TRUE(Has(tmux.Capture(), "LETTER~1.TXT")) << tmux.Screen();
}

// Delete on a medium: kxforget's work, after a question that says what goes.
TEST_F(Browse, DeleteForgetsTheMediumAfterAskingAndShowsTheCatalogWithoutIt) {
  ThreeMedia();
  Tmux tmux;
  Start(tmux);
  tmux.Keys("Down");
  // DC is tmux's name for the Delete key. The question gives the files and bytes that would go, so
  // they are checked before any answer.
  Press(tmux, "DC", "Forget DISK02: 2 files, 12 bytes, from db/ARCHIVE.DTA?");
  EXPECT_TRUE(Has(tmux.Capture(), "[Y/N]")) << tmux.Screen();
  // N: nothing goes.
  Press(tmux, "n", "3 media, 6 files");
  Press(tmux, "DC", "Forget DISK02");
  Press(tmux, "y", "Forgot DISK02: 2 files, 12 bytes");
  std::vector<std::string> rows = tmux.Capture();
  EXPECT_EQ(rows[2].substr(0, 6), "DISK01") << Joined(rows);
  EXPECT_EQ(rows[3].substr(0, 7), "FATDISK") << Joined(rows);
  // Other programs read the catalog afterwards, as the browser's own screen would not prove that
  // the files changed. kxlist looks at the summary records and kxfind at the files; the letter
  // must still be found, since DISK01 has a copy.
  tu::RunResult r = tu::Run({tu::BinPath("kxlist"), "--sum", root_ / "db/ARCHIVE"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("DISK02"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DISK01"), std::string::npos) << r.out;
  r = tu::Run({tu::BinPath("kxfind"), root_ / "db/ARCHIVE", "--", "*.*"});
  EXPECT_EQ(r.out.find("DISK02"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("letter to bob.txt"), std::string::npos) << r.out;
}

TEST_F(Browse, AnEmptyCatalogShowsNoMediaAndLeaves) {
  // Two files of no bytes make a catalog that opens but holds no media.
  tu::WriteFile(root_ / "db/EMPTY.DTA", "");
  tu::WriteFile(root_ / "db/EMPTY.SUM", "");
  Tmux tmux;
  Start(tmux, "db/EMPTY");
  EXPECT_TRUE(Has(tmux.Capture(), "No media in the catalog")) << tmux.Screen();
  // Enter has no medium to open here. Escape must still quit from the list afterwards, which
  // "done" and the exit code 0 show.
  tmux.Keys("Enter");
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("done"));
  EXPECT_EQ(tu::ReadFile(root_ / "rc.txt"), "rc=0\n");
}

TEST_F(Browse, ATapeCountsItsFilesNotItsVolumeEntries) {
  using tu::Dta;
  // The records are written by hand, so this test needs no tape. The one summary record and the
  // three file records are joined by the label WEEKLY_1.
  SumRecord sum = tu::Sum("WEEKLY_1", "Monday", EncodeStamp(2024, 3, 4, 10, 0, 0));
  sum.VolumeCount = 1;
  tu::WriteFile(root_ / "db/TAPES.SUM", tu::ImageBytes(sum));
  tu::WriteFile(root_ / "db/TAPES.DTA",
                tu::ImageBytes(Dta("VOL__001.TAP", "WEEKLY_1   ", {.size = 4096})) +
                    tu::ImageBytes(Dta("REPORT  .DOC", "WEEKLY_1   ",
                                       {.dir = "\\WORK", .size = 300, .attribute = 255})) +
                    tu::ImageBytes(Dta("BUDGET  .XLS", "WEEKLY_1   ",
                                       {.dir = "\\WORK", .size = 700, .attribute = 255})));
  Tmux tmux;
  Start(tmux, "db/TAPES");
  std::vector<std::string> rows = tmux.Capture();
  EXPECT_EQ(rows[2].substr(0, 8), "WEEKLY_1") << Joined(rows);
  EXPECT_NE(rows[2].find("Monday"), std::string::npos) << rows[2];
  EXPECT_NE(rows[2].find(" tape "), std::string::npos) << rows[2];
  EXPECT_NE(rows[2].find("2024-03-04 10:00"), std::string::npos) << rows[2];
  // The entry VOL__001.TAP with its 4096 bytes is left out of both columns: 2 files remain, of 300
  // + 700 = 1,000 bytes.
  EXPECT_NE(rows[2].find("        2         1,000"), std::string::npos) << rows[2];
  Press(tmux, "Enter", "WEEKLY_1:/");
  rows = tmux.Capture();
  EXPECT_EQ(rows[2].substr(0, 5), "WORK/") << Joined(rows);
  EXPECT_NE(rows[2].find("2           1,000"), std::string::npos) << rows[2];
  // The volume's entry must not turn up as a file beside WORK/ either.
  EXPECT_EQ(rows[3], "") << Joined(rows);
}

TEST_F(Browse, NamesWithControlCharactersAreShownEscaped) {
  // One name holds ESC and a sequence that would switch a terminal to red, the other a BEL, and
  // that one is a directory: both kinds of row must escape what they show.
  Disk("disk1", "DISK01", {{"esc\x1b[31mred.txt", 5}, {"bell\a/x.txt", 1}});
  Catalogue(root_ / "disk1");
  Tmux tmux;
  Start(tmux);
  Press(tmux, "Enter", "DISK01:/");
  std::vector<std::string> rows = tmux.Capture();
  // On the screen ESC is the four characters \x1b and BEL the two characters \a, hence the doubled
  // backslashes in the expected texts.
  EXPECT_TRUE(Has(rows, "esc\\x1b[31mred.txt")) << Joined(rows);
  EXPECT_TRUE(Has(rows, "bell\\a/")) << Joined(rows);
  // Nothing reached the terminal as a colour of its own.
  const std::string coloured = tmux.Cmd({"capture-pane", "-p", "-e"}).out;
  EXPECT_EQ(coloured.find("\x1b[31m"), std::string::npos) << coloured;
}

TEST_F(Browse, ResizeRedrawsAndTooSmallSaysSo) {
  ThreeMedia();
  Tmux tmux;
  Start(tmux);
  // With the size set to manual, the window keeps what resize-window gives it.
  tmux.Cmd({"set-option", "-g", "window-size", "manual"});
  tmux.Cmd({"resize-window", "-x", "100", "-y", "30"});
  // "3 media" is on the old screen too, so the new width is waited for first.
  ASSERT_TRUE(tmux.WaitUntil([&](const auto&) { return tmux.Format("#{pane_width}") == "100"; }));
  ASSERT_TRUE(tmux.WaitFor("3 media")) << tmux.Screen();
  EXPECT_TRUE(Has(tmux.Capture(), "FATDISK")) << tmux.Screen();
  tmux.Cmd({"resize-window", "-x", "60", "-y", "20"});
  ASSERT_TRUE(tmux.WaitFor("Terminal too small")) << tmux.Screen();
  tmux.Cmd({"resize-window", "-x", "80", "-y", "25"});
  // At 80x25 again the rows must be back in their places: the first medium in row 2 and the keys
  // in row 24, with no trace of the notice there.
  ASSERT_TRUE(tmux.WaitUntil([](const auto& r) {
    return r[2].rfind("DISK01", 0) == 0 && r[24].find("q quit") != std::string::npos &&
           r[24].find("too small") == std::string::npos;
  })) << tmux.Screen();
  // Still driven by its keys.
  Press(tmux, "Enter", "DISK01:/");
}

TEST_F(Browse, QuitEscapeAndSigtermLeaveTheTerminalRestored) {
  ThreeMedia();
  for (const char* way : {"q", "Escape", "TERM"}) {
    SCOPED_TRACE(way);
    // The next round must not find the exit code that the round before has left.
    std::filesystem::remove(root_ / "rc.txt");
    Tmux tmux;
    Start(tmux);
    // While it runs, kxbrowse draws on the terminal's alternate screen. Leaving must switch back
    // to the normal one, with the cursor visible.
    EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
    if (std::string(way) == "TERM") {
      const std::string pid = tu::ReadFile(root_ / "kxbrowse.pid");
      ASSERT_FALSE(pid.empty());
      // The file ends in a LF, which is cut off so that kill gets just the number.
      tu::Run({"/bin/kill", "-TERM", pid.substr(0, pid.find('\n'))});
    } else {
      tmux.Keys(way);
    }
    ASSERT_TRUE(tmux.WaitFor("done")) << tmux.Screen();
    // 143 is 128 + 15, the shell's way of reporting an end by SIGTERM, which is signal 15. The two
    // keys are an ordinary end with 0.
    EXPECT_EQ(tu::ReadFile(root_ / "rc.txt"), std::string(way) == "TERM" ? "rc=143\n" : "rc=0\n");
    EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
    ExpectSaneModes(tu::ReadFile(root_ / "stty.txt"));
    // Nothing of the browser's screen is left on the normal one.
    EXPECT_FALSE(Has(tmux.Capture(), "DISK01")) << tmux.Screen();
  }
}

TEST_F(Browse, WorksWithoutColoursTheHighlightInReverseVideo) {
  ThreeMedia();
  Tmux tmux;
  // The vt100 entry describes a terminal without colours, so the highlight has to be made by other
  // means.
  Start(tmux, "db/ARCHIVE", {"TERM=vt100"});
  tmux.Keys("Down");
  ASSERT_TRUE(tmux.WaitFor("DISK02"));
  // -e keeps the SGR sequences in the captured text; without it the rows would be plain and the
  // checks below would have nothing to look at.
  const std::vector<std::string> rows = tu::SplitLines(tmux.Cmd({"capture-pane", "-p", "-e"}).out);
  ASSERT_GT(rows.size(), 4u);
  // The second medium is highlighted, in reverse video; no colour anywhere.
  EXPECT_NE(rows[3].find("7m"), std::string::npos) << rows[3];
  // The first medium was highlighted before Down was sent, so its row must have lost the reverse
  // video.
  EXPECT_EQ(rows[2].find("7m"), std::string::npos) << rows[2];
  for (const std::string& r : rows) EXPECT_FALSE(SetsColour(r)) << r;
}

TEST_F(Browse, ShowsTheCatalogAsOpenedUntilReloadAndBlocksNoCatalogue) {
  ThreeMedia();
  Tmux tmux;
  Start(tmux);
  EXPECT_NE(tmux.Capture()[3].find("        2            12"), std::string::npos) << tmux.Screen();
  // A catalogue while the browser is open is neither refused nor seen.
  tu::WriteFileAt(root_ / "disk2/docs/new.txt", std::string(1000, 'n'), kWhen);
  // Catalogue() itself checks for exit code 0, which is the proof that the open browser does not
  // block it. DISK02 now has 3 files of 9 + 3 + 1,000 = 1,012 bytes in the catalog.
  Catalogue(root_ / "disk2");
  tmux.Keys("Down");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("DISK02:/"));
  // The old count is expected here although the files on disk have changed: the tree comes from
  // the catalog as it was when opened.
  EXPECT_TRUE(tmux.WaitFor("2 files, 12 bytes")) << tmux.Screen();
  tmux.Keys("Left");
  ASSERT_TRUE(tmux.WaitFor("3 media, 6 files"));
  // A search reads the catalog as it is now: its new file is a hit that
  // the catalog as opened does not hold.
  tmux.Keys("/");
  ASSERT_TRUE(tmux.WaitFor("Search:"));
  tmux.Type("new.txt");
  Press(tmux, "Enter", "1 hits");
  Press(tmux, "Enter", "Not in the catalog as opened: r reloads");
  Press(tmux, "r", "Reloaded");
  // After the reload the list shows what the second run wrote.
  EXPECT_NE(tmux.Capture()[3].find("        3         1,012"), std::string::npos) << tmux.Screen();
  Press(tmux, "Down", "DISK02");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("3 files, 1,012 bytes")) << tmux.Screen();
}

TEST_F(Browse, ACatalogThatCannotBeOpenedIsNamed) {
  Tmux tmux;
  // Start() would wait for the line of keys, which does not come when the catalog cannot be
  // opened.
  ASSERT_EQ(tmux.Start(root_.path(), Script("db/MISSING")).exit_code, 0);
  ASSERT_TRUE(tmux.WaitFor("done"));
  EXPECT_TRUE(Has(tmux.Capture(), "MISSING.DTA")) << tmux.Screen();
  EXPECT_EQ(tu::ReadFile(root_ / "rc.txt"), "rc=1\n");
}

// Gone by the time of `r`: what is shown stays, and the reason is given.
TEST_F(Browse, AReloadOfACatalogThatIsGoneKeepsWhatIsShown) {
  ThreeMedia();
  Tmux tmux;
  Start(tmux);
  std::filesystem::remove(root_ / "db/ARCHIVE.DTA");
  Press(tmux, "r", "Cannot open");
  EXPECT_TRUE(Has(tmux.Capture(), "ARCHIVE.DTA")) << tmux.Screen();
  EXPECT_TRUE(Has(tmux.Capture(), "DISK01")) << tmux.Screen();
  // The tree can still be entered with DISK01's full figures, so it does not need the DTA file
  // that was removed.
  Press(tmux, "Enter", "DISK01:/");
  EXPECT_TRUE(Has(tmux.Capture(), "3 files, 120,009 bytes")) << tmux.Screen();
}

TEST(BrowseCommandLine, HelpVersionAndUsageErrors) {
  // These runs have no terminal: --help and --version must work without one, and usage errors must
  // be told before it is missed. Errors in the command line give 2, unlike the 1 for a catalog
  // that cannot be opened.
  tu::RunResult r = tu::Run({tu::BinPath("kxbrowse"), "--help"});
  EXPECT_EQ(r.exit_code, 0);
  // rfind with position 0 can match at the very beginning only, so this asks that the output
  // starts with the text.
  EXPECT_EQ(r.out.rfind("Usage: kxbrowse CATALOG...\n", 0), 0u) << r.out;
  r = tu::Run({tu::BinPath("kxbrowse"), "--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("kxbrowse (KXP) ", 0), 0u) << r.out;
  r = tu::Run({tu::BinPath("kxbrowse")});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("no catalog given"), std::string::npos) << r.err;
  r = tu::Run({tu::BinPath("kxbrowse"), "--bogus", "X"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
  // Not a terminal: said so, nothing drawn.
  r = tu::Run({tu::BinPath("kxbrowse"), "X"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("needs a terminal"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kxp
