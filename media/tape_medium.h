// The tape kxp-tape and kxrestore read: a tape drive (each tape file between file marks
// is one volume), a tape image, a directory whose regular files in natural
// name order are the tape's files, or a SIMH tape image, one file holding
// the tape's records and tape marks. Either way the tape hands out
// its files one at a time as plain byte streams; what is in them is
// media/tape_archive.h's business.
//
// A drive is reached through TapeDrive, the few magnetic-tape operations
// the Linux st driver offers (MTIOCTOP rewind and forward space over file
// marks, MTIOCGET end-of-data status, reads of whole blocks). Tests put a
// fake drive behind it. Each kind has its own file: media/tape_drive.cc,
// media/tape_image.cc, media/simh_tape.cc (over media/simh_framing.h).
#ifndef KXP_MEDIA_TAPE_MEDIUM_H_
#define KXP_MEDIA_TAPE_MEDIUM_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kxp::tape {

// The largest block read from a drive in one go. A read with a smaller
// buffer than the drive's block fails in variable-block mode.
inline constexpr size_t kMaxTapeBlock = size_t{1} << 20;

// One tape file, read from its start to its end.
class TapeFile {
 public:
  virtual ~TapeFile() = default;
  // Up to `size` bytes: their count, 0 at the end of the file, -1 on a read
  // error (error() says why).
  virtual ssize_t Read(unsigned char* buf, size_t size) = 0;
  // Skips up to `bytes` forward without reading them, never past the end:
  // the count skipped, 0 when this medium cannot skip (the caller reads).
  virtual uint64_t Skip(uint64_t bytes) = 0;
  virtual std::string error() const = 0;
  // After a read that failed on a part of the file the medium knows to be
  // bad (a SIMH record flagged as read with errors), goes on after that
  // part: the count of its bytes, which belong to the file's stream but are
  // not handed out; the next read gives the bytes after them. nullopt when
  // the file cannot go on after its error (the default).
  virtual std::optional<uint64_t> PassOverError() { return std::nullopt; }
  // Places the next read at byte `at` of the file, where the medium can go
  // back and forth in it (an image's regular file); false else (the
  // default). A zip's directory lies at its end.
  virtual bool SeekTo(uint64_t /*at*/) { return false; }
  // The file's size when the medium knows it without reading it (images).
  virtual std::optional<uint64_t> size() const = 0;
  // What names the file when its archive has no label: the image file's
  // name; empty for a drive.
  virtual std::string name() const = 0;
  // The image file's modification time; nullopt for a drive.
  virtual std::optional<std::time_t> mtime() const = 0;
};

enum class OpenStatus {
  kOk,
  kNoSuchFile,  // the tape ends before this file
  kUnreadable,  // the file is there but cannot be read; later ones may be
  kError,       // the tape cannot be positioned: no file after this one either
};

class TapeMedium {
 public:
  virtual ~TapeMedium() = default;
  // Tape file `index` (1-based). One file at a time: opening another one
  // ends the use of the previous one. Going on with the next index after a
  // file was read to its end costs no repositioning.
  virtual std::unique_ptr<TapeFile> Open(int index, OpenStatus* status, std::string* error) = 0;
  // Kilobytes still free on the medium (an image's file system; for a
  // drive the value it was given).
  virtual uint64_t AvailableKbytes() const = 0;
};

// The magnetic-tape operations of a drive.
class TapeDrive {
 public:
  virtual ~TapeDrive() = default;
  virtual bool Rewind() = 0;
  // Forward past `count` file marks, to the start of the file after them.
  virtual bool ForwardFiles(int count) = 0;
  // One block: its bytes, 0 at a file mark (the next read starts the next
  // file), -1 on an error.
  virtual ssize_t ReadBlock(unsigned char* buf, size_t size) = 0;
  // Whether the drive reports the end of the recorded data.
  virtual bool AtEndOfData() = 0;
  // The reason of the last failed operation.
  virtual std::string error() const = 0;
};

// The st driver's drive at `path` (use the no-rewind device, /dev/nst0):
// nullptr with *error set when it cannot be opened.
std::unique_ptr<TapeDrive> OpenTapeDrive(const std::string& path, std::string* error);

// A tape on a drive. `available_kbytes` is what AvailableKbytes() reports.
std::unique_ptr<TapeMedium> DriveTape(std::unique_ptr<TapeDrive> drive, uint64_t available_kbytes);

// A tape image: the regular files of `dir` (symbolic links followed; names
// beginning with '.' left out) in natural order of their names (NameLess).
std::unique_ptr<TapeMedium> ImageTape(const std::string& dir);

// A SIMH tape image: the file `path` as a sequence of records and tape
// marks (the framing: media/simh_framing.h). The image's end counts as the
// end of the medium, and so does an empty tape file (two tape marks in a
// row). A record read with errors fails the read of its file, which may go
// on after it (PassOverError); a damaged
// record (a length running past the image's end, the two lengths
// differing, the image ending inside a length) fails that file's read too,
// and the opening of every file after it (kError). Only record lengths are
// read to pass over a file: a tape file's size() counts its records' bytes.
std::unique_ptr<TapeMedium> SimhTape(const std::string& path);

// Natural order: runs of digits compare as numbers ("2.tar" before
// "10.tar", "vol9" before "vol10"), everything else byte by byte; names
// equal so ("01.tar", "1.tar") in byte order.
bool NameLess(std::string_view a, std::string_view b);

// The tape at `path` ($TAPE): an image when it is a directory, a SIMH
// image when it is a regular file, else a drive. nullptr with *error set
// when a drive cannot be opened.
std::unique_ptr<TapeMedium> OpenTape(const std::string& path, uint64_t drive_available_kbytes,
                                     std::string* error);

}  // namespace kxp::tape

#endif  // KXP_MEDIA_TAPE_MEDIUM_H_
