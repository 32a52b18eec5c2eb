#include "media/tape_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/cp437.h"
#include "platform/utf8_locale.h"

namespace kxp::tape {
namespace {

constexpr size_t kNameField = 100;
constexpr size_t kMtimeOffset = 136;
constexpr size_t kMtimeField = 12;
constexpr size_t kChecksumOffset = 148;
constexpr size_t kChecksumField = 8;
constexpr size_t kSizeOffset = 124;
constexpr size_t kSizeField = 12;
constexpr size_t kTypeOffset = 156;
constexpr size_t kReadChunk = 64 * 1024;
// What is read after a skip: a tar record, as tar reads. The next header
// is most often all libarchive wants there before it skips again; a full
// chunk would copy the next member's data only to pass over it.
constexpr size_t kAfterSkip = 20 * 512;
// Where a label can be: the first tar record (20 blocks).
constexpr size_t kLabelHead = 20 * kTarBlock;

// A numeric header field: octal digits (blanks and NULs around them), or
// GNU's base-256 form (first byte with its top bit set).
std::optional<int64_t> HeaderNumber(std::string_view field) {
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80) != 0) {
    if (static_cast<unsigned char>(field[0]) & 0x40) return std::nullopt;  // negative
    uint64_t v = static_cast<unsigned char>(field[0]) & 0x3F;
    for (size_t i = 1; i < field.size(); ++i) {
      if (v >> 55) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(field[i]);
    }
    return static_cast<int64_t>(v);
  }
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  int64_t v = 0;
  bool digits = false;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v >> 59) return std::nullopt;
    v = v * 8 + (field[i] - '0');
    digits = true;
  }
  for (; i < field.size(); ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  if (!digits) return std::nullopt;
  return v;
}

bool ChecksumMatches(std::string_view header) {
  std::optional<int64_t> stored = HeaderNumber(header.substr(kChecksumOffset, kChecksumField));
  if (!stored) return false;
  // The sum with the checksum field as blanks; old writers summed signed
  // bytes.
  int64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) {
    bool in_field = i >= kChecksumOffset && i < kChecksumOffset + kChecksumField;
    unsigned char c = in_field ? ' ' : static_cast<unsigned char>(header[i]);
    unsigned_sum += c;
    signed_sum += static_cast<signed char>(c);
  }
  return *stored == unsigned_sum || *stored == signed_sum;
}

