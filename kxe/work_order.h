// Ordering of KXE's work file by diskette: MSort over the 25-byte
// WorkRecords in ascending order of their normalized VolumeLabel (the form
// the diskette pass compares: bytes 0 as blanks, filled to 11, upper case;
// bytes compared as unsigned codes; the file name plays no part),
// rewritten in place.
#ifndef KXP_KXE_WORK_ORDER_H_
#define KXP_KXE_WORK_ORDER_H_

#include "kxe/settings.h"
#include "kxe/work_file.h"

namespace kxp::kxe {

inline constexpr const char kSortOpenError[] = "Open error on KXE$$$$$.FIL file";
inline constexpr const char kSortElementError[] = "Error on KXE$$$$$.FIL-element in sort-routine";
inline constexpr const char kSortError[] = "Sort error on KXE$$$$$.FIL";

// True when a's normalized VolumeLabel comes before b's (two WorkRecord
// images).
bool WorkLabelLess(const void* a, const void* b);

// Sorts the work file of a fresh selection (settings.selected_count
// records). The ordered records go to a new file beside it, which replaces
// the work file in one step once complete, taking settings.work_file_lock
// along. FatalStop with the messages above on a failure; the work file then
// stays as the selection wrote it, whole, for a restart.
void OrderWorkFile(KxeSettings& settings);

}  // namespace kxp::kxe

#endif  // KXP_KXE_WORK_ORDER_H_
