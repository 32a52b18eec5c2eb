#include "kxe/selection.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "catalog/catalog_index.h"
#include "catalog/index_rows.h"
#include "catalog/mask_match.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "console/console.h"
#include "kxe/database_lines.h"
#include "kxe/labels.h"
#include "kxe/work_file.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"

namespace kxp::kxe {
namespace {

struct AnswerMark {
  char key;
  const char* text;  // at column 71
  int column;        // of the mark
  uint8_t attr;      // of the mark
};
constexpr AnswerMark kAnswerMarks[] = {
    {'Y', "[e/Y/n/q]", 74, kAttrYellow},
    {'N', "[e/y/N/q]", 76, kAttrYellow},
    {'Q', "[e/y/n/Q]", 78, kAttrYellow},
    {'E', "[E/y/n/q]", 72, kAttrLightGreen},
};

// The index of full names beside the DTA file; none (or one that cannot be
// used: a warning says so) leaves every entry without a full name.
std::unique_ptr<catalog_index::IndexReader> OpenIndex(const std::string& dta_path) {
  const std::string host = hostfs::ToHostPath(dta_path).value_or(dta_path);
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(catalog_index::IndexPathFor(host), &warning);
  if (!warning.empty()) Warn(warning);
  return reader;
}

std::string SumPathOf(const std::string& dta_path) { return WithExtension(dta_path, "SUM"); }

}  // namespace

Text NameWithoutBlanks(const Text& file_name) {
  Text name;
  for (char c : file_name.view())
    if (c != ' ') name.push_back(c);
  return name;
}

Offer ClassifyEntry(std::string_view name, int32_t file_stamp, const std::vector<Text>& masks,
                    const std::vector<Text>& exclusions, bool exclusions_present,
                    const MonthYear& age_limit) {
  bool candidate = false;
  for (const Text& mask : masks) {
    if (MaskMatch(mask.view(), name)) {
      candidate = true;
      break;
    }
  }
  if (!candidate) return Offer::kNone;
  if (exclusions_present) {
    for (const Text& mask : exclusions)
      if (MaskMatch(mask.view(), name)) return Offer::kNone;
  }
  if (!AgeLimitInForce(age_limit)) return Offer::kPlain;
  const StampParts date = DecodeStamp(file_stamp);
  return OlderThanLimit(date.year, date.month, age_limit) ? Offer::kTooOld : Offer::kNone;
}

Text EntryWhere(const DtaRecord& entry, const ChosenName& name) {
  std::string path;
  if (name.rows == 1) {
    // The medium's bytes as the PC would show them, in DOS form.
    path = "\\" + Utf8NameToCp437(name.path);
    std::replace(path.begin() + 1, path.end(), '/', '\\');
  } else {
    path = std::string(TrimBlanksRight(entry.DirName.view()));
    if (path.empty() || path.back() != '\\') path.push_back('\\');
    path += NameWithoutBlanks(entry.FileName).str();
  }
  Text where(std::string(10, ' ') + "in ");
  where.append(path);
  where.append(" on ");
  where.append(TrimBlanksRight(NormalizeLabel(entry.VolumeLabel).view()));
  return where;
}

char AskAboutEntry(const Text& name, const Text& where, int32_t file_size, int32_t file_stamp,
                   bool too_old) {
  const uint8_t row = NextLine(1);
  WriteAt(row, 2, "Delete : ", kAttrCyan);
  Text padded = name;
  padded.resize(12);
  WriteAt(row, 11, padded, kAttrLightCyan);
  if (too_old) {
    WriteAt(row, 24, "(too old)", kAttrLightRed);
  } else {
    WriteAt(row, 24, "         ", kAttrLightCyan);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(file_size));
  WriteAt(row, 35, buf, kAttrLightGreen);
  const StampParts date = DecodeStamp(file_stamp);
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02u", static_cast<unsigned>(date.month % 100),
                static_cast<unsigned>(date.day % 100), static_cast<unsigned>(date.year % 100));
  WriteAt(row, 46, buf, kAttrLightMagenta);
  if (too_old) {
    WriteAt(row, 71, "[E/Y/N/Q]", kAttrLightCyan);
  } else {
    WriteAt(row, 73, "[Y/N/Q]", kAttrLightCyan);
  }
  // The row has no room for the full path; a transcript must still tell
  // namesakes, twins and media apart.
  if (LineMode()) {
    PrintCurrentLine();
    PrintLine(where);
  }
  const char key = ReadAnswer();
  for (const AnswerMark& mark : kAnswerMarks) {
    if (mark.key != key) continue;
    WriteAt(row, 71, mark.text, kAttrLightCyan);
    WriteAt(row, mark.column, Text(std::string(1, key)), mark.attr);
  }
  RefreshScreen();
  return key;
}

