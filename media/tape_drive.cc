// A tape on a drive of the Linux st driver.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "media/tape_medium.h"

namespace kxp::tape {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// ---- A drive of the st driver ------------------------------------------------------

class StDrive : public TapeDrive {
 public:
  // Takes ownership of the descriptor, which the destructor closes. Copying is deleted because two
  // owners would close the same descriptor twice.
  explicit StDrive(int fd) : fd_(fd) {}
  ~StDrive() override { ::close(fd_); }
  StDrive(const StDrive&) = delete;
  StDrive& operator=(const StDrive&) = delete;

  bool Rewind() override { return Op(MTREW, 1); }
  bool ForwardFiles(int count) override { return Op(MTFSF, count); }
  // One call fetches at most one block when the drive is in variable-block mode, where the st
  // driver fails a read whose buffer is smaller than the block. Zero means a file mark was met,
  // not an error.
  ssize_t ReadBlock(unsigned char* buf, size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      errno_ = errno;
      return -1;
    }
  }
  // Leaves errno_ alone, so after a failed read or spacing the caller can ask this first and still
  // get the original failure from error(). If the status query itself fails, the answer is false
  // and the caller reports an ordinary error.
  bool AtEndOfData() override {
    struct mtget status {};
    if (::ioctl(fd_, MTIOCGET, &status) != 0) return false;
    return GMT_EOD(status.mt_gstat) != 0;
  }
  std::string error() const override { return ErrnoText(errno_); }

 private:
  // Keeps errno at once in errno_, since later calls may overwrite it before error() is asked for.
  bool Op(short op, int count) {
    struct mtop request {};
    request.mt_op = op;
    request.mt_count = count;
    if (::ioctl(fd_, MTIOCTOP, &request) == 0) return true;
    errno_ = errno;
    return false;
  }

  int fd_;
  int errno_ = 0;
};

// ---- A tape on a drive -----------------------------------------------------------

class DriveMedium;

// Hands out one tape file block by block, starting with the block that DriveMedium::Open has
// already read. It keeps a plain pointer to the medium and moves the same drive, so the medium
// must outlive it.
class DriveFile : public TapeFile {
 public:
  DriveFile(DriveMedium* medium, int index, std::vector<unsigned char> block, size_t filled)
      : medium_(medium), index_(index), block_(std::move(block)), filled_(filled) {}

  ssize_t Read(unsigned char* buf, size_t size) override;
  uint64_t Skip(uint64_t) override { return 0; }
  std::string error() const override { return error_; }
  std::optional<uint64_t> size() const override { return std::nullopt; }
  std::string name() const override { return {}; }
  std::optional<std::time_t> mtime() const override { return std::nullopt; }

 private:
  DriveMedium* medium_;
  int index_;
  // The last block read and how much of it is handed out.
  std::vector<unsigned char> block_;
  // Bytes from used_ up to filled_ are still to be handed out. block_ itself keeps its full size,
  // because block_.size() is the room offered to the next read.
  size_t filled_ = 0;
  size_t used_ = 0;
  bool ended_ = false;
  std::string error_;
};

class DriveMedium : public TapeMedium {
 public:
  DriveMedium(std::unique_ptr<TapeDrive> drive, uint64_t available)
      : drive_(std::move(drive)), available_(available) {}

  std::unique_ptr<TapeFile> Open(int index, OpenStatus* status, std::string* error) override {
    error->clear();
    *status = OpenStatus::kError;
    if (index < 1) {
      *status = OpenStatus::kNoSuchFile;
      return nullptr;
    }
    // Rewinding is skipped when the drive already stands at the wanted file: once file 1 is read
    // to its end, position_ is 2 and Open(2) reads straight on. Otherwise Open(3) rewinds and
    // spaces over 2 file marks.
    if (position_ != index) {
      // Cleared before the tape moves, so a failed rewind or spacing leaves the position unknown
      // and the next Open starts from a rewind.
      position_ = 0;
      if (!drive_->Rewind()) {
        *error = "cannot rewind the tape: " + drive_->error();
        return nullptr;
      }
      if (index > 1 && !drive_->ForwardFiles(index - 1)) {
        if (drive_->AtEndOfData()) {
          *status = OpenStatus::kNoSuchFile;
        } else {
          *error =
              "cannot space forward to tape file " + std::to_string(index) + ": " + drive_->error();
        }
        return nullptr;
      }
      position_ = index;
    }
    // The first block tells whether there is a file here at all: the data
    // ends with an empty file (two file marks in a row) or with blank tape.
    std::vector<unsigned char> block(kMaxTapeBlock);
    ssize_t n = drive_->ReadBlock(block.data(), block.size());
    if (n == 0) {
      // The read has consumed the file mark, so the drive now stands at the start of the next
      // file.
      position_ = index + 1;
      *status = OpenStatus::kNoSuchFile;
      return nullptr;
    }
    // The drive is now inside the file or in an unknown place. The position stays 0 until
    // DriveFile::Read meets the file mark, so a file abandoned halfway forces a rewind at the next
    // Open.
    position_ = 0;
    if (n < 0) {
      if (drive_->AtEndOfData()) {
        *status = OpenStatus::kNoSuchFile;
      } else {
        *status = OpenStatus::kUnreadable;
        *error = "cannot read tape file " + std::to_string(index) + ": " + drive_->error();
      }
      return nullptr;
    }
    *status = OpenStatus::kOk;
    return std::make_unique<DriveFile>(this, index, std::move(block), static_cast<size_t>(n));
  }

  uint64_t AvailableKbytes() const override { return available_; }

 private:
  friend class DriveFile;
  std::unique_ptr<TapeDrive> drive_;
  uint64_t available_;
  // The file at whose start the drive stands; 0 when not known.
  int position_ = 0;
};

// Serves what is left of the current block and reads another only once it is used up, never
// joining two blocks in one call. With a 10240-byte block and a size of 4096, the calls return
// 4096, 4096 and 2048. Errors and the end of the file both persist, so no later call reads on into
// the next file.
ssize_t DriveFile::Read(unsigned char* buf, size_t size) {
  if (!error_.empty()) return -1;
  if (used_ == filled_ && !ended_) {
    ssize_t n = medium_->drive_->ReadBlock(block_.data(), block_.size());
    if (n < 0) {
      error_ = medium_->drive_->error();
      return -1;
    }
    if (n == 0) {
      ended_ = true;
      medium_->position_ = index_ + 1;
    }
    filled_ = static_cast<size_t>(n);
    used_ = 0;
  }
  if (ended_) return 0;
  size_t count = std::min(size, filled_ - used_);
  std::memcpy(buf, block_.data() + used_, count);
  used_ += count;
  return static_cast<ssize_t>(count);
}

}  // namespace

std::unique_ptr<TapeDrive> OpenTapeDrive(const std::string& path, std::string* error) {
  // Tested before the open, which would wait on a FIFO.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = "cannot open " + path + ": " + ErrnoText(errno);
    return nullptr;
  }
  // Only character devices pass, which turns away regular files and directories as well as FIFOs.
  if (!S_ISCHR(st.st_mode)) {
    *error = path + " is neither a tape drive nor a tape image";
    return nullptr;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + ErrnoText(errno);
    return nullptr;
  }
  return std::make_unique<StDrive>(fd);
}

std::unique_ptr<TapeMedium> DriveTape(std::unique_ptr<TapeDrive> drive, uint64_t available_kbytes) {
  return std::make_unique<DriveMedium>(std::move(drive), available_kbytes);
}

}  // namespace kxp::tape
