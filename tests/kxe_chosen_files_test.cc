// KXE deletes exactly the file that was chosen: directories standing for
// labelled diskettes, catalogued by kxp-shelver (which writes the index of
// full names and is KXE's SHELVER), changed by hand after the catalogue,
// and KXE killed between its steps (strace's signal injection at a chosen
// removal, or a SHELVER that kills it), then run again. Every "ERROR" says
// why, and the exit status says whether every chosen file was deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records_testing.h"
#include "kxe/kxe_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using kxe::DeleteLine;

constexpr std::time_t kTime = 740140208;

class KxeChosenFiles : public ::testing::Test {
 protected:
  KxeChosenFiles() {
    for (const char* d : {"db", "work", "disk"}) std::filesystem::create_directory(root_ / d);
    tu::WriteFile(Disk(".volume-label"), "DISK01\n");
  }
  std::string Disk(const std::string& name) const { return root_ / ("disk/" + name); }
  void File(const std::string& name, const std::string& content, std::time_t mtime = kTime) {
    tu::WriteFileAt(Disk(name), content, mtime);
  }
  tu::RunOptions Options(const std::string& input, std::map<std::string, std::string> env = {}) {
    tu::RunOptions o = tu::ProgramOptions(root_ / "work", std::move(env));
    o.env["KXP_DRIVE_A"] = root_ / "disk";
    o.env["SHLBASE"] = root_ / "db";
    o.stdin_text = input;
    return o;
  }
  void Catalogue() {
    const tu::RunResult r =
        tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, Options(""));
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // The catalog's records with the path the index gives each ("" without).
  std::vector<std::pair<DtaRecord, std::string>> Records() {
    std::vector<catalog_index::FileRow> rows;
    std::string warning;
    if (auto index = catalog_index::IndexReader::Open(root_ / "db/ARCHIVE.KXI", &warning)) {
      index->ForEachRow(
          "DISK01", 0,
          [&](const catalog_index::FileRow& row) {
            rows.push_back(row);
            return true;
          },
          &warning);
    }
    std::vector<std::pair<DtaRecord, std::string>> records;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA"))) {
      std::string path;
      for (const catalog_index::FileRow& row : rows)
        if (catalog_index::RowNamesRecord(row, r)) path = row.path;
      records.emplace_back(r, path);
    }
    return records;
  }
  // The answers to the prompts of a fresh run with the mask *.BAK: Y for
  // the records `choose` takes (by their path, or by their catalogued name
  // where the index gives none), then Enter at the mount prompt.
  std::string Keys(const std::function<bool(const std::string& path)>& choose) {
    std::string keys;
    for (const auto& [r, path] : Records()) {
      if (!r.FileName.str().ends_with(".BAK")) continue;
      keys += choose(path.empty() ? r.FileName.str() : path) ? "Y\n" : "N\n";
    }
    return keys + "\n";
  }
  std::vector<std::string> Kxe() { return {tu::BinPath("kxe"), "*.BAK", "/DRIVE=A"}; }
  // The catalog's names, and those of a fresh catalogue of the diskette.
  std::vector<std::string> Catalog(const std::string& db) {
    std::vector<std::string> names;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root_ / (db + "/ARCHIVE.DTA"))))
      names.push_back(r.FileName.str() + " " + std::to_string(r.FileSize));
    return names;
  }
  std::vector<std::string> FreshCatalogue() {
    std::filesystem::create_directory(root_ / "fresh");
    tu::RunOptions o = Options("");
    o.env["SHLBASE"] = root_ / "fresh";
    EXPECT_EQ(tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, o).exit_code,
              0);
    std::vector<std::string> names = Catalog("fresh");
    std::filesystem::remove_all(root_ / "fresh");
    return names;
  }
  static bool Has(const tu::RunResult& r, const std::string& line) {
    std::vector<std::string> lines = tu::SplitLines(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  tu::TempDir root_;
};

// Three reports catalogued as QUARTE~1 to ~3; the draft is removed by hand,
// and the user chooses QUARTE~2, which the index says is "final". On the
// diskette the names now shorten to ~1 (final) and ~2 (zzz, of the same
// size and time): "final" goes, by its full path, and zzz stays. Without
// the index, ~2 is ambiguous and nothing is deleted.
TEST_F(KxeChosenFiles, ARenumberedShortNameIsNeverAnotherFile) {
  for (const bool with_index : {true, false}) {
    SCOPED_TRACE(with_index ? "with the index" : "without the index");
    File("Quarterly report draft.bak", "draft");
    File("Quarterly report final.bak", "final and zzz");
    File("Quarterly report zzz.bak", "final and zzz");
    Catalogue();
    if (!with_index) std::filesystem::remove(root_ / "db/ARCHIVE.KXI");
    std::filesystem::remove(Disk("Quarterly report draft.bak"));
    const std::string keys = Keys([](const std::string& p) {
      return p == "Quarterly report final.bak" || p == "QUARTE~2.BAK";
    });
    const tu::RunResult r = tu::Run(Kxe(), Options(keys));
    EXPECT_TRUE(tu::Exists(Disk("Quarterly report zzz.bak"))) << r.out;
    if (with_index) {
      EXPECT_TRUE(Has(r, DeleteLine("QUARTE~2.BAK", "OK"))) << r.out;
      EXPECT_FALSE(tu::Exists(Disk("Quarterly report final.bak")));
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    } else {
      EXPECT_TRUE(Has(r, DeleteLine("QUARTE~2.BAK", "ERROR", "ambiguous name"))) << r.out;
      EXPECT_TRUE(tu::Exists(Disk("Quarterly report final.bak")));
      EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    }
    EXPECT_EQ(Catalog("db"), FreshCatalogue());
    for (const auto& e : std::filesystem::directory_iterator(root_ / "disk"))
      if (e.path().filename() != ".volume-label") std::filesystem::remove(e.path());
  }
}

// Whether strace can start a program here and kill it at a chosen call.
bool StraceWorks() {
  return tu::Exists("/usr/bin/strace") &&
         tu::Run({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "/bin/true"}).exit_code == 0;
}

// strace starting `argv` and killing it (SIGKILL, before the call) at its
// `when`-th removal of any of `paths`.
std::vector<std::string> KilledAtRemoval(const std::vector<std::string>& paths, int when,
                                         std::vector<std::string> argv) {
  std::vector<std::string> strace = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"};
  for (const std::string& p : paths) strace.insert(strace.end(), {"-P", p});
  strace.insert(strace.end(), {"-e", "trace=unlink,unlinkat", "-e",
                               "inject=unlink,unlinkat:signal=KILL:when=" + std::to_string(when)});
  strace.insert(strace.end(), argv.begin(), argv.end());
  return strace;
}

// Killed between two deletions on one diskette: the first removal renumbers
// the short names of the directory, so that QUARTE~1 is now "final" and
// QUARTE~2 is nothing. The restart skips the entry that is done and deletes
// "final" by the name it was resolved to before the first deletion, with
// the index and without it.
TEST_F(KxeChosenFiles, KilledBetweenTwoDeletionsOnOneDiskette) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  for (const bool with_index : {true, false}) {
    SCOPED_TRACE(with_index ? "with the index" : "without the index");
    File("Quarterly report draft.bak", "draft");
    File("Quarterly report final.bak", "final!");
    File("notes.txt", "kept");
    Catalogue();
    if (!with_index) std::filesystem::remove(root_ / "db/ARCHIVE.KXI");
    const tu::RunResult first = tu::Run(
        KilledAtRemoval({Disk("Quarterly report draft.bak"), Disk("Quarterly report final.bak")}, 2,
                        Kxe()),
        Options("YY\n\n"));
    ASSERT_TRUE(Has(first, DeleteLine("QUARTE~1.BAK", "OK"))) << first.out;
    ASSERT_FALSE(tu::Exists(Disk("Quarterly report draft.bak")));
    ASSERT_TRUE(tu::Exists(Disk("Quarterly report final.bak"))) << first.out;
    ASSERT_TRUE(tu::Exists(root_ / "work/KXE$$$$$.FIL"));

    const tu::RunResult r = tu::Run(Kxe(), Options("\n"));
    EXPECT_THAT(r.out, HasSubstr("Restart at FIRST volume"));
    EXPECT_TRUE(Has(r, DeleteLine("QUARTE~1.BAK", "OK", "deleted before the restart"))) << r.out;
    EXPECT_TRUE(Has(r, DeleteLine("QUARTE~2.BAK", "OK"))) << r.out;
    EXPECT_FALSE(tu::Exists(Disk("Quarterly report final.bak")));
    EXPECT_TRUE(tu::Exists(Disk("notes.txt")));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(tu::Exists(root_ / "work/KXE$$$$$.FIL"));
    EXPECT_THAT(Catalog("db"), ElementsAre("NOTES   .TXT 4"));
    std::filesystem::remove(Disk("notes.txt"));
  }
}

