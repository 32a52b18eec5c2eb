#include "media/tape_medium.h"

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

constexpr uint32_t kSimhTapeMark = 0;
constexpr uint32_t kSimhEndOfMedium = 0xFFFFFFFF;
constexpr uint32_t kSimhGap = 0xFFFFFFFE;
constexpr uint32_t kSimhBadRecord = 0x80000000;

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
      ssize_t n = ::read(fd_, buf, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      errno_ = errno;
      return -1;
    }
  }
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
  int errno_ = 0;
};

// ---- A tape on a drive -----------------------------------------------------------

class DriveMedium;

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
      position_ = index + 1;
      *status = OpenStatus::kNoSuchFile;
      return nullptr;
    }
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
      list_error_ = "cannot list the tape image " + error;
      return;
    }
    for (hostfs::HostEntry& e : *entries) {
      if (e.name[0] == '.') continue;
      // A symbolic link counts as the file it leads to.
      struct stat st {};
      const bool regular = e.kind == hostfs::EntryKind::kFile ||
                           (e.kind == hostfs::EntryKind::kOther &&
                            ::stat((dir_ + "/" + e.name).c_str(), &st) == 0 && S_ISREG(st.st_mode));
      if (regular) names_.push_back(std::move(e.name));
    }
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
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize / 1024;
  }

 private:
  std::string dir_;
  std::vector<std::string> names_;
  std::string list_error_;
};

// ---- A SIMH tape image -------------------------------------------------------------

// The image file, read through the host file layer (its fault seam) in
// large pieces: records are found and handed out from a window of it.
struct SimhImage {
  hostfs::File file;
  std::string path;
  uint64_t size = 0;
  std::time_t mtime = 0;
  // The start of each tape file found so far; the first starts at 0.
  std::vector<uint64_t> starts{0};
  std::vector<unsigned char> window = std::vector<unsigned char>(kSimhWindow);
  uint64_t window_at = 0;
  size_t window_len = 0;
  uint64_t file_at = 0;  // the descriptor's position
  std::string error;     // why the last read failed

  static constexpr size_t kSimhWindow = size_t{1} << 20;
  // What is read when only record lengths are wanted: the window need not
  // hold the data passed over. Among small records a whole window is read
  // all the same: fewer, larger reads cost less than one read per record.
  static constexpr size_t kPeek = 4096;
  static constexpr uint64_t kSmallRecord = 64 * 1024;
  bool small_records = true;  // the last record found was small

  // `n` bytes at `offset`, read with `want` bytes (at most the window)
  // when not in the window; nullptr on a read error.
  const unsigned char* Bytes(uint64_t offset, size_t n, size_t want) {
    if (offset >= window_at && offset + n <= window_at + window_len) {
      return window.data() + (offset - window_at);
    }
    window_len = 0;
    const size_t len = static_cast<size_t>(
        std::min<uint64_t>(std::max(n, std::min(want, window.size())), size - offset));
    if (!ReadAt(offset, window.data(), len)) return nullptr;
    window_at = offset;
    window_len = len;
    return window.data();
  }

  // `n` bytes at `offset` (inside the image) into `out`: from the window
  // where it holds them, large pieces straight from the file.
  bool Copy(uint64_t offset, unsigned char* out, size_t n) {
    while (n > 0) {
      if (offset >= window_at && offset < window_at + window_len) {
        const size_t k = std::min<size_t>(n, static_cast<size_t>(window_at + window_len - offset));
        std::memcpy(out, window.data() + (offset - window_at), k);
        out += k;
        offset += k;
        n -= k;
      } else if (n >= window.size() / 2) {
        return ReadAt(offset, out, n);
      } else if (!Bytes(offset, n, window.size())) {
        return false;
      }
    }
    return true;
  }

  bool ReadAt(uint64_t offset, unsigned char* out, size_t n) {
    if (file_at != offset && !file.Seek(offset)) {
      error = ErrnoText(errno);
      file_at = UINT64_MAX;
      return false;
    }
    file_at = offset;
    const long got = file.ReadSome(out, n);
    if (got < 0 || static_cast<size_t>(got) != n) {
      error = got < 0 ? ErrnoText(errno) : "the image changed while it was read";
      file_at = UINT64_MAX;
      return false;
    }
    file_at += n;
    return true;
  }

  enum class Kind { kData, kBadData, kTapeMark, kEnd, kDamaged };
  struct Record {
    Kind kind = Kind::kEnd;
    uint64_t at = 0;           // where its first length is (after any gaps)
    uint64_t data = 0;         // where its bytes begin
    uint32_t length = 0;       // their count (padding not counted)
    uint64_t next = 0;         // where the next record begins
    std::string error;         // kDamaged: why
    bool read_failed = false;  // kDamaged: the image could not be read there
  };