void RunSelection(KxeSettings& settings, KxeRun& run) {
  const std::string dta_path = WithExtension(settings.database_path(), "DTA");
  // Read and write access, as the database is opened everywhere: a
  // read-only database is refused here.
  auto reader = RecordReader::Open(dta_path, kDtaRecordSize, hostfs::OpenMode::kReadWrite, 2048);
  if (!reader) FatalStop(kDtaErrorMessage, HostReason(dta_path));
  // The chosen entries go to KXE$$$$$.DTA; the work file stays empty until
  // the ordering fills it, so that a selection broken off is never resumed
  // as if it were an ordered plan.
  // Each record goes to disk as it is chosen: a full disk stops the
  // selection at the answer that met it.
  RecordWriter::Options options;
  options.block_records = 1;
  auto writer = RecordWriter::CreateShared(ChosenFilePath(settings.control.temp_dir),
                                           kDtaRecordSize, options);
  const std::string chosen_path = ChosenFilePath(settings.control.temp_dir);
  if (!writer) FatalStop(kWorkFileError, HostReason(chosen_path));
  run.chosen_file = std::move(*writer);
  run.chosen_names.clear();
  // The index of full names is opened when the first entry is offered.
  std::optional<index_rows::RowLookup> rows;

  for (;;) {
    const uint8_t* image = reader->Next();
    if (!image) {
      if (reader->error()) FatalStop(kDtaErrorMessage, HostReason(dta_path, reader->ErrorText()));
      break;
    }
    // Most records are not offered: their name is looked at in place,
    // without a Text made for it.
    char blank_free[dta::kFileNameMax];
    size_t length = 0;
    for (char c : FieldText(image + dta::kFileName, dta::kFileNameMax))
      if (c != ' ') blank_free[length++] = c;
    const std::string_view name_view(blank_free, length);
    const int32_t stamp = LoadI32(image + dta::kFileStamp);
    const Offer offer = ClassifyEntry(name_view, stamp, settings.masks, settings.exclusions,
                                      settings.exclusion_list_present, settings.age_limit);
    if (offer == Offer::kNone) continue;
    const Text name(name_view);
    const int32_t size = LoadI32(image + dta::kFileSize);
    // The record is copied before the prompt: the reader's image lives
    // until its next call only.
    DtaImage chosen;
    std::copy(image, image + kDtaRecordSize, chosen.begin());
    DtaRecord entry;
    DecodeDta(chosen.data(), entry);
    if (!rows) rows.emplace(OpenIndex(dta_path), index_rows::ReadStamps(SumPathOf(dta_path)));
    ChosenName full_name;
    std::string warning;
    const index_rows::RowLookup::Found found = rows->Find(entry, &warning);
    if (!warning.empty()) Warn(warning);
    full_name.rows = static_cast<uint32_t>(std::min<size_t>(found.rows, UINT32_MAX));
    if (found.rows == 1) {
      full_name.path = found.name.path;
      full_name.size = found.name.size;
      full_name.mtime = found.name.mtime;
    }
    const char key =
        AskAboutEntry(name, EntryWhere(entry, full_name), size, stamp, offer == Offer::kTooOld);
    if (key == 'Q') break;
    if (key == 'E') AddExclusion(settings, run, name);
    if (key != 'Y') continue;
    if (!run.chosen_file->Append(chosen.data())) FatalStop(kWorkFileError, HostReason(chosen_path));
    run.chosen_names.push_back(std::move(full_name));
    ++run.selected_count;
  }

  reader.reset();
  // A failing close (or flush) is still a failure of the plan.
  const bool closed = run.chosen_file->Close(/*sync=*/true);
  run.chosen_file.reset();
  if (!closed) FatalStop(kWorkFileError, HostReason(chosen_path));
  WriteAt(NextLine(1), 2, Text(std::string(78, '-')), kAttrLightGrey);
  RefreshScreen();
}

}  // namespace kxp::kxe
