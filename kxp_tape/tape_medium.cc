/*
 * Serves numbered tape files, counted from 1, from a real drive or from a directory whose files
 * stand for them. OpenTape chooses by the path: a directory becomes an ImageMedium, a character
 * device an StDrive wrapped in a DriveMedium. A DriveMedium and its DriveFiles share one tape
 * head: position_ says at which file's start it stands, and a DriveFile read to its file mark
 * moves it on, so reading files in order needs no rewind. Opening another file moves the head away
 * from an unfinished DriveFile, and the medium must outlive its files. An ImageMedium numbers its
 * names once, and each of its files has its own handle.
 */
#include "kxp_tape/tape_medium.h"

#include <fcntl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/hostfs.h"

namespace kxp::tape {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// ---- A drive of the st driver ------------------------------------------------------

class StDrive : public TapeDrive {
 public:
  explicit StDrive(int fd) : fd_(fd) {}
  ~StDrive() override { ::close(fd_); }
  StDrive(const StDrive&) = delete;
  StDrive& operator=(const StDrive&) = delete;

  bool Rewind() override { return Op(MTREW, 1); }
  bool ForwardFiles(int count) override { return Op(MTFSF, count); }
  ssize_t ReadBlock(unsigned char* buf, size_t size) override {
    for (;;) {
      // The driver returns 0 at a file mark. It is passed on as it is, since DriveMedium and
      // DriveFile take it for the end of a file.
      ssize_t n = ::read(fd_, buf, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      errno_ = errno;
      return -1;
    }
  }
  // A status that cannot be had counts as "not at the end", so the caller reports its failed
  // operation as an error, not as a missing file. errno_ is left alone here, as the caller asks
  // for error() afterwards.
  bool AtEndOfData() override {
    struct mtget status {};
    if (::ioctl(fd_, MTIOCGET, &status) != 0) return false;
    return GMT_EOD(status.mt_gstat) != 0;
  }
  std::string error() const override { return ErrnoText(errno_); }

 private:
  bool Op(short op, int count) {
    struct mtop request {};
    request.mt_op = op;
    request.mt_count = count;
    if (::ioctl(fd_, MTIOCTOP, &request) == 0) return true;
    errno_ = errno;
    return false;
  }

  int fd_;
  // The errno of the last failed operation; a later success does not clear it.
  int errno_ = 0;
};

// ---- A tape on a drive -----------------------------------------------------------

class DriveMedium;

class DriveFile : public TapeFile {
 public:
  // `block` is the first block, which Open has already taken off the tape. Read must hand it out
  // before it asks the drive for more, or the file would lose its beginning.
  DriveFile(DriveMedium* medium, int index, std::vector<unsigned char> block, size_t filled)
      : medium_(medium), index_(index), block_(std::move(block)), filled_(filled) {}

