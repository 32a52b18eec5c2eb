// KXE's run settings: filled at start-up (command line, control file,
// SHELVER settings, restart state, database choice, per-database lines)
// and read and partly written by the stages (selection, ordering, diskette
// pass) and by the stop routine. One instance per run, owned by the run.
#ifndef KXP_KXE_SETTINGS_H_
#define KXP_KXE_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/age_limit.h"
#include "common/record_file.h"
#include "common/text.h"
#include "platform/filelock.h"

namespace kxp::kxe {

inline constexpr int kMaxMasks = 50;
inline constexpr int kMaskLength = 12;

struct KxeSettings {
  // Command-line masks, upper case, each cut to 12, in command-line order.
  std::vector<Text> masks;
  // "<name>.DTA" from /BASE=, or filled in by the database chooser. <= 12.
  Text database_file;
  // /BASELOC=, KXPSHELVERBASE or SHLBASE; ends in '\' or ':' once
  // ResolveShelver is done; after the database choice it holds the
  // database path. <= 79.
  Text base_location;
  // The chosen database's name part (no directory, no extension). <= 8.
  Text base_name;
  // A drive letter followed by ":\" (/DRIVE=, BASEDRIVE, or asked). <= 3.
  Text diskette_drive;
  // Month and year; in force when both are non-zero. The year
  // kAgeLimitOffMark is /TOOLD=- until a control file has been read.
  MonthYear age_limit;
  bool no_restart = false;  // /NORESTART
  bool manual = false;      // /MANUAL
  Text shelver_program;     // KXPSHELVERPROG, else found on the path. <= 79
  Text shelver_parameters;  // SHELVER + " " + SHLPARM, trimmed. <= 127
  Text base_options;        // BASEOPTIONS of the chosen database. <= 127
  // The control file read at start-up (host path), else "KXP.CTL" in the
  // current directory: where exclusion lines are appended.
  std::string control_path = "KXP.CTL";
  // KXPTEMPDIRECTORY, else the current directory once a control file was
  // read; empty means the current directory. Ends in '\' or ':'. <= 67.
  Text temp_dir;
  Text swap_dir;  // KXPSWAPDIRECTORY, like temp_dir
  // Empty: a fresh run. The single byte 0: resume from the first volume.
  // Otherwise the label of the last completed diskette. <= 11.
  Text restart_marker;
  uint32_t selected_count = 0;  // entries the selection chose
  // The work files are deleted when the program stops ("No files found !",
  // the end of the diskette pass).
  bool discard_work_files = false;
  // KXE$$$$$.FIL and KXE$$$$$.VOL, locked against a second run sharing the
  // temp directory from the moment this run finds or creates them.
  filelock::FileLock work_file_lock;
  filelock::FileLock volume_file_lock;
  // The chosen entries' file (KXE$$$$$.DTA) while the selection writes it;
  // the stop routine closes it.
  std::optional<RecordWriter> chosen_file;
  // An exclusion had to create the control file.
  bool control_file_created = false;
  // Exclusion masks of the chosen database (and of "*"), in control-file
  // order, each cut to 12; present once one EXCLUDEFILE line applied.
  std::vector<Text> exclusions;
  bool exclusion_list_present = false;
};

}  // namespace kxp::kxe

#endif  // KXP_KXE_SETTINGS_H_