// The value of `key` among the records of the extended header ('g' or
// 'x') at the start of `head`, its data in `head` too.
std::optional<std::string> HeaderRecord(std::string_view head, std::string_view key) {
  std::optional<int64_t> size = HeaderNumber(head.substr(kSizeOffset, kSizeField));
  if (!size || *size <= 0 || static_cast<uint64_t>(*size) > head.size() - kTarBlock) {
    return std::nullopt;
  }
  std::string_view records = head.substr(kTarBlock, static_cast<size_t>(*size));
  // Each record: "<length> <key>=<value>\n", the length counting it all.
  while (!records.empty()) {
    size_t blank = records.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    size_t length = 0;
    for (char c : records.substr(0, blank)) {
      if (c < '0' || c > '9' || length > records.size()) return std::nullopt;
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    if (length <= blank + 1 || length > records.size()) return std::nullopt;
    std::string_view record = records.substr(blank + 1, length - blank - 2);
    if (record.size() > key.size() && record.substr(0, key.size()) == key &&
        record[key.size()] == '=') {
      return std::string(record.substr(key.size() + 1));
    }
    records.remove_prefix(length);
  }
  return std::nullopt;
}

// The POSIX form's label: a "GNU.volume.label" record in the global
// extended header ('g') that opens the archive.
std::optional<std::string> GlobalLabel(std::string_view head) {
  return HeaderRecord(head, "GNU.volume.label");
}

std::optional<int64_t> DecimalNumber(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

constexpr size_t kGnuOffsetOffset = 369;
constexpr size_t kGnuOffsetField = 12;

// What libarchive reads from: the tape file, its bytes counted. While
// `recording`, every byte handed out is kept too, to be handed out again
// (`replay`) to a reader opened afterwards. A read error is the end of the
// stream for libarchive, which then hands out every entry before it (a
// read error it saw would end its reading at once, even while it is still
// guessing the format from the first bytes); `failed` tells it apart.
struct Source {
  TapeFile* file = nullptr;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kReadChunk);
  uint64_t bytes = 0;  // the stream's bytes passed on the file
  // After a skip the next read is one tar record: what follows is
  // mostly data passed over again.
  size_t next_read = kReadChunk;
  bool ended = false;
  bool failed = false;
  std::string read_error;  // the file's, when failed
  bool recording = false;
  std::string replay;
  size_t replayed = 0;
  // Where in the stream the next byte handed out lies, and the last piece
  // handed out (buffer's first chunk_len bytes, at chunk_at in the stream;
  // none after a skip): a reader opened again may go back into it.
  uint64_t pos = 0;
  uint64_t chunk_at = 0;
  size_t chunk_len = 0;
};

// The archive's first tar record as its format reader sees it (after any
// decompression), for the label.
struct Head {
  std::string bytes;
  void Add(const void* data, size_t n) {
    if (bytes.size() >= kLabelHead) return;
    bytes.append(static_cast<const char*>(data), std::min(kLabelHead - bytes.size(), n));
  }
};

// Up to `n` bytes of the stream into `out`: what is left to replay, else
// one read of the file. 0 at the end or on a read error (`failed`).
size_t Pull(Source* src, unsigned char* out, size_t n) {
  if (!src->recording && src->replayed < src->replay.size()) {
    const size_t k = std::min(n, src->replay.size() - src->replayed);
    std::memcpy(out, src->replay.data() + src->replayed, k);
    src->replayed += k;
    src->pos += k;
    return k;
  }
  // Past a drive's file mark lies the next file.
  if (src->ended || src->failed) return 0;
  ssize_t got = src->file->Read(out, std::min(n, src->next_read));
  src->next_read = kReadChunk;
  if (got < 0) {
    src->failed = true;
    src->read_error = src->file->error();
    return 0;
  }
  if (got == 0) src->ended = true;
  const size_t k = static_cast<size_t>(got);
  src->bytes += k;
  src->pos += k;
  if (src->recording) src->replay.append(reinterpret_cast<const char*>(out), k);
  return k;
}

la_ssize_t ReadFromFile(Source* src, const void** out) {
  const uint64_t at = src->pos;
  const size_t n = Pull(src, src->buffer.data(), src->buffer.size());
  if (n > 0) {
    src->chunk_at = at;
    src->chunk_len = n;
  }
  *out = src->buffer.data();
  return static_cast<la_ssize_t>(n);
}

// Passes over `n` bytes of the stream: false when it ends first.
bool Forward(Source* src, uint64_t n) {
  src->chunk_len = 0;
  while (n > 0) {
    if (src->replayed < src->replay.size()) {
      const size_t k =
          static_cast<size_t>(std::min<uint64_t>(n, src->replay.size() - src->replayed));
      src->replayed += k;
      src->pos += k;
      n -= k;
      continue;
    }
    if (src->ended || src->failed) return false;
    uint64_t k = src->file->Skip(n);
    if (k == 0) {
      k = Pull(src, src->buffer.data(),
               static_cast<size_t>(std::min<uint64_t>(n, src->buffer.size())));
      if (k == 0) return false;
    } else {
      src->bytes += k;
      src->pos += k;
    }
    n -= k;
  }
  return true;
}

// Makes `at` the next byte handed out: ahead by passing over the bytes
// before it, back only into the last piece handed out. False when the
// stream ends first or `at` lies further back.
bool Reposition(Source* src, uint64_t at) {
  if (at >= src->pos) return Forward(src, at - src->pos);
  if (src->chunk_len == 0 || at < src->chunk_at || src->chunk_at + src->chunk_len != src->pos) {
    return false;
  }
  std::string again(reinterpret_cast<const char*>(src->buffer.data()) + (at - src->chunk_at),
                    static_cast<size_t>(src->pos - at));
  again.append(src->replay, src->replayed);
  src->replay = std::move(again);
  src->replayed = 0;
  src->pos = at;
  src->chunk_len = 0;
  return true;
}

// The tape file read straight by the format reader; `head` null for a
// reader opened again after damage.
struct Direct {
  Source* src;
  Head* head;
};

la_ssize_t DirectRead(struct archive*, void* data, const void** out) {
  Direct* d = static_cast<Direct*>(data);
  la_ssize_t n = ReadFromFile(d->src, out);
  if (n > 0 && d->head) d->head->Add(*out, static_cast<size_t>(n));
  return n;
}

la_int64_t DirectSkip(struct archive*, void* data, la_int64_t request) {
  Source* src = static_cast<Direct*>(data)->src;
  if (request <= 0) return 0;
  src->chunk_len = 0;
  if (src->replayed < src->replay.size()) {
    const uint64_t n =
        std::min(static_cast<uint64_t>(request), uint64_t{src->replay.size() - src->replayed});
    src->replayed += n;
    src->pos += n;
    return static_cast<la_int64_t>(n);
  }
  if (src->ended || src->failed) return 0;
  uint64_t n = src->file->Skip(static_cast<uint64_t>(request));
  src->bytes += n;
  src->pos += n;
  if (n > 0) src->next_read = kAfterSkip;
  return static_cast<la_int64_t>(n);
}

la_ssize_t RecordingRead(struct archive*, void* data, const void** out) {
  return ReadFromFile(static_cast<Source*>(data), out);
}

// The format reader fed with what a decompressing reader (libarchive's
// filters over the raw stream) gives.
struct Decompressed {
  struct archive* raw;
  Head* head;
  const Source* src;  // what was read from the tape
  const ReadBounds* bounds;
  uint64_t produced = 0;
  // Why the bounds stopped it (a format reader tells a failed read as
  // its own error: "Truncated input").
  std::string refused = {};
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kReadChunk);
};

