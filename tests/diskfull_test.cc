// Disk full at each write stage of KXT that the other program tests do not
// reach: the temporary copies, the sort's run files and the SUM rewrite,
// each on a small tmpfs of its own (a mount namespace, no root needed).
// The stage's own message ends the run and the catalog is as it was (the
// DTA rewrite, UPGRADE's temporary file and KXE's work file are shown full
// in kxt_tape_test.cc, upgrade_test.cc and kxe_selection_test.cc).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "media/diskette_medium.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kSampleTape = KXP_SOURCE_DIR "/tests/fixtures/tape/sample";

bool CanMountTmpfs() { return tu::Run({"/usr/bin/unshare", "-rm", "true"}).exit_code == 0; }

std::string Records(int n, int per_label) {
  std::string dta;
  for (int i = 0; i < n; ++i)
    dta += tu::ImageBytes(
        tu::Dta("F" + std::to_string(i), "DISK " + std::to_string(i / per_label), {.size = i}));
  return dta;
}

std::string Sums(int n) {
  std::string sum;
  for (int i = 0; i < n; ++i) sum += tu::ImageBytes(tu::Sum("DISK " + std::to_string(i), "kept"));
  return sum;
}

TEST(DiskFull, EachKxtWriteStageStopsWithItsMessageAndKeepsTheCatalog) {
  if (!CanMountTmpfs()) GTEST_SKIP() << "unshare -rm (user and mount namespaces) is not permitted";
  struct Case {
    const char* stage;
    bool temp_on_tmpfs;  // else the database directory is the small one
    const char* size;
    int dta_records, sum_records;
    const char* heap;  // KXP_HEAP: small makes the sort write run files
    const char* message;
  } cases[] = {
      // 101,000 bytes to copy into 64 KB.
      {"temporary DTA copy", true, "64k", 1000, 1, "", "Unable to write temporary DTA file"},
      // 14,200 bytes of SUM after 1,010 of DTA in 12 KB.
      {"temporary SUM copy", true, "12k", 10, 200, "", "Unable to write temporary SUM file"},
      // The copy (101,000 bytes) fits in 160 KB, its runs do not.
      {"sort run files", true, "160k", 1000, 1, "64K", "Sort error on temporary DTA file"},
      // The new DTA file fits beside the old one, the new SUM file does not.
      {"SUM rewrite", false, "160k", 10, 1300, "", "Unable to write original SUM file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    tu::TempDir root;
    for (const char* d : {"db", "tmp", "out"}) std::filesystem::create_directory(root / d);
    const std::string dta = Records(c.dta_records, 100);
    const std::string sum = Sums(c.sum_records);
    tu::WriteFile(root / "src.dta", dta);
    tu::WriteFile(root / "src.sum", sum);
    const std::string mnt = c.temp_on_tmpfs ? "$TMPD" : "$DB";
    const std::string script =
        "set -e; mount -t tmpfs -o size=" + std::string(c.size) + " tmpfs \"" + mnt +
        "\"; cp \"$ROOT\"/src.dta \"$DB\"/MAIN.DTA; cp \"$ROOT\"/src.sum \"$DB\"/MAIN.SUM; "
        "printf 'TAPEPROGRAMPATH %s\\nKXPTEMPDIRECTORY %s\\nKXPSWAPDIRECTORY %s\\n' \"$TAPE\" "
        "\"$TMPD\" \"$ROOT\" > \"$DB\"/KXT.CTL; cd \"$DB\"; set +e; \"$KXT\" /BASE=MAIN "
        "/TAPENAME=T1 > \"$OUT\"/out.txt 2>&1 < /dev/null; echo $? > \"$OUT\"/rc; cp MAIN.DTA "
        "\"$OUT\"/after.dta; cp MAIN.SUM \"$OUT\"/after.sum; ls -a > \"$OUT\"/ls";
    tu::RunOptions opt;
    opt.env = {{"ROOT", root.path()},         {"DB", root / "db"},
               {"TMPD", root / "tmp"},        {"OUT", root / "out"},
               {"KXT", tu::BinPath("kxt")},   {"TAPE", tu::BinPath("faketape")},
               {"FAKETAPE_DIR", kSampleTape}, {"KXP_EMS_PAGES", "0"}};
    if (*c.heap) opt.env.emplace("KXP_HEAP", c.heap);
    opt.unset_env = {"TERM", "KXP_FAULTS"};
    tu::RunResult r = tu::Run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}, opt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = tu::ReadFile(root / "out/out.txt");
    EXPECT_THAT(out, HasSubstr(std::string(c.message) + "\n")) << out;
    EXPECT_EQ(tu::ReadFile(root / "out/rc"), "1\n");
    EXPECT_TRUE(tu::ReadFile(root / "out/after.sum") == sum) << "the SUM file changed";
    const std::string after_dta = tu::ReadFile(root / "out/after.dta");
    if (c.temp_on_tmpfs) {
      EXPECT_TRUE(after_dta == dta) << "the DTA file changed";
    } else {
      // The SUM file is rewritten after the DTA file has been replaced: the
      // DTA file is the old or the new one, never a part of either.
      EXPECT_TRUE(after_dta == dta || after_dta.size() == dta.size() + 8 * kDtaRecordSize);
    }
    EXPECT_THAT(tu::ReadFile(root / "out/ls"), ::testing::Not(HasSubstr("$")));
  }
}

