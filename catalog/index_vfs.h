// The SQLite file layer of the index of full names (catalog_index.h): a VFS
// that hands every call to SQLite's default one, after asking the host
// file layer's fault seam (platform/hostfs_faults.h) about the file it
// touches, so that KXP_FAULTS and ScopedFaults reach SQLite's own opens,
// reads, writes, syncs, truncations, closes and deletions of the index
// and its journal as they reach every other file of the package. A rule
// matches the final name of the file SQLite touches ("CAT.KXI", or
// "CAT.KXI-journal" for its rollback journal). A failed call returns the
// I/O error SQLite's own layer would and does nothing to the file.
#ifndef KXP_CATALOG_INDEX_VFS_H_
#define KXP_CATALOG_INDEX_VFS_H_

namespace kxp::catalog_index {

// The name of the VFS to open the index with (registered on the first
// call), or nullptr (SQLite's default) in a build without the fault seam.
const char* IndexVfsName();

}  // namespace kxp::catalog_index

#endif  // KXP_CATALOG_INDEX_VFS_H_
