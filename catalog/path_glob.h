// --path: a shell pattern over a file's whole full path, as the index
// holds it ('/'-separated bytes). '*' takes any run of characters, '/'
// included; '?' takes one character (a UTF-8 sequence, or one byte that is
// not part of one); "[...]" one character of a set, with ranges and a
// leading '!' or '^' for "not"; '\' takes the next character literally.
// ASCII letters match without regard to case. A '[' without its ']' is a
// literal '['.
#ifndef KXP_CATALOG_PATH_GLOB_H_
#define KXP_CATALOG_PATH_GLOB_H_

#include <string>
#include <string_view>

namespace kxp::find {

bool PathGlobMatch(std::string_view pattern, std::string_view path);

// The longest run of characters every match must hold as they are (ASCII
// letters in lower case): what a search may look for first. Empty when
// there is none.
std::string GlobLiteral(std::string_view pattern);

}  // namespace kxp::find

#endif  // KXP_CATALOG_PATH_GLOB_H_
