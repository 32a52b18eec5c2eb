// A SIMH tape image: its file read in large pieces, its records found by
// the framing of media/simh_framing.h.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "media/simh_framing.h"
#include "media/tape_medium.h"
#include "platform/hostfs.h"

namespace kxp::tape {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// The image file, read through the host file layer (its fault seam) in
// large pieces: records are found and handed out from a window of it.
struct SimhImage : simh::SimhBytes {
  hostfs::File file;
  std::string path;
  uint64_t bytes = 0;
  std::time_t mtime = 0;
  // The start of each tape file found so far; the first starts at 0.
  std::vector<uint64_t> starts{0};
  std::vector<unsigned char> window = std::vector<unsigned char>(kSimhWindow);
  uint64_t window_at = 0;
  size_t window_len = 0;
  std::string read_error;  // why the last read failed

  static constexpr size_t kSimhWindow = size_t{1} << 20;
  // What is read when only record lengths are wanted (a long skip, a
  // file's size): the window need not hold the data passed over. A record
  // passed over costs one read of 8 bytes then (its trailing length and
  // the next one's leading length): about 0.5 us, the time of copying
  // some 3 KiB from the page cache. So among records smaller than
  // kSmallRecord a whole window is read instead; over tar's 10 KiB
  // records the small reads are three times faster than copying the image
  // through the window.
  static constexpr size_t kPeek = 4096;
  static constexpr uint64_t kSmallRecord = 4096;
  // A skip shorter than this goes through the window all the same: a small
  // member's data, after which the next header is read at once (a listing).
  static constexpr uint64_t kLongSkip = 64 * 1024;
  static constexpr size_t kLeast = 8;  // the least read: two lengths
  // A record's two lengths, its padding and the next one's length.
  static constexpr size_t kFraming = 16;
  bool small_records = true;  // the last record found was small

  uint64_t size() const override { return bytes; }
  std::string error() const override { return read_error; }

  // `n` bytes at `offset`, read with `want` bytes (at least kLeast, at
  // most the window) when not in the window; nullptr on a read error.
  const unsigned char* Get(uint64_t offset, size_t n, size_t want) override {
    if (offset >= window_at && offset + n <= window_at + window_len) {
      return window.data() + (offset - window_at);
    }
    window_len = 0;
    want = std::clamp(want, kLeast, window.size());
    const size_t len = static_cast<size_t>(std::min<uint64_t>(std::max(n, want), bytes - offset));
    if (!ReadAt(offset, window.data(), len)) return nullptr;
    window_at = offset;
    window_len = len;
    return window.data();
  }

  // `n` bytes at `offset` (inside the image) into `out`: from the window
  // where it holds them (else read into it with `want` bytes), large
  // pieces straight from the file.
  bool Copy(uint64_t offset, unsigned char* out, size_t n, size_t want) {
    while (n > 0) {
      if (offset >= window_at && offset < window_at + window_len) {
        const size_t k = std::min<size_t>(n, static_cast<size_t>(window_at + window_len - offset));
        std::memcpy(out, window.data() + (offset - window_at), k);
        out += k;
        offset += k;
        n -= k;
      } else if (n >= window.size() / 2) {
        return ReadAt(offset, out, n);
      } else if (!Get(offset, n, want)) {
        return false;
      }
    }
    return true;
  }

  bool ReadAt(uint64_t offset, unsigned char* out, size_t n) {
    const long got = file.ReadSomeAt(out, n, offset);
    if (got < 0 || static_cast<size_t>(got) != n) {
      read_error = got < 0 ? ErrnoText(errno) : "the image changed while it was read";
      return false;
    }
    return true;
  }

  // The record at `offset`; `want` kPeek when only its lengths are wanted.
  simh::Record At(uint64_t offset, size_t want) {
    if (want == kPeek && small_records) want = window.size();
    simh::Record r = simh::RecordAt(*this, offset, want);
    if (simh::IsRecord(r)) small_records = r.length + (r.length & 1u) < kSmallRecord;
    return r;
  }
};

constexpr size_t kSimhPeek = SimhImage::kPeek;

class SimhFile : public TapeFile {
 public:
  SimhFile(std::shared_ptr<SimhImage> image, int index, uint64_t at)
      : image_(std::move(image)), index_(index), next_(at) {}