// The index of full names only adds to the catalog: a full disk under it
// costs a warning that names it, and the catalogue itself stands.
TEST(DiskFull, AFullDiskUnderTheIndexIsAWarning) {
  if (!CanMountTmpfs()) GTEST_SKIP() << "unshare -rm (user and mount namespaces) is not permitted";
  tu::TempDir root;
  for (const char* d : {"db", "disk", "out"}) std::filesystem::create_directory(root / d);
  tu::WriteFile(root / "disk/.volume-label", "DISK01\n");
  // Long names: the records are small, the index's rows are not.
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) {
    tu::WriteFile(root / ("disk/" + std::to_string(1000 + i) + std::string(200, 'n')), "x");
  }
  const std::string script =
      "set -e; mount -t tmpfs -o size=64k tmpfs \"$DB\"; set +e; \"$SHELVER\" /CATALOG /A: "
      "/FMAIN > \"$OUT\"/out.txt 2> \"$OUT\"/err.txt; echo $? > \"$OUT\"/rc; cp \"$DB\"/MAIN.DTA "
      "\"$OUT\"/MAIN.DTA";
  tu::RunOptions opt;
  opt.env = {{"DB", root / "db"},
             {"OUT", root / "out"},
             {"SHLBASE", root / "db"},
             {"KXP_DRIVE_A", root / "disk"},
             {"SHELVER", tu::BinPath("kxp-shelver")}};
  opt.unset_env = {"KXP_FAULTS"};
  tu::RunResult r = tu::Run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string err = tu::ReadFile(root / "out/err.txt");
  EXPECT_THAT(err, HasSubstr("kxp-shelver: warning: index " + (root / "db") + "/MAIN.KXI: "));
  EXPECT_THAT(err, HasSubstr("full")) << err;
  EXPECT_EQ(tu::ReadFile(root / "out/rc"), "0\n");
  EXPECT_EQ(tu::ReadFile(root / "out/MAIN.DTA").size(), kFiles * kDtaRecordSize);
}

// KXE's exclusion answer appends a line to the control file it read; on a
// full disk the append stops the run with its message and the file keeps
// every byte it had (a partial line is cut off again).
TEST(DiskFull, KxeExclusionAppendStopsAndKeepsTheControlFile) {
  if (!CanMountTmpfs()) GTEST_SKIP() << "unshare -rm (user and mount namespaces) is not permitted";
  tu::TempDir root;
  for (const char* d : {"db", "work", "tmp", "out"}) std::filesystem::create_directory(root / d);
  tu::WriteFile(root / "db/ARCHIVE.DTA",
                tu::ImageBytes(tu::Dta("README  .TXT", "DISK01", {.size = 5})));
  // Exactly one page, so that the appended line needs a new one.
  std::string ctl = "KXPTEMPDIRECTORY " + (root / "tmp") + "\n";
  ctl += "; " + std::string(4096 - ctl.size() - 3, 'x') + "\n";
  ASSERT_EQ(ctl.size(), 4096u);
  tu::WriteFile(root / "src.ctl", ctl);
  const std::string script =
      "set -e; mount -t tmpfs -o size=16k tmpfs \"$WORK\"; cp \"$ROOT\"/src.ctl "
      "\"$WORK\"/KXE.CTL; : > \"$WORK\"/SHELVER.EXE; dd if=/dev/zero of=\"$WORK\"/filler "
      "bs=1k count=64 2>/dev/null || true; cd \"$WORK\"; set +e; printf 'E\\033' | "
      "\"$KXE\" '*.*' /BASELOC=\"$DB\" /DRIVE=A > \"$OUT\"/out.txt 2>&1; echo $? > "
      "\"$OUT\"/rc; cp KXE.CTL \"$OUT\"/after.ctl";
  tu::RunOptions opt;
  opt.env = {{"ROOT", root.path()}, {"DB", root / "db"},         {"WORK", root / "work"},
             {"OUT", root / "out"}, {"KXE", tu::BinPath("kxe")}, {"PATH", "/usr/bin:/bin"}};
  opt.unset_env = {"TERM", "SHLBASE", "SHELVER", "SHLPARM", "KXP_FAULTS"};
  tu::RunResult r = tu::Run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string out = tu::ReadFile(root / "out/out.txt");
  EXPECT_THAT(out, HasSubstr("Delete : README.TXT")) << out;
  EXPECT_THAT(out, HasSubstr("Unable to write ")) << out;
  EXPECT_EQ(tu::ReadFile(root / "out/rc"), "1\n");
  EXPECT_TRUE(tu::ReadFile(root / "out/after.ctl") == ctl) << "the control file changed";
}

