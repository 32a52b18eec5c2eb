// kxlist --check: whether the files of a catalog database agree, for
// scripts and cron. The DTA and SUM files must read whole (no partial
// record), every medium of the DTA file must have one SumRecord, and the
// index of full names, where there is one, must pass SQLite's check of
// its pages, be of this schema and hold for each medium rows that agree
// with its count and its paths, that are current (its SumRecord's stamp,
// no catalogue of it cut off) and that each name a record of that medium;
// on a diskette every file has its row (a tape program may keep none for
// a volume). One line per problem, then the verdict, on `out`.
#ifndef KXP_KXLIST_CATALOG_CHECK_H_
#define KXP_KXLIST_CATALOG_CHECK_H_

#include <ostream>
#include <string>

namespace kxp::kxlist {

// Checks the database `database` (with or without its extension); 0 when
// its files agree, 1 when not (or one cannot be read).
int CheckCatalog(const std::string& database, std::ostream& out);

}  // namespace kxp::kxlist

#endif  // KXP_KXLIST_CATALOG_CHECK_H_
