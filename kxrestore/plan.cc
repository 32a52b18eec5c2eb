/*
 * Turns the hits of a catalog search into a read list for each medium. MakePlan gathers copies
 * under their target path, orders each path's copies so the preferred one comes first, and then
 * regroups the chosen ones by label identity. Both groupings use ordered maps, so the plan comes
 * out the same for the same input. VolumeOfArchive, StampTime and CataloguedPath fill in what a
 * hit without an index row lacks.
 */
#include "kxrestore/plan.h"

#include <algorithm>
#include <map>

#include "catalog/index_rows.h"
#include "catalog/medium_label.h"
#include "catalog/text.h"
#include "platform/cp437.h"

namespace kxp::kxrestore {
namespace {

struct Copy {
  const find::Hit* hit;
  Wanted wanted;
  uint32_t catalogued;  // the medium's CatalogStamp, unsigned
  std::string label;
};

// Wants exactly eight characters once trailing blanks are off: "VOL__012" gives 12, while
// "VOL__12" or "VOL__01A" gives nullopt.
std::optional<int> VolumeOfArchive(std::string_view archive) {
  archive = TrimBlanksRight(archive);
  if (archive.size() != 8 || archive.substr(0, 5) != "VOL__") return std::nullopt;
  int n = 0;
  for (char c : archive.substr(5)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::time_t StampTime(int32_t stamp) {
  const StampParts p = DecodeStamp(stamp);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // Lets mktime find out whether daylight saving time applied at that time.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string CataloguedPath(const DtaRecord& record) {
  std::string dir(TrimBlanksRight(record.DirName.view()));
  std::string out;
  for (char c : dir) out += c == '\\' ? '/' : c;
  while (!out.empty() && out[0] == '/') out.erase(0, 1);
  std::string name;
  for (char c : record.FileName.view()) {
    if (c != ' ') name += c;
  }
  if (!out.empty() && out.back() != '/') out += '/';
  return Cp437ToUtf8(out + name);
}

std::vector<MediumPlan> MakePlan(const find::Found& found, const Settings& s) {
  // By target path: its copies.
  std::map<std::string, std::vector<Copy>> by_path;
  for (const find::Hit& hit : found.hits) {
    if (IsVolumeEntryImage(hit.image)) continue;
    const find::Medium& m = found.media[hit.medium];
    // A medium without SUM record counts as catalogued at 0, so it loses to one with a later
    // stamp.
    Copy c{&hit, {}, m.sum ? static_cast<uint32_t>(m.sum->CatalogStamp) : 0, m.label};
    DecodeDta(hit.image, c.wanted.record);
    const DtaRecord& r = c.wanted.record;
    if (s.as_of && static_cast<uint32_t>(r.FileStamp) > *s.as_of) continue;
    if (hit.name >= 0) {
      const index_rows::FullName& n = found.names[static_cast<size_t>(hit.name)];
      c.wanted.path = n.path;
      c.wanted.target = n.path;
      c.wanted.size = n.size;
      c.wanted.mtime = static_cast<std::time_t>(n.mtime);
      c.wanted.tape_file = n.tape_file;
      c.wanted.sha256 = n.sha256;
    } else {
      c.wanted.target = CataloguedPath(r);
      c.wanted.size = r.FileSize < 0 ? 0 : static_cast<uint64_t>(r.FileSize);
      c.wanted.mtime = StampTime(r.FileStamp);
    }
    if (!c.wanted.tape_file) c.wanted.tape_file = VolumeOfArchive(r.ArchiveName.view());
    by_path[c.wanted.target].push_back(std::move(c));
  }
  std::map<std::string, MediumPlan> media;
  for (auto& [target, copies] : by_path) {
    // The newest version: by time, then size; of it the copy catalogued
    // last (then the later label).
    std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
      // At equal times a copy of 900 bytes goes before one of 800, even if the smaller was
      // catalogued later.
      if (a.wanted.mtime != b.wanted.mtime) return a.wanted.mtime > b.wanted.mtime;
      if (a.wanted.size != b.wanted.size) return a.wanted.size > b.wanted.size;
      if (a.catalogued != b.catalogued) return a.catalogued > b.catalogued;
      return a.label > b.label;
    });
    std::vector<std::string> taken;  // label identities
    for (Copy& c : copies) {
      // With all_copies, copies[0] has been moved from by the second pass; its mtime and size are
      // plain numbers, which the move leaves intact.
      if (c.wanted.mtime != copies[0].wanted.mtime || c.wanted.size != copies[0].wanted.size) {
        break;
      }
      const std::string identity = medium_label::LabelIdentity(c.label);
      // Two records of one path on the same medium give one file to fetch, not two with the same
      // target.
      if (std::find(taken.begin(), taken.end(), identity) != taken.end()) continue;
      taken.push_back(identity);
      MediumPlan& p = media[identity];
      p.label = c.label;
      p.identity = identity;
      if (c.wanted.tape_file) p.tape = true;
      if (s.all_copies) c.wanted.target = Cp437ToUtf8(c.label) + "/" + c.wanted.target;
      p.files.push_back(std::move(c.wanted));
      if (!s.all_copies) break;
    }
  }
  std::vector<MediumPlan> plan;
  for (auto& [identity, p] : media) {
    if (p.tape) {
      // Stable, so files of one tape file stay in target order; those without a number count as 0
      // and come first.
      std::stable_sort(p.files.begin(), p.files.end(), [](const Wanted& a, const Wanted& b) {
        return a.tape_file.value_or(0) < b.tape_file.value_or(0);
      });
    }
    plan.push_back(std::move(p));
  }
  return plan;
}

}  // namespace kxp::kxrestore
