// A fake tape drive for tests: tape files held in memory, read in blocks,
// with file marks after each file and the end of data after the last one,
// as the st driver behaves. Records the positioning operations it is asked
// for. And a shell runner for making tape files with tar.
#ifndef KXP_KXP_TAPE_TAPE_TESTING_H_
#define KXP_KXP_TAPE_TAPE_TESTING_H_

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kxp_tape/tape_medium.h"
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

// Runs a shell command in `cwd` (tar, touch, ...): its error output, empty
// when it succeeded.
inline std::string Shell(const std::string& cwd, const std::string& command) {
  kxp::testing::RunOptions opt;
  opt.cwd = cwd;
  kxp::testing::RunResult r = kxp::testing::Run({"/bin/sh", "-c", command}, opt);
  return r.exit_code == 0 ? std::string() : command + ": " + r.err + " (failed)";
}

}  // namespace kxp::tape

#endif  // KXP_KXP_TAPE_TAPE_TESTING_H_
