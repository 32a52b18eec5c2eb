// KXT's run settings: filled at start-up (command line, control file,
// database choice) and read by the tape loop and the per-tape steps.
#ifndef KXP_KXT_SETTINGS_H_
#define KXP_KXT_SETTINGS_H_

#include "common/text.h"
#include "platform/clock.h"

namespace kxp::kxt {

struct KxtSettings {
  // "<name>.DTA" from /BASE=, or set by the database chooser. <= 12.
  Text database_file;
  // /BASELOC=, replaced by KXPSHELVERBASE; after the database choice it
  // holds the database path. Empty: the current directory. <= 79.
  Text base_location;
  // The chosen database's name without directory and extension. <= 8.
  Text base_name;
  // KXPTEMPDIRECTORY / KXPSWAPDIRECTORY with a trailing '\'. <= 67.
  Text temp_dir;
  Text swap_dir;
  // TAPEPROGRAMPATH, else "TAPE.EXE" when found on the path. <= 79.
  Text tape_program;
  // KXPSHELVERPROG (only checked by KXT). <= 79.
  Text shelver_program;
  // /NOFILES: catalogue the tape's volumes only.
  bool volumes_only = false;
  // /TAPENAME= (<= 11, '_' as blank): one tape, no prompts.
  Text single_tape_label;
  // /TAPECOMM= (<= 40, '_' as blank): that tape's comment.
  Text single_tape_comment;
  // The system date and time, read once at start-up.
  LocalTime start_time;
};

// The program-wide settings.
KxtSettings& Settings();

}  // namespace kxp::kxt

#endif  // KXP_KXT_SETTINGS_H_