  ssize_t Read(unsigned char* buf, size_t size) override;
  // Nothing is passed over unread, so the block buffer and the head stay in step.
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
  // used_ <= filled_ <= block_.size(). The buffer keeps its full size, and a short block only
  // lowers filled_.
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
    if (position_ != index) {
      // Cleared before the head moves: if the rewind or the spacing fails, the place is unknown
      // and the next Open starts with a rewind.
      position_ = 0;
      if (!drive_->Rewind()) {
        *error = "cannot rewind the tape: " + drive_->error();
        return nullptr;
      }
      // From the start of the tape, file N lies behind N - 1 file marks: file 3 takes a spacing of
      // 2, file 1 none.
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
      // The read has crossed this empty file's mark, so the head stands at the start of the next
      // file.
      position_ = index + 1;
      *status = OpenStatus::kNoSuchFile;
      return nullptr;
    }
    // The head is now inside the file or at an unknown place. DriveFile::Read sets the position
    // again when it meets the file mark; a file left half read makes the next Open rewind.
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

// Hands out the current block and fetches the next one only when it is used up, so the caller's
// sizes need not match the tape's: a block of 10240 bytes read in pieces of 4096 comes as 4096,
// 4096 and 2048.
ssize_t DriveFile::Read(unsigned char* buf, size_t size) {
  // An error is final for this file: later calls fail without touching the drive.
  if (!error_.empty()) return -1;
  if (used_ == filled_ && !ended_) {
    ssize_t n = medium_->drive_->ReadBlock(block_.data(), block_.size());
    if (n < 0) {
      error_ = medium_->drive_->error();
      return -1;
    }
    if (n == 0) {
      // Without this flag a further call would read on into the next tape file.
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

// ---- A tape image ------------------------------------------------------------------

// Read through the host file layer, so that its fault seam reaches a tape
// image as it reaches the catalog files.
class ImageFile : public TapeFile {
 public:
  ImageFile(hostfs::File file, std::string name, const struct stat& st)
      : file_(std::move(file)),
        name_(std::move(name)),
        size_(static_cast<uint64_t>(st.st_size)),
        mtime_(st.st_mtime) {}

  ssize_t Read(unsigned char* buf, size_t size) override {
    const long n = file_.ReadSome(buf, size);
    if (n >= 0) return static_cast<ssize_t>(n);
    error_ = ErrnoText(errno);
    return -1;
  }
  // Bounded by the size taken at opening, since a seek past the end can succeed: at byte 900 of
  // 1000, Skip(500) moves by 100 and returns 100. 0 is returned when the position cannot be told
  // or the seek fails.
  uint64_t Skip(uint64_t bytes) override {
    std::optional<uint64_t> at = file_.Position();
    if (!at || *at >= size_) return 0;
    const uint64_t n = std::min(bytes, size_ - *at);
    return file_.Seek(*at + n) ? n : 0;
  }
  std::string error() const override { return error_; }
  std::optional<uint64_t> size() const override { return size_; }
  std::string name() const override { return name_; }
  std::optional<std::time_t> mtime() const override { return mtime_; }

 private:
  hostfs::File file_;
  std::string name_;
  uint64_t size_;
  std::time_t mtime_;
  std::string error_;
};

class ImageMedium : public TapeMedium {
 public:
  explicit ImageMedium(std::string dir) : dir_(std::move(dir)) {
    std::string error;
    std::optional<std::vector<hostfs::HostEntry>> entries = hostfs::ReadHostDirectory(dir_, &error);
    if (!entries) {
      // A constructor has no status to return, so the failure is kept and given out by each Open.
      list_error_ = "cannot list the tape image " + error;
      return;
    }
    for (hostfs::HostEntry& e : *entries) {
      // Names with a leading dot get no tape file number, so a hidden file does not shift the
      // others.
      if (e.name[0] == '.') continue;
      // A symbolic link counts as the file it leads to.
      struct stat st {};
      const bool regular = e.kind == hostfs::EntryKind::kFile ||
                           (e.kind == hostfs::EntryKind::kOther &&
                            ::stat((dir_ + "/" + e.name).c_str(), &st) == 0 && S_ISREG(st.st_mode));
      if (regular) names_.push_back(std::move(e.name));
    }
    // This order is the numbering: tape file N is names_[N - 1].
    std::sort(names_.begin(), names_.end(), NameLess);
  }

  std::unique_ptr<TapeFile> Open(int index, OpenStatus* status, std::string* error) override {
    error->clear();
    *status = OpenStatus::kError;
    if (!list_error_.empty()) {
      *error = list_error_;
      return nullptr;
    }
    if (index < 1 || static_cast<size_t>(index) > names_.size()) {
      *status = OpenStatus::kNoSuchFile;
      return nullptr;
    }
    const std::string& name = names_[static_cast<size_t>(index - 1)];
    const std::string path = dir_ + "/" + name;
    std::optional<hostfs::File> file = hostfs::File::OpenHost(path);
    struct stat st {};
    // Asked of the open descriptor, not of the path, so that size and time belong to the very file
    // that is read.
    if (!file || ::fstat(file->fd(), &st) != 0) {
      *status = OpenStatus::kUnreadable;
      *error = "cannot open " + path + ": " + ErrnoText(errno);
      return nullptr;
    }
    *status = OpenStatus::kOk;
    return std::make_unique<ImageFile>(std::move(*file), name, st);
  }

  uint64_t AvailableKbytes() const override {
    struct statvfs fs {};
    if (::statvfs(dir_.c_str(), &fs) != 0) return 0;
    // Free blocks times their size, in KiB: 1000 blocks of 4096 bytes give 4000.
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize / 1024;
  }

 private:
  std::string dir_;
  std::vector<std::string> names_;
  std::string list_error_;
};

}  // namespace

std::unique_ptr<TapeDrive> OpenTapeDrive(const std::string& path, std::string* error) {
  // Tested before the open, which would wait on a FIFO.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = "cannot open " + path + ": " + ErrnoText(errno);
    return nullptr;
  }
  if (!S_ISCHR(st.st_mode)) {
    *error = path + " is neither a tape drive nor a tape image directory";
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

// Compares runs of digits by value and other characters by byte, so "f2" comes before "f10".
bool NameLess(std::string_view a, std::string_view b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Leading zeros count for nothing; then the longer number is the
      // larger, and numbers of one length compare digit by digit.
      size_t ai = i, bj = j;
      while (ai < a.size() && a[ai] == '0') ++ai;
      while (bj < b.size() && b[bj] == '0') ++bj;
      size_t ae = ai, be = bj;
      while (ae < a.size() && digit(a[ae])) ++ae;
      while (be < b.size() && digit(b[be])) ++be;
      if (ae - ai != be - bj) return ae - ai < be - bj;
      if (int c = a.substr(ai, ae - ai).compare(b.substr(bj, be - bj)); c != 0) return c < 0;
      i = ae;
      j = be;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i >= a.size();  // a prefix first
  // Only names that differ at most in leading zeros get here. Plain comparison gives them a fixed
  // order, "f01" before "f1", whatever order the directory was listed in.
  return a < b;
}

std::unique_ptr<TapeMedium> ImageTape(const std::string& dir) {
  return std::make_unique<ImageMedium>(dir);
}

std::unique_ptr<TapeMedium> OpenTape(const std::string& path, uint64_t drive_available_kbytes,
                                     std::string* error) {
  struct stat st {};
  // A path that cannot be examined goes on to OpenTapeDrive, which fails on it too and words the
  // error.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ImageTape(path);
  std::unique_ptr<TapeDrive> drive = OpenTapeDrive(path, error);
  if (!drive) return nullptr;
  return DriveTape(std::move(drive), drive_available_kbytes);
}

}  // namespace kxp::tape
