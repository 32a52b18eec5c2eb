// Reading one catalog: its SUM file for the media's comments and dates,
// then its DTA file in blocks, every record through the filter, the
// records kept added to what was found (or, with --copies-below, handed to
// the copy counter, which keeps only the candidates).
#ifndef KXP_CATALOG_FIND_SCAN_H_
#define KXP_CATALOG_FIND_SCAN_H_

#include <ostream>
#include <string>

#include "catalog/find_copy_counter.h"
#include "catalog/find_filter.h"
#include "catalog/find_found.h"
#include "catalog/find_name_scan.h"

namespace kxp::find {

// Reads the catalog `name` (with or without its extension) into a new
// entry of found.catalogs, keeping what `filter` passes (through `copies`
// when not null). A SUM file that is missing or damaged is noted on `err`
// and only leaves the media without comment. False when the DTA file
// cannot be opened or read to its end; the message is on `err`.
// With an index beside the catalog (find_row_hits.h), `scan` searches its
// rows; records of media with current rows are kept or dropped by them.
bool Scan(Filter& filter, const NameScan& scan, const std::string& name, Found& found,
          CopyCounter* copies, std::ostream& err);

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_SCAN_H_
