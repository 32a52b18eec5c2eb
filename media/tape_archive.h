// One tape file read as an archive with libarchive (tar in its GNU, POSIX
// and old forms, cpio, zip and the other formats libarchive reads, also
// compressed): its volume label, its entries and its size.
//
// libarchive passes over GNU tar's volume label, so the label is taken from
// the archive's first bytes here: a 'V' header (GNU form), or the
// "GNU.volume.label" record of a global extended header (POSIX form). For
// a compressed archive those are the first bytes libarchive's filters
// decompress.
#ifndef KXP_MEDIA_TAPE_ARCHIVE_H_
#define KXP_MEDIA_TAPE_ARCHIVE_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/tape_medium.h"

struct archive;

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

// A member of a GNU tar multi-volume set as one tape file holds it.
struct MemberPart {
  std::string name;    // as stored (GNU's 'M' header keeps 100 bytes of it)
  int64_t offset = 0;  // where the part begins in the member: 0 at its start
  int64_t rest = 0;    // the member's bytes from `offset` to its end
  // Of a member a tape file ends in: how many of them it holds.
  int64_t held = 0;
  bool operator==(const MemberPart&) const = default;
};

// The member part that the tape file whose first bytes are `head` begins
// with when it continues a member of the previous tape file: a GNU 'M'
// header (after any 'V' label), or the POSIX form's global header with
// "GNU.volume.filename", "GNU.volume.size" and "GNU.volume.offset".
// nullopt for any other file.
std::optional<MemberPart> ParseContinuation(std::string_view head);

// Whether `next` (the next tape file's continuation) goes on with `cut`
// (the member a tape file ends in): the same name, on from the byte after
// those the cut part holds, to the same end.
bool Continues(const MemberPart& cut, const MemberPart& next);

// The continuation `file` begins with, from its first bytes
// (ParseContinuation).
std::optional<MemberPart> ReadContinuation(TapeFile& file);

// A tar member whose name ends in '/' but which carries data (an old
// writer's directory, or a file misnamed) is an entry with `is_dir` false
// and its size, as GNU tar lists it; the scan goes on after its data.
struct ArchiveEntry {
  // UTF-8 where the archive says so (any locale: libarchive converts names
  // to UTF-8 during a scan); a zip name without the UTF-8 flag that is no
  // UTF-8 is read as code page 437, that format's own.
  std::string path;
  bool is_dir = false;
  bool is_file = false;  // a regular file (not a link, device or directory)
  // A hard link to a member before it: its data (none here) is that one's.
  bool hard_link = false;
  int64_t size = 0;
  // A zip member whose size follows its data (a data descriptor: a zip
  // written to a pipe) where the zip is read as a stream: `size` is 0 until
  // the data is read. ScanVolume reads it and hands out the count; an
  // ExtractFn counts what it reads.
  bool size_after_data = false;
  std::optional<std::time_t> mtime;
  // The rest of a member the previous tape file began (the first entry
  // only): not a member of its own.
  bool continued = false;
  // Why the name could not be read (path is then empty); empty else.
  std::string name_error;
};

struct VolumeScan {
  std::optional<VolumeLabel> label;
  // The first entry's time (a volume without label is dated by it); not
  // that of a continued member, whose header has none.
  std::optional<std::time_t> first_entry_time;
  // What the file begins with when it continues the previous one's last
  // member.
  std::optional<MemberPart> continued;
  // The member the file ends in when it ends inside that member's data
  // (`error` says so): a multi-volume set's next tape file may continue it.
  std::optional<MemberPart> cut;
  int entries = 0;
  // The tape file's size in bytes: known from the medium, or counted by
  // reading the file to its end.
  uint64_t bytes = 0;
  // Why the file could not be read as an archive to its end; empty when it
  // could.
  std::string error;
  // Damage the scan went on after (a tar archive's): a part the medium
  // read with errors ("read error: record at byte N has errors"), passed
  // over to the next member header found after it, and damaged headers
  // passed over ("damaged header at byte N"); in the order met.
  std::vector<std::string> damage;
  // The entries (numbered from 1 as `entries` counts them) whose data a
  // read error cut: handed out, but not read whole.
  std::vector<int> broken;
};

