/*
 * Answers one command line: parses it, gathers the matching files and prints them, with results on
 * out, messages on err and the outcome in the exit code. Two paths lead from Run. With --same-as,
 * SameAs hashes the local files and looks the hashes up in the catalogs' indexes, printing as it
 * reads. Otherwise each catalog is scanned into one shared Found, a list of hit numbers into it is
 * chosen, and Printer shows those, so all scans must end before printing starts.
 */
#include "kxfind/kxfind.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "catalog/catalog_index.h"
#include "catalog/find_copy_counter.h"
#include "catalog/find_filter.h"
#include "catalog/find_found.h"
#include "catalog/find_name_scan.h"
#include "catalog/find_scan.h"
#include "catalog/index_rows.h"
#include "catalog/text.h"
#include "kxfind/command_line.h"
#include "kxfind/printer.h"
#include "platform/sha256.h"
#include "platform/shown_text.h"

namespace kxp::kxfind {

using namespace ::kxp::find;  // the shared selection kxfind is built on
namespace {

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\nTry 'kxfind --help' for more information.\n";
  return kExitTrouble;
}

// --same-as: for each local file, every current row of the catalogs'
// indexes with its SHA-256, in catalog, label and row order.
int SameAs(const Settings& s, std::ostream& out, std::ostream& err) {
  std::vector<std::pair<std::string, std::string>> files;  // hash, name
  for (const std::string& name : s.same_as) {
    std::optional<std::string> hash = Sha256OfFile(name);
    // One file that cannot be hashed ends the run before a catalog is opened, so no partial answer
    // is printed.
    if (!hash) {
      err << kProgram << ": " << ShownText(name) << ": " << std::strerror(errno) << '\n';
      return kExitTrouble;
    }
    files.emplace_back(*hash, name);
  }
  uint64_t shown = 0;
  std::vector<uint64_t> copies(files.size());
  for (const std::string& catalog : s.catalogs) {
    const std::string dta = WithExtension(catalog, "DTA");
    std::unique_ptr<catalog_index::IndexReader> index = index_rows::OpenBeside(kProgram, dta, err);
    // A catalog without a reader is passed over; the others are still searched, and the exit code
    // does not tell.
    if (!index) continue;
    std::vector<std::string> labels;
    std::string warning;
    bool ok = index_rows::ForEachCurrentMedium(
        *index, index_rows::ReadStamps(WithExtension(catalog, "SUM")),
        [&](const catalog_index::IndexedMedium& m, const std::string&) {
          labels.push_back(m.label);
        },
        &warning, /*with_paths=*/false);
    for (const std::string& label : labels) {
      // A failure in either walk ends this catalog only; lines already printed for it stay and
      // count.
      if (!ok) break;
      ok = index->ForEachRow(
          label, 0,
          [&](const catalog_index::FileRow& r) {
            if (!r.sha256) return true;
            for (size_t i = 0; i < files.size(); ++i) {
              // There is no break after a match: two local files with the same content each get a
              // line for the same row.
              if (files[i].first != *r.sha256) continue;
              out << ShownText(files[i].second, ShownAs::kName) << ": " << ShownText(label) << "  "
                  << ShownText(r.path, ShownAs::kName) << "  (" << r.size << " bytes"
                  << (r.tape_file ? ", tape file " + std::to_string(*r.tape_file) : "") << ")\n";
              ++copies[i];
              ++shown;
            }
            return true;
          },
          &warning);
    }
    if (!ok) err << kProgram << ": " << warning << '\n';
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (copies[i] == 0) {
      out << ShownText(files[i].second, ShownAs::kName) << ": no catalogued copy\n";
    }
  }
  // Flushing first brings out write errors that buffering would still hide from the test below.
  out.flush();
  if (!out) {
    err << kProgram << ": cannot write the output\n";
    return kExitTrouble;
  }
  return shown ? kExitFound : kExitNothing;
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

  if (!s.same_as.empty()) return SameAs(s, out, err);

  Filter filter(s);
  const NameScan scan(s);
  Found found;
  found.catalogs.reserve(s.catalogs.size());  // media point at their SUM records
  const std::optional<CopyBound> bound = s.copies();
  std::optional<CopyCounter> copies;
  if (bound) copies.emplace(found, *bound, s.catalogs.size() > 1);
  for (const std::string& name : s.catalogs) {
    // The first catalog that fails ends the run while nothing has been printed yet.
    if (!Scan(filter, scan, name, found, copies ? &*copies : nullptr, err)) return kExitTrouble;
  }

  Printer printer(found, s, out);
  uint64_t shown = 0;
  std::vector<uint32_t> hits;
  std::vector<FileCopies> files;
  // With a bound, shown counts files, so a file with three hits counts once; the other branches
  // count hits.
  if (bound) {
    files = FilesByCopies(found, *bound, *copies);
    for (const FileCopies& f : files) hits.insert(hits.end(), f.hits.begin(), f.hits.end());
    shown = files.size();
  } else if (s.media) {
    // Totals per medium: the order of the hits within one does not show.
    hits.resize(found.hits.size());
    for (uint32_t h = 0; h < hits.size(); ++h) hits[h] = h;
    shown = hits.size();
  } else {
    std::vector<bool> all(found.media.size(), true);
    // rank is order turned round: order {2, 0, 1} gives rank {1, 2, 0}, the place of each medium
    // in the printout.
    std::vector<uint32_t> rank(found.media.size());
    const std::vector<uint32_t> order = printer.MediaInOrder(all);
    for (uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    hits = HitsInOrder(found, rank);
    shown = hits.size();
  }
  // CSV and JSON go on to the printer even when nothing was found.
  if (shown == 0 && s.format == Format::kTable) {
    NoteMasksWithoutDot(s, filter, err);
    return kExitNothing;
  }
  // Media are asked for first here but the bound first above, so both together list the media of
  // the files the bound chose.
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
