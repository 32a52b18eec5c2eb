// kxbrowse: the full-screen browser of catalogs. Its views (the media
// list, a medium's tree, a file, the hits of a search) are drawn on the
// console's screen (console/list_view.h) and driven by its keys; the
// catalogs are read once at the start (shelf.h) and again on `r`.
#ifndef KXP_KXBROWSE_BROWSER_H_
#define KXP_KXBROWSE_BROWSER_H_

#include <string>
#include <string_view>
#include <vector>

namespace kxp::browse {

inline constexpr std::string_view kProgram = "kxbrowse";

// Exit codes: 0 left by the user, 1 a catalog could not be opened, 2 a
// usage error.
inline constexpr int kExitUsage = 2;

std::string_view HelpText();

// Runs the browser on the console (attached by the caller) over the
// catalogs `names`; returns when the user leaves. A catalog that cannot
// be opened ends the run through FatalStop.
void Browse(const std::vector<std::string>& names);

// The parts of a typed search as kxfind's command line takes them: option
// words as typed (a valued option's value after it), each word holding a
// '/' as a --path pattern, every other word a mask; then the catalogs,
// "--" and the masks.
std::vector<std::string> SearchArgs(std::string_view typed,
                                    const std::vector<std::string>& catalogs);

}  // namespace kxp::browse

#endif  // KXP_KXBROWSE_BROWSER_H_
