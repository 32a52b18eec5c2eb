// Files dated outside what a catalog timestamp stores reach the catalog
// held at its first or last time, the same way through both cataloguers:
// kxp-tape's report (read by KXT, minutes only) and kxp-shelver.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;

// Dates three files with touch, in 2230, 1970 and 1999, and catalogues them twice: packed in a tar
// archive through kxt, and as a diskette through kxp-shelver. Stamps reads the resulting DTA file
// back record by record, and StampText gives each stamp as text, so a failed comparison prints
// readable dates. The files must be dated before tar runs, since the archive carries the times
// they have at that moment.
std::string StampText(int32_t stamp) {
  const StampParts p = DecodeStamp(stamp);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{p.year},
                unsigned{p.month}, unsigned{p.day}, unsigned{p.hour}, unsigned{p.minute},
                unsigned{p.second});
  return buf;
}

// FileName -> stamp of every file entry (volume entries left out).
std::map<std::string, std::string> Stamps(const std::string& dta_path) {
  std::map<std::string, std::string> out;
  const std::string bytes = tu::ReadFile(dta_path);
  // The bound leaves out a tail shorter than one record, so DecodeDta gets a whole record's bytes
  // each time; an empty file gives an empty map.
  for (size_t i = 0; i + kDtaRecordSize <= bytes.size(); i += kDtaRecordSize) {
    DtaRecord d;
    DecodeDta(reinterpret_cast<const uint8_t*>(bytes.data() + i), d);
    if (d.FileName.view().starts_with("VOL__")) continue;
    out[d.FileName.str()] = StampText(d.FileStamp);
  }
  return out;
}

TEST(CatalogTime, OutOfRangeTimesAreHeldAtTheCatalogsEndsByBothCataloguers) {
  tu::TempDir root;
  const std::string disk = root / "disk";
  std::filesystem::create_directories(disk);
  std::filesystem::create_directories(root / "tape");
  std::filesystem::create_directories(root / "t");
  tu::WriteFile(disk + "/.volume-label", "DISK1\n");
  for (const char* name : {"FUTURE.TXT", "PAST.TXT", "NOW.TXT"})
    tu::WriteFile(disk + "/" + name, "x");
  // 2230 lies past the last stamp, in 2065, and 1970 before the first, in 1980. NOW.TXT has zero
  // seconds, so it reads the same from a report that gives only minutes.
  const std::map<std::string, std::string> dates = {{"FUTURE.TXT", "2230-01-01 12:00:00"},
                                                    {"PAST.TXT", "1970-06-01 12:00:00"},
                                                    {"NOW.TXT", "1999-12-31 23:58:00"}};
  for (const auto& [name, date] : dates)
    ASSERT_EQ(tu::Run({"/usr/bin/touch", "-d", date, disk + "/" + name}).exit_code, 0);
  tu::RunOptions sh;
  sh.cwd = disk;
  ASSERT_EQ(tu::Run({"/bin/sh", "-c", "tar -cf ../tape/01.tar FUTURE.TXT PAST.TXT NOW.TXT"}, sh)
                .exit_code,
            0);

  // The tape through kxp-tape and KXT.
  std::filesystem::create_symlink(tu::BinPath("kxp-tape"), root / "kt");
  tu::WriteFile(root / "KXT.CTL",
                "TAPEPROGRAMPATH " + root.path() + "/kt\nKXPTEMPDIRECTORY " + root.path() + "/t\n");
  // KXT adds to a database that is already there, so its two files are made empty beforehand;
  // kxp-shelver below creates DISKS by itself.
  tu::WriteFile(root / "TAPES.DTA", "");
  tu::WriteFile(root / "TAPES.SUM", "");
  tu::RunResult r = tu::Run({tu::BinPath("kxt"), "/BASE=TAPES", "/TAPENAME=T1"},
                            tu::ProgramOptions(root.path(), {{"TAPE", root / "tape"}}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The held time passes through the report, which has no seconds, so FUTURE.TXT ends at 23:59:00
  // here and at 23:59:59 in the diskette's catalog.
  EXPECT_EQ(Stamps(root / "TAPES.DTA"),
            (std::map<std::string, std::string>{{"FUTURE  .TXT", "2065-12-31 23:59:00"},
                                                {"NOW     .TXT", "1999-12-31 23:58:00"},
                                                {"PAST    .TXT", "1980-01-01 00:00:00"}}));

  // The diskette through kxp-shelver.
  r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FDISKS"},
              tu::ProgramOptions(root.path(), {{"KXP_DRIVE_A", disk}, {"SHLBASE", root.path()}}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Stamps(root / "DISKS.DTA"),
            (std::map<std::string, std::string>{{"FUTURE  .TXT", "2065-12-31 23:59:59"},
                                                {"NOW     .TXT", "1999-12-31 23:58:00"},
                                                {"PAST    .TXT", "1980-01-01 00:00:00"}}));
}

}  // namespace
}  // namespace kxp
