#include "kxe/diskette_pass.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "catalog/index_rows.h"
#include "catalog/medium_label.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "console/console.h"
#include "kxe/chosen_file.h"
#include "kxe/chosen_names.h"
#include "kxe/labels.h"
#include "kxe/pass_journal.h"
#include "kxe/recatalog.h"
#include "kxe/restart.h"
#include "kxe/selection.h"
#include "kxe/work_file.h"
#include "kxe/work_order.h"
#include "media/diskette_medium.h"
#include "media/drives.h"
#include "media/image_library.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"
#include "ui/screen.h"

namespace kxp::kxe {

bool SafeDisketteName(const Text& file_name) {
  if (file_name.view().find_first_of("\\/:") != std::string_view::npos) return false;
  return file_name != "..";
}

Text NextLabel(std::string_view work_path, uint64_t index, const Text& wanted) {
  std::optional<hostfs::File> file = hostfs::File::Open(work_path, hostfs::OpenMode::kRead);
  if (!file || !file->Seek((index + 1) * kWorkRecordSize)) return kNoNextLabel;
  RecordReader reader(std::move(*file), kWorkRecordSize, 64);
  while (const uint8_t* image = reader.Next()) {
    const Text label = NormalizeLabel(DecodeWork(image).VolumeLabel);
    if (label != wanted) return label;
  }
  return kNoNextLabel;
}

namespace {

// A blank at column 2 on a new message line: the gap after a failed try.
void GapLine(uint8_t attr) { WriteAt(NextLine(1), 2, " ", attr); }

// What the drive holds at the prompt for `wanted`: a diskette's label, and
// for an image library the image that bears `wanted`, opened and listed, or
// why none is taken (the images that bear it when there are several, the
// damaged images that may be it, the one that bears it but does not read).
struct InDrive {
  std::optional<std::string> reported;  // the label as the medium reports it
  std::optional<Text> label;            // its identity, when it names a medium
  // The whole label it reports (ReportedWhole), for a medium whose label
  // is longer than the 11 characters the catalog's records hold.
  std::string whole;
  MountedMedium image;
  bool library = false;
  size_t twins = 0;
  std::string names;       // of the twins, or of the damaged images
  std::string unreadable;  // the image of `wanted` that does not read whole
};

// What drive `drive` of `drives` holds at the prompt for `wanted`.
InDrive DriveHolds(diskette::Drives& drives, const Text& drive, const Text& wanted) {
  InDrive held;
  if (drive.empty()) return held;
  std::optional<diskette::ImageLibrary> library = drives.Library(drive.at(1));
  held.library = library.has_value();
  if (!library) {
    std::string error;
    std::unique_ptr<diskette::DisketteMedium> medium = drives.Open(drive.at(1), &error);
    held.reported = medium ? medium->Label() : std::nullopt;
  } else {
    // The autochanger loads the one image with the label wanted; none, two
    // that could not be told apart, or one that does not read, is an empty
    // drive.
    const diskette::ImageLibrary::Held in = library->Holding(wanted.view());
    held.twins = in.twins.size();
    held.names = diskette::ImageNames(in.twins.empty() ? in.damaged : in.twins);
    if (!in.image) return held;
    MountedMedium& image = held.image;
    image.medium = drives.OpenImage(*in.image);
    image.listing = image.medium->List();
    if (!image.listing.errors.empty()) {
      held.unreadable = in.image->name;
      image = MountedMedium{};
      return held;
    }
    image.image = in.image->path;
    held.reported = in.image->label;
  }
  if (std::optional<std::string> identity = diskette::ReportedIdentity(held.reported))
    held.label = Text(*identity);
  held.whole = diskette::ReportedWhole(held.reported);
  return held;
}

// A line's text after the label, from UTF-8 names.
Text NamesText(const std::string& text) { return Text(Utf8NameToCp437(text + " !")); }

// The medium in a drive that is no library, listed once for all its
// deletions.
MountedMedium ReadMounted(diskette::Drives& drives, const KxeSettings& settings) {
  MountedMedium mounted;
  mounted.medium = drives.Open(settings.diskette_drive.at(1), &mounted.error);
  if (mounted.medium) mounted.listing = mounted.medium->List();
  return mounted;
}

}  // namespace

MountedMedium MountDiskette(const KxeSettings& settings, diskette::Drives& drives,
                            const Text& wanted, const Text& next, const std::string& whole) {
  for (;;) {
    uint8_t row = NextLine(1);
    WriteAt(row, 2, "Mount ", kAttrCyan);
    WriteAt(row, 8, wanted, kAttrWhite);
    WriteAt(row, 20, kMountText, kAttrCyan);
    WriteAt(row, 60, kNextIs, kAttrCyan);
    WriteAt(row, 68, next, kAttrLightMagenta);
    DiscardKeys();
    KeyCode key = 0;
    while (key != kKeyEnter && key != kKeyEsc) key = WaitKey();
    // Given up: the plan stays for a restart, and its files are not deleted.
    if (key == kKeyEsc) FatalStop("", kGivenUp, 1);
    InDrive held = DriveHolds(drives, settings.diskette_drive, wanted);
    const std::optional<Text>& found = held.label;
    // `whole`, when the catalog knows the wanted medium's whole label: a
    // medium cut to the same 11 characters but of another whole label is
    // another medium ("BACKUP 2023 FEB" where "BACKUP 2023 JAN" is wanted).
    if (diskette::IsWantedMedium(held.reported, wanted.view(), whole)) {
      if (held.library) return std::move(held.image);
      return ReadMounted(drives, settings);
    }
    row = NextLine(1);
    if (held.twins > 0) {
      WriteAt(row, 8, wanted, kAttrLightRed);
      WriteAt(row, 20, NamesText(" in " + std::to_string(held.twins) + " images: " + held.names),
              kAttrRed);
    } else if (!held.unreadable.empty()) {
      WriteAt(row, 8, wanted, kAttrLightRed);
      WriteAt(row, 20, NamesText(" in a damaged image: " + held.unreadable), kAttrRed);
    } else if (!held.names.empty()) {
      WriteAt(row, 8, wanted, kAttrLightRed);
      WriteAt(row, 20, NamesText(" not found; damaged: " + held.names), kAttrRed);
    } else if (found && *found == wanted) {
      // Cut alike, but another medium: its whole label says which.
      Text shown(held.whole);
      shown.append(kMountedText);
      WriteAt(row, 8, shown, kAttrLightRed);
    } else if (found) {
      WriteAt(row, 8, *found, kAttrLightRed);
      WriteAt(row, 20, kMountedText, kAttrRed);
    } else {
      WriteAt(row, 8, kNoLabelText, kAttrLightRed);
      WriteAt(row, 20, kOnDriveText, kAttrRed);
    }
    GapLine(kAttrCyan);
  }
}

namespace {

inline constexpr const char kRootDir[] = "\\";

// Whether the chosen entries' file beside the work file fits it record for
// record; an older run's work file has none, and one that does not fit
// belongs to no plan of this work file.
bool ChosenFileFits(std::string_view temp_dir) {
  std::optional<RecordReader> work = RecordReader::Open(WorkFilePath(temp_dir), kWorkRecordSize);
  std::optional<RecordReader> chosen = RecordReader::Open(ChosenFilePath(temp_dir), kDtaRecordSize);
  if (!work || !chosen) return false;
  for (;;) {
    const uint8_t* w = work->Next();
    const uint8_t* c = chosen->Next();
    if (!w || !c) {
      if (w || chosen->error()) return false;
      // A record cut short at the end of the work file is no record; the
      // chosen entry written for it is passed over with it.
      if (work->error()) return work->partial_end();
      return !c;
    }
    if (!ChosenMatchesWork(c, w)) return false;
  }
}

// The plan as the pass carries it out: the work records, and beside them
// the chosen entries and their full names when those fit.
struct Plan {
  std::vector<WorkImage> work;
  std::vector<DtaRecord> entries;  // empty: a work file of an older run
  std::vector<ChosenName> names;   // empty: entries without full names
  uint64_t number = 0;             // the names' plan number (0: none)
};

Plan ReadPlan(std::string_view temp_dir) {
  Plan plan;
  const std::string work_path = WorkFilePath(temp_dir);
  std::optional<RecordReader> reader = RecordReader::Open(work_path, kWorkRecordSize);
  if (!reader) FatalStop(kWorkFileError, HostReason(work_path));
  while (const uint8_t* image = reader->Next()) {
    plan.work.emplace_back();
    std::copy(image, image + kWorkRecordSize, plan.work.back().begin());
  }
  // The file holds size / 25 records: a cut-short last one is none.
  if (reader->error() && !reader->partial_end())
    FatalStop(kWorkFileError, HostReason(work_path, reader->ErrorText()));
  if (!ChosenFileFits(temp_dir)) return plan;
  const std::string chosen_path = ChosenFilePath(temp_dir);
  std::optional<RecordReader> chosen = RecordReader::Open(chosen_path, kDtaRecordSize);
  if (!chosen) FatalStop(kWorkFileError, HostReason(chosen_path));
  while (plan.entries.size() < plan.work.size()) {
    const uint8_t* image = chosen->Next();
    if (!image) FatalStop(kWorkFileError, HostReason(chosen_path, chosen->ErrorText()));
    plan.entries.emplace_back();
    DecodeDta(image, plan.entries.back());
  }
  // Written from the same sorted entries as KXE$$$$$.DTA, before the work
  // file was filled: its names stand entry for entry.
  std::optional<ChosenNames> names = ReadChosenNames(temp_dir);
  if (names && names->names.size() >= plan.work.size()) {
    names->names.resize(plan.work.size());
    plan.names = std::move(names->names);
    plan.number = names->plan;
  }
  return plan;
}

// For a work file without its entries: the catalog's root entries, by
// label and blank-free name, so that only a root file that still is the
// catalogued one is removed.
using RootEntries = std::multimap<std::pair<std::string, std::string>, DtaRecord>;

RootEntries CatalogRootEntries(const KxeSettings& settings) {
  RootEntries entries;
  const std::string dta_path = WithExtension(settings.database_path(), "DTA");
  std::optional<RecordReader> reader = RecordReader::Open(dta_path, kDtaRecordSize);
  if (!reader) return entries;
  while (const uint8_t* image = reader->Next()) {
    DtaRecord r;
    DecodeDta(image, r);
    if (r.DirName != kRootDir) continue;
    entries.emplace(std::make_pair(r.VolumeLabel.str(), NameWithoutBlanks(r.FileName).str()), r);
  }
  return entries;
}

// The diskette now in the drive, listed once for all its deletions.
struct MountedDiskette : MountedMedium {
  MountedDiskette() = default;
  explicit MountedDiskette(MountedMedium m) : MountedMedium(std::move(m)) {}
  // Paths deleted by this pass: a plan naming one file twice finds it once.
  std::set<std::string> deleted;
};

// The system's own words at the end of a medium's error ("<path>: <why>").
std::string SystemWords(const std::string& error) {
  const size_t at = error.rfind(": ");
  return at == std::string::npos ? error : error.substr(at + 2);
}

// The file that entry `index` of the plan stands for on the mounted
// diskette, or why there is none.
Resolution ResolveEntry(const Plan& plan, const RootEntries& root_entries,
                        const MountedDiskette& mounted, size_t index) {
  const ChosenName no_name;
  const ChosenName& name = plan.names.empty() ? no_name : plan.names[index];
  if (!plan.entries.empty()) {
    const DtaRecord& entry = plan.entries[index];
    // A catalogued name is outside input: drive + name must not reach
    // outside the medium (a full name is the medium's own path).
    if (name.rows == 0 && !SafeDisketteName(NameWithoutBlanks(entry.FileName)))
      return {nullptr, kWhyNotFound};
    return ResolveChosen(mounted.listing, entry, name);
  }
  const WorkRecord work = DecodeWork(plan.work[index].data());
  if (!SafeDisketteName(work.FileName)) return {nullptr, kWhyNotFound};
  auto [first, last] = root_entries.equal_range({work.VolumeLabel.str(), work.FileName.str()});
  if (first == last) return {nullptr, kWhyNotFound};
  if (std::next(first) != last) return {nullptr, kWhyAmbiguous};
  return ResolveChosen(mounted.listing, first->second, no_name);
}

// Before the first deletion on a diskette: each of its entries [begin, end)
// that the journal does not know yet is resolved against the one listing
// of the medium, and the file found (or why there is none) is on disk
// before anything is deleted.
void ResolveDiskette(const Plan& plan, const RootEntries& root_entries,
                     const MountedDiskette& mounted, size_t begin, size_t end,
                     PassJournal& journal) {
  if (!mounted.medium) return;
  std::vector<JournalRecord> records;
  for (size_t i = begin; i < end; ++i) {
    const JournalEntry& known = journal.Entry(i);
    if (known.done || known.resolved) continue;
    const Resolution found = ResolveEntry(plan, root_entries, mounted, i);
    JournalRecord r;
    r.index = i;
    r.work = plan.work[i];
    if (found.file) {
      r.path = found.file->path;
      r.size = found.file->size;
      r.mtime = found.file->mtime;
    } else {
      r.done = true;
      r.why = found.why;
    }
    records.push_back(std::move(r));
  }
  std::string reason;
  if (!journal.Write(records, &reason)) FatalStop(kWorkFileError, reason);
}

struct Outcome {
  bool deleted = false;
  std::string why;
  bool recorded = true;  // in the journal (a medium that could not be read is not)
  bool before = false;   // done by a run before this one
};

// The line of entry `index` and its outcome.
void ShowOutcome(const Plan& plan, size_t index, const Outcome& outcome) {
  const uint8_t row = NextLine(1);
  Text shown = DecodeWork(plan.work[index].data()).FileName;
  shown.resize(12);
  WriteAt(row, 2, "Delete : ", kAttrCyan);
  WriteAt(row, 11, shown, kAttrLightCyan);
  if (outcome.deleted) {
    WriteAt(row, 24, "OK   ", kAttrLightGreen);
    if (outcome.before) WriteAt(row, 30, kDeletedBefore, kAttrLightGrey);
  } else {
    WriteAt(row, 24, "ERROR", kAttrLightRed);
    WriteAt(row, 30, Text(outcome.why), kAttrRed);
  }
  // Out before the next removal: a kill there leaves this line on screen.
  PrintCurrentLine();
}

// Deletes the files of entries [begin, end) as the journal recorded them,
// in one removal of the medium (one journalled write of a FAT image). As
// the medium reports removals final, the entries up to them are recorded
// done in one journal write and then shown, in the plan's order. A kill
// before that record leaves the entries resolved, not done: the next run
// deletes their files if the medium's write was undone, and finds them
// gone ("not found") if it was not. Returns the failures not recorded.
size_t DeleteDiskette(const Plan& plan, MountedDiskette& mounted, size_t begin, size_t end,
                      PassJournal& journal) {
  std::vector<Outcome> outcomes(end - begin);
  std::vector<bool> to_record(end - begin, false);
  std::vector<size_t> batch;  // entries whose file is removed
  std::vector<diskette::MediumFile> files;
  std::set<std::string> batched;  // their paths
  for (size_t i = begin; i < end; ++i) {
    Outcome& outcome = outcomes[i - begin];
    const JournalEntry& known = journal.Entry(i);
    if (known.done) {
      outcome = {known.deleted, known.why, true, known.done_before};
      continue;
    }
    if (!mounted.medium) {
      outcome = {false, kWhyNotDeleted + SystemWords(mounted.error), false};
      continue;
    }
    to_record[i - begin] = true;
    const Resolution found = FileAtPath(mounted.listing, known.path, known.size, known.mtime);
    if (!found.file || mounted.deleted.count(found.file->path) || batched.count(found.file->path)) {
      outcome.why = found.file ? kWhyNotFound : found.why;
      continue;
    }
    batch.push_back(i);
    files.push_back(*found.file);
    batched.insert(found.file->path);
  }
  size_t shown = begin;  // entries before it are recorded and shown
  size_t unrecorded = 0;
  auto settle = [&](size_t through) {
    std::vector<JournalRecord> records;
    for (size_t i = shown; i < through; ++i) {
      if (!to_record[i - begin]) continue;
      JournalRecord r;
      r.index = i;
      r.work = plan.work[i];
      r.done = true;
      r.deleted = outcomes[i - begin].deleted;
      r.why = outcomes[i - begin].why;
      records.push_back(std::move(r));
    }
    std::string reason;
    if (!records.empty() && !journal.Write(records, &reason)) FatalStop(kWorkFileError, reason);
    for (; shown < through; ++shown) {
      ShowOutcome(plan, shown, outcomes[shown - begin]);
      if (!outcomes[shown - begin].deleted && !outcomes[shown - begin].recorded) ++unrecorded;
    }
  };
  if (!files.empty()) {
    (void)mounted.medium->RemoveAll(
        files, [&](size_t from, size_t to, const std::vector<diskette::RemoveResult>& results) {
          for (size_t k = from; k < to; ++k) {
            Outcome& outcome = outcomes[batch[k] - begin];
            if (results.at(k).removed) {
              outcome.deleted = true;
              mounted.deleted.insert(files[k].path);
            } else {
              outcome.why = kWhyNotDeleted + SystemWords(results[k].error);
            }
          }
          settle(batch[to - 1] + 1);
        });
  }
  settle(end);
  return unrecorded;
}

// SHELVER could not renew the diskette's catalog: the plan stays with the
// diskette not completed, so that a restart begins with it and runs SHELVER
// again, and the run ends as if given up at the next mount prompt.
void RenewOrStop(KxeSettings& settings, const Text& label, const std::string& image) {
  const RecatalogOutcome outcome = Recatalog(settings, image);
  if (outcome.renewed) return;
  Text message("Catalog of ");
  message.append(TrimBlanksRight(label.view()));
  message.append(" not renewed: ");
  message.append(outcome.why);
  ErrorLine(message);
  FatalStop("", message.str(), 1);
}

// The whole labels the index keeps of its current media, by identity; a
// medium without one (a file of before the column, a label that fits 11
// characters) is checked by its label alone.
std::map<std::string, std::string> WholeLabels(const KxeSettings& settings) {
  std::map<std::string, std::string> wholes;
  const std::string dta = WithExtension(settings.database_path(), "DTA");
  const std::string host = hostfs::ToHostPath(dta).value_or(dta);
  std::ostringstream quiet;  // the selection said what was wrong with the index
  std::unique_ptr<catalog_index::IndexReader> reader = index_rows::OpenBeside("kxe", host, quiet);
  if (!reader) return wholes;
  std::string warning;
  (void)index_rows::ForEachCurrentMedium(
      *reader, index_rows::ReadStamps(WithExtension(dta, "SUM")),
      [&](const catalog_index::IndexedMedium& m, const std::string& identity) {
        if (!m.full_label) return;
        const std::string whole =
            medium_label::FullLabelIdentity(Utf8ToCp437(*m.full_label).value_or(*m.full_label));
        if (whole.size() > medium_label::kLabelLength) wholes[identity] = whole;
      },
      &warning, /*with_paths=*/false);
  return wholes;
}

}  // namespace

void DiskettePass(KxeSettings& settings, KxeRun& run, diskette::Drives& drives) {
  if (!IsFresh(run.restart_marker)) {
    ShowRestartBox(run.restart_marker);
    if (IsFirstVolume(run.restart_marker)) run.restart_marker.clear();
  }
  std::string_view temp_dir = settings.control.temp_dir;
  const std::string work_path = WorkFilePath(temp_dir);
  const Plan plan = ReadPlan(temp_dir);
  std::string reason;
  std::optional<PassJournal> journal = PassJournal::Open(temp_dir, plan.number, plan.work, &reason);
  if (!journal) FatalStop(kWorkFileError, reason);
  const RootEntries root_entries =
      plan.entries.empty() && !plan.work.empty() ? CatalogRootEntries(settings) : RootEntries{};
  const std::map<std::string, std::string> wholes = WholeLabels(settings);
  Text current;
  MountedDiskette mounted;
  bool deletion_tried = false;
  size_t unrecorded_failures = 0;
  for (size_t begin = 0; begin < plan.work.size();) {
    const Text label = NormalizeLabel(DecodeWork(plan.work[begin].data()).VolumeLabel);
    size_t end = begin + 1;
    while (end < plan.work.size() &&
           NormalizeLabel(DecodeWork(plan.work[end].data()).VolumeLabel) == label)
      ++end;
    if (SkipRecord(run.restart_marker, label)) {
      begin = end;
      continue;
    }
    if (label != current) {
      if (deletion_tried) {
        RenewOrStop(settings, current, mounted.image);
        deletion_tried = false;
      }
      if (!current.empty()) {
        GapLine(kAttrLightGrey);
        // A volume file that cannot be written costs only a longer restart.
        (void)WriteVolumeFile(VolumeFilePath(temp_dir), current, run.volume_file_lock);
      }
      const auto whole = wholes.find(label.str());
      mounted =
          MountedDiskette(MountDiskette(settings, drives, label, NextLabel(work_path, begin, label),
                                        whole == wholes.end() ? std::string() : whole->second));
      current = label;
    }
    ResolveDiskette(plan, root_entries, mounted, begin, end, *journal);
    unrecorded_failures += DeleteDiskette(plan, mounted, begin, end, *journal);
    // Tried, whether it succeeded or not; also in an earlier run of a
    // diskette that was not completed: SHELVER runs for it.
    deletion_tried = true;
    begin = end;
  }
  if (deletion_tried) RenewOrStop(settings, current, mounted.image);
  run.not_deleted = journal->NotDeleted() + unrecorded_failures;
  run.discard_work_files = true;
}

}  // namespace kxp::kxe
