#include "ui/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kxp {
namespace {

// Line mode's keyboard on a given standard input (a terminal or a pipe),
// put back afterwards.
class LineKeys {
 public:
  explicit LineKeys(int fd) : saved_(::dup(STDIN_FILENO)) {
    ::dup2(fd, STDIN_FILENO);
    devices_ = OpenHostDevices(TerminalChoice::kLineMode);
  }
  ~LineKeys() {
    devices_.reset();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  KeySource& keys() { return devices_->keys(); }

 private:
  int saved_;
  std::unique_ptr<HostDevices> devices_;
};

void Send(int fd, std::string_view bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What line mode has written to standard output (a pipe) so far.
std::string Drain(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Held lines are gathered and written together when the terminal is told
// (each HoldLines call, a block's worth, the end), in order and converted
// as single lines are; unheld ones are written at once.
TEST(LineModeOutput, HeldLinesAreWrittenTogether) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK), 0);
  // Room for every line written before it is read.
  ASSERT_GE(::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  std::vector<std::string> seen;
  size_t block = 0;
  {
    std::unique_ptr<HostDevices> devices = OpenHostDevices(TerminalChoice::kLineMode);
    Terminal& t = devices->terminal();
    t.PrintLine("one");
    seen.push_back(Drain(pipe_fds[0]));
    t.HoldLines(true);
    t.PrintLine("two");
    t.PrintLine(
        "thr\x82"
        "e");
    seen.push_back(Drain(pipe_fds[0]));
    t.HoldLines(true);
    seen.push_back(Drain(pipe_fds[0]));
    t.PrintLine("four");
    seen.push_back(Drain(pipe_fds[0]));
    t.HoldLines(false);
    seen.push_back(Drain(pipe_fds[0]));
    t.PrintLine("five");
    seen.push_back(Drain(pipe_fds[0]));
    t.HoldLines(true);
    const std::string line(99, 'x');
    for (int i = 0; i < 700; ++i) t.PrintLine(line);  // past a block of 64 KiB
    block = Drain(pipe_fds[0]).size();
    t.PrintLine("six");
  }
  seen.push_back(Drain(pipe_fds[0]));
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_EQ(block % 100, 0u);  // whole lines
  std::string rest;
  for (size_t i = block / 100; i < 700; ++i) rest += std::string(99, 'x') + "\n";
  EXPECT_EQ(seen, (std::vector<std::string>{"one\n", "",
                                            "two\nthr\xc3\xa9"
                                            "e\n",
                                            "", "four\n", "five\n", rest + "six\n"}));
  EXPECT_GE(block, 64u * 1024);
  EXPECT_LT(block, 700u * 100);
}

// On a terminal a key arrives only with the Enter typed after it: that Enter
// belongs to the key's line, not to the next prompt's.
TEST(LineModeKeys, EnterAfterAKeyOnATerminalDoesNotAnswerTheNextLine) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    LineKeys line(slave);
    KeySource& keys = line.keys();
    Send(master, "xy\n");
    EXPECT_EQ(keys.ReadKey(), KeyCode{'x'});
    EXPECT_EQ(keys.ReadKey(), KeyCode{'y'});
    Send(master, "T2\n");
    EXPECT_EQ(keys.ReadLine(), "T2");

    // Enter typed as the key itself leaves nothing owed.
    Send(master, "\n");
    EXPECT_EQ(keys.ReadKey(), kKeyEnter);
    Send(master, "T3\n");
    EXPECT_EQ(keys.ReadLine(), "T3");

    // A discard takes the rest of the key's line with it.
    Send(master, "y\n");
    EXPECT_EQ(keys.ReadKey(), KeyCode{'y'});
    keys.DiscardWaiting();
    Send(master, "T4\nT5\n");
    EXPECT_EQ(keys.ReadLine(), "T4");
  }
  ::close(slave);
  ::close(master);
}

// Keys from a pipe are the bytes exactly: a line end after a key is Enter.
TEST(LineModeKeys, PipeBytesAreTakenAsTheyCome) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Send(fds[1], "y\nT2\n");
  ::close(fds[1]);
  {
    LineKeys line(fds[0]);
    KeySource& keys = line.keys();
    EXPECT_EQ(keys.ReadKey(), KeyCode{'y'});
    EXPECT_EQ(keys.ReadLine(), "");
    EXPECT_EQ(keys.ReadLine(), "T2");
    EXPECT_EQ(keys.ReadLine(), std::nullopt);
  }
  ::close(fds[0]);
}

// A line end already waiting behind a key can be taken with it; anything
// else waiting stays, and nothing is waited for.
TEST(LineModeKeys, WaitingLineEndIsTakenOnlyWhenItIsNext) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    LineKeys line(fds[0]);
    KeySource& keys = line.keys();
    Send(fds[1], "y\r\nn");
    EXPECT_EQ(keys.ReadKey(), KeyCode{'y'});
    EXPECT_TRUE(keys.TakeWaitingLineEnd());
    EXPECT_EQ(keys.ReadKey(), KeyCode{'n'});  // the CR's LF went with it
    EXPECT_FALSE(keys.TakeWaitingLineEnd());  // nothing waiting: no wait
    Send(fds[1], "\nT2x\n");
    EXPECT_EQ(keys.ReadLine(), "");           // arrived later: a line of its own
    EXPECT_FALSE(keys.TakeWaitingLineEnd());  // 'T' stays
    EXPECT_TRUE(keys.KeyWaiting());
    EXPECT_EQ(keys.ReadLine(), "T2x");
    ::close(fds[1]);
    EXPECT_FALSE(keys.TakeWaitingLineEnd());
    EXPECT_EQ(keys.ReadLine(), std::nullopt);
  }
  ::close(fds[0]);
}

}  // namespace
}  // namespace kxp
