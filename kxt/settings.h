// KXT's run settings: filled at start-up (command line, control file,
// database choice) and read by the tape loop and the per-tape steps. One
// value per run, owned by RunKxt and passed to each stage.
#ifndef KXP_KXT_SETTINGS_H_
#define KXP_KXT_SETTINGS_H_

#include "catalog/text.h"
#include "console/chooser.h"
#include "console/control_file.h"
#include "platform/clock.h"

namespace kxp::kxt {

struct KxtSettings {
  // The control file's settings: temp and swap directory, tape program,
  // SHELVER program. Its base location is /BASELOC=, replaced by
  // KXPSHELVERBASE; the database choice starts from it.
  ControlSettings control;
  // The database: database_file from /BASE= (else the chooser's), and
  // after the choice the database path and its base name.
  DatabaseChoice database;
  // /NOFILES: catalogue the tape's volumes only.
  bool volumes_only = false;
  // /TAPENAME= (<= 11, '_' as blank): one tape, no prompts.
  Text single_tape_label;
  // /TAPECOMM= (<= 40, '_' as blank): that tape's comment.
  Text single_tape_comment;
  // The system date and time, read once at start-up.
  LocalTime start_time;

  // The chosen database's DTA file (valid after the choice).
  const std::string& database_path() const { return database.base_location; }
};

}  // namespace kxp::kxt

#endif  // KXP_KXT_SETTINGS_H_
