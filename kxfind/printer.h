// kxfind's three ways of showing what was found, each as a table, CSV with
// a header line or JSON lines (UTF-8, converted from code page 437): the
// hits grouped by medium, the media that hold hits (--media), and the files
// on too few or too many media with the media they are on (--copies-below,
// --copies-above). Media come
// in label order, then catalog order; a table ends in a count line. Each
// medium of the hits also gets the kxrestore command that fetches its hits
// back (a line under them in the table, "restore" in JSON).
#ifndef KXP_KXFIND_PRINTER_H_
#define KXP_KXFIND_PRINTER_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/find_copy_counter.h"
#include "catalog/find_found.h"
#include "kxfind/command_line.h"

namespace kxp::kxfind {

class Printer {
 public:
  // `found`, `s` and `out` must outlive the printer.
  Printer(const find::Found& found, const Settings& s, std::ostream& out)
      : found_(found),
        selection_(s),
        format_(s.format),
        out_(out),
        several_(found.catalogs.size() > 1) {}

  // The media m with used[m], in label order, then catalog order.
  std::vector<uint32_t> MediaInOrder(const std::vector<bool>& used) const;

  // The default: per medium a heading, then its hits. `hits` (indices into
  // found.hits) are in medium order (HitsInOrder).
  void Grouped(const std::vector<uint32_t>& hits);

  // --media: one line per medium that holds one of `hits`, with their
  // number and bytes.
  void MediaList(const std::vector<uint32_t>& hits);

  // --copies-below, --copies-above: per file the media it is on.
  void Copies(const std::vector<find::FileCopies>& files, find::CopyBound bound);

 private:
  void HitHeader(bool copies);
  // One hit as a CSV line or a JSON object; `copies` 0 leaves that field out.
  void HitRecord(const find::Hit& hit, uint32_t copies);
  // What the index knows of `hit`, or nullptr.
  const index_rows::FullName* NameOf(const find::Hit& hit) const;
  // The kxrestore command for the hits on medium `m` (the selection, only
  // on its catalog and label); empty for a medium without label.
  std::string RestoreCommand(uint32_t m) const;

  const find::Found& found_;
  const find::Selection& selection_;
  Format format_;
  std::ostream& out_;
  bool several_;
};

}  // namespace kxp::kxfind

#endif  // KXP_KXFIND_PRINTER_H_
