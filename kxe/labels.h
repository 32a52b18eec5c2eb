// Diskette labels as KXE compares, shows and records them.
#ifndef KXP_KXE_LABELS_H_
#define KXP_KXE_LABELS_H_

#include "common/text.h"

namespace kxp::kxe {

inline constexpr int kLabelLength = 11;

// The normalized form: every byte 0 a blank, cut or filled with blanks to
// 11 characters, upper case ("disk1" + NULs -> "DISK1      ").
Text NormalizeLabel(const Text& label);

// A label as the volume list shows it: bytes 0 as blanks, filled with
// blanks to 11, case kept.
Text ListedLabel(const Text& label);

// The label the system reports for a diskette, as an 11-character label:
// a name holding a "." is the 8.3 form of the label, rebuilt as the part
// before the first "." cut and filled to 8 followed by at most 3 characters
// after it ("MYDISK01.234" -> "MYDISK01234"). Then normalized.
Text MountedLabel(const Text& reported);

}  // namespace kxp::kxe

#endif  // KXP_KXE_LABELS_H_