// What one reading of a tape file may do before it stops with an error:
// an input made to be read for ever (a stream compressed into itself, a
// small stream that decompresses without end) ends instead.
struct ReadBounds {
  // Layers of compression one over the other. Real tape files have one,
  // an encoded one two (a uuencoded tar.gz); a gzip that decompresses into
  // a gzip again is peeled layer by layer.
  int compression_layers = 4;
  // Bytes decompressed for each byte read from the tape, once more than
  // `expansion_floor` bytes are out. gzip cannot pass 1032 to 1, xz and
  // zstd give 6869 and 32530 for long runs of zeros; only bzip2 goes
  // further (1.4 million to 1 on zeros). Below the floor any ratio reads:
  // a GiB of a bomb is decompressed in seconds.
  uint64_t expansion = 100000;
  uint64_t expansion_floor = uint64_t{1} << 30;
};

// Called for each entry with the scan so far (its label and first entry
// time already set); false stops the scan.
using EntryFn = std::function<bool(const ArchiveEntry&, const VolumeScan&)>;

// The data of the entry an ExtractFn is called for, read on demand;
// what the callback leaves unread is skipped.
class EntryData {
 public:
  explicit EntryData(struct archive* a) : a_(a) {}
  // Up to `size` bytes: their count, 0 at the end of the entry's data, -1
  // on an error (error() says why; a member cut at the tape file's end, to
  // be continued in the next one, is such an error too).
  // Read block by block: what a failing read would leave unsaid (the
  // part of a member a tape file holds before its cut) is handed out
  // first, the error after it.
  ssize_t Read(void* buf, size_t size);
  std::string error() const;

 private:
  struct archive* a_;
  const unsigned char* block_ = nullptr;  // libarchive's, not yet handed out
  size_t left_ = 0;
  int64_t block_at_ = 0;  // where block_ begins in the entry's data
  int64_t out_ = 0;       // bytes handed out (a sparse file's holes as zeros)
};

// An EntryFn that may read the entry's data through `data`.
using ExtractFn = std::function<bool(const ArchiveEntry&, const VolumeScan&, EntryData& data)>;

// ScanVolume over every entry, handing each one's data to `on_entry`;
// unlike ScanVolume it stops where `on_entry` stops it and leaves the rest
// of the file alone (`bytes` is then not the file's size): kxrestore reads
// only as far as the files it wants.
VolumeScan ExtractVolume(TapeFile& file, const ExtractFn& on_entry,
                         const ReadBounds& bounds = ReadBounds{});

// ScanVolume of every entry that hands each one's data to `on_entry` as
// ExtractVolume does (what it leaves unread is skipped), and like
// ScanVolume reads on to the file's end: one pass that lists and hashes. An
// entry whose size follows its data has `size` 0 here, as for ExtractFn.
VolumeScan ScanVolumeData(TapeFile& file, const ExtractFn& on_entry,
                          const ReadBounds& bounds = ReadBounds{});

// ScanVolume of the first entry, without the file's size (`bytes` counts
// only what was read): its label and first entry, and nothing more read or
// passed over (a SIMH image counts a file's size by passing over all its
// records).
VolumeScan FirstEntry(TapeFile& file, const ReadBounds& bounds = ReadBounds{});

// Reads `file` as an archive: with `all_entries` every entry (to
// `on_entry` when set), else only the first one. Names are read in UTF-8
// whatever the locale of the process. Afterwards the rest of
// the file is read when the medium does not know its size, so that the
// size is known and a drive stands at the next file. Past `bounds` the
// scan stops with `error` saying which bound (the entries before it are
// handed out).
VolumeScan ScanVolume(TapeFile& file, bool all_entries, const EntryFn& on_entry,
                      const ReadBounds& bounds = ReadBounds{});

}  // namespace kxp::tape

#endif  // KXP_MEDIA_TAPE_ARCHIVE_H_
