// KXE's run settings, filled at start-up (command line, control file,
// SHELVER settings, database choice, per-database lines) and read by the
// stages (selection, ordering, diskette pass) and the stop routine, and the
// state of the run apart from them.
#ifndef KXP_KXE_SETTINGS_H_
#define KXP_KXE_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/age_limit.h"
#include "catalog/record_file.h"
#include "catalog/text.h"
#include "console/chooser.h"
#include "console/control_file.h"
#include "kxe/chosen_names.h"
#include "platform/filelock.h"

namespace kxp::kxe {

inline constexpr int kMaxMasks = 50;
inline constexpr int kMaskLength = 12;

struct KxeSettings {
  // Command-line masks, upper case, each cut to 12, in command-line order.
  std::vector<Text> masks;
  // The control file's settings: temp and swap directory (empty, or ending
  // in '\' or ':'), the SHELVER program (KXPSHELVERPROG, else found on the
  // path), and the base location: /BASELOC=, replaced by KXPSHELVERBASE,
  // else SHLBASE; it ends in '\' or ':' once ResolveShelver is done, and the
  // database choice starts from it.
  ControlSettings control;
  // The database: database_file from /BASE= (else the chooser's), and after
  // the choice the database path and its base name.
  DatabaseChoice database;
  // A drive letter followed by ":\" (/DRIVE=, BASEDRIVE, or asked). <= 3.
  Text diskette_drive;
  // Month and year; in force when both are non-zero. The year
  // kAgeLimitOffMark is /TOOLD=- until a control file has been read.
  MonthYear age_limit;
  bool no_restart = false;  // /NORESTART
  bool manual = false;      // /MANUAL
  Text shelver_parameters;  // SHELVER + " " + SHLPARM, trimmed. <= 127
  Text base_options;        // BASEOPTIONS of the chosen database. <= 127
  // The control file read at start-up (host path), else "KXP.CTL" in the
  // current directory: where exclusion lines are appended.
  std::string control_path = "KXP.CTL";
  // Exclusion masks of the chosen database (and of "*"), in control-file
  // order, each cut to 12; present once one EXCLUDEFILE line applied.
  std::vector<Text> exclusions;
  bool exclusion_list_present = false;

  // The chosen database's DTA file (valid after the choice).
  const std::string& database_path() const { return database.base_location; }
};

// What a run's stages share besides the settings: the restart state, the
// plan's files this run holds, and what its stop routine must know. One
// instance per run, owned by the run.
struct KxeRun {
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
  // The full name of each entry chosen, in the order of KXE$$$$$.DTA, for
  // the ordering to write beside the work file.
  std::vector<ChosenName> chosen_names;
  // Chosen entries of the plan whose file was not deleted (the diskette
  // pass's "ERROR" lines, this run's and those of the runs it resumes):
  // the run then ends with exit code 1.
  size_t not_deleted = 0;
  // An exclusion had to create the control file.
  bool control_file_created = false;
};

}  // namespace kxp::kxe

#endif  // KXP_KXE_SETTINGS_H_
