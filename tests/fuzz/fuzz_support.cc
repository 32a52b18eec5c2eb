/*
 * Gives the harnesses an aborting check, a cursor over the input, a console on fake devices and
 * scratch files. Input hands out views into the caller's buffer, so they hold only while it lives.
 * WriteScratch goes through ScratchDir, whose first call makes the directory and registers its
 * removal.
 */
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "console/console.h"

namespace kxp::fuzz {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

std::string_view Input::Until(char delimiter) {
  const char* begin = reinterpret_cast<const char*>(data_) + pos_;
  size_t n = 0;
  while (pos_ + n < size_ && begin[n] != delimiter) ++n;
  pos_ += n;
  // Without a delimiter pos_ is already size_ and must stay there, or the subtraction in Rest
  // would wrap. "ab\ncd" up to LF gives "ab" and leaves pos_ at 3.
  if (pos_ < size_) ++pos_;  // the delimiter
  return std::string_view(begin, n);
}

std::string_view Input::Rest() {
  std::string_view rest(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
  pos_ = size_;
  return rest;
}

FakeConsole::FakeConsole() {
  AttachConsole({&terminal_, &keys_, &tones_, &clock_});
  InitScreen({"FUZZ", {"Usage"}, {}});
}

// Members are destroyed after this body, so the console lets go while the devices still exist.
FakeConsole::~FakeConsole() { DetachConsole(); }

namespace {
std::string MakeScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxp-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  Check(mkdtemp(pattern.data()) != nullptr, "no scratch directory");
  return pattern + "/";
}
void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDir(), ignored);
}
}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = MakeScratchDir();
  // Registered after `dir` is made, so it runs before `dir` is destroyed.
  static const bool registered = std::atexit(RemoveScratch) == 0;
  (void)registered;
  return dir;
}

std::string WriteScratch(std::string_view name, std::string_view bytes) {
  std::string path = ScratchDir() + std::string(name);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "scratch file cannot be created");
  size_t done = 0;
  // write may take fewer bytes than asked; empty input leaves an empty file.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    Check(n > 0, "scratch file cannot be written");
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

}  // namespace kxp::fuzz
