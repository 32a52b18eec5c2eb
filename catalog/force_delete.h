// The forced delete of a file the programs own (work files, temporary
// files, a replaced database's leftovers): read-only or not, it goes.
#ifndef KXP_CATALOG_FORCE_DELETE_H_
#define KXP_CATALOG_FORCE_DELETE_H_

#include "catalog/text.h"

namespace kxp {

// Opens the file read-only to see that it is there, clears its read-only
// attribute and deletes it. True when deleted. At most 79 characters of the
// name are used. The name is a DOS-style path (see platform/hostfs.h).
bool ForceDelete(const Text& name);

}  // namespace kxp

#endif  // KXP_CATALOG_FORCE_DELETE_H_
