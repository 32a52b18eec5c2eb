// kxp-tape: the tape program KXT runs. It reads a Linux tape (a drive or a
// tape image directory, named by $TAPE as tar and mt do) whose tape files
// are archives, and writes the two reports KXT reads:
//
// - the volume list ("SEARCH /P /S"): per tape file a "Volume #" line with
//   "Volume size:", a "Created on " line and a "Volume title: " line, then
//   the tape's "Kbytes available:" and "Kbytes used:";
// - one volume's contents ("SEARCH *.* /P /S /V=n"): the creation and title
//   lines, one line per file or directory in DOS listing columns, and
//   "Data Kbytes: ". Names are the short names of DosNames, numbered over
//   the entries the report puts in one directory. The rest of a member
//   that the previous tape file began (a GNU tar multi-volume set) is no
//   line; the member's line is in the volume where it begins, with its
//   whole size, and the cut at that volume's end is no error when the next
//   tape file goes on with it.
//
// Every free text that goes into a report (titles, names, messages) is kept
// from looking like one of the lines or markers the reports consist of, so
// that each entry of the tape becomes exactly one of KXT's records.
#ifndef KXP_KXP_TAPE_KXP_TAPE_H_
#define KXP_KXP_TAPE_KXP_TAPE_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/full_listing.h"
#include "catalog/tape_report.h"
#include "media/dos_names.h"
#include "media/tape_medium.h"

namespace kxp::kxptape {

inline constexpr int kExitOk = 0;     // the report was written (it may hold "Error" lines)
inline constexpr int kExitWrite = 1;  // the report could not be written
inline constexpr int kExitUsage = 2;

inline constexpr const char kDefaultTape[] = "/dev/nst0";
// The most volumes one report lists (KXT names them with three digits).
inline constexpr int kMaxVolumes = tape_report::kMaxVolumes;

// What the environment says (main reads it; tests set it).
struct Environment {
  std::optional<std::string> tape;       // $TAPE
  std::optional<std::string> available;  // $KXP_TAPE_AVAILABLE_KB
  // $KXP_FULL_LISTING: where a volume's contents also go as a full listing
  // (catalog/full_listing.h), one line per file line of the report.
  std::optional<std::string> full_listing = std::nullopt;
  // $KXP_TAPE_HASHES: "off" leaves the SHA-256 of each file out of the
  // full listing (its data is then passed over, not read).
  std::optional<std::string> hashes = std::nullopt;
};

struct Options {
  bool help = false;
  int volume = 0;  // 0: the volume list; else that volume's contents
  std::string tape = kDefaultTape;
  uint64_t available_kbytes = 0;  // "Kbytes available:" for a drive
};

// The command line: KXT's words ("SEARCH /P /S", "SEARCH *.* /P /S /V=n",
// any case, the mask also as "\*.*") or GNU-style options. nullopt with
// *error set for anything else.
std::optional<Options> ParseArgs(const std::vector<std::string>& args, const Environment& env,
                                 std::string* error);

// ---- Report lines ------------------------------------------------------------------

// A local time as a DOS report shows it, held within what the catalog
// stores (CatalogTime): 1980-01-01 00:00 at the earliest, 2065-12-31 23:59
// at the latest.
struct ReportTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0;
};
ReportTime ToReportTime(std::time_t t);

// 1234567 -> "1,234,567".
std::string Thousands(uint64_t n);
// Bytes in kilobytes, rounded up.
uint64_t Kilobytes(uint64_t bytes);

// "Created on MM-DD-YYYY at HH:MM AM" (12-hour clock: 00:05 is 12:05 AM).
std::string CreationLine(const ReportTime& t);
// Name in columns 1-12, size right-aligned in 13-26 (with commas while they
// fit), "MM-DD-YYYY" in 29-38, "HH:MM" in 41-45, " AM " or " PM " in 46-49,
// the directory from 50 on.
std::string FileLine(std::string_view name, uint64_t size, const ReportTime& t,
                     std::string_view dir);
// The same with "<DIR>" in the size columns.
std::string DirLine(std::string_view name, const ReportTime& t, std::string_view dir);

// An archive path as its report line shows it (media/dos_names.h).
using ::kxp::DosPath;
using ::kxp::SplitArchivePath;

// A free text (a title, a tape name, a message) in code page 437 with every
// report marker in it ("Volume #", "Kbytes used:", "<DIR>", ...) turned
// harmless by lower-casing one letter.
std::string ReportText(std::string_view utf8);

// ---- Reports -----------------------------------------------------------------------

// The reports of `tape`, named `tape_name` in their first line. False when
// `out` failed (the report stops there).
bool WriteVolumeList(tape::TapeMedium& tape, const std::string& tape_name, std::ostream& out);
// `listing` (may be null) gets the full listing line of each file line,
// with `hashes` the SHA-256 of each regular file whose data was read whole
// (the data is read as the volume is, in the same pass).
bool WriteVolumeContents(tape::TapeMedium& tape, const std::string& tape_name, int volume,
                         std::ostream& out, FullListingWriter* listing = nullptr,
                         bool hashes = true);

// The whole program: returns the exit code.
int Run(const std::vector<std::string>& args, const Environment& env, std::ostream& out,
        std::ostream& err);

}  // namespace kxp::kxptape

#endif  // KXP_KXP_TAPE_KXP_TAPE_H_
