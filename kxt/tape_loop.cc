#include "kxt/tape_loop.h"

#include <optional>
#include <string>

#include "catalog/catalog_files.h"
#include "catalog/catalog_index.h"
#include "catalog/records.h"
#include "console/console.h"
#include "kxt/catalog_update.h"
#include "kxt/tape_run.h"
#include "platform/hostfs.h"
#include "ui/editfield.h"

namespace kxp::kxt {

namespace {

constexpr const char kOpenSumMessage[] = "Unable to open original SUM file";
constexpr const char kReadSumMessage[] = "Unable to read original SUM file";

// The edit field on the program's console.
class ConsoleEditIo : public EditFieldIo {
 public:
  bool line_mode() override { return LineMode(); }
  std::optional<KeyCode> WaitKey() override { return kxp::WaitKey(); }
  std::optional<std::string> ReadLine() override { return ReadLineInput(Text::kCapacity).str(); }
  void Refuse() override { BadBeep(); }
};

// A prompt at column 3 of `row` and the field right after it.
Text AskInField(uint8_t row, const char* prompt, int length, const Text& initial, EscGives esc) {
  const Text prompt_text(prompt);
  WriteAt(row, 3, prompt_text, kAttrCyan);
  EditFieldLayout layout;
  layout.row = row;
  layout.col = 3 + prompt_text.length();
  layout.width = length;
  layout.max_length = length;
  ConsoleEditIo io;
  std::optional<std::string> text = EditLine(Screen(), io, layout, initial.view(), esc);
  if (!text) FatalStop("Keyboard input ended");
  RefreshScreen();
  return Text(*text);
}

// Without trailing blanks, so that a stored comment filled to 40 leaves
// room to type in the field.
Text TrimmedRight(const Text& text) { return Text(TrimBlanksRight(text.view())); }

}  // namespace

int32_t CatalogClock(const LocalTime& start) {
  return EncodeStamp(start.year, start.month, start.day, start.hour, start.minute, start.second);
}

TapeIdentity TapeLabelAndComment(const KxtSettings& settings) {
  TapeIdentity tape;
  const bool single = !settings.single_tape_label.empty();
  if (single) {
    tape.label = settings.single_tape_label;
  } else {
    tape.label = AskInField(NextLine(2), kLabelPrompt, kTapeLabelLength, Text(), EscGives::kEmpty);
    // A label of blanks only would be the empty label filled to 11.
    if (TrimmedRight(tape.label).empty()) FatalStop(kAbortedMessage);
  }
  tape.label.resize(kTapeLabelLength);

  StoredCommentFailure failure;
  const std::optional<Text> found =
      StoredComment(WithExtension(settings.database_path(), "SUM"), tape.label, failure);
  if (!found) FatalStop(failure.opening ? kOpenSumMessage : kReadSumMessage, failure.reason);
  const Text& stored = *found;
  if (single) {
    // A stored comment wins over /TAPECOMM=; one of blanks only is what a
    // tape catalogued without a comment has, and counts as none.
    tape.comment = stored;
    if (TrimmedRight(tape.comment).empty()) {
      tape.comment = settings.single_tape_comment;
      tape.comment.resize(kTapeCommentLength);
    }
  } else {
    // Esc keeps the stored comment as it is.
    tape.comment = AskInField(NextLine(1), kCommentPrompt, kTapeCommentLength, TrimmedRight(stored),
                              EscGives::kStartingText);
    tape.comment.resize(kTapeCommentLength);
  }
  return tape;
}

bool CatalogTape(const KxtSettings& settings, const TapeIdentity& tape, int32_t catalog_stamp,
                 filelock::DatabaseLock* database_lock) {
  TapeUpdate update;
  update.database_lock = database_lock;
  update.tape_label = tape.label;
  update.database_path = settings.database_path();
  update.temp_dir = settings.control.temp_dir;
  if (std::optional<std::string> dta = hostfs::ToHostPath(update.database_path)) {
    update.index_path = catalog_index::IndexPathFor(*dta);
  }
  // Rows an earlier run of this second left can then never pass for ours.
  const int32_t stamp =
      update.index_path.empty()
          ? catalog_stamp
          : catalog_index::DistinctStamp(update.index_path, tape.label, catalog_stamp);
  update.index_rows.label = tape.label;
  update.index_rows.catalog_stamp = stamp;
  RemoveOldEntries(update);
  // A tape catalogued before keeps its records unless it is read whole; a
  // new one is catalogued with what was read whole.
  const bool catalogued_before = update.old_records > 0;
  auto keep_old = [&update](const Text& message) {
    DropTapeUpdate(update);
    ErrorLine(message);
    return false;
  };
  const VolumeList list = ReadTapeVolumeList(settings, update, tape.comment, stamp);
  const int volumes = list.volume_count;
  bool whole = list.error_count == 0;
  if (!whole && catalogued_before && volumes > 0) return keep_old(Text(kPartialListMessage));
  int read = 0;  // volumes of which anything was catalogued
  for (int v = 1; v <= volumes; ++v) {
    const VolumeRead got = ReadTapeVolume(settings, update, v);
    if (got == VolumeRead::kWhole) {
      ++read;
      continue;
    }
    whole = false;
    const bool partial = got == VolumeRead::kPartial;
    Text message("Volume ");
    message.append(std::to_string(v));
    // The rest of the tape would change nothing: the tape keeps its records.
    if (catalogued_before) {
      message.append(partial ? kPartialVolumeMessage : kUnreadableVolumeMessage);
      return keep_old(message);
    }
    message.append(partial ? kNewPartialVolumeMessage : kNewUnreadableVolumeMessage);
    ErrorLine(message);
    if (partial) ++read;
  }
  if (!whole && volumes > 0 && read == 0) return keep_old(Text(kNothingReadMessage));
  MergeDta(update, volumes);
  MergeSum(update, volumes);
  if (volumes > 0) WriteTapeIndex(update);
  if (volumes > 0 && !whole) ErrorLine(Text(kPartialTapeMessage));
  return volumes > 0 && whole;
}

bool TapeLoop(const KxtSettings& settings, filelock::DatabaseLock* database_lock) {
  const int32_t clock = CatalogClock(settings.start_time);
  bool all_updated = true;
  for (;;) {
    const TapeIdentity tape = TapeLabelAndComment(settings);
    if (!CatalogTape(settings, tape, clock, database_lock)) all_updated = false;
    if (!settings.single_tape_label.empty()) return all_updated;
    if (AskQuestion(kAnotherTapeQuestion) == 'N') return all_updated;
  }
}

}  // namespace kxp::kxt