la_ssize_t DecompressedRead(struct archive* a, void* data, const void** out) {
  Decompressed* d = static_cast<Decompressed*>(data);
  la_ssize_t n = archive_read_data(d->raw, d->buffer.data(), d->buffer.size());
  if (n < 0) {
    const char* why = archive_error_string(d->raw);
    archive_set_error(a, archive_errno(d->raw), "%s", why && *why ? why : "unreadable data");
    return -1;
  }
  d->produced += static_cast<uint64_t>(n);
  const uint64_t read = std::max<uint64_t>(d->src->bytes, 1);
  if (d->produced > d->bounds->expansion_floor && d->produced / read >= d->bounds->expansion) {
    d->refused = "refused: " + std::to_string(d->src->bytes) +
                 " bytes read from the tape decompress to more than " +
                 std::to_string(d->produced) + " (more than " +
                 std::to_string(d->bounds->expansion) +
                 " times as many; a stream made to be decompressed for ever)";
    archive_set_error(a, EFBIG, "%s", d->refused.c_str());
    return -1;
  }
  if (n > 0) d->head->Add(d->buffer.data(), static_cast<size_t>(n));
  *out = d->buffer.data();
  return n;
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string ArchiveError(struct archive* a) {
  const char* text = archive_error_string(a);
  return text && *text ? text : "unreadable archive";
}

std::string EntryPath(struct archive* a, struct archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (!raw) return {};
  // A zip name without the UTF-8 flag is code page 437 by that format's
  // rule, but zip on Unix writes the host's UTF-8 without the flag: only a
  // name that is no UTF-8 is taken for code page 437. (Flagged names came
  // through libarchive's conversion and are UTF-8.)
  if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP && !IsUtf8(raw)) {
    return Cp437ToUtf8(raw);
  }
  return raw;
}

}  // namespace

std::optional<VolumeLabel> ParseVolumeLabel(std::string_view head) {
  if (head.size() < kTarBlock || !ChecksumMatches(head)) return std::nullopt;
  const char type = head[kTypeOffset];
  std::string title;
  if (type == 'V') {
    std::string_view name = head.substr(0, kNameField);
    title = name.substr(0, name.find('\0'));
  } else if (type == 'g') {
    std::optional<std::string> label = GlobalLabel(head);
    if (!label) return std::nullopt;
    title = *label;
  } else {
    return std::nullopt;
  }
  std::optional<int64_t> mtime = HeaderNumber(head.substr(kMtimeOffset, kMtimeField));
  return VolumeLabel{title, static_cast<std::time_t>(mtime.value_or(0))};
}