  static uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }

  // The record (or mark) at `offset`, erase gaps passed over. The physical
  // end of the image counts as the end of the medium.
  Record At(uint64_t offset, size_t want) {
    if (want == kPeek && small_records) want = window.size();
    Record r;
    for (;;) {
      r.at = offset;
      if (offset >= size) return r;
      if (size - offset < 4) return Damaged(r, "length at byte " + Num(offset) + " cut off");
      const unsigned char* p = Bytes(offset, 4, want);
      if (!p) return Unread(r);
      const uint32_t v = Le32(p);
      if (v == kSimhGap) {
        offset += 4;
        continue;
      }
      if (v == kSimhEndOfMedium) return r;
      if (v == kSimhTapeMark) {
        r.kind = Kind::kTapeMark;
        r.next = offset + 4;
        return r;
      }
      r.length = v & ~kSimhBadRecord;
      const uint64_t padded = r.length + (r.length & 1u);
      if (padded + 8 > size - offset) {
        return Damaged(r, "record at byte " + Num(offset) + " runs past the end");
      }
      // The whole record into the window when it fits, so that its bytes
      // are not read twice; else only the length after it.
      const bool whole = padded + 8 <= want;
      const unsigned char* q = whole ? Bytes(offset, static_cast<size_t>(padded) + 8, want)
                                     : Bytes(offset + 4 + padded, 4, kPeek);
      if (!q) return Unread(r);
      if (whole) q += 4 + padded;
      if (const uint32_t trailer = Le32(q); trailer != v) {
        return Damaged(r, "record at byte " + Num(offset) + ": lengths " +
                              std::to_string(r.length) + ", " +
                              std::to_string(trailer & ~kSimhBadRecord));
      }
      r.kind = (v & kSimhBadRecord) != 0 ? Kind::kBadData : Kind::kData;
      r.data = offset + 4;
      r.next = offset + 8 + padded;
      small_records = padded < kSmallRecord;
      return r;
    }
  }

  static Record Damaged(Record r, std::string why) {
    r.kind = Kind::kDamaged;
    r.error = std::move(why);
    return r;
  }
  Record Unread(Record r) {
    r.read_failed = true;
    return Damaged(r, error);
  }
  static std::string Num(uint64_t n) { return std::to_string(n); }
};

constexpr size_t kSimhPeek = SimhImage::kPeek;

class SimhFile : public TapeFile {
 public:
  SimhFile(std::shared_ptr<SimhImage> image, int index, uint64_t at)
      : image_(std::move(image)), index_(index), next_(at) {}

  ssize_t Read(unsigned char* buf, size_t size) override {
    size_t done = 0;
    while (done < size && Advance(SimhImage::kSimhWindow)) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, left_));
      if (!image_->Copy(data_, buf + done, n)) {
        error_ = image_->error;
        break;
      }
      data_ += n;
      left_ -= n;
      passed_ += n;
      done += n;
    }
    // An error after some bytes is told at the next read.
    if (done > 0) return static_cast<ssize_t>(done);
    return error_.empty() ? 0 : -1;
  }

  uint64_t Skip(uint64_t bytes) override {
    uint64_t done = 0;
    while (done < bytes && Advance(kSimhPeek)) {
      const uint64_t n = std::min(bytes - done, left_);
      data_ += n;
      left_ -= n;
      passed_ += n;
      done += n;
    }
    return done;
  }

  std::string error() const override { return error_; }

  // Counted by passing over the lengths of the records not yet read.
  std::optional<uint64_t> size() const override {
    if (!size_) {
      uint64_t total = passed_ + left_;
      uint64_t at = next_;
      bool ended = ended_;
      while (error_.empty() && !ended) {
        SimhImage::Record r = image_->At(at, kSimhPeek);
        if (r.kind != SimhImage::Kind::kData && r.kind != SimhImage::Kind::kBadData) {
          if (r.kind == SimhImage::Kind::kDamaged) return std::nullopt;
          Ended(r);
          break;
        }
        total += r.length;
        at = r.next;
      }
      if (!error_.empty()) return std::nullopt;
      size_ = total;
    }
    return size_;
  }
  std::string name() const override { return {}; }
  std::optional<std::time_t> mtime() const override { return image_->mtime; }

 private:
  // Makes left_ count the bytes of a record still to be handed out: false
  // at the file's end or on an error (error_ set).
  bool Advance(size_t want) {
    while (left_ == 0) {
      if (ended_ || !error_.empty()) return false;
      SimhImage::Record r = image_->At(next_, want);
      switch (r.kind) {
        case SimhImage::Kind::kData:
          data_ = r.data;
          left_ = r.length;
          next_ = r.next;
          break;
        case SimhImage::Kind::kBadData:
          error_ = "record at byte " + std::to_string(r.at) + " has errors";
          return false;
        case SimhImage::Kind::kDamaged:
          error_ = r.error;
          return false;
        default:
          Ended(r);
          ended_ = true;
          return false;
      }
    }
    return true;
  }

  // The file's end: after its tape mark begins the next file.
  void Ended(const SimhImage::Record& r) const {
    if (r.kind == SimhImage::Kind::kTapeMark &&
        image_->starts.size() == static_cast<size_t>(index_)) {
      image_->starts.push_back(r.next);
    }
  }

  std::shared_ptr<SimhImage> image_;
  int index_;
  uint64_t next_;      // where the next record begins
  uint64_t data_ = 0;  // the current record's next byte
  uint64_t left_ = 0;  // and how many of its bytes are left
  uint64_t passed_ = 0;
  bool ended_ = false;
  std::string error_;
  mutable std::optional<uint64_t> size_;
};

