// Every stop of KXT, KXE and UPGRADE caused by a file keeps the program's
// own message and names the file and the system's reason in one line on
// standard error: the programs run in a scratch directory with the file
// made as each case needs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;

const std::string kSampleTape = KXP_SOURCE_DIR "/tests/fixtures/tape/sample";

// One stop: the files to make, the arguments to run with and what must come back. The loop treats
// all rows alike.
struct Case {
  const char* name;
  const char* program;  // kxt, kxe or upgrade
  // Makes the files; `dir` is the working directory.
  std::function<void(const std::string& dir)> prepare;
  std::vector<std::string> args;  // "@" stands for the working directory
  // Must end its line: the check looks for this text followed by a newline, anywhere in the
  // output.
  const char* message;            // on the screen (standard output)
  // Compared in full once '@' is filled in, so an extra line or warning on standard error fails
  // the case.
  const char* reason;             // the line on standard error after "<program>: "
  int exit_code;
};

// Puts `dir` in place of each '@'. With dir "/tmp/x", "/BASELOC=@/db" has its '@' at 9 and becomes
// "/BASELOC=/tmp/x/db"; the next search starts at 9 + 6 = 15, just behind the inserted path.
// Starting at 9 again would find an '@' that is part of `dir` itself and replace it without end.
std::string At(const std::string& text, const std::string& dir) {
  std::string out = text;
  for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + dir.size()))
    out.replace(at, 1, dir);
  return out;
}

// Makes a database's pair of files from raw bytes. Empty strings still make files that exist, so a
// case can get past the open and stop at something later.
void Catalog(const std::string& dir, const std::string& base, const std::string& dta,
             const std::string& sum) {
  tu::WriteFile(dir + "/" + base + ".DTA", dta);
  tu::WriteFile(dir + "/" + base + ".SUM", sum);
}

// The control file of KXT's cases: the sample tape program, a temp directory.
void KxtControl(const std::string& dir, const std::string& extra = "") {
  std::filesystem::create_directory(dir + "/t");
  std::filesystem::create_symlink(tu::BinPath("faketape"), dir + "/ft");
  tu::WriteFile(dir + "/KXT.CTL",
                "TAPEPROGRAMPATH " + dir + "/ft\nKXPTEMPDIRECTORY " + dir + "/t\n" + extra);
}

// KXE's: a SHELVER.EXE to be found, a database in db/.
void KxeSetUp(const std::string& dir, const std::string& control = "") {
  std::filesystem::create_directory(dir + "/db");
  tu::WriteFile(dir + "/SHELVER.EXE", "");
  tu::WriteFile(dir + "/db/ARCHIVE.DTA", "");
  // No text means no KXE.CTL at all, not an empty one.
  if (!control.empty()) tu::WriteFile(dir + "/KXE.CTL", control);
}

// One DTA record's worth of filler: 101 bytes is the record length in the expected reasons. Cut
// files are built by adding a few bytes behind whole copies of it.
const std::string kRecord(101, 'r');

