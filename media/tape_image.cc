// A tape image: a directory whose regular files are the tape files.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "media/tape_medium.h"
#include "platform/hostfs.h"

namespace kxp::tape {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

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

  // The reason is turned into text at once, so a later call that changes errno cannot alter what
  // error() reports for this failure.
  ssize_t Read(unsigned char* buf, size_t size) override {
    const long n = file_.ReadSome(buf, size);
    if (n >= 0) return static_cast<ssize_t>(n);
    error_ = ErrnoText(errno);
    return -1;
  }
  // The limit is the size taken at open. At byte 1 of a 3-byte file, Skip(100) seeks to 3 and
  // returns 2. Comparing with size_ - *at rather than adding first keeps a huge `bytes` from
  // overflowing. An unknown position or a failed seek gives 0.
  uint64_t Skip(uint64_t bytes) override {
    std::optional<uint64_t> at = file_.Position();
    if (!at || *at >= size_) return 0;
    const uint64_t n = std::min(bytes, size_ - *at);
    return file_.Seek(*at + n) ? n : 0;
  }
  bool SeekTo(uint64_t at) override { return at <= size_ && file_.Seek(at); }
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
  // A constructor has no status to return, so a failed listing is kept in list_error_ and reported
  // by each Open(). The names are read once, so indexes keep their meaning while the medium lives.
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
      // stat() follows links, so a dangling link or one to a directory is left out. An entry
      // already listed as a file needs no stat().
      const bool regular = e.kind == hostfs::EntryKind::kFile ||
                           (e.kind == hostfs::EntryKind::kOther &&
                            ::stat((dir_ + "/" + e.name).c_str(), &st) == 0 && S_ISREG(st.st_mode));
      if (regular) names_.push_back(std::move(e.name));
    }
    // A file's index is its place in this order.
    std::sort(names_.begin(), names_.end(), NameLess);
  }

  std::unique_ptr<TapeFile> Open(int index, OpenStatus* status, std::string* error) override {
    error->clear();
    *status = OpenStatus::kError;
    // Checked before the index: names_ is empty after a failed listing, and the tape would
    // otherwise pass for one without files.
    if (!list_error_.empty()) {
      *error = list_error_;
      return nullptr;
    }
    // Index 0 has to stop here, since index - 1 would wrap to a huge subscript below. The error
    // text stays empty.
    if (index < 1 || static_cast<size_t>(index) > names_.size()) {
      *status = OpenStatus::kNoSuchFile;
      return nullptr;
    }
    const std::string& name = names_[static_cast<size_t>(index - 1)];
    const std::string path = dir_ + "/" + name;
    std::optional<hostfs::File> file = hostfs::File::OpenHost(path);
    struct stat st {};
    // fstat() on the open descriptor ties size and time to the very file that will be read, even
    // if its name is replaced meanwhile.
    if (!file || ::fstat(file->fd(), &st) != 0) {
      *status = OpenStatus::kUnreadable;
      *error = "cannot open " + path + ": " + ErrnoText(errno);
      return nullptr;
    }
    *status = OpenStatus::kOk;
    return std::make_unique<ImageFile>(std::move(*file), name, st);
  }

  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 bytes give 4000.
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

}  // namespace

// The two positions move separately, because equal numbers may differ in length: after "vol9" and
// "vol09" they stand at 4 and 5.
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
      // No run is converted to an integer, so its length has no limit. "0" and "00" both leave an
      // empty run and count as equal.
      if (ae - ai != be - bj) return ae - ai < be - bj;
      if (int c = a.substr(ai, ae - ai).compare(b.substr(bj, be - bj)); c != 0) return c < 0;
      i = ae;
      j = be;
      continue;
    }
    // Where char is signed, bytes from 0x80 up would otherwise sort before ASCII.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i >= a.size();  // a prefix first
  // Only names equal in every number and byte get here. Comparing them whole puts "01.tar" before
  // "1.tar" and gives false for identical names, as std::sort requires.
  return a < b;
}

std::unique_ptr<TapeMedium> ImageTape(const std::string& dir) {
  return std::make_unique<ImageMedium>(dir);
}

}  // namespace kxp::tape
