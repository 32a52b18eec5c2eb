// A catalogued medium found by its label where the drive settings say
// (KXP_DRIVE_X: a directory, a FAT or ISO image, a library of FAT images)
// or on the tape, as kxrestore and kxverify look for one; and every file of
// a diskette-like medium with the SHA-256 of its bytes, for kxverify and
// kxp-shelver's /HASH. Reads only: every file and image is opened
// read-only.
#ifndef KXP_MEDIA_MEDIUM_FILES_H_
#define KXP_MEDIA_MEDIUM_FILES_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "media/tape_archive.h"

namespace kxp::medium_files {

enum class MediumKind { kDirectory, kFatImage, kIsoImage, kTape };

// Where a medium was found.
struct Location {
  MediumKind kind = MediumKind::kDirectory;
  std::string path;  // the directory, image or tape
  char drive = 0;    // the drive it is in; 0 for a tape
};

// The medium looked for.
struct WantedMedium {
  std::string label;     // as catalogued (code page 437), trailing blanks cut
  std::string identity;  // medium_label::LabelIdentity of it
  bool tape = false;
  // A tape's first volume title as catalogued and its volume number: the
  // tape on the drive must begin so (empty: not checked).
  std::string first_title;
  int first_volume = 0;
};

// Sets the first volume of each tape of `tapes` (by identity) that the DTA
// file at `dta_path` catalogues: the lowest volume number of its volume
// entries and that entry's title (Description). A DTA file that cannot be
// read is named on `err` as the companions name it ("<program>: ...").
void ReadFirstVolumes(const std::string& dta_path,
                      const std::map<std::string, WantedMedium*>& tapes, std::string_view program,
                      std::ostream& err);

// The medium `wanted` names, looked for in the drives (only `drive` when
// set) and, for a tape, on `tape`; nullopt when none holds it. `why` gets
// what was found instead, for a prompt.
std::optional<Location> FindMedium(const WantedMedium& wanted, std::optional<char> drive,
                                   const std::string& tape, std::string* why);

// Whether an answer to a mount prompt skips the medium: s or q (any
// case), or a terminal's Esc.
bool IsStopAnswer(const std::string& answer);

// FindMedium until the medium is found, asking on `ask` to mount it after
// each miss ("<program>: mount diskette DISK01 in a drive and press Enter
// (or type s and Enter to skip it): ") and reading the answer from `in`;
// nullopt when it is skipped (IsStopAnswer) or `in` ends.
std::optional<Location> MountMedium(const WantedMedium& wanted, std::optional<char> drive,
                                    const std::string& tape, const std::string& program,
                                    std::istream& in, std::ostream& ask);

// A diskette-like medium at the host path `path` (a directory, a FAT or an
// ISO image) in `drive`, and its label's identity; nullopt for anything
// else.
std::optional<Location> DisketteAt(const std::string& path, char drive, std::string* identity);

// One regular file of a medium with its hash.
struct HashedFile {
  std::string path;  // as the medium's listing gives it (diskette::MediumFile::path)
  uint64_t size = 0;
  std::time_t mtime = 0;
  std::optional<std::string> sha256;  // 32 raw bytes; nullopt when unreadable
  std::string error;                  // why its bytes could not be read
};

struct HashedMedium {
  std::vector<HashedFile> files;    // in the listing's order
  std::vector<std::string> errors;  // directories that could not be read
};

// Every regular file of the diskette-like medium at `at` (not a tape), as
// the medium's listing has it (the one kxp-shelver catalogues), each with
// the hash of its bytes; `read` (may be empty) gets the bytes read so far
// after each piece. A file `want` (may be empty: every file) refuses is
// listed without its bytes being read (no hash, no error). nullopt with
// *error when the medium cannot be read.
std::optional<HashedMedium> HashEveryFile(
    const Location& at, const std::function<void(uint64_t)>& read, std::string* error,
    const std::function<bool(const HashedFile&)>& want = nullptr);

// The SHA-256 of the rest of a tape entry's data, read to its end (the
// buffer is the caller's, reused from entry to entry); `count` gets the
// bytes read. nullopt with *error when a read failed or the tape file's end
// cut the entry.
std::optional<std::string> HashEntryData(tape::EntryData& data, std::vector<unsigned char>& buffer,
                                         int64_t* count, std::string* error);

}  // namespace kxp::medium_files

#endif  // KXP_MEDIA_MEDIUM_FILES_H_
