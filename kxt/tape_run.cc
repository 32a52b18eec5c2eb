#include "kxt/tape_run.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "catalog/force_delete.h"
#include "catalog/full_listing.h"
#include "childrun/childrun.h"
#include "childrun/console_handover.h"
#include "console/console.h"
#include "kxt/tape_command.h"
#include "kxt/volume_contents.h"
#include "kxt/volume_list.h"
#include "platform/hostfs.h"

namespace kxp::kxt {

filelock::FileLock RunTapeProgram(
    const KxtSettings& settings, const Text& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  InfoLine(TapeRunInfo(settings.control.tape_program));
  const std::string report = TapeReportPath(settings.control.temp_dir);
  // A left-over report of our own may be read-only (the result does not matter).
  hostfs::SetReadOnly(report, false);
  filelock::FileLock lock;
  filelock::LockOutcome locked = filelock::LockWorkFile(report, lock);
  if (locked.status != filelock::LockStatus::kLocked) FatalStop(kNoReportMessage, locked.reason);
  childrun::ScreenAroundChild screen;
  // No shared type-ahead buffer here: the keys the tape program expects to
  // find waiting are its first input bytes.
  childrun::ChildRunOptions options;
  options.input = TapeKeystrokes();
  options.environment = environment;
  // Its errors are kept off the screen, which stays on the terminal (with
  // the info line above) while it runs, and are shown after it.
  std::string errors;
  childrun::ChildExit exit;
  std::string swap_refusal;
  options.error_output = &errors;
  options.exit = &exit;
  options.swap_refusal = &swap_refusal;
  // Whether the report is usable is judged by the report itself.
  const int result = childrun::RunChild(
      TapeCommandLine(settings.control.tape_program, arguments, settings.control.temp_dir),
      /*use_interpreter=*/true, TapeSwapPath(settings.control.swap_dir), options);
  screen.Restore();
  for (const Text& line : TapeErrorLines(errors)) InfoLine(line);
  if (result == childrun::kChildEnded) {
    if (std::optional<Text> info = TapeExitInfo(exit.status, exit.signal)) InfoLine(*info);
  } else {
    // Nothing was started, so nothing wrote the report: the report this run
    // created empty to lock it must not pass for a tape without volumes.
    FatalStop(kNoReportMessage,
              result == childrun::kNoSwapSpace
                  ? swap_refusal + ", the tape program was not started"
                  : "the tape program could not be started (error " + std::to_string(result) + ")");
  }
  // A report written until its file system was full may end anywhere, and
  // a cut report would replace the tape's records with part of them.
  if (std::optional<uint64_t> room = hostfs::FreeSpace(report); room && *room == 0) {
    FatalStop(kReportReadMessage,
              HostReason(report, "no room left on its file system, the report may be cut"));
  }
  return lock;
}

void ReadTapeReport(const KxtSettings& settings, const std::function<bool(const Text&)>& line) {
  const std::string path = TapeReportPath(settings.control.temp_dir);
  // A directory of that name is no report either.
  if (!hostfs::FileExists(path))
    FatalStop(kNoReportMessage, MissingReason(path, /*want_dir=*/false));
  std::optional<hostfs::TextLineReader> reader = hostfs::TextLineReader::Open(path);
  if (!reader) FatalStop(kNoReportMessage, HostReason(path));
  std::string text;
  while (reader->Next(text)) {
    if (!line(Text(text))) return;
  }
  if (reader->error()) FatalStop(kReportReadMessage, HostReason(path));
}

namespace {

void ShowReportError(const Text& line) { ErrorLine(line); }

// The full listing of one volume's run: locked like the report and emptied
// before the run, so that a tape program that writes none leaves none, and
// deleted after it. Without a lock or a host path there is none.
class FullListing {
 public:
  explicit FullListing(std::string_view temp_dir) : path_(FullListingPath(temp_dir)) {
    filelock::LockOutcome locked = filelock::LockWorkFile(path_, lock_);
    if (locked.status != filelock::LockStatus::kLocked) return;
    std::optional<hostfs::File> file = hostfs::File::Open(path_, hostfs::OpenMode::kCreateShared);
    if (!file || !file->Close()) return;
    host_path_ = file->host_path();
  }
  ~FullListing() {
    if (!host_path_.empty()) ForceDelete(path_);
  }
  FullListing(const FullListing&) = delete;
  FullListing& operator=(const FullListing&) = delete;

  std::vector<std::pair<std::string, std::string>> Environment() const {
    if (host_path_.empty()) return {};
    return {{kFullListingVariable, host_path_}};
  }
  const std::string& host_path() const { return host_path_; }

