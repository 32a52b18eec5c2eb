/*
 * Turns the report on one volume into file entries and one volume entry, a line at a time. The
 * reader starts from a blank volume entry and puts each line to independent tests, so one line may
 * pass several of them. File entries take the archive name known so far, which makes the order of
 * the lines matter. The volume entry is complete only after the last line.
 */
#include "kxt/volume_contents.h"

#include <utility>

#include "catalog/tape_report.h"
#include "kxt/volume_list.h"

namespace kxp::kxt {

namespace {

constexpr int kErrorLineShown = 70;
constexpr uint8_t kFileAttribute = 255;

std::string_view ColumnsToEnd(const Text& line, int from) {
  return ReportColumns(line, from, Text::kCapacity);
}

Text PaddedTo(const Text& text, int width) {
  Text out = text;
  if (out.length() < width) out.resize(width);
  return out;
}

}  // namespace

// The AM or PM marker alone is not enough, as a directory line may carry a time too; FindText
// gives 0 when the pattern is absent.
bool IsFileLine(const Text& line) {
  std::string_view marker = ReportColumns(line, 46, 4);
  return (marker == " AM " || marker == " PM ") && FindText(tape_report::kDirectory, line) == 0;
}

DtaRecord FileEntry(const Text& line, const Text& tape_label, const Text& archive_name) {
  DtaRecord entry;
  entry.FileName = PaddedFileName(TrimReportText(ReportColumns(line, 1, 12)));
  Text dir;
  dir.assign(TrimReportText(ColumnsToEnd(line, 50)));
  entry.DirName = StoredDirName(NormalizeDir(dir).view());
  entry.SetVolumeLabel(tape_label.view());
  entry.SetArchiveName(archive_name.view());
  entry.FileSize = ByteSize(ReportColumns(line, 13, 14));
  entry.Attribute = kFileAttribute;
  // The marker tested by IsFileLine starts with a blank at column 46, so the letters themselves
  // are at 47.
  entry.FileStamp =
      StampAt(line, {.month = 29, .day = 32, .year = 35, .hour = 41, .minute = 44, .am_pm = 47});
  entry.Description.resize(dta::kDescriptionMax);
  return entry;
}

VolumeContentsReader::VolumeContentsReader(int volume, const Text& tape_label,
                                           VolumeContentsSink sink)
    : volume_(volume), tape_label_(tape_label), sink_(std::move(sink)) {
  result_.volume_entry = CleanVolumeEntry(volume, tape_label);
}

void VolumeContentsReader::Line(const Text& line) {
  DtaRecord& vol = result_.volume_entry;
  if (line.view().starts_with(tape_report::kError)) {
    ++result_.error_count;
    if (sink_.error_line) sink_.error_line(CopyText(line, 1, kErrorLineShown));
  }
  if (line.view().starts_with(tape_report::kCreatedOn)) vol.FileStamp = CreationStamp(line);
  if (FindText(tape_report::kVolumeTitle, line) != 0) {
    // The name comes from the volume number, not from the title text.
    archive_name_ = VolumeBaseName(volume_);
    Text description = VolumeTitle(line);
    description.resize(dta::kDescriptionMax);
    vol.SetDescription(description.view());
  }
  if (FindText(tape_report::kDataKbytes, line) != 0) {
    // The fourth word is the kilobyte count: "1,024" is stored as 1048576 bytes.
    vol.FileSize = KilobyteSize(ExtractWord(4, line).view());
  }
  if (IsFileLine(line)) {
    // Counted even without a sink, because VolumeUnreadable relies on it.
    ++result_.file_count;
    if (sink_.file_entry) sink_.file_entry(FileEntry(line, tape_label_, archive_name_));
  }
}

// A report with neither errors nor files counts as readable, so an empty volume is still
// catalogued; one file line is enough to make a report with errors partial.
bool VolumeUnreadable(const VolumeContents& contents) {
  return contents.error_count > 0 && contents.file_count == 0;
}

VolumeContents ReadVolumeContents(const std::vector<std::string>& lines, int volume,
                                  const Text& tape_label, const VolumeContentsSink& sink) {
  VolumeContentsReader reader(volume, tape_label, sink);
  for (const std::string& line : lines) reader.Line(Text(line));
  return reader.result();
}

Text VolumeContentsInfo(int volume) {
  Text info("Obtaining volume-contense of volume ");
  info.append(std::to_string(volume));
  return info;
}

Text FoundFileInfo(const DtaRecord& file_entry) {
  Text info("Found file ");
  info.append(PaddedTo(file_entry.FileName, 12).view());
  info.append(" in ");
  info.append(PaddedTo(file_entry.DirName, 9).view());
  return info;
}

}  // namespace kxp::kxt
