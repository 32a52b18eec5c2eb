// The catalog's index of full names, end to end: KXT through kxp-tape on
// tapes made with GNU tar keeps each file's whole path, exact size, time
// and tape file beside the records, a new catalogue of the tape replaces
// them, and a tape program that writes no full listing leaves none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "kxfind/kxfind_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// 2023-04-10 12:34:56 UTC
constexpr int64_t kWhen = 1681130096;

// What the index holds for one medium. `present` is kept apart from `rows` because a medium can be
// listed without a single row, as after a run of faketape.
struct Indexed {
  int32_t stamp = 0;
  bool present = false;
  std::vector<catalog_index::FileRow> rows;
};

// Reads one medium back in two passes, first its entry for the stamp, then its rows. An index that
// can't be opened fails the test with the warning as its text and returns the defaults.
Indexed ReadMedium(const std::string& index, const std::string& label) {
  Indexed out;
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(index, &warning);
  EXPECT_TRUE(reader) << warning;
  if (!reader) return out;
  reader->ForEachMedium(
      [&](const catalog_index::IndexedMedium& m) {
        if (m.label != label) return;
        out.present = true;
        out.stamp = m.catalog_stamp;
      },
      &warning);
  reader->ForEachRow(
      label, 0,
      [&](const catalog_index::FileRow& f) {
        out.rows.push_back(f);
        return true;
      },
      &warning);
  return out;
}

class FullNamesTest : public ::testing::Test {
 protected:
  FullNamesTest() {
    Sh("mkdir -p 'v1/Documents/Tax returns/2023' v1/a/b/c/d/e/f v2/projects/kxp img && "
       "head -c 1000 /dev/zero > 'v1/Documents/Tax returns/2023/return.pdf' && "
       "printf 'dear bob' > 'v1/letter to bob.txt' && printf x > 'v1/a/b/c/d/e/f/deep file.txt' && "
       "printf 1 > 'v1/caf\xc3\xa9.txt' && printf 22 > 'v1/caf\xc3\xa8.txt' && "
       "truncate -s 5G v1/big.bin && printf notes > v2/projects/kxp/notes.md && "
       "touch -d @" +
       std::to_string(kWhen) + " 'v1/Documents/Tax returns/2023/return.pdf'");
    Volume1();
    Sh("cd v2 && tar --sort=name -cf ../img/02.tar -V 'Projects' projects");
  }
  void Volume1() {
    Sh("rm -f img/01.tar && cd v1 && tar --sort=name -S -cf ../img/01.tar -V 'Documents' *");
  }
  void Sh(const std::string& command) {
    tu::RunOptions opt;
    opt.cwd = tape_.path();
    tu::RunResult r = tu::Run({"/bin/sh", "-c", command}, opt);
    ASSERT_EQ(r.exit_code, 0) << command << r.err;
  }
  // KXT on database MAIN in work_, its tape program `program`.
  tu::RunResult Kxt(const std::string& program, std::map<std::string, std::string> env = {}) {
    if (!tu::Exists(work_ / "KXT.CTL")) {
      std::filesystem::create_directory(work_ / "t");
      tu::WriteFile(work_ / "MAIN.DTA", "");
      tu::WriteFile(work_ / "MAIN.SUM", "");
    }
    std::filesystem::remove(work_ / "kt");
    std::filesystem::create_symlink(program[0] == '/' ? program : tu::BinPath(program),
                                    work_ / "kt");
    tu::WriteFile(work_ / "KXT.CTL", "TAPEPROGRAMPATH " + work_.path() + "/kt\nKXPTEMPDIRECTORY " +
                                         work_.path() + "/t\n");
    tu::RunOptions opt;
    opt.cwd = work_.path();
    opt.env = std::move(env);
    opt.env.emplace("TAPE", tape_ / "img");
    opt.unset_env = {"TERM"};
    return tu::Run({tu::BinPath("kxt"), "/BASE=MAIN", "/TAPENAME=T1"}, opt);
  }
  SumRecord Sum(const std::string& label) {
    for (const SumRecord& s : tu::DecodeAllSum(tu::ReadFile(work_ / "MAIN.SUM"))) {
      if (TrimBlanksRight(s.VolumeLabel.str()) == label) return s;
    }
    ADD_FAILURE() << "no " << label;
    return {};
  }

