// The diskette pass: diskette by diskette of the ordered work file, the
// mount prompt until the diskette with the right label is in the drive,
// the deletions from its root directory ("OK   " or "ERROR" per file),
// SHELVER run for it, and the volume file naming it as completed once the
// next diskette begins.
#ifndef KXP_KXE_DISKETTE_PASS_H_
#define KXP_KXE_DISKETTE_PASS_H_

#include "common/text.h"

namespace kxp::kxe {

// A catalogued file name that may be deleted from a diskette's root: it
// holds no "\", "/" or ":" and is not "..", so drive + name cannot reach
// outside the root. A catalog is outside input.
bool SafeDisketteName(const Text& file_name);

}  // namespace kxp::kxe

#endif  // KXP_KXE_DISKETTE_PASS_H_
