// KXE's re-catalogue end to end, with the real kxp-shelver as SHELVER.EXE:
// the cataloguer writes the database KXE read, is started from a deep
// directory, and stores a dotted label as KXE mounts it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/records_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class KxeRecatalog : public ::testing::Test {
 protected:
  KxeRecatalog() {
    for (const char* d : {"db", "other", "work", "disk"})
      std::filesystem::create_directory(root_ / d);
    tu::WriteFile(root_ / "disk/.volume-label", "DISK01\n");
    for (const char* f : {"GONE.TXT", "KEEP.TXT"})
      tu::WriteFile(root_ / ("disk/" + std::string(f)), f);
  }

  tu::RunOptions Options(const std::string& cwd, std::map<std::string, std::string> env) {
    env.emplace("KXP_DRIVE_A", root_ / "disk");
    return tu::ProgramOptions(cwd, std::move(env));
  }

  // The diskette catalogued into db/ARCHIVE by kxp-shelver on its own.
  void CatalogDisk() {
    tu::RunResult r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"},
                              Options(root_ / "work", {{"SHLBASE", root_ / "db"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // KXE in `cwd` chooses GONE.TXT, declines KEEP.TXT, and gets Enter at
  // the mount prompt.
  tu::RunResult Kxe(std::vector<std::string> args, const std::string& cwd,
                    std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {tu::BinPath("kxe"), "*.*", "/DRIVE=A"});
    tu::RunOptions o = Options(cwd, std::move(env));
    o.stdin_text = "YN\n\n";
    return tu::Run(args, o);
  }

  // FileName@VolumeLabel of each entry of `dir`/ARCHIVE.DTA.
  std::vector<std::string> Catalog(const std::string& dir) {
    std::vector<std::string> names;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root_ / (dir + "/ARCHIVE.DTA"))))
      names.push_back(r.FileName.str() + "@" + r.VolumeLabel.str());
    return names;
  }

  tu::TempDir root_;
};

// KXE reads the database in KXPSHELVERBASE's directory over /BASELOC=, and
// SHLBASE only without either; the cataloguer must write that one.
TEST_F(KxeRecatalog, ShelverWritesTheDatabaseKxeRead) {
  struct Case {
    const char* name;
    bool control_file;  // KXE.CTL names db as KXPSHELVERBASE
    bool baseloc;       // /BASELOC= names db
    bool shlbase;       // SHLBASE names other
  } cases[] = {
      {"control file over SHLBASE", true, false, true},
      {"/BASELOC= over SHLBASE", false, true, true},
      {"/BASELOC= alone", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ / "work");
    std::filesystem::create_directory(root_ / "work");
    tu::WriteFile(root_ / "disk/GONE.TXT", "GONE.TXT");
    CatalogDisk();
    if (c.control_file) tu::WriteFile(root_ / "work/KXE.CTL", "KXPSHELVERBASE " + root_ / "db\n");
    std::vector<std::string> args;
    if (c.baseloc) args.push_back("/BASELOC=" + root_ / "db");
    std::map<std::string, std::string> env;
    if (c.shlbase) env["SHLBASE"] = root_ / "other";

    tu::RunResult r = Kxe(args, root_ / "work", env);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Delete : GONE.TXT     OK"));
    EXPECT_THAT(Catalog("db"), ElementsAre("KEEP    .TXT@DISK01"));
    EXPECT_FALSE(tu::Exists(root_ / "other/ARCHIVE.DTA"));
    EXPECT_FALSE(tu::Exists(root_ / "work/ARCHIVE.DTA"));
  }
}

// Only the command tail has a length limit here: SHELVER.EXE in a
// directory deeper than a DOS program path is started all the same.
TEST_F(KxeRecatalog, ShelverInADeepDirectory) {
  const std::string deep =
      root_ / "work/a-directory-whose-absolute-path/is-longer-than-a-dos-program-path-may-be";
  ASSERT_GT(deep.size() + std::string("/SHELVER.EXE").size(), 100u);
  std::filesystem::create_directories(deep);
  std::filesystem::create_symlink(tu::BinPath("kxp-shelver"), deep + "/SHELVER.EXE");
  CatalogDisk();

  // Found in the current directory, before the one beside KXE.
  tu::RunResult r = Kxe({}, deep, {{"SHLBASE", root_ / "db"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Path of SHELVER.EXE too long")));
  EXPECT_THAT(r.out, HasSubstr("Delete : GONE.TXT     OK"));
  EXPECT_THAT(r.out + r.err, HasSubstr("(" + root_ / "disk" + ")"));  // kxp-shelver ran
  EXPECT_THAT(Catalog("db"), ElementsAre("KEEP    .TXT@DISK01"));
}

// A label the system reports in its 8.3 form is catalogued as KXE rebuilds
// the mounted one, so the diskette is accepted at its mount prompt.
TEST_F(KxeRecatalog, DottedLabelIsCataloguedAsKxeMountsIt) {
  tu::WriteFile(root_ / "disk/.volume-label", "MYDISK01.234\n");
  CatalogDisk();
  ASSERT_THAT(Catalog("db"), ElementsAre("GONE    .TXT@MYDISK01234", "KEEP    .TXT@MYDISK01234"));

  tu::RunResult r = Kxe({}, root_ / "work", {{"SHLBASE", root_ / "db"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("is currently mounted")));
  EXPECT_THAT(r.out, HasSubstr("Delete : GONE.TXT     OK"));
  EXPECT_FALSE(tu::Exists(root_ / "disk/GONE.TXT"));
  EXPECT_THAT(Catalog("db"), ElementsAre("KEEP    .TXT@MYDISK01234"));
  const std::vector<SumRecord> sums = tu::DecodeAllSum(tu::ReadFile(root_ / "db/ARCHIVE.SUM"));
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].VolumeLabel, "MYDISK01234");
}

}  // namespace
}  // namespace kxp