  tu::TempDir tape_;
  tu::TempDir work_;
};

TEST_F(FullNamesTest, KxtKeepsWhatTheRecordsCannotHold) {
  tu::RunResult r = Kxt("kxp-tape");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const Indexed t1 = ReadMedium(work_ / "MAIN.KXI", "T1");
  ASSERT_TRUE(t1.present);
  EXPECT_EQ(t1.stamp, Sum("T1").CatalogStamp);
  std::map<std::string, const catalog_index::FileRow*> by_path;
  for (const catalog_index::FileRow& f : t1.rows) by_path[f.path] = &f;
  std::vector<std::string> paths;
  // The map yields paths in byte order, which the expected list relies on: "D" before "a", and the
  // byte a8 before a9. The number behind '@' is the tape file, 1 for v1 and 2 for v2.
  for (const auto& [path, row] : by_path)
    paths.push_back(path + "@" + std::to_string(*row->tape_file));
  EXPECT_THAT(paths,
              ElementsAre("Documents/Tax returns/2023/return.pdf@1", "a/b/c/d/e/f/deep file.txt@1",
                          "big.bin@1", "caf\xc3\xa8.txt@1", "caf\xc3\xa9.txt@1",
                          "letter to bob.txt@1", "projects/kxp/notes.md@2"));
  EXPECT_EQ(by_path["big.bin"]->size, 5ull << 30);
  // The row has both sizes: the exact one, and the one in the record, held at 2147483647.
  EXPECT_EQ(by_path["big.bin"]->record_size, INT32_MAX);
  EXPECT_EQ(by_path["Documents/Tax returns/2023/return.pdf"]->mtime, kWhen);
  EXPECT_EQ(TrimBlanksRight(by_path["Documents/Tax returns/2023/return.pdf"]->dir_name), "~2023");

  // Each file record of the tape has its row, and no row is left over.
  std::vector<DtaRecord> files;
  for (const DtaRecord& d : tu::DecodeAllDta(tu::ReadFile(work_ / "MAIN.DTA"))) {
    if (!IsVolumeEntryImage(EncodeDta(d).data())) files.push_back(d);
  }
  ASSERT_EQ(files.size(), t1.rows.size());
  // Each row may serve one record only. With equal counts, a partner for each record then means
  // that no row is left over; without the marks two records could claim the same row.
  std::vector<bool> used(t1.rows.size());
  for (const DtaRecord& d : files) {
    bool paired = false;
    for (size_t i = 0; i < t1.rows.size() && !paired; ++i) {
      if (!used[i] && catalog_index::RowNamesRecord(t1.rows[i], d)) paired = used[i] = true;
    }
    EXPECT_TRUE(paired) << d.FileName.str();
  }
  EXPECT_FALSE(tu::Exists(work_ / "t/KXT$$$$$.KXN"));

  // What a user's own query finds.
  tu::RunResult q = tu::Run({"/usr/bin/sqlite3", work_ / "MAIN.KXI",
                             "SELECT tape_file, path_text, size FROM files WHERE path_text LIKE "
                             "'%tax%' OR size > 4000000000 ORDER BY path_text"});
  // LIKE ignores the case of ASCII letters, so '%tax%' finds "Tax returns"; big.bin comes in
  // through its size. The fields are split by sqlite3's default '|'.
  EXPECT_EQ(q.out, "1|Documents/Tax returns/2023/return.pdf|1000\n1|big.bin|5368709120\n") << q.err;
}