  ssize_t Read(unsigned char* buf, size_t size) override {
    size_t done = 0;
    // After a long skip only what is asked for, with the lengths around
    // its records: the read there (a tar record, for the next header)
    // fetches no window of data to be passed over again.
    auto want = [&] {
      return after_long_skip_ ? std::min(SimhImage::kSimhWindow, size - done + SimhImage::kFraming)
                              : SimhImage::kSimhWindow;
    };
    while (done < size && Advance(want())) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, left_));
      if (!image_->Copy(data_, buf + done, n, want())) {
        error_ = image_->read_error;
        break;
      }
      data_ += n;
      left_ -= n;
      passed_ += n;
      done += n;
    }
    after_long_skip_ = false;
    // An error after some bytes is told at the next read.
    if (done > 0) return static_cast<ssize_t>(done);
    return error_.empty() ? 0 : -1;
  }

  uint64_t Skip(uint64_t bytes) override {
    uint64_t done = 0;
    after_long_skip_ = bytes >= SimhImage::kLongSkip;
    const size_t want = after_long_skip_ ? kSimhPeek : SimhImage::kSimhWindow;
    while (done < bytes && Advance(want)) {
      const uint64_t n = std::min(bytes - done, left_);
      data_ += n;
      left_ -= n;
      passed_ += n;
      done += n;
    }
    return done;
  }

  std::string error() const override { return error_; }

  std::optional<uint64_t> PassOverError() override {
    if (!bad_) return std::nullopt;
    const uint64_t n = bad_->length;
    next_ = bad_->next;
    passed_ += n;
    bad_.reset();
    error_.clear();
    return n;
  }

  // Counted by passing over the lengths of the records not yet read; a
  // record read with errors counts as well.
  std::optional<uint64_t> size() const override {
    if (!size_) {
      if (!error_.empty() && !bad_) return std::nullopt;
      uint64_t total = passed_ + left_;
      uint64_t at = next_;
      if (bad_) {
        total += bad_->length;
        at = bad_->next;
      }
      while (!ended_) {
        simh::Record r = image_->At(at, kSimhPeek);
        if (!simh::IsRecord(r)) {
          if (r.kind == simh::Kind::kDamaged) return std::nullopt;
          Ended(r);
          break;
        }
        total += r.length;
        at = r.next;
      }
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
      simh::Record r = image_->At(next_, want);
      switch (r.kind) {
        case simh::Kind::kData:
          data_ = r.data;
          left_ = r.length;
          next_ = r.next;
          break;
        case simh::Kind::kBadData:
          error_ = "record at byte " + std::to_string(r.at) + " has errors";
          bad_ = r;
          return false;
        case simh::Kind::kDamaged:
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
  void Ended(const simh::Record& r) const {
    if (r.kind == simh::Kind::kTapeMark && image_->starts.size() == static_cast<size_t>(index_)) {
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
  bool after_long_skip_ = false;  // the read after it fetches what it asks for
  std::string error_;
  std::optional<simh::Record> bad_;  // the flagged record error_ tells of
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
    image_->bytes = static_cast<uint64_t>(st.st_size);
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
      simh::Record r = image_->At(starts.back(), kSimhPeek);
      // An empty file (two tape marks in a row) ends the recorded data.
      if (r.kind == simh::Kind::kTapeMark) return nullptr;
      while (r.kind == simh::Kind::kData || r.kind == simh::Kind::kBadData) {
        r = image_->At(r.next, kSimhPeek);
      }
      if (r.kind == simh::Kind::kEnd) return nullptr;
      if (r.kind == simh::Kind::kDamaged) {
        *status = OpenStatus::kError;
        *error = Damage(r);
        return nullptr;
      }
      starts.push_back(r.next);
    }
    const uint64_t start = starts[static_cast<size_t>(index - 1)];
    simh::Record first = image_->At(start, SimhImage::kSimhWindow);
    if (first.kind == simh::Kind::kEnd || first.kind == simh::Kind::kTapeMark) {
      return nullptr;
    }
    if (first.kind == simh::Kind::kDamaged) {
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
  std::string Damage(const simh::Record& r) const {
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

std::unique_ptr<TapeMedium> SimhTape(const std::string& path) {
  return std::make_unique<SimhMedium>(path);
}

}  // namespace kxp::tape
