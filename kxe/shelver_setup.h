// Start-up step 5's SHELVER settings: where SHELVER's program is, the base
// location of the catalog databases, and the parameters SHELVER gets from
// the environment (SHELVER, SHLPARM).
#ifndef KXP_KXE_SHELVER_SETUP_H_
#define KXP_KXE_SHELVER_SETUP_H_

#include "kxe/settings.h"

namespace kxp::kxe {

inline constexpr const char kShelverNotFoundMessage[] = "SHELVER.EXE not on DOS-PATH";
inline constexpr const char kNoBaseMessage[] = "No SHLBASE env.var. or KXPSHELVERBASE option !";
inline constexpr const char kBaseNotDirMessage[] =
    "SHLBASE env.var. or KXPSHELVERBASE option has no valid dir !";

// Runs after the control file has been read. The SHELVER program: the
// KXPSHELVERPROG value, else "SHELVER.EXE" searched as the control file is
// (kept as an absolute host path, so that the direct start runs the file
// found and not one of the same name elsewhere on PATH). The base location:
// /BASELOC= or KXPSHELVERBASE, else $SHLBASE without one trailing '\'; it
// must be an existing directory, and gets a '\' unless it ends in '\' or
// ':'. The parameters: $SHELVER and $SHLPARM, each trimmed, joined by a
// blank, trimmed again, cut to 127. Stops with the messages above.
void ResolveShelver(KxeSettings& settings);

}  // namespace kxp::kxe

#endif  // KXP_KXE_SHELVER_SETUP_H_
