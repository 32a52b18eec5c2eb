// The forced delete of a file the programs own (work files, temporary
// files, a replaced database's leftovers): read-only or not, it goes.
#ifndef KXP_CATALOG_FORCE_DELETE_H_
#define KXP_CATALOG_FORCE_DELETE_H_

#include <string_view>

namespace kxp {

// Opens the file read-only to see that it is there, clears its read-only
// attribute and deletes it. True when deleted. The name is a DOS-style
// path (see platform/hostfs.h), used whole: a cut one would name another
// file.
bool ForceDelete(std::string_view name);

}  // namespace kxp

#endif  // KXP_CATALOG_FORCE_DELETE_H_