TEST(FileStops, NameTheFileAndTheSystemsReasonOnStandardError) {
  const Case cases[] = {
      // KXT
      {"dta cut inside a record",
       "kxt",
       [](const std::string& d) {
         KxtControl(d);
         // 101 + 49 = 150 bytes: one whole record and 49 bytes left over. The SUM file is empty
         // but present, so the stop comes from the DTA file.
         Catalog(d, "TR2", kRecord + std::string(49, 'x'), "");
       },
       {"/BASE=TR2", "/TAPENAME=X"},
       "Unable to read original DTA file",
       "TR2.DTA: ends in a partial record after 1 whole records of 101 bytes",
       1},
      {"sum cut inside a record",
       "kxt",
       [](const std::string& d) {
         KxtControl(d);
         // 100 bytes are one whole SUM record of 71 and 29 left over.
         Catalog(d, "TR2", "", std::string(100, 's'));
       },
       {"/BASE=TR2", "/TAPENAME=X"},
       "Unable to read original SUM file",
       "TR2.SUM: ends in a partial record after 1 whole records of 71 bytes",
       1},
      {"no such database",
       "kxt",
       [](const std::string& d) { KxtControl(d); },
       {"/BASE=NOSUCH", "/TAPENAME=X"},
       "Unable to open original SUM file",
       "NOSUCH.SUM: No such file or directory",
       1},
      {"no such base location with a name",
       "kxt",
       [](const std::string& d) { KxtControl(d); },
       {"/BASE=TR2", "/BASELOC=@/none", "/TAPENAME=X"},
       "Unable to open original SUM file",
       "@/NONE/TR2.SUM: No such file or directory",
       1},
      {"no such base location",
       "kxt",
       [](const std::string& d) { KxtControl(d); },
       {"/BASELOC=@/none", "/TAPENAME=X"},
       "No databases found !",
       "@/NONE: No such file or directory",
       1},
      {"base location is a file",
       "kxt",
       [](const std::string& d) {
         KxtControl(d);
         // A name that exists is reported as it is spelled, here "plain", while the missing "none"
         // of the case before comes back as "NONE".
         tu::WriteFile(d + "/plain", "");
       },
       {"/BASELOC=@/plain", "/TAPENAME=X"},
       "No databases found !",
       "@/plain: Not a directory",
       1},
      {"temp directory missing",
       "kxt",
       [](const std::string& d) {
         // Not KxtControl, which would make the temp directory: here the tape program exists and
         // only the temp directory is missing.
         std::filesystem::create_symlink(tu::BinPath("faketape"), d + "/ft");
         tu::WriteFile(d + "/KXT.CTL",
                       "TAPEPROGRAMPATH " + d + "/ft\nKXPTEMPDIRECTORY " + d + "/gone\n");
         Catalog(d, "TR2", "", "");
       },
       {"/BASE=TR2", "/TAPENAME=X"},
       "KXPTEMPDIRECTORY directory not found",
       "@/GONE: No such file or directory",
       1},
      {"tape program missing",
       "kxt",
       [](const std::string& d) {
         tu::WriteFile(d + "/KXT.CTL", "TAPEPROGRAMPATH " + d + "/noprog\n");
         Catalog(d, "TR2", "", "");
       },
       {"/BASE=TR2", "/TAPENAME=X"},
       "TAPEPROGRAMPATH program not found",
       "@/NOPROG: No such file or directory",
       1},
      {"tape program is a directory",
       "kxt",
       [](const std::string& d) {
         // The name exists but is no program. The message is the same as for a missing one, and
         // only the reason tells the two apart.
         std::filesystem::create_directory(d + "/tp");
         tu::WriteFile(d + "/KXT.CTL", "TAPEPROGRAMPATH " + d + "/tp\n");
         Catalog(d, "TR2", "", "");
       },
       {"/BASE=TR2", "/TAPENAME=X"},
       "TAPEPROGRAMPATH program not found",
       "@/tp: Is a directory",
       1},
      {"read-only sum file",
       "kxt",
       [](const std::string& d) {
         KxtControl(d);
         // The file is written before its mode is changed, as 0444 would keep an ordinary user
         // from writing it. The DTA file stays writable, so the stop comes from the SUM file.
         Catalog(d, "TR2", "", "");
         ::chmod((d + "/TR2.SUM").c_str(), 0444);
       },
       {"/BASE=TR2", "/TAPENAME=X"},
       "Unable to open original SUM file",
       "TR2.SUM: read-only file",
       1},
      // KXE
      {"kxe: no such database",
       "kxe",
       [](const std::string& d) { KxeSetUp(d); },
       {"*.*", "/BASE=NOSUCH", "/BASELOC=@/db", "/DRIVE=A"},
       "Error on DTA-file",
       "@/db/NOSUCH.DTA: No such file or directory",
       1},
      {"kxe: read-only database",
       "kxe",
       [](const std::string& d) {
         KxeSetUp(d);
         ::chmod((d + "/db/ARCHIVE.DTA").c_str(), 0444);
       },
       {"*.*", "/BASE=ARCHIVE", "/BASELOC=@/db", "/DRIVE=A"},
       "Error on DTA-file",
       "@/db/ARCHIVE.DTA: Permission denied",
       1},
      {"kxe: database cut inside a record",
       "kxe",
       [](const std::string& d) {
         KxeSetUp(d);
         // 3 bytes are less than one record, hence 0 whole records in the reason.
         tu::WriteFile(d + "/db/ARCHIVE.DTA", "xyz");
       },
       {"*.*", "/BASE=ARCHIVE", "/BASELOC=@/db", "/DRIVE=A"},
       "Error on DTA-file",
       "@/db/ARCHIVE.DTA: ends in a partial record after 0 whole records of 101 bytes",
       1},
      {"kxe: chosen entries' file cannot be made",
       "kxe",
       [](const std::string& d) {
         KxeSetUp(d);
         // A directory in the place of the file to be made. The screen names the .FIL file, while
         // standard error names the .DTA path that failed.
         std::filesystem::create_directory(d + "/KXE$$$$$.DTA");
       },
       {"*.*", "/BASE=ARCHIVE", "/BASELOC=@/db", "/DRIVE=A"},
       "Error on KXE$$$$$.FIL file",
       "KXE$$$$$.DTA: Is a directory",
       1},
      {"kxe: temp directory missing",
       "kxe",
       [](const std::string& d) { KxeSetUp(d, "KXPTEMPDIRECTORY " + d + "/gone\n"); },
       {"*.*", "/BASE=ARCHIVE", "/BASELOC=@/db", "/DRIVE=A"},
       "KXPTEMPDIRECTORY directory not found",
       "@/GONE: No such file or directory",
       1},
      // UPGRADE
      {"upgrade: no such database",
       "upgrade",
       [](const std::string&) {},
       {"NONE"},
       "Database not found",
       "NONE.DTA: No such file or directory",
       16},
      {"upgrade: read-only database",
       "upgrade",
       [](const std::string& d) {
         tu::WriteFile(d + "/B.DTA", kRecord);
         ::chmod((d + "/B.DTA").c_str(), 0444);
       },
       {"B"},
       "Database not found",
       "B.DTA: Permission denied",
       16},
      {"upgrade: cut inside a record",
       "upgrade",
       [](const std::string& d) { tu::WriteFile(d + "/B.DTA", kRecord + kRecord + "xyz"); },
       {"B"},
       "Unable to read original DTA file",
       "B.DTA: ends in a partial record after 2 whole records of 101 bytes",
       16},
      {"upgrade: link at the temp name",
       "upgrade",
       [](const std::string& d) {
         tu::WriteFile(d + "/B.DTA", kRecord);
         // The link points to a name that doesn't exist. Followed, it could let the temp database
         // be made as "elsewhere"; the expected reason is the text of ELOOP, which open gives for
         // a link under O_NOFOLLOW.
         std::filesystem::create_symlink(d + "/elsewhere", d + "/B.$$$");
       },
       {"B"},
       "Unable to create temp. database",
       "B.$$$: Too many levels of symbolic links",
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row, so that read-only files and links of one case can't reach the
    // next.
    tu::TempDir dir;
    c.prepare(dir.path());
    std::vector<std::string> argv = {tu::BinPath(c.program)};
    for (const std::string& a : c.args) argv.push_back(At(a, dir.path()));
    tu::RunOptions options = tu::ProgramOptions(dir.path(), {{"FAKETAPE_DIR", kSampleTape}});
    tu::RunResult r = tu::Run(argv, options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string(c.message) + "\n"));
    EXPECT_EQ(r.err, std::string(c.program) + ": " + At(c.reason, dir.path()) + "\n");
  }
}

}  // namespace
}  // namespace kxp
