// One tape file read as an archive with libarchive (tar in its GNU, POSIX
// and old forms, cpio, zip and the other formats libarchive reads, also
// compressed): its volume label, its entries and its size.
//
// libarchive passes over GNU tar's volume label, so the label is taken from
// the archive's first bytes here: a 'V' header (GNU form), or the
// "GNU.volume.label" record of a global extended header (POSIX form). For
// a compressed archive those are the first bytes libarchive's filters
// decompress.
#ifndef KXP_KXP_TAPE_TAPE_ARCHIVE_H_
#define KXP_KXP_TAPE_TAPE_ARCHIVE_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kxp_tape/tape_medium.h"

namespace kxp::tape {

inline constexpr size_t kTarBlock = 512;

struct VolumeLabel {
  std::string title;    // the label's name field, as stored
  std::time_t created;  // its modification time
};

// The label of the archive whose first bytes are `head`: its first header
// (512 bytes with a right checksum) of type 'V', or of type 'g' holding a
// "GNU.volume.label" record (in `head` too). nullopt otherwise.
std::optional<VolumeLabel> ParseVolumeLabel(std::string_view head);

struct ArchiveEntry {
  std::string path;  // as stored, UTF-8 where the archive says so
  bool is_dir = false;
  int64_t size = 0;
  std::optional<std::time_t> mtime;
};

struct VolumeScan {
  std::optional<VolumeLabel> label;
  // The first entry's time (a volume without label is dated by it).
  std::optional<std::time_t> first_entry_time;
  int entries = 0;
  // The tape file's size in bytes: known from the medium, or counted by
  // reading the file to its end.
  uint64_t bytes = 0;
  // Why the file could not be read as an archive to its end; empty when it
  // could.
  std::string error;
};

// Called for each entry with the scan so far (its label and first entry
// time already set); false stops the scan.
using EntryFn = std::function<bool(const ArchiveEntry&, const VolumeScan&)>;

// Reads `file` as an archive: with `all_entries` every entry (to
// `on_entry` when set), else only the first one. Afterwards the rest of
// the file is read when the medium does not know its size, so that the
// size is known and a drive stands at the next file.
VolumeScan ScanVolume(TapeFile& file, bool all_entries, const EntryFn& on_entry);

}  // namespace kxp::tape

#endif  // KXP_KXP_TAPE_TAPE_ARCHIVE_H_
