// Ordering of KXE's plan by diskette: MSort over the chosen entries in
// ascending order of their normalized VolumeLabel (the form the diskette
// pass compares: bytes 0 as blanks, filled to 11, upper case; bytes
// compared as unsigned codes; the file name plays no part).
#ifndef KXP_KXE_WORK_ORDER_H_
#define KXP_KXE_WORK_ORDER_H_

#include "kxe/settings.h"
#include "kxe/work_file.h"

namespace kxp::kxe {

inline constexpr const char kSortOpenError[] = "Open error on KXE$$$$$.FIL file";
inline constexpr const char kSortElementError[] = "Error on KXE$$$$$.FIL-element in sort-routine";
inline constexpr const char kSortError[] = "Sort error on KXE$$$$$.FIL";

// True when a's normalized VolumeLabel comes before b's (two WorkRecord
// images, or two DtaRecord images).
bool WorkLabelLess(const void* a, const void* b);
bool ChosenLabelLess(const void* a, const void* b);

// Orders a fresh selection's plan: sorts KXE$$$$$.DTA
// (run.selected_count records) and puts the ordered records in place
// of it, then their full names (run.chosen_names, in selection order) as
// KXE$$$$$.NAM under a new plan number, then the work file made from them
// in place of the (empty) work file, each in one step, the work file
// taking run.work_file_lock along; a pass journal of an earlier plan is
// removed first. FatalStop with the messages above on a failure; the work
// file then stays empty, and a next run selects anew.
void OrderWorkFile(const KxeSettings& settings, KxeRun& run);

// True when the work file's records stand in the order above (also when
// it cannot be read: the pass reports that).
bool WorkFileInOrder(std::string_view work_path);

// Orders a resumed work file that is not in label order (an older run
// broken off before its ordering), in place as above, with no chosen
// entries' file beside it (one that is there no longer fits and is
// removed, with the names and the pass journal). The completed diskettes of such a file are no
// prefix of the ordered one, so the restart marker goes back to the first volume.
void OrderResumedWorkFile(const KxeSettings& settings, KxeRun& run);

}  // namespace kxp::kxe

#endif  // KXP_KXE_WORK_ORDER_H_
