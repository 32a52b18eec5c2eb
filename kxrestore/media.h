// The media kxrestore reads, each found by its label, and the reading of
// the wanted files from them: a directory diskette (files read at their
// paths), a FAT image (mapped, only its boot sector, FAT and directories
// touched; the files' runs of clusters copied from the image file), an ISO
// image (libarchive, members not wanted skipped by seeking) and a tape (a
// drive, a tape image directory or a SIMH image: each tape file read once,
// in order, members not wanted skipped without being decompressed where
// the medium can skip; a member the tape ends in continued on the set's
// next tape, asked for).
#ifndef KXP_KXRESTORE_MEDIA_H_
#define KXP_KXRESTORE_MEDIA_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxrestore/plan.h"
#include "media/medium_files.h"

namespace kxp::kxrestore {

// Where a medium was found (media/medium_files.h, kxverify finds media so
// too).
using medium_files::Location;
using medium_files::MediumKind;

// Takes the bytes of the wanted files a medium holds.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // The medium holds plan.files[index] with `size` bytes now (and
  // `mtime`, where the medium keeps a time more exact than the catalog's
  // record of a file without index row); false when it is not to be read
  // after all (the receiver reported why).
  virtual bool Begin(size_t index, uint64_t size, std::optional<std::time_t> mtime) = 0;
  // Its next bytes; false stops its reading (the receiver reported why).
  virtual bool Take(const void* data, size_t size) = 0;
  // Its next `size` bytes, those of the file open at `fd` from byte
  // `offset` (an image's: copied in the kernel, not read here); as Take.
  virtual bool TakeFrom(int fd, uint64_t offset, uint64_t size) = 0;
  // Its bytes ended: `error` empty, or why they could not be read.
  virtual void End(const std::string& error) = 0;
  // plan.files[index] is not on the medium as catalogued (`why`).
  virtual void Missing(size_t index, const std::string& why) = 0;
  // Bytes of the medium read so far (for the progress line).
  virtual void Read(uint64_t medium_bytes) = 0;
  // The tape ended inside plan.files[index], whose rest lies on another
  // tape (a GNU tar multi-volume set): asks for the tape that continues
  // member `name` at byte `at` to be mounted. `wrong` says what the tape
  // mounted last held instead (empty on the first ask). True when a tape
  // is mounted to be checked, false to stop.
  virtual bool AskNextTape(size_t index, const std::string& name, int64_t at,
                           const std::string& wrong) = 0;
};

// The medium `plan` names, looked for in the drives (only `drive` when
// set) and, for a tape, on `tape`; nullopt when none holds it. `why` gets
// what was found instead, for the prompt.
std::optional<Location> FindMedium(const MediumPlan& plan, std::optional<char> drive,
                                   const std::string& tape, std::string* why);

// Reads the wanted files of `plan` from `at`, each once, handing them to
// `rx`. False with *error when the medium cannot be read at all.
bool ReadMedium(const MediumPlan& plan, const Location& at, Receiver& rx, std::string* error);

}  // namespace kxp::kxrestore

#endif  // KXP_KXRESTORE_MEDIA_H_
