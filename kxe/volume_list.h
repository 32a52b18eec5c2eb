// The list of diskettes a run will need, shown before the diskette pass:
// "Volumes to use  : " and the work file's labels, each once per run of
// equal labels, five a line at columns 20, 32, 44, 56 and 68.
#ifndef KXP_KXE_VOLUME_LIST_H_
#define KXP_KXE_VOLUME_LIST_H_

#include "kxe/settings.h"

namespace kxp::kxe {

inline constexpr const char kVolumesToUse[] = "Volumes to use  : ";
inline constexpr const char kVolumeListError[] = "Error on KXE$$$$$.FIL";

// FatalStop(kVolumeListError) when the work file cannot be opened or read.
void ShowVolumeList(const KxeSettings& settings);

}  // namespace kxp::kxe

#endif  // KXP_KXE_VOLUME_LIST_H_
