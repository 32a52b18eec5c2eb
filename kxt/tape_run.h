// Running the tape program and reading its reports into the tape's
// records: the volume list (one SumRecord, and with /NOFILES one volume
// entry per volume) and each volume's contents (its file entries, then its
// volume entry), appended to the temporary files of the catalog update.
#ifndef KXP_KXT_TAPE_RUN_H_
#define KXP_KXT_TAPE_RUN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/text.h"
#include "kxt/catalog_update.h"
#include "kxt/settings.h"
#include "kxt/volume_list.h"
#include "platform/filelock.h"

namespace kxp::kxt {

inline constexpr const char kNoReportMessage[] = "Tape-program did not create file";
inline constexpr const char kReportReadMessage[] = "Error on KXT$$$$$.TAP";

// Runs the tape program through the command interpreter with `arguments`,
// its output redirected into the tape report: the info line, the screen
// saved, the 14 waiting keystrokes as the program's first input, and
// afterwards waiting keys discarded, the cursor hidden and the screen
// restored. The screen stays on the terminal during the run; the
// program's standard error is collected, and its last lines and a
// non-zero exit status are shown as info lines after the run. Whether it
// ran is judged only by the report.
// The report is locked first (created empty when missing, a left-over one
// is emptied by the run): a report locked by another run stops with
// "Tape-program did not create file" before anything runs. The caller
// keeps the lock until it has read and deleted the report.
// `environment` is set in the tape program's environment.
[[nodiscard]] filelock::FileLock RunTapeProgram(
    const KxtSettings& settings, const Text& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment = {});

// Hands the tape report's lines to `line` one at a time as they are read,
// until the end or until `line` returns false. FatalStop "Tape-program did
// not create file" when it cannot be opened; a read error stops with
// "Error on KXT$$$$$.TAP" after every line before it has been handed out.
void ReadTapeReport(const KxtSettings& settings, const std::function<bool(const Text&)>& line);

// The volume list of the tape: appends the tape's SumRecord (and with
// /NOFILES the volume entries) and returns the list (the number of
// volumes, of error lines). `update` holds the tape label; `comment` is
// filled to 40.
VolumeList ReadTapeVolumeList(const KxtSettings& settings, TapeUpdate& update, const Text& comment,
                              int32_t catalog_stamp);

// What a volume's report gave.
enum class VolumeRead {
  kWhole,       // no error line: its files and volume entry appended
  kPartial,     // error lines and files: the same, of what was read whole
  kUnreadable,  // error lines and not one file (VolumeUnreadable): nothing appended
};

// Volume `volume`'s contents: its file entries, then its volume entry.
// The tape program is also given the full listing's path
// (kFullListingVariable); when it writes one line there per file line,
// the files' rows (tape file `volume`) join update.index_rows, and a
// listing that does not fit the report is a warning and adds none.
// Does nothing with /NOFILES (kWhole). With kPartial or kUnreadable the
// caller decides whether the tape is updated.
[[nodiscard]] VolumeRead ReadTapeVolume(const KxtSettings& settings, TapeUpdate& update,
                                        int volume);

}  // namespace kxp::kxt

#endif  // KXP_KXT_TAPE_RUN_H_
