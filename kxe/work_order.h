// Ordering of KXE's work file by diskette: MSort over the 25-byte
// WorkRecords in ascending VolumeLabel order (bytes compared as unsigned
// codes, a prefix first; the file name plays no part), rewritten in place.
#ifndef KXP_KXE_WORK_ORDER_H_
#define KXP_KXE_WORK_ORDER_H_

#include "kxe/settings.h"
#include "kxe/work_file.h"

namespace kxp::kxe {

inline constexpr const char kSortOpenError[] = "Open error on KXE$$$$$.FIL file";
inline constexpr const char kSortElementError[] = "Error on KXE$$$$$.FIL-element in sort-routine";
inline constexpr const char kSortError[] = "Sort error on KXE$$$$$.FIL";

// True when a's VolumeLabel comes before b's (two WorkRecord images).
bool WorkLabelLess(const void* a, const void* b);

// Sorts the work file of a fresh selection (settings.selected_count
// records). FatalStop with the messages above on a failure; the work file
// then stays (in database order when the sort failed before rewriting it).
void OrderWorkFile(const KxeSettings& settings);

}  // namespace kxp::kxe

#endif  // KXP_KXE_WORK_ORDER_H_