// The twins of the issue: "longfile one.bak" chosen, "longfile two.bak" of
// the same size and time beside it. The first run deletes LONGFI~1.BAK and
// is killed before its SHELVER has catalogued the diskette (or SHELVER
// fails); on the diskette "two" is now LONGFI~1.BAK. The restart takes no
// name anew: "two" survives, and the catalog follows the diskette.
TEST_F(KxeChosenFiles, TheTwinSurvivesTheRestart) {
  const std::string shelver = root_ / "work/SHELVER.EXE";
  struct Case {
    std::string how;
    std::string first_shelver;  // what SHELVER does in the first run
    int first_exit;
  } cases[] = {
      {"killed", "kill -KILL $PPID", -1},
      {"failed", "exit 3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    File("longfile one.bak", "twins");
    File("longfile two.bak", "twins");
    Catalogue();
    tu::WriteFile(shelver, "#!/bin/sh\n" + c.first_shelver + "\n");
    std::filesystem::permissions(shelver, std::filesystem::perms::owner_all);
    const std::string keys = Keys([](const std::string& p) { return p == "longfile one.bak"; });
    const tu::RunResult first = tu::Run(Kxe(), Options(keys));
    EXPECT_EQ(first.exit_code, c.first_exit) << first.out << first.err;
    ASSERT_FALSE(tu::Exists(Disk("longfile one.bak"))) << first.out;
    ASSERT_TRUE(tu::Exists(Disk("longfile two.bak")));

    std::filesystem::remove(shelver);  // kxp-shelver beside kxe from now on
    const tu::RunResult r = tu::Run(Kxe(), Options("\n"));
    EXPECT_TRUE(Has(r, DeleteLine("LONGFI~1.BAK", "OK", "deleted before the restart"))) << r.out;
    EXPECT_TRUE(tu::Exists(Disk("longfile two.bak"))) << r.out;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(Catalog("db"), ElementsAre("LONGFI~1.BAK 5"));
    EXPECT_EQ(Records().at(0).second, "longfile two.bak");
    std::filesystem::remove(Disk("longfile two.bak"));
  }
}

// Every "ERROR" of the pass names its reason, and a run that leaves a
// chosen file ends with exit status 1, saying how many on standard error.
TEST_F(KxeChosenFiles, EveryErrorSaysWhyAndTheStatusTells) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam in this build";
  for (const char* name : {"GONE.BAK", "GROWN.BAK", "TOUCHED.BAK", "LOCKED.BAK", "OK.BAK"})
    File(name, "data");
  File("long twin a.bak", "twins");
  File("long twin b.bak", "twins");
  Catalogue();
  // Changed by hand since, and the index of full names lost.
  std::filesystem::remove(Disk("GONE.BAK"));
  File("GROWN.BAK", "more data");
  File("TOUCHED.BAK", "data", kTime + 60);
  std::filesystem::remove(root_ / "db/ARCHIVE.KXI");
  const std::string keys = Keys([](const std::string&) { return true; });
  const tu::RunResult r = tu::Run(Kxe(), Options(keys, {{"KXP_FAULTS", "remove:LOCKED.BAK"}}));
  EXPECT_TRUE(Has(r, DeleteLine("GONE.BAK", "ERROR", "not found"))) << r.out;
  EXPECT_TRUE(Has(r, DeleteLine("GROWN.BAK", "ERROR", "changed since catalogued: size"))) << r.out;
  EXPECT_TRUE(Has(r, DeleteLine("TOUCHED.BAK", "ERROR", "changed since catalogued: time")))
      << r.out;
  EXPECT_TRUE(Has(r, DeleteLine("LONGTW~1.BAK", "ERROR", "ambiguous name"))) << r.out;
  EXPECT_TRUE(Has(r, DeleteLine("LONGTW~2.BAK", "ERROR", "ambiguous name"))) << r.out;
  EXPECT_TRUE(Has(r, DeleteLine("LOCKED.BAK", "ERROR", "could not delete: Input/output error")))
      << r.out;
  EXPECT_TRUE(Has(r, DeleteLine("OK.BAK", "OK"))) << r.out;
  for (const char* kept :
       {"GROWN.BAK", "TOUCHED.BAK", "LOCKED.BAK", "long twin a.bak", "long twin b.bak"})
    EXPECT_TRUE(tu::Exists(Disk(kept))) << kept;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("kxe: 6 chosen files were not deleted"));
  EXPECT_EQ(Catalog("db"), FreshCatalogue());
  EXPECT_FALSE(tu::Exists(root_ / "work/KXE$$$$$.FIL"));

  // SHELVER has catalogued the diskette with its index: now every chosen
  // file is deleted, the twins by their full names, and the status is 0.
  const tu::RunResult all = tu::Run(Kxe(), Options(Keys([](const std::string&) { return true; })));
  EXPECT_THAT(all.out, Not(HasSubstr("ERROR")));
  EXPECT_EQ(all.exit_code, 0) << all.out << all.err;
  EXPECT_THAT(Catalog("db"), ElementsAre());
}

}  // namespace
}  // namespace kxp