std::optional<MemberPart> ParseContinuation(std::string_view head) {
  size_t at = 0;
  while (head.size() - at >= kTarBlock) {
    std::string_view header = head.substr(at);
    if (!ChecksumMatches(header)) return std::nullopt;
    const char type = header[kTypeOffset];
    std::optional<int64_t> size = HeaderNumber(header.substr(kSizeOffset, kSizeField));
    if (type == 'M') {
      std::string_view name = header.substr(0, kNameField);
      std::optional<int64_t> offset =
          HeaderNumber(header.substr(kGnuOffsetOffset, kGnuOffsetField));
      if (!size || !offset) return std::nullopt;
      return MemberPart{std::string(name.substr(0, name.find('\0'))), *offset, *size};
    }
    if (type == 'g') {
      std::optional<std::string> name = HeaderRecord(header, "GNU.volume.filename");
      std::optional<int64_t> rest = DecimalNumber(HeaderRecord(header, "GNU.volume.size"));
      std::optional<int64_t> offset = DecimalNumber(HeaderRecord(header, "GNU.volume.offset"));
      if (name && rest && offset) return MemberPart{*name, *offset, *rest};
    } else if (type != 'V' && type != 'x') {
      return std::nullopt;
    }
    // On to the next header: past this one's data (GNU leaves a label's
    // size field empty).
    if (type == 'V' && !size) size = 0;
    if (!size || *size < 0) return std::nullopt;
    const uint64_t blocks = (static_cast<uint64_t>(*size) + kTarBlock - 1) / kTarBlock;
    if (blocks >= (head.size() - at) / kTarBlock) return std::nullopt;
    at += (blocks + 1) * kTarBlock;
  }
  return std::nullopt;
}

bool Continues(const MemberPart& cut, const MemberPart& next) {
  // GNU's 'M' header holds the first 100 bytes of a longer name.
  const bool same_name = cut.name == next.name || (next.name.size() == kNameField &&
                                                   cut.name.compare(0, kNameField, next.name) == 0);
  return same_name && next.offset == cut.offset + cut.held &&
         next.offset + next.rest == cut.offset + cut.rest;
}

