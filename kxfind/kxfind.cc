#include "kxfind/kxfind.h"

#include <optional>

#include "catalog/find_copy_counter.h"
#include "catalog/find_filter.h"
#include "catalog/find_found.h"
#include "catalog/find_name_scan.h"
#include "catalog/find_scan.h"
#include "kxfind/command_line.h"
#include "kxfind/printer.h"

namespace kxp::kxfind {

using namespace ::kxp::find;  // the shared selection kxfind is built on
namespace {

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\nTry 'kxfind --help' for more information.\n";
  return kExitTrouble;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Settings s;
  try {
    s = Parse(args);
  } catch (const UsageFault& f) {
    return UsageError(err, f.message);
  }
  if (s.help) {
    out << HelpText();
    return kExitFound;
  }

  Filter filter(s);
  const NameScan scan(s);
  Found found;
  found.catalogs.reserve(s.catalogs.size());  // media point at their SUM records
  const std::optional<CopyBound> bound = s.copies();
  std::optional<CopyCounter> copies;
  if (bound) copies.emplace(found, *bound, s.catalogs.size() > 1);
  for (const std::string& name : s.catalogs) {
    if (!Scan(filter, scan, name, found, copies ? &*copies : nullptr, err)) return kExitTrouble;
  }

  Printer printer(found, s, out);
  uint64_t shown = 0;
  std::vector<uint32_t> hits;
  std::vector<FileCopies> files;
  if (bound) {
    files = FilesByCopies(found, *bound, *copies);
    for (const FileCopies& f : files) hits.insert(hits.end(), f.hits.begin(), f.hits.end());
    shown = files.size();
  } else {
    std::vector<bool> all(found.media.size(), true);
    std::vector<uint32_t> rank(found.media.size());
    const std::vector<uint32_t> order = printer.MediaInOrder(all);
    for (uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    hits = HitsInOrder(found, rank);
    shown = hits.size();
  }
  if (shown == 0 && s.format == Format::kTable) {
    NoteMasksWithoutDot(s, filter, err);
    return kExitNothing;
  }
  if (s.media) {
    printer.MediaList(hits);
  } else if (bound) {
    printer.Copies(files, *bound);
  } else {
    printer.Grouped(hits);
  }
  // Output that did not reach its reader (disk full, closed pipe) is no success.
  out.flush();
  if (!out) {
    err << kProgram << ": cannot write the output\n";
    return kExitTrouble;
  }
  NoteMasksWithoutDot(s, filter, err);
  return shown ? kExitFound : kExitNothing;
}

}  // namespace kxp::kxfind
