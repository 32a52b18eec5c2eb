// console/: the console, the database chooser, control files, every --help and --version.
//
// The database chooser: settles the one catalog database of a run (named
// by /BASE=, the only one in the base location, or picked from a list),
// then draws the message-area frame and moves the stop row to 23.
#ifndef KXP_CONSOLE_CHOOSER_H_
#define KXP_CONSOLE_CHOOSER_H_

#include <string>
#include <string_view>

#include "catalog/text.h"
#include "platform/filelock.h"

namespace kxp {

struct DatabaseChoice {
  // In: the directory holding the databases (empty: the current directory).
  // Out: the database path, base location + database file name. Whole.
  std::string base_location;
  // In: /BASE= name + ".DTA", or empty. Out: filled in when the only
  // database of the base location was taken.
  Text database_file;
  // Out: the name part of the database path (no directory, no extension).
  Text base_name;
};

inline constexpr const char kBaseInvalidMessage[] = "/BASE=nnnnnnnn invalid";

// The command-line switches that steer the choice, as KXT and KXE take
// them from an upper-cased parameter: "/BASE=name" (1 to 8 characters, else
// FatalStop("/BASE=nnnnnnnn invalid")) sets `database_file` to name +
// ".DTA", "/BASELOC=dir" sets `base_location` to the NormalizedDir form of
// the whole dir (FatalStop("/BASELOC=: path longer than 4095 bytes") past
// the host's limits). False, with nothing changed, for any other parameter.
bool ReadDatabaseSwitch(std::string_view param, Text& database_file, std::string& base_location);

// Ends the run through FatalStop with "No databases found !", "Error while
// init the picklist !" or "Error on selection !" (on row 5) when no database
// can be settled. With no database at all, `no_database_hint` (how to
// start one) follows the final screen on standard error.
void ChooseDatabase(DatabaseChoice& choice, const std::string& no_database_hint = {});

// Locks the chosen database (its DTA file) for as long as `lock` holds it:
// no other program may rewrite or convert it meanwhile. FatalStop("Database
// in use by another program"), the holder's reason on standard error, when
// another program holds it.
void HoldDatabase(filelock::DatabaseLock& lock, std::string_view dta_path);

// The name part of a DOS path: "D:\DB\MAIN.DTA" -> "MAIN".
Text BaseNameOf(std::string_view path);

}  // namespace kxp

#endif  // KXP_CONSOLE_CHOOSER_H_