std::optional<MemberPart> ReadContinuation(TapeFile& file) {
  std::string head(kLabelHead, '\0');
  size_t got = 0;
  while (got < head.size()) {
    ssize_t n = file.Read(reinterpret_cast<unsigned char*>(head.data()) + got, head.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  return ParseContinuation(head);
}

namespace {

// A reader of every archive format but mtree, which takes any text file for
// a list of files; with `filters`, also decompressing.
std::unique_ptr<struct archive, ArchiveFree> FormatReader(bool filters) {
  std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
  if (filters) archive_read_support_filter_all(a.get());
  archive_read_support_format_7zip(a.get());
  archive_read_support_format_ar(a.get());
  archive_read_support_format_cab(a.get());
  archive_read_support_format_cpio(a.get());
  archive_read_support_format_empty(a.get());
  archive_read_support_format_iso9660(a.get());
  archive_read_support_format_lha(a.get());
  archive_read_support_format_rar(a.get());
  archive_read_support_format_rar5(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_warc(a.get());
  archive_read_support_format_xar(a.get());
  archive_read_support_format_zip(a.get());
  return a;
}

bool IsTar(struct archive* a) {
  return (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

uint64_t Padded(int64_t size) {
  const uint64_t n = size < 0 ? 0 : static_cast<uint64_t>(size);
  return (n + kTarBlock - 1) / kTarBlock * kTarBlock;
}

// How a format reader's entries ended, for reading on after it.
struct EntriesEnd {
  bool stopped = false;  // the callback asked to stop
  // Where a reader is to be opened again: after the data of a tar member
  // that libarchive takes for a directory and does not pass over.
  std::optional<uint64_t> reopen_at;
  // The entry whose data the end of the stream cut, and where the member
  // after it would begin.
  int cut_entry = 0;
  uint64_t after_cut = 0;
};

// Reads the entries of an opened format reader into `scan`; `base` is
// where in the tape file's stream the reader began. With `can_reopen` a
// directory with data ends the reading (reopen_at).
EntriesEnd ReadEntries(struct archive* a, const Head& head, bool all_entries,
                       const ExtractFn& on_entry, VolumeScan& scan, uint64_t base,
                       bool can_reopen) {
  EntriesEnd end;
  // A run of blocks that are no header: where it began, and how far the
  // reader had come at the last one.
  int64_t damaged_at = -1;
  int64_t last_retry = -1;
  // The data of a directory with data that libarchive passes over as
  // blocks that are no header.
  int64_t quiet_until = 0;
  while (scan.error.empty()) {
    struct archive_entry* entry = nullptr;
    const int64_t before = archive_filter_bytes(a, 0);
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_RETRY) {
      // A header that is none (tar: a wrong checksum); libarchive looks
      // for one in the next block.
      const int64_t now = archive_filter_bytes(a, 0);
      if (now == last_retry) {
        scan.error = ArchiveError(a);
        break;
      }
      last_retry = now;
      if (damaged_at < 0) damaged_at = before;
      continue;
    }
    if (damaged_at >= quiet_until) {
      scan.damage.push_back("damaged header at byte " + std::to_string(base + damaged_at) +
                            " passed over");
    }
    const bool after_damage = damaged_at >= 0;
    damaged_at = -1;
    if (r == ARCHIVE_EOF) {
      // The zero blocks libarchive ends at, right after blocks that are no
      // header, may lie inside a member's data (a damaged sparse map gives
      // it the data's length wrong): the members after them are looked for.
      if (after_damage && can_reopen && IsTar(a)) {
        end.reopen_at = base + static_cast<uint64_t>(archive_filter_bytes(a, 0));
      }
      break;
    }
    if (r < ARCHIVE_WARN) {
      scan.error = ArchiveError(a);
      break;
    }
    // Where the entry's data begins in the archive's stream.
    const int64_t data_start = archive_filter_bytes(a, 0);
    ArchiveEntry e;
    e.path = EntryPath(a, entry);
    if (e.path.empty() && r == ARCHIVE_WARN) e.name_error = ArchiveError(a);
    e.is_dir = archive_entry_filetype(entry) == AE_IFDIR;
    e.is_file = archive_entry_filetype(entry) == AE_IFREG;
    e.hard_link = archive_entry_hardlink(entry) != nullptr;
    e.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    const bool zip = (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    e.size_after_data = !archive_entry_size_is_set(entry) && e.is_file && zip;
    // A zip's symbolic link stores its target as its data; the seeking
    // reader gives it size 0, the stream reader the data's.
    const char* target = archive_entry_symlink(entry);
    if (zip && archive_entry_filetype(entry) == AE_IFLNK && e.size == 0 && target) {
      e.size = static_cast<int64_t>(std::strlen(target));
    }
    if (archive_entry_mtime_is_set(entry)) e.mtime = archive_entry_mtime(entry);
    // A member named like a directory ("x/y/") that carries data: libarchive
    // makes it a directory and leaves its data to be read as headers.
    const bool dir_with_data = e.is_dir && e.size > 0 && IsTar(a);
    if (dir_with_data) e.is_dir = false;
    if (scan.entries == 0) {
      scan.label = ParseVolumeLabel(head.bytes);
      scan.continued = ParseContinuation(head.bytes);
      e.continued = scan.continued.has_value();
      if (!e.continued) scan.first_entry_time = e.mtime;
    }
    ++scan.entries;
    if (on_entry) {
      EntryData data(a);
      if (!on_entry(e, scan, data)) {
        end.stopped = true;
        break;
      }
    }
    if (!all_entries) break;
    if (dir_with_data) {
      const uint64_t after = static_cast<uint64_t>(data_start) + Padded(e.size);
      if (can_reopen) {
        end.reopen_at = base + after;
        break;
      }
      quiet_until = static_cast<int64_t>(after);
      continue;
    }
    if (archive_read_data_skip(a) < ARCHIVE_WARN) {
      scan.error = ArchiveError(a);
      scan.cut = e.continued ? *scan.continued : MemberPart{e.path, 0, e.size};
      // Until the stream's end is known.
      scan.cut->held = -static_cast<int64_t>(base) - data_start;
      end.cut_entry = scan.entries;
      end.after_cut = base + static_cast<uint64_t>(data_start) + Padded(e.size);
    }
  }
  return end;
}

// A regular file read by a seeking reader: what libarchive's zip reader
// needs to read a zip's central directory, at the file's end.
struct Seekable {
  TapeFile* file = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  uint64_t read = 0;  // bytes read, seeks aside
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kReadChunk);
  std::string read_error;  // the file's, when a read failed
};

la_ssize_t SeekableRead(struct archive* a, void* data, const void** out) {
  Seekable* s = static_cast<Seekable*>(data);
  const ssize_t n = s->file->Read(s->buffer.data(), s->buffer.size());
  if (n < 0) {
    s->read_error = s->file->error();
    archive_set_error(a, EIO, "read error: %s", s->read_error.c_str());
    return -1;
  }
  s->pos += static_cast<uint64_t>(n);
  s->read += static_cast<uint64_t>(n);
  *out = s->buffer.data();
  return n;
}

la_int64_t SeekableSeek(struct archive*, void* data, la_int64_t offset, int whence) {
  Seekable* s = static_cast<Seekable*>(data);
  const int64_t from = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(s->pos)
                                            : static_cast<int64_t>(s->size);
  const int64_t to = from + offset;
  if (to < 0 || static_cast<uint64_t>(to) > s->size ||
      !s->file->SeekTo(static_cast<uint64_t>(to))) {
    return ARCHIVE_FATAL;
  }
  s->pos = static_cast<uint64_t>(to);
  return to;
}

// A seeking zip reader over `s`, opened (nullptr when the file is no zip
// with an end record and central directory at its end).
std::unique_ptr<struct archive, ArchiveFree> OpenZipDirectory(Seekable& s) {
  std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  archive_read_set_read_callback(a.get(), SeekableRead);
  archive_read_set_seek_callback(a.get(), SeekableSeek);
  archive_read_set_callback_data(a.get(), &s);
  if (!s.file->SeekTo(0) || archive_read_open1(a.get()) != ARCHIVE_OK) a.reset();
  s.pos = 0;
  return a;
}

// A zip in a regular file, read by its central directory as bsdtar and
// unzip read it: there are the sizes of members written after their data,
// members after bytes before the first header (a self-extractor's stub),
// MS-DOS directories, and the members of a zip whose end record is
// damaged. The directory is read through once before: where it holds no
// member or fails (a directory's offsets that a damaged end record puts
// wrong, which a stream reader never looks at), the file is read as a
// stream, as a drive's. nullopt then, the file at its start again.
std::optional<VolumeScan> ReadZipDirectory(TapeFile& file, bool all_entries,
                                           const ExtractFn& on_entry, bool to_end,
                                           std::string* read_error) {
  // Only a medium that can seek is asked the size (a SIMH image counts it
  // by passing over its records).
  if (!file.SeekTo(0)) return std::nullopt;
  const std::optional<uint64_t> size = file.size();
  if (!size) return std::nullopt;
  Seekable s;
  s.file = &file;
  s.size = *size;
  bool whole = false;
  if (std::unique_ptr<struct archive, ArchiveFree> a = OpenZipDirectory(s)) {
    int members = 0;
    struct archive_entry* entry = nullptr;
    int r;
    for (; (r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN;)
      ++members;
    whole = r == ARCHIVE_EOF && members > 0;
  }
  // A read error: the stream reader lists what lies before it where it
  // meets it again; the error is the volume's all the same.
  if (!s.read_error.empty()) *read_error = "read error: " + s.read_error;
  std::unique_ptr<struct archive, ArchiveFree> a;
  s.read = 0;
  if (whole) a = OpenZipDirectory(s);
  if (!a) {
    if (!file.SeekTo(0)) {
      VolumeScan scan;
      scan.error = "read error: " + (s.read_error.empty() ? file.error() : s.read_error);
      return scan;
    }
    return std::nullopt;
  }
  s.read_error.clear();
  VolumeScan scan;
  ReadEntries(a.get(), Head{}, all_entries, on_entry, scan, 0, /*can_reopen=*/false);
  // A zip is no multi-volume set's part.
  scan.cut.reset();
  if (!s.read_error.empty()) scan.error = "read error: " + s.read_error;
  scan.bytes = to_end ? *size : s.read;
  return scan;
}

// After a read error: the bad part passed over when the medium can, and
// told as damage.
bool PassOverBadPart(TapeFile& file, Source& src, VolumeScan& scan) {
  if (!src.failed || src.replayed < src.replay.size()) return false;
  std::optional<uint64_t> n = file.PassOverError();
  if (!n) return false;
  scan.damage.push_back("read error: " + src.read_error);
  src.failed = false;
  src.read_error.clear();
  src.bytes += *n;
  src.pos = src.bytes;
  src.chunk_len = 0;
  return true;
}

// Makes the first tar header at or after `at` (a block boundary of the
// stream) the next byte handed out, bad parts of the medium passed over on
// the way. False when the file has none.
bool FindHeader(TapeFile& file, Source& src, uint64_t at, VolumeScan& scan) {
  unsigned char block[kTarBlock];
  bool placed = Reposition(&src, at);
  for (;;) {
    if (!placed) {
      if (!PassOverBadPart(file, src, scan)) return false;
      placed = Forward(&src, Padded(static_cast<int64_t>(src.pos)) - src.pos);
      continue;
    }
    size_t got = 0;
    while (got < kTarBlock) {
      const size_t k = Pull(&src, block + got, kTarBlock - got);
      if (k == 0) break;
      got += k;
    }
    if (got < kTarBlock) {
      placed = false;
      continue;
    }
    const std::string_view header(reinterpret_cast<const char*>(block), kTarBlock);
    if (!ChecksumMatches(header)) continue;
    std::string again(header);
    again.append(src.replay, src.replayed);
    src.replay = std::move(again);
    src.replayed = 0;
    src.pos -= kTarBlock;
    src.chunk_len = 0;
    return true;
  }
}

}  // namespace

namespace {
// ScanVolume's and ExtractVolume's reading; with `to_end`, the file's size
// is found, by reading the rest of it where the medium does not know it.
VolumeScan ReadVolume(TapeFile& file, bool all_entries, const ExtractFn& on_entry, bool to_end,
                      const ReadBounds& bounds);
}  // namespace

ssize_t EntryData::Read(void* buf, size_t size) {
  // archive_read_data drops the bytes it gathered when a later block of
  // the same call fails.
  while (left_ == 0) {
    const void* block = nullptr;
    la_int64_t at = 0;
    const int r = archive_read_data_block(a_, &block, &left_, &at);
    if (r == ARCHIVE_EOF) return 0;
    if (r < ARCHIVE_WARN) {
      left_ = 0;
      return -1;
    }
    block_ = static_cast<const unsigned char*>(block);
    block_at_ = at;
  }
  if (out_ < block_at_) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(block_at_ - out_, size));
    std::memset(buf, 0, n);
    out_ += static_cast<int64_t>(n);
    return static_cast<ssize_t>(n);
  }
  const size_t n = std::min(left_, size);
  std::memcpy(buf, block_, n);
  block_ += n;
  left_ -= n;
  out_ += static_cast<int64_t>(n);
  block_at_ += static_cast<int64_t>(n);
  return static_cast<ssize_t>(n);
}

std::string EntryData::error() const { return ArchiveError(a_); }

VolumeScan ScanVolume(TapeFile& file, bool all_entries, const EntryFn& on_entry,
                      const ReadBounds& bounds) {
  ExtractFn each;
  if (on_entry) {
    each = [&on_entry](const ArchiveEntry& e, const VolumeScan& scan, EntryData& data) {
      if (!e.size_after_data) return on_entry(e, scan);
      // Its size is the count of its data; a read error is the scan's
      // (the skip after this callback fails the same way).
      ArchiveEntry sized = e;
      std::vector<unsigned char> buf(kReadChunk);
      for (ssize_t n; (n = data.Read(buf.data(), buf.size())) > 0;) sized.size += n;
      sized.size_after_data = false;
      return on_entry(sized, scan);
    };
  }
  return ReadVolume(file, all_entries, each, /*to_end=*/true, bounds);
}

VolumeScan ExtractVolume(TapeFile& file, const ExtractFn& on_entry, const ReadBounds& bounds) {
  return ReadVolume(file, true, on_entry, /*to_end=*/false, bounds);
}

VolumeScan ScanVolumeData(TapeFile& file, const ExtractFn& on_entry, const ReadBounds& bounds) {
  return ReadVolume(file, true, on_entry, /*to_end=*/true, bounds);
}
VolumeScan FirstEntry(TapeFile& file, const ReadBounds& bounds) {
  return ReadVolume(file, false, nullptr, false, bounds);
}

namespace {

VolumeScan ReadVolume(TapeFile& file, bool all_entries, const ExtractFn& on_entry, bool to_end,
                      const ReadBounds& bounds) {
  const ScopedUtf8Names utf8_names;
  std::string zip_read_error;
  if (std::optional<VolumeScan> zip =
          ReadZipDirectory(file, all_entries, on_entry, to_end, &zip_read_error)) {
    return *std::move(zip);
  }
  VolumeScan scan;
  Source src;
  src.file = &file;
  Head head;
  {
    // A label lies inside a compressed stream: where libarchive's filters
    // find one, the format reader takes the decompressed bytes. The bytes
    // the filters looked at are read again by a plain archive's reader,
    // which may skip over data.
    std::unique_ptr<struct archive, ArchiveFree> raw(archive_read_new());
    archive_read_support_filter_all(raw.get());
    archive_read_support_format_raw(raw.get());
    src.recording = true;
    struct archive_entry* raw_entry = nullptr;
    const bool opened =
        archive_read_open2(raw.get(), &src, nullptr, RecordingRead, nullptr, nullptr) == ARCHIVE_OK;
    const bool compressed = opened && archive_filter_count(raw.get()) > 1 &&
                            archive_read_next_header(raw.get(), &raw_entry) == ARCHIVE_OK;
    src.recording = false;
    // The filters are counted before any is read from: a stream that
    // decompresses into itself is stacked layer on layer. Past its own
    // bound (25) libarchive opens nothing.
    const int layers = compressed ? archive_filter_count(raw.get()) - 1 : 0;
    const char* why = opened ? nullptr : archive_error_string(raw.get());
    const bool past_libarchive = !src.failed && why && std::strstr(why, "too many filters");
    if (layers > bounds.compression_layers || past_libarchive) {
      scan.error = "refused: compressed " +
                   (past_libarchive ? "more times over than libarchive peels"
                                    : std::to_string(layers) + " times over") +
                   " (more than " + std::to_string(bounds.compression_layers) +
                   " layers of compression; a stream that decompresses into itself would never "
                   "end)";
    } else if (compressed) {
      src.replay.clear();
      Decompressed d{raw.get(), &head, &src, &bounds};
      std::unique_ptr<struct archive, ArchiveFree> a = FormatReader(/*filters=*/false);
      if (archive_read_open2(a.get(), &d, nullptr, DecompressedRead, nullptr, nullptr) !=
          ARCHIVE_OK) {
        scan.error = ArchiveError(a.get());
      }
      const EntriesEnd end =
          ReadEntries(a.get(), head, all_entries, on_entry, scan, 0, /*can_reopen=*/false);
      if (src.failed && end.cut_entry) scan.broken.push_back(end.cut_entry);
      if (!d.refused.empty()) scan.error = d.refused;
      // No multi-volume set is compressed.
      scan.cut.reset();
    } else {
      raw.reset();
      // The replay hands the stream out again from its start.
      src.pos = 0;
      src.chunk_len = 0;
      Direct d{&src, &head};
      uint64_t base = 0;
      std::unique_ptr<struct archive, ArchiveFree> a = FormatReader(/*filters=*/true);
      for (;;) {
        if (archive_read_open2(a.get(), &d, nullptr, DirectRead, DirectSkip, nullptr) !=
            ARCHIVE_OK) {
          scan.error = ArchiveError(a.get());
        }
        const EntriesEnd end =
            ReadEntries(a.get(), head, all_entries, on_entry, scan, base, /*can_reopen=*/true);
        if (src.failed && end.cut_entry) scan.broken.push_back(end.cut_entry);
        // A tar archive is read on after damage, from the next header; so
        // is one whose first bytes were unreadable.
        const bool tar = IsTar(a.get()) || (src.failed && scan.entries == 0);
        a.reset();
        if (!all_entries || end.stopped || !tar) break;
        std::optional<uint64_t> at = end.reopen_at;
        if (!at && PassOverBadPart(file, src, scan)) {
          // The damage, not the end it made for libarchive, is what the
          // scan tells. Inside a member's data the next header is known;
          // else it is looked for from the next block on.
          scan.error.clear();
          scan.cut.reset();
          at = end.cut_entry && end.after_cut >= src.pos ? end.after_cut
                                                         : Padded(static_cast<int64_t>(src.pos));
        }
        if (!at || !FindHeader(file, src, *at, scan)) break;
        base = src.pos;
        d.head = nullptr;
        a.reset(archive_read_new());
        archive_read_support_format_tar(a.get());
      }
    }
  }
  scan.label = ParseVolumeLabel(head.bytes);
  if (scan.error.empty()) scan.error = zip_read_error;
  // libarchive may tell a read error as something else ("Unrecognized
  // archive format" while it guesses the format).
  if (src.failed) {
    scan.error = "read error: " + src.read_error;
    scan.cut.reset();
  }

  // The bytes of the cut member that the file holds: those to its end.
  auto held = [&scan] {
    if (scan.cut) scan.cut->held += static_cast<int64_t>(scan.bytes);
  };
  if (!to_end) {
    scan.bytes = src.bytes;
    // A member is cut where the file ends: known when it was read to it.
    if (src.ended) {
      held();
    } else {
      scan.cut.reset();
    }
    return scan;
  }
  if (std::optional<uint64_t> size = file.size()) {
    scan.bytes = *size;
    held();
    return scan;
  }
  // Read to the end of the file: the size, and the drive at the next file.
  while (!src.ended && !src.failed) {
    ssize_t n = file.Read(src.buffer.data(), src.buffer.size());
    if (n < 0) {
      if (scan.error.empty()) scan.error = "read error: " + file.error();
      scan.cut.reset();
      break;
    }
    if (n == 0) break;
    src.bytes += static_cast<uint64_t>(n);
  }
  scan.bytes = src.bytes;
  held();
  return scan;
}

}  // namespace

}  // namespace kxp::tape
