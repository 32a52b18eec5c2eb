// The selection of files to remove: every DtaRecord of the chosen database
// whose blank-free file name matches a command-line mask, no exclusion mask
// and (with an age limit) is too old, is offered with a prompt line; every
// entry the user accepts is kept, in database order, for the ordering to
// turn into the work file KXE$$$$$.FIL.
#ifndef KXP_KXE_SELECTION_H_
#define KXP_KXE_SELECTION_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalog/age_limit.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "kxe/chosen_names.h"
#include "kxe/settings.h"
#include "kxe/work_file.h"

namespace kxp::kxe {

inline constexpr const char kDtaErrorMessage[] = "Error on DTA-file";

// The catalogued file name with every blank removed ("README  .TXT" ->
// "README.TXT").
Text NameWithoutBlanks(const Text& file_name);

// How an entry is offered: not at all, with the plain prompt, or with the
// too-old prompt (only while an age limit is in force).
enum class Offer { kNone, kPlain, kTooOld };
// `name` is blank-free; the exclusions are tried only when present.
Offer ClassifyEntry(std::string_view name, int32_t file_stamp, const std::vector<Text>& masks,
                    const std::vector<Text>& exclusions, bool exclusions_present,
                    const MonthYear& age_limit);

// What line mode prints under an entry's prompt: its full path (the
// index's, else its DirName and blank-free name) and its medium's label
// ("          in \Letters\long name.txt on DISK01").
Text EntryWhere(const DtaRecord& entry, const ChosenName& name);

// Draws the prompt line for an entry on a new message line, reads the
// answer (ReadAnswer: E, N, Q or Y) and marks it on the line. Returns the
// upper-case key. In line mode `where` (EntryWhere) is printed on a line of
// its own after the prompt line.
char AskAboutEntry(const Text& name, const Text& where, int32_t file_size, int32_t file_stamp,
                   bool too_old);

// The whole selection: writes each accepted entry's DtaRecord to
// KXE$$$$$.DTA (run.chosen_file while it is written; the work file
// itself is filled by the ordering) and keeps its full name, as the
// current rows of the index of full names beside the database give it, in
// run.chosen_names; adds one to run.selected_count per entry, and ends
// with a separator line; also when the user ends it early with Q. Stops
// with "Error on DTA-file" or "Error on KXE$$$$$.FIL file", or through
// AddExclusion's messages.
void RunSelection(KxeSettings& settings, KxeRun& run);

}  // namespace kxp::kxe

#endif  // KXP_KXE_SELECTION_H_