class SimhMedium : public TapeMedium {
 public:
  explicit SimhMedium(std::string path) : image_(std::make_shared<SimhImage>()) {
    image_->path = std::move(path);
    std::optional<hostfs::File> file = hostfs::File::OpenHost(image_->path);
    struct stat st {};
    if (!file || ::fstat(file->fd(), &st) != 0) {
      open_error_ = "cannot open " + image_->path + ": " + ErrnoText(errno);
      return;
    }
    image_->file = std::move(*file);
    image_->size = static_cast<uint64_t>(st.st_size);
    image_->mtime = st.st_mtime;
  }

  std::unique_ptr<TapeFile> Open(int index, OpenStatus* status, std::string* error) override {
    error->clear();
    *status = OpenStatus::kError;
    if (!open_error_.empty()) {
      *error = open_error_;
      return nullptr;
    }
    *status = OpenStatus::kNoSuchFile;
    if (index < 1) return nullptr;
    std::vector<uint64_t>& starts = image_->starts;
    // Passes over the files before this one, record length by length.
    while (starts.size() < static_cast<size_t>(index)) {
      SimhImage::Record r = image_->At(starts.back(), kSimhPeek);
      // An empty file (two tape marks in a row) ends the recorded data.
      if (r.kind == SimhImage::Kind::kTapeMark) return nullptr;
      while (r.kind == SimhImage::Kind::kData || r.kind == SimhImage::Kind::kBadData) {
        r = image_->At(r.next, kSimhPeek);
      }
      if (r.kind == SimhImage::Kind::kEnd) return nullptr;
      if (r.kind == SimhImage::Kind::kDamaged) {
        *status = OpenStatus::kError;
        *error = Damage(r);
        return nullptr;
      }
      starts.push_back(r.next);
    }
    const uint64_t start = starts[static_cast<size_t>(index - 1)];
    SimhImage::Record first = image_->At(start, SimhImage::kSimhWindow);
    if (first.kind == SimhImage::Kind::kEnd || first.kind == SimhImage::Kind::kTapeMark) {
      return nullptr;
    }
    if (first.kind == SimhImage::Kind::kDamaged) {
      // No tape at all when its very first record is damaged.
      *status = first.at == 0 && !first.read_failed ? OpenStatus::kError : OpenStatus::kUnreadable;
      *error = Damage(first);
      return nullptr;
    }
    *status = OpenStatus::kOk;
    return std::make_unique<SimhFile>(image_, index, start);
  }

  uint64_t AvailableKbytes() const override {
    struct statvfs fs {};
    if (::statvfs(image_->path.c_str(), &fs) != 0) return 0;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize / 1024;
  }

 private:
  std::string Damage(const SimhImage::Record& r) const {
    // Short: KXT shows an error line's first 70 characters, and the
    // report's heading names the image. Damage at the very start: most
    // likely no SIMH image at all.
    if (r.read_failed) return "read error: " + r.error;
    return (r.at == 0 ? "no SIMH tape image: " : "tape image damaged: ") + r.error;
  }

  std::shared_ptr<SimhImage> image_;
  std::string open_error_;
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
  return a < b;
}

std::unique_ptr<TapeMedium> ImageTape(const std::string& dir) {
  return std::make_unique<ImageMedium>(dir);
}

std::unique_ptr<TapeMedium> SimhTape(const std::string& path) {
  return std::make_unique<SimhMedium>(path);
}

std::unique_ptr<TapeMedium> OpenTape(const std::string& path, uint64_t drive_available_kbytes,
                                     std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ImageTape(path);
    if (S_ISREG(st.st_mode)) return SimhTape(path);
  }
  std::unique_ptr<TapeDrive> drive = OpenTapeDrive(path, error);
  if (!drive) return nullptr;
  return DriveTape(std::move(drive), drive_available_kbytes);
}

}  // namespace kxp::tape
