// What the catalog companions (kxlist, kxfind, kxrestore) say of the
// catalog files they read: opening one with the messages for one that is
// missing, a directory or unreadable, and why one could not be read to its
// end.
#ifndef KXP_CATALOG_COMPANION_FILES_H_
#define KXP_CATALOG_COMPANION_FILES_H_

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "catalog/record_file.h"

namespace kxp::companion {

// Opens a catalog file of `record_size` records for reading. On failure
// writes "<program>: <path>: no such database file" (missing),
// "<program>: <dir>: is a directory, not a database (...)" (the path, or
// the path without its extension, is a directory) or "...: cannot be
// opened" to `err` and gives nullopt; a path past the host's limits is
// refused as "<program>: CATALOG: path longer than 4095 bytes".
std::optional<RecordReader> OpenCatalogFile(std::string_view program, const std::string& path,
                                            size_t record_size, std::ostream& err);

// After `reader` stopped on an error: writes why, a partial last record or
// a read error, to `err`.
void ReportReadError(std::string_view program, const std::string& path, const RecordReader& reader,
                     std::ostream& err);

}  // namespace kxp::companion

#endif  // KXP_CATALOG_COMPANION_FILES_H_
