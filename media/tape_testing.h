// A fake tape drive for tests: tape files held in memory, read in blocks,
// with file marks after each file and the end of data after the last one,
// as the st driver behaves. Records the positioning operations it is asked
// for. A writer of SIMH tape images, a reader of a whole tape file. And a
// shell runner for making tape
// files with tar.
#ifndef KXP_MEDIA_TAPE_TESTING_H_
#define KXP_MEDIA_TAPE_TESTING_H_

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/tape_medium.h"
#include "tests/testutil/testutil.h"

namespace kxp::tape {

struct FakeDriveState {
  std::vector<std::string> files;
  size_t block = 10240;
  // A read of file `fail_file` (0-based) at or past byte `fail_at` fails.
  int fail_file = -1;
  size_t fail_at = 0;
  bool rewind_fails = false;
  // What was done, in order: "rewind", "fsf 2", ...
  std::vector<std::string> ops;
  // The head: file and byte within it; past the last file is the end of data.
  size_t file = 0;
  size_t offset = 0;
};

class FakeDrive : public TapeDrive {
 public:
  explicit FakeDrive(std::shared_ptr<FakeDriveState> s) : s_(std::move(s)) {}

  bool Rewind() override {
    s_->ops.push_back("rewind");
    if (s_->rewind_fails) return Fail("Input/output error");
    s_->file = 0;
    s_->offset = 0;
    return true;
  }
  bool ForwardFiles(int count) override {
    s_->ops.push_back("fsf " + std::to_string(count));
    for (int i = 0; i < count; ++i) {
      if (s_->file >= s_->files.size()) return Fail("Input/output error");
      ++s_->file;
      s_->offset = 0;
    }
    return true;
  }
  ssize_t ReadBlock(unsigned char* buf, size_t size) override {
    if (s_->file >= s_->files.size()) {
      Fail("Input/output error");
      return -1;
    }
    if (static_cast<int>(s_->file) == s_->fail_file && s_->offset >= s_->fail_at) {
      Fail("Input/output error");
      return -1;
    }
    const std::string& f = s_->files[s_->file];
    if (s_->offset >= f.size()) {  // the file mark
      ++s_->file;
      s_->offset = 0;
      return 0;
    }
    size_t n = std::min({s_->block, size, f.size() - s_->offset});
    std::memcpy(buf, f.data() + s_->offset, n);
    s_->offset += n;
    return static_cast<ssize_t>(n);
  }
  bool AtEndOfData() override { return s_->file >= s_->files.size(); }
  std::string error() const override { return error_; }

 private:
  bool Fail(const char* why) {
    error_ = why;
    return false;
  }
  std::shared_ptr<FakeDriveState> s_;
  std::string error_;
};

// A SIMH tape image built record by record (the format: SimhTape in
// media/tape_medium.h).
struct SimhWriter {
  std::string bytes;

  SimhWriter& Length(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  // One record; `bad` sets the flag of a record read with errors.
  SimhWriter& Record(std::string_view data, bool bad = false) {
    const uint32_t v = static_cast<uint32_t>(data.size()) | (bad ? 0x80000000u : 0u);
    Length(v);
    bytes.append(data);
    if (data.size() % 2 != 0) bytes.push_back('\0');
    return Length(v);
  }
  SimhWriter& Mark() { return Length(0); }
  SimhWriter& Gap() { return Length(0xFFFFFFFE); }
  SimhWriter& End() { return Length(0xFFFFFFFF); }
  // A tape file: `data` in records of `record` bytes (the last one may be
  // shorter), then a tape mark.
  SimhWriter& File(std::string_view data, size_t record = 10240) {
    for (size_t at = 0; at < data.size(); at += record) Record(data.substr(at, record));
    return Mark();
  }
};

// The whole of a tape file, read `chunk` bytes at a time; "!" + reason on
// a read error.
inline std::string ReadAll(TapeFile& f, size_t chunk = 3000) {
  std::string out;
  std::vector<unsigned char> buf(chunk);
  for (;;) {
    ssize_t n = f.Read(buf.data(), buf.size());
    if (n < 0) return out + "!" + f.error();
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
  }
}

// Runs a shell command in `cwd` (tar, touch, ...): its error output, empty
// when it succeeded.
inline std::string Shell(const std::string& cwd, const std::string& command) {
  kxp::testing::RunOptions opt;
  opt.cwd = cwd;
  kxp::testing::RunResult r = kxp::testing::Run({"/bin/sh", "-c", command}, opt);
  return r.exit_code == 0 ? std::string() : command + ": " + r.err + " (failed)";
}

}  // namespace kxp::tape

#endif  // KXP_MEDIA_TAPE_TESTING_H_