// KXE's ordering writes the plan; a write that fails there (a full disk)
// stops the run with its message and leaves no plan in database order
// that a restart would resume as if ordered: the next run selects anew,
// and its plan is ordered.
TEST(DiskFull, KxeOrderingFailureLeavesNoUnorderedPlan) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  tu::TempDir root;
  for (const char* d : {"db", "work"}) std::filesystem::create_directory(root / d);
  tu::WriteFile(root / "work/SHELVER.EXE", "");
  std::string dta;
  for (const char* label : {"DISK03", "DISK01", "DISK02"})
    dta += tu::ImageBytes(tu::Dta(std::string("F") + label, label, {.size = 1}));
  tu::WriteFile(root / "db/ARCHIVE.DTA", dta);
  auto kxe = [&](const std::string& keys, const std::string& faults) {
    tu::RunOptions opt;
    opt.cwd = root / "work";
    opt.stdin_text = keys;
    opt.env = {{"PATH", "/usr/bin:/bin"}, {"KXP_FAULTS", faults}};
    opt.unset_env = {"SHLBASE", "SHELVER", "SHLPARM", "TERM"};
    return tu::Run({tu::BinPath("kxe"), "*.*", "/BASELOC=" + (root / "db"), "/DRIVE=A"}, opt);
  };
  // The work file's first write fails, or the chosen entries' in their
  // new file.
  for (const char* faults : {"write:.KXE$$$$$.FIL.*", "write:.KXE$$$$$.DTA.*"}) {
    SCOPED_TRACE(faults);
    tu::RunResult r = kxe("YYY", faults);
    EXPECT_THAT(r.out, HasSubstr("Error on KXE$$$$$.FIL file\n")) << r.out;
    EXPECT_EQ(tu::ReadFile(root / "work/KXE$$$$$.FIL").size(), 0u);
    r = kxe("YYY\x1b", "");
    EXPECT_THAT(r.out, Not(HasSubstr("Restart at FIRST volume"))) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Volumes to use  : DISK01      DISK02      DISK03")) << r.out;
    EXPECT_EQ(tu::ReadFile(root / "work/KXE$$$$$.FIL").size(), 3 * 25u);
    std::filesystem::remove(root / "work/KXE$$$$$.FIL");
  }
}

// The volume file has no message of its own: a write that fails there (a
// full disk) costs only a longer restart. The pass goes on, every file is
// deleted, and the run ends normally without work files.
TEST(DiskFull, KxeVolumeFileFailureCostsNothingButTheRestartPoint) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  tu::TempDir root;
  for (const char* d : {"db", "work", "d1", "d2"}) std::filesystem::create_directory(root / d);
  std::filesystem::copy_file(tu::BinPath("fakeshelver"), root / "work/SHELVER.EXE");
  ::chmod((root / "work/SHELVER.EXE").c_str(), 0755);
  const std::time_t when = 740140208;
  const int32_t stamp = diskette::FileStampOf(when);
  tu::WriteFile(root / "db/ARCHIVE.DTA",
                tu::ImageBytes(tu::Dta("A       .TXT", "DISK1", {.size = 1, .stamp = stamp})) +
                    tu::ImageBytes(tu::Dta("B       .TXT", "DISK2", {.size = 1, .stamp = stamp})));
  tu::WriteFile(root / "d1/.volume-label", "DISK1\n");
  tu::WriteFileAt(root / "d1/A.TXT", "x", when);
  tu::WriteFile(root / "d2/.volume-label", "DISK2\n");
  tu::WriteFileAt(root / "d2/B.TXT", "x", when);
  const std::string drive = root / "drive";
  std::filesystem::create_directory_symlink(root / "d1", drive);
  tu::RunOptions opt;
  opt.cwd = root / "work";
  opt.stdin_text = "YY";
  opt.env = {{"PATH", "/usr/bin:/bin"},
             {"KXP_DRIVE_A", drive},
             {"KXP_FAULTS", "write:KXE$$$$$.VOL:1+,create:KXE$$$$$.VOL:1+"}};
  opt.unset_env = {"SHLBASE", "SHELVER", "SHLPARM", "TERM"};
  tu::Session s({tu::BinPath("kxe"), "*.*", "/BASELOC=" + (root / "db"), "/DRIVE=A"}, opt);
  ASSERT_TRUE(s.WaitFor("Mount DISK1")) << s.out();
  s.Type("\n");
  ASSERT_TRUE(s.WaitFor("Mount DISK2")) << s.out();
  std::filesystem::remove(drive);
  std::filesystem::create_directory_symlink(root / "d2", drive);
  s.Type("\n");
  tu::RunResult r = s.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(tu::Exists(root / "d1/A.TXT"));
  EXPECT_FALSE(tu::Exists(root / "d2/B.TXT"));
  EXPECT_FALSE(tu::Exists(root / "work/KXE$$$$$.FIL"));
  EXPECT_FALSE(tu::Exists(root / "work/KXE$$$$$.VOL"));
}

}  // namespace
}  // namespace kxp