// A zip name without the UTF-8 flag that is no UTF-8 is code page 437, the
// format's own rule: its row holds the name converted to UTF-8, in path as
// in path_text, and kxfind finds it by that name.
TEST_F(FullNamesTest, AZipsCodePage437NameIsKeptAsUtf8) {
  Sh("mkdir z && cd z && printf x > 'r\x82sum\x82.txt' && zip -q ../img/03.zip r*.txt");
  ASSERT_EQ(Kxt("kxp-tape").exit_code, 0);
  bool seen = false;
  for (const catalog_index::FileRow& f : ReadMedium(work_ / "MAIN.KXI", "T1").rows) {
    if (f.tape_file != 3) continue;
    EXPECT_EQ(f.path, "r\xc3\xa9sum\xc3\xa9.txt");
    seen = true;
  }
  EXPECT_TRUE(seen);
  tu::RunResult q = tu::Run({"/usr/bin/sqlite3", work_ / "MAIN.KXI",
                             "SELECT hex(path), path_text FROM files WHERE tape_file = 3"});
  EXPECT_EQ(q.out, "72C3A973756DC3A92E747874|r\xc3\xa9sum\xc3\xa9.txt\n") << q.err;
  tu::RunResult r =
      tu::Run({tu::BinPath("kxfind"), "--csv", work_ / "MAIN", "--path", "r?sum?.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(",1,3,\"r\xc3\xa9sum\xc3\xa9.txt\"\n"));
}

TEST_F(FullNamesTest, ANewCatalogueOfTheTapeReplacesItsRows) {
  ASSERT_EQ(Kxt("kxp-tape").exit_code, 0);
  Sh("rm 'v1/letter to bob.txt'");
  Volume1();
  tu::RunResult r = Kxt("kxp-tape");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Indexed t1 = ReadMedium(work_ / "MAIN.KXI", "T1");
  EXPECT_EQ(t1.stamp, Sum("T1").CatalogStamp);
  // Seven files at first, less the letter. Rows added to the old ones instead of replacing them
  // would give 7 + 6 = 13.
  EXPECT_EQ(t1.rows.size(), 6u);
  for (const catalog_index::FileRow& f : t1.rows) EXPECT_NE(f.path, "letter to bob.txt");
}