 private:
  std::string path_;
  filelock::FileLock lock_;
  std::string host_path_;
};

// The rows of a volume's files, each file entry joined with the next line
// of the full listing as the report is read, so that neither the listing
// nor the entries are held beyond the rows themselves.
class VolumeRows {
 public:
  VolumeRows(TapeUpdate& update, int volume, const FullListing& listing)
      : update_(update), volume_(volume), first_(update.index_rows.files.size()) {
    if (update.index_path.empty() || listing.host_path().empty()) return;
    reader_ = FullListingReader::Open(listing.host_path());
    if (!reader_) misfit_ = true;
  }

  void File(const DtaRecord& entry) {
    ++files_;
    if (!reader_ || misfit_) return;
    FullListingEntry e;
    const FullListingReader::Result got = reader_->Next(e);
    if (got != FullListingReader::Result::kEntry) {
      // A tape program that keeps none writes no line at all.
      misfit_ = got != FullListingReader::Result::kEnd || files_ > 1;
      reader_.reset();
      return;
    }
    catalog_index::FileRow row = catalog_index::RowOf(entry);
    row.path = std::move(e.path);
    row.size = e.size;
    row.mtime = e.mtime;
    row.tape_file = volume_;
    row.sha256 = std::move(e.sha256);
    update_.index_rows.files.push_back(std::move(row));
  }

  // The volume is catalogued: its rows stay when the listing fits the
  // report line for line; a listing that does not fit is a warning.
  void Finish() {
    if (reader_ && !misfit_) {
      FullListingEntry e;
      misfit_ = reader_->Next(e) != FullListingReader::Result::kEnd;
    }
    if (!misfit_) return;
    Drop();
    Warn("the full listing of volume " + std::to_string(volume_) +
         " does not fit its report; its files have no full names in the index");
  }
  // The volume is not catalogued: no rows of it.
  void Drop() {
    auto& rows = update_.index_rows.files;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(first_), rows.end());
  }

 private:
  TapeUpdate& update_;
  const int volume_;
  const size_t first_;  // the volume's first row
  std::optional<FullListingReader> reader_;
  size_t files_ = 0;
  bool misfit_ = false;
};

}  // namespace

VolumeList ReadTapeVolumeList(const KxtSettings& settings, TapeUpdate& update, const Text& comment,
                              int32_t catalog_stamp) {
  const std::string report = TapeReportPath(settings.control.temp_dir);
  InfoLine(kVolumeListInfo);
  // The left-over report is emptied by the run, not deleted: deleting it
  // first could delete another run's report.
  filelock::FileLock report_lock = RunTapeProgram(settings, VolumeListArguments());

  VolumeListSink sink;
  sink.error_line = ShowReportError;
  sink.volume_entry = [&](const DtaRecord& entry) {
    AppendTempDta(update, entry);
    InfoLine(TapeFileInfo(entry, update.tape_label));
  };
  // Each line is acted on as it is read: the lines before a read error
  // have been handled when the error stops the run.
  VolumeListReader reader(update.tape_label, settings.volumes_only, sink);
  ReadTapeReport(settings, [&](const Text& line) { return reader.Line(line); });
  VolumeList list = reader.Finish();
  if (list.status == VolumeListStatus::kTooManyVolumes) FatalStop(kTooManyVolumesMessage);
  if (list.status == VolumeListStatus::kWrongRelease) FatalStop(kWrongReleaseMessage);
  ForceDelete(report);

  AppendTempSum(update, TapeSumRecord(list, update.tape_label, comment, catalog_stamp));
  InfoLine(VolumesFoundInfo(list.volume_count));
  return list;
}

VolumeRead ReadTapeVolume(const KxtSettings& settings, TapeUpdate& update, int volume) {
  if (settings.volumes_only) return VolumeRead::kWhole;
  InfoLine(VolumeContentsInfo(volume), 2);
  const FullListing listing(settings.control.temp_dir);
  filelock::FileLock report_lock =
      RunTapeProgram(settings, VolumeContentsArguments(volume), listing.Environment());

  VolumeRows rows(update, volume, listing);
  VolumeContentsSink sink;
  sink.error_line = ShowReportError;
  sink.file_entry = [&](const DtaRecord& entry) {
    AppendTempDta(update, entry);
    InfoLine(FoundFileInfo(entry));
    rows.File(entry);
  };
  VolumeContentsReader reader(volume, update.tape_label, sink);
  {
    // A line per file: written in blocks.
    const LineBatch batch;
    ReadTapeReport(settings, [&](const Text& line) {
      reader.Line(line);
      return true;
    });
  }
  const VolumeContents& contents = reader.result();
  ForceDelete(TapeReportPath(settings.control.temp_dir));
  if (VolumeUnreadable(contents)) {
    rows.Drop();
    return VolumeRead::kUnreadable;
  }
  rows.Finish();

  AppendTempDta(update, contents.volume_entry);
  InfoLine(TapeFileInfo(contents.volume_entry, update.tape_label));
  return contents.error_count > 0 ? VolumeRead::kPartial : VolumeRead::kWhole;
}

}  // namespace kxp::kxt
