// What kxrestore is to fetch, from what kxfind's selection found: per full
// path the newest version (as of --as-of), of it the copy on the medium
// catalogued last (or with --all-copies every copy), grouped by medium in
// label order.
#ifndef KXP_KXRESTORE_PLAN_H_
#define KXP_KXRESTORE_PLAN_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "catalog/find_found.h"
#include "catalog/records.h"
#include "kxrestore/command_line.h"
#include "media/medium_files.h"

namespace kxp::kxrestore {

// One file to restore.
struct Wanted {
  DtaRecord record;
  // On the medium: the full path from the index ("" without a row; then
  // the file is found by its record, DirName and FileName).
  std::string path;
  // Under --to: the full path, or the catalogued directory and name in
  // UTF-8; with --all-copies under the label's directory.
  std::string target;
  uint64_t size = 0;  // the index's exact size, else FileSize
  std::time_t mtime = 0;
  std::optional<int> tape_file;       // the index's, else from the ArchiveName
  std::optional<std::string> sha256;  // the index's, when hashed
};

// A medium to read (its label, identity, whether a tape, and a tape's first
// volume as catalogued, for the tape check: media/medium_files.h) and the
// files to fetch from it.
struct MediumPlan : medium_files::WantedMedium {
  std::vector<Wanted> files;
};

// The plan over `found`; media in label order, files of a tape in tape
// file order, others in target order.
std::vector<MediumPlan> MakePlan(const find::Found& found, const Settings& s);

// The catalogued directory and name as a relative UTF-8 path: "\SUB" and
// "README  .TXT" give "SUB/README.TXT".
std::string CataloguedPath(const DtaRecord& record);

// A catalog timestamp as a host time (local time).
std::time_t StampTime(int32_t stamp);

}  // namespace kxp::kxrestore

#endif  // KXP_KXRESTORE_PLAN_H_