// A tape program that knows nothing of the full listing (the stand-in):
// the tape is catalogued as before and has no rows.
TEST_F(FullNamesTest, ATapeProgramWithoutAFullListingLeavesNoRows) {
  tu::RunResult r = Kxt(
      "faketape", {{"FAKETAPE_DIR", std::string(KXP_SOURCE_DIR) + "/tests/fixtures/tape/sample"}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const Indexed t1 = ReadMedium(work_ / "MAIN.KXI", "T1");
  EXPECT_TRUE(t1.present);
  EXPECT_TRUE(t1.rows.empty());
  EXPECT_FALSE(tu::Exists(work_ / "t/KXT$$$$$.KXN"));
}

// kxp-tape whose full listing of volume 1 is then changed by `edit` (a
// shell command run on the listing, "$1"): a listing that does not fit
// the report line for line gives no rows of that volume and a warning,
// volume 2 keeps its rows; one that fits gives every row.
TEST_F(FullNamesTest, AFullListingThatDoesNotFitItsReportGivesNoRowsOfItsVolume) {
  const std::string wrapper = tape_ / "listing-edit";
  tu::WriteFile(
      wrapper,
      "#!/bin/sh\n" + tu::BinPath("kxp-tape") +
          " \"$@\"; rc=$?\n"
          "case \"$*\" in *'/V=1'*) sh -c \"$LISTING_EDIT\" - \"$KXP_FULL_LISTING\" ;; esac\n"
          "exit $rc\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  const struct {
    const char* edit;
    bool fits;
  } cases[] = {
      {"true", true},
      {"sed -i '$d' \"$1\"", false},                         // a line short
      {"sed -n 1p \"$1\" >> \"$1\"", false},                 // a line too many
      {"truncate -s -1 \"$1\"", false},                      // the last line cut
      {"sed -i '2s/.*/not a listing line/' \"$1\"", false},  // a line of another kind
      {": > \"$1\"", true},                                  // none kept: no rows, no warning
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    tu::RunResult r = Kxt(wrapper, {{"LISTING_EDIT", c.edit}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const Indexed t1 = ReadMedium(work_ / "MAIN.KXI", "T1");
    const auto volume1 =
        std::count_if(t1.rows.begin(), t1.rows.end(),
                      [](const catalog_index::FileRow& f) { return f.tape_file == 1; });
    const auto volume2 = static_cast<long>(t1.rows.size()) - volume1;
    EXPECT_EQ(volume2, 1);
    if (c.fits) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(volume1, std::string(c.edit) == "true" ? 6 : 0);
    } else {
      EXPECT_EQ(r.err,
                "kxt: warning: the full listing of volume 1 does not fit its report; its files "
                "have no full names in the index\n");
      EXPECT_EQ(volume1, 0);
    }
  }
}

// A damaged index: kept aside, a warning, a new index with the tape's rows,
// and the catalogue stands.
TEST_F(FullNamesTest, ADamagedIndexIsKeptAsideByKxt) {
  tu::WriteFile(work_ / "MAIN.DTA", "");
  tu::WriteFile(work_ / "MAIN.SUM", "");
  tu::WriteFile(work_ / "MAIN.KXI", std::string(3000, 'j'));
  tu::RunResult r = Kxt("kxp-tape");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("kxt: warning: index MAIN.KXI: damaged (file is not a database); "
                               "kept as MAIN.KXI.damaged-"));
  EXPECT_THAT(r.err, HasSubstr(", a new index started\n"));
  // Once, though both the mark before the renames and the rows after met it.
  EXPECT_EQ(r.err.find("warning:"), r.err.rfind("warning:")) << r.err;
  EXPECT_EQ(tu::DecodeAllSum(tu::ReadFile(work_ / "MAIN.SUM")).size(), 1u);
  const size_t at = r.err.find("kept as ") + 8;
  const std::string kept = r.err.substr(at, r.err.find(',', at) - at);
  EXPECT_EQ(tu::ReadFile(work_ / kept), std::string(3000, 'j'));
  EXPECT_FALSE(ReadMedium(work_ / "MAIN.KXI", "T1").rows.empty());
}

// The fault seam reaches the index's own file calls (SQLite's) and the
// full listing: a failed index write is a warning and the catalogue
// stands; a failed listing write is named by the tape program, and the
// tape is catalogued without full names.
TEST_F(FullNamesTest, FailedIndexAndListingWritesAreNamedAndTheCatalogueStands) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  ASSERT_EQ(Kxt("kxp-tape").exit_code, 0);
  const Indexed before = ReadMedium(work_ / "MAIN.KXI", "T1");
  ASSERT_FALSE(before.rows.empty());
  tu::RunResult r = Kxt("kxp-tape", {{"KXP_FAULTS", "write:MAIN.KXI:1+"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("kxt: warning: index MAIN.KXI: database or disk is full\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("damaged")));
  // The rows of before, and they are stale now: the catalogue is newer.
  const Indexed after = ReadMedium(work_ / "MAIN.KXI", "T1");
  EXPECT_EQ(after.rows.size(), before.rows.size());
  EXPECT_NE(after.stamp, Sum("T1").CatalogStamp);

  r = Kxt("kxp-tape", {{"KXP_FAULTS", "write:KXT$$$$$.KXN"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The tape program's errors are shown after it, on KXT's screen (a line
  // cut at its width).
  EXPECT_THAT(r.out, HasSubstr("INFO: kxp-tape: cannot write the full listing " + work_.path()));
  EXPECT_EQ(tu::DecodeAllSum(tu::ReadFile(work_ / "MAIN.SUM")).size(), 1u);
  const Indexed listed = ReadMedium(work_ / "MAIN.KXI", "T1");
  EXPECT_EQ(listed.stamp, Sum("T1").CatalogStamp);
  EXPECT_LT(listed.rows.size(), before.rows.size());  // volume 1 has none
}

// An index made read-only keeps the catalog as it is for KXT too, also as
// root: the run is refused, exit 1, the index named.
TEST_F(FullNamesTest, AReadOnlyIndexKeepsTheCatalogForKxt) {
  ASSERT_EQ(Kxt("kxp-tape").exit_code, 0);
  const std::string dta = tu::ReadFile(work_ / "MAIN.DTA");
  const std::string index = tu::ReadFile(work_ / "MAIN.KXI");
  ASSERT_EQ(::chmod((work_ / "MAIN.KXI").c_str(), 0444), 0);
  tu::RunResult r = Kxt("kxp-tape");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("MAIN.KXI: read-only file"));
  EXPECT_EQ(tu::ReadFile(work_ / "MAIN.DTA"), dta);
  EXPECT_EQ(tu::ReadFile(work_ / "MAIN.KXI"), index);
}

// What kxfind and kxlist answer from the rows KXT kept, and from the
// records alone where a tape has none.
std::string Companion(const std::string& program, const std::vector<std::string>& args,
                      int* code = nullptr) {
  std::vector<std::string> argv = {tu::BinPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  tu::RunResult r = tu::Run(argv);
  // Holds for a search without hits as well: callers tell that by exit code 1.
  EXPECT_EQ(r.err, "") << program;
  if (code) *code = r.exit_code;
  return r.out;
}

// The full paths kxlist shows beside the records of `db`, sorted.
std::vector<std::string> ListedPaths(const std::string& db) {
  std::vector<std::string> paths;
  const std::vector<std::string> lines = tu::SplitLines(Companion("kxlist", {"--csv", db}));
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const size_t at = l.rfind(",\"");
    if (l.back() == '"' && at != std::string::npos)
      paths.push_back(l.substr(at + 2, l.size() - at - 3));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Whether kxfind finds `name` through the index of `db`.
bool Found(const std::string& db, const std::string& name) {
  int code = -1;
  Companion("kxfind", {db, "--", name}, &code);
  return code == 0;
}

// A catalogue cut off at each step of putting the catalog in place: the
// fault seam fails that step, leaving the files as a kill there would.
// The medium's rows count as current only while they are the catalog's.
// Its three files of one size and time are LONGNA~1 to ~3; with the first
// gone they become ~1 and ~2, so the old rows beside the new records would
// give LONGNA~1 the name of the file that is gone.
struct CutOff {
  const char* fault;  // KXP_FAULTS, "{dir}" the database's directory
  int exit_code;
  bool new_records;  // the DTA file is the new one
  bool new_stamp;    // the SUM file is the new one
  // What kxlist shows beside the records: "old" rows, "new" rows or "none".
  const char* rows;
};
const CutOff kCutOffs[] = {
    {"rename:*.DTA", 1, false, false, "old"},  // the first rename fails: all as it was
    {"rename:*.SUM", 1, true, false, "none"},  // between the renames
    {"sync:{dir}", 1, true, true, "none"},     // after both, before the index
    {"", 0, true, true, "new"},
};
const std::vector<std::string> kOldPaths = {"longname a.txt", "longname b.txt", "longname c.txt"};
const std::vector<std::string> kNewPaths = {"longname b.txt", "longname c.txt"};

// The fault for a database in `dir` as its program names it.
std::string FaultIn(const CutOff& c, const std::string& dir) {
  std::string fault = c.fault;
  if (const size_t at = fault.find("{dir}"); at != std::string::npos) fault.replace(at, 5, dir);
  return fault;
}

void ExpectRows(const std::string& db, const CutOff& c) {
  const std::string rows = c.rows;
  EXPECT_EQ(ListedPaths(db), rows == "old"   ? kOldPaths
                             : rows == "new" ? kNewPaths
                                             : std::vector<std::string>{});
  EXPECT_EQ(Found(db, "longname a.txt"), rows == "old");
  EXPECT_EQ(Found(db, "longname b.txt"), rows != "none");
}

TEST_F(FullNamesTest, KxtCutOffAtEachRenameLeavesNoRowsThatAreNotTheCatalogs) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  const std::string db = work_ / "MAIN";
  for (const CutOff& c : kCutOffs) {
    SCOPED_TRACE(c.fault);
    Sh("rm -rf img/* v3 && mkdir v3 && for x in a b c; do printf x > \"v3/longname $x.txt\"; "
       "done && touch -d @" +
       std::to_string(kWhen) + " v3/* && cd v3 && tar --sort=name -cf ../img/01.tar *");
    ASSERT_EQ(Kxt("kxp-tape").exit_code, 0);
    ASSERT_EQ(ListedPaths(db), kOldPaths);
    const std::string old_dta = tu::ReadFile(work_ / "MAIN.DTA");
    const std::string old_sum = tu::ReadFile(work_ / "MAIN.SUM");
    Sh("rm 'v3/longname a.txt' && cd v3 && tar --sort=name -cf ../img/01.tar *");
    // KXT's database is MAIN.DTA in its working directory.
    const tu::RunResult r = Kxt("kxp-tape", {{"KXP_FAULTS", FaultIn(c, ".")}});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(tu::ReadFile(work_ / "MAIN.DTA") != old_dta, c.new_records);
    EXPECT_EQ(tu::ReadFile(work_ / "MAIN.SUM") != old_sum, c.new_stamp);
    ExpectRows(db, c);
    // The next catalogue mends whatever was left.
    ASSERT_EQ(Kxt("kxp-tape").exit_code, 0);
    ExpectRows(db, kCutOffs[3]);
  }
}

TEST_F(FullNamesTest, KxfindAndKxlistAnswerFromTheRows) {
  ASSERT_EQ(Kxt("kxp-tape").exit_code, 0);
  const std::string db = work_ / "MAIN";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> found;  // "bytes,tape_file,path" of each hit
  } cases[] = {
      {{"--", "letter to bob.txt"}, {"8,1,\"letter to bob.txt\""}},
      {{"--path", "*tax returns/2023/*"}, {"1000,1,\"Documents/Tax returns/2023/return.pdf\""}},
      {{"--path", "*/deep file.txt"}, {"1,1,\"a/b/c/d/e/f/deep file.txt\""}},
      {{"--min-size", "2G"}, {"5368709120,1,\"big.bin\""}},
      {{"--", "caf?.txt"}, {"1,1,\"caf\xc3\xa9.txt\"", "2,1,\"caf\xc3\xa8.txt\""}},
      {{"--path", "projects/*"}, {"5,2,\"projects/kxp/notes.md\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--csv", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    int code = -1;
    std::vector<std::string> lines = tu::SplitLines(Companion("kxfind", args, &code));
    EXPECT_EQ(code, 0);
    std::vector<std::string> found;
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      size_t at = l.size();
      // Steps back over three commas from the end to reach the last three columns, whatever stands
      // before them. In a line ending in ,8,1,"letter to bob.txt" it stops at the comma before 8.
      // This needs paths without commas.
      for (int commas = 0; commas < 3 && at > 0;) commas += l[--at] == ',';
      found.push_back(l.substr(at + 1));
    }
    // The order of the hits isn't under test, but the lists in the table must be sorted as text to
    // match.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found);
  }
  // kxlist: each file record with its row.
  const std::string listing = Companion("kxlist", {"--json", db});
  EXPECT_THAT(listing, HasSubstr("\"bytes\":5368709120,\"tape_file\":1,\"path\":\"big.bin\"}"));
  EXPECT_THAT(listing, HasSubstr("\"tape_file\":2,\"path\":\"projects/kxp/notes.md\"}"));

  // Catalogued again without the letter, the letter is no longer found.
  Sh("rm 'v1/letter to bob.txt'");
  Volume1();
  ASSERT_EQ(Kxt("kxp-tape").exit_code, 0);
  int code = -1;
  Companion("kxfind", {db, "--", "letter to bob.txt"}, &code);
  EXPECT_EQ(code, 1);
}

TEST_F(FullNamesTest, WithoutRowsKxfindUsesTheRecords) {
  ASSERT_EQ(Kxt("faketape",
                {{"FAKETAPE_DIR", std::string(KXP_SOURCE_DIR) + "/tests/fixtures/tape/sample"}})
                .exit_code,
            0);
  int code = -1;
  std::vector<std::string> lines =
      tu::SplitLines(Companion("kxfind", {"--csv", work_ / "MAIN", "*.*"}, &code));
  EXPECT_EQ(code, 0);
  // Without this, a listing of the header alone would pass, as the loop below would check nothing.
  ASSERT_GT(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(",bytes,tape_file,path"));
  // Three commas at the end mean that bytes, tape_file and path are all empty.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_THAT(lines[i], ::testing::EndsWith(",,,"));
  Companion("kxfind", {work_ / "MAIN", "--path", "*"}, &code);
  EXPECT_EQ(code, 1);
}

// A file that a tape (tar -C d -cf t.tar ./, members "./a/b.txt") and a
// diskette (its path "a/b.txt") both hold is one file with two copies: the
// tape's records have no seconds and kxp-tape keeps the archive's case, but
// the rows have the whole path, the exact size and the time to the second.
TEST_F(FullNamesTest, ATapeCopyAndADisketteCopyAreOneFile) {
  Sh("rm -f img/*.tar && mkdir -p d/a disk/a && printf copy > d/a/b.txt && "
     "printf tape > 'd/a/tape only.txt' && cp d/a/b.txt disk/a/b.txt && "
     "touch -d @" +
     std::to_string(kWhen) +
     " d/a/b.txt disk/a/b.txt && "
     "echo DISK01 > disk/.volume-label && tar -C d -cf img/01.tar ./");
  const std::map<std::string, std::string> utc = {{"TZ", "UTC"}};
  tu::RunResult r = Kxt("kxp-tape", utc);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  tu::RunOptions o;
  o.cwd = work_.path();
  o.env = {{"KXP_DRIVE_A", tape_ / "disk"}, {"SHLBASE", work_.path()}, {"TZ", "UTC"}};
  o.unset_env = {"SHELVER", "SHLPARM", "KXP_FAULTS", "TERM"};
  r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FMAIN"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const std::string db = work_ / "MAIN";
  auto find = [&](std::vector<std::string> args, int* code = nullptr) {
    args.insert(args.begin(), tu::BinPath("kxfind"));
    tu::RunOptions utc_run;
    utc_run.env = utc;
    tu::RunResult f = tu::Run(args, utc_run);
    EXPECT_EQ(f.err, "");
    if (code) *code = f.exit_code;
    return f.out;
  };
  // "label copies path" of each CSV row.
  auto rows = [&](const std::string& csv) {
    std::vector<std::string> found;
    for (const auto& row : kxfind::CsvRows(csv)) {
      const auto copies = row.find("Copies");
      found.push_back(row.at("VolumeLabel") + (copies == row.end() ? "" : " " + copies->second) +
                      " " + row.at("path"));
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_THAT(rows(find({"--csv", "--copies-below", "3", db, "--", "b.txt"})),
              ElementsAre("DISK01 2 a/b.txt", "T1 2 ./a/b.txt"));
  int code = -1;
  EXPECT_EQ(find({"--copies-below", "2", db, "--", "b.txt"}, &code), "");
  EXPECT_EQ(code, 1);
  EXPECT_THAT(rows(find({"--csv", "--copies-below", "2", db})),
              ElementsAre("T1 1 ./a/tape only.txt"));
  // The file's time is 12:34:56; the tape's record says 12:34.
  EXPECT_THAT(rows(find({"--csv", "--newer", "2023-04-10 12:34:30", db, "--", "b.txt"})),
              ElementsAre("DISK01 a/b.txt", "T1 ./a/b.txt"));
  EXPECT_EQ(find({"--newer", "2023-04-10 12:34:56", db, "--", "b.txt"}, &code), "");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(find({"--older", "2023-04-10 12:34:30", db, "--", "b.txt"}, &code), "");
  EXPECT_EQ(code, 1);
  EXPECT_THAT(find({"--media", "--newer", "2023-04-10 12:34:30", db, "--", "b.txt"}),
              HasSubstr("(2 hits on 2 media)"));
  // --path matches the path as it identifies the file, too.
  EXPECT_THAT(rows(find({"--csv", db, "--path", "a/*"})),
              ElementsAre("DISK01 a/b.txt", "T1 ./a/b.txt", "T1 ./a/tape only.txt"));
}

// The same answers for a diskette that kxp-shelver catalogued.
TEST(FullNamesOfADiskette, KxfindFindsLongNamesThatKxpShelverKept) {
  tu::TempDir root;
  for (const char* d : {"db", "disk/Tax returns/2023"}) {
    std::filesystem::create_directories(root / d);
  }
  tu::WriteFile(root / "disk/.volume-label", "DISK01\n");
  tu::WriteFile(root / "disk/Tax returns/2023/return.pdf", std::string(70000, 'r'));
  tu::WriteFile(root / "disk/letter to bob.txt", "dear bob");
  tu::WriteFile(root / "disk/caf\xc3\xa9.txt", "1");
  tu::WriteFile(root / "disk/caf\xc3\xa8.txt", "22");
  tu::RunOptions o;
  o.cwd = root.path();
  o.env = {{"KXP_DRIVE_A", root / "disk"}, {"SHLBASE", root / "db"}};
  o.unset_env = {"SHELVER", "SHLPARM", "KXP_FAULTS", "TERM"};
  tu::RunResult r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string db = root / "db/ARCHIVE";
  EXPECT_THAT(Companion("kxfind", {db, "--", "letter to bob.txt"}),
              HasSubstr("\n    letter to bob.txt\n"));
  EXPECT_THAT(Companion("kxfind", {"--csv", db, "--path", "tax*/*.PDF"}),
              HasSubstr(",70000,,\"Tax returns/2023/return.pdf\"\n"));
  // The ? stands for one character, though the accented letters take two bytes each in UTF-8.
  const std::string both = Companion("kxfind", {"--csv", db, "--", "caf?.txt"});
  EXPECT_THAT(both, HasSubstr(",2,,\"caf\xc3\xa8.txt\"\n"));
  EXPECT_THAT(both, HasSubstr(",1,,\"caf\xc3\xa9.txt\"\n"));
}

TEST(FullNamesOfADiskette, KxpShelverCutOffAtEachRenameLeavesNoRowsThatAreNotTheCatalogs) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  for (const CutOff& c : kCutOffs) {
    SCOPED_TRACE(c.fault);
    tu::TempDir root;
    std::filesystem::create_directories(root / "db");
    std::filesystem::create_directories(root / "disk");
    tu::WriteFile(root / "disk/.volume-label", "DISK01\n");
    for (const std::string& path : kOldPaths) tu::WriteFileAt(root / ("disk/" + path), "x", kWhen);
    auto shelver = [&](const std::string& fault) {
      tu::RunOptions o = tu::ProgramOptions(
          root.path(), {{"KXP_DRIVE_A", root / "disk"}, {"SHLBASE", root / "db"}});
      if (!fault.empty()) o.env["KXP_FAULTS"] = fault;
      return tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, o);
    };
    ASSERT_EQ(shelver("").exit_code, 0);
    const std::string db = root / "db/ARCHIVE";
    ASSERT_EQ(ListedPaths(db), kOldPaths);
    const std::string old_dta = tu::ReadFile(db + ".DTA");
    const std::string old_sum = tu::ReadFile(db + ".SUM");
    std::filesystem::remove(root / "disk/longname a.txt");
    const tu::RunResult r = shelver(FaultIn(c, "db"));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(tu::ReadFile(db + ".DTA") != old_dta, c.new_records);
    EXPECT_EQ(tu::ReadFile(db + ".SUM") != old_sum, c.new_stamp);
    ExpectRows(db, c);
    ASSERT_EQ(shelver("").exit_code, 0);
    ExpectRows(db, kCutOffs[3]);
  }
}

}  // namespace
}  // namespace kxp
