/*
 * Puts failures to open or read a catalog file into one-line messages on the caller's stream, each
 * led by the program's name. The path setting is checked first, then existence, then the open
 * itself, so each kind of failure gets its own wording.
 */
#include "catalog/companion_files.h"

#include "platform/hostfs.h"
#include "platform/path_setting.h"

namespace kxp::companion {

std::optional<RecordReader> OpenCatalogFile(std::string_view program, const std::string& path,
                                            size_t record_size, std::ostream& err) {
  if (const std::string problem = PathSettingProblem("CATALOG", path); !problem.empty()) {
    err << program << ": " << problem << "\n";
    return std::nullopt;
  }
  if (!hostfs::FileExists(path)) {
    // A directory given for the database, as it is or before the extension
    // was added: say what it is.
    const size_t name = path.find_last_of("/\\:");
    const size_t dot = path.rfind('.');
    // A dot counts as an extension only after the last separator: in "C:/KX.D/CAT" the dot is at 5
    // and the separator at 7, so the stem stays the whole path.
    const bool has_ext = dot != std::string::npos && (name == std::string::npos || dot > name);
    const std::string stem = has_ext ? path.substr(0, dot) : path;
    // A path such as ".DTA" leaves an empty stem, which is not looked up.
    if (hostfs::DirExists(path) || (!stem.empty() && hostfs::DirExists(stem))) {
      err << program << ": " << (hostfs::DirExists(path) ? path : stem)
          << ": is a directory, not a database (name a database in it: its .DTA file, with or "
             "without "
             "the extension)\n";
    } else {
      err << program << ": " << path << ": no such database file\n";
    }
    return std::nullopt;
  }
  std::optional<RecordReader> reader = RecordReader::Open(path, record_size);
  // A file that exists can still fail to open, for example for lack of permission.
  if (!reader) err << program << ": " << path << ": cannot be opened\n";
  return reader;
}

void ReportReadError(std::string_view program, const std::string& path, const RecordReader& reader,
                     std::ostream& err) {
  if (reader.partial_end()) {
    err << program << ": " << path << ": " << reader.ErrorText() << "\n";
  } else {
    err << program << ": " << path << ": read error after " << reader.records_read()
        << " records\n";
  }
}

}  // namespace kxp::companion
