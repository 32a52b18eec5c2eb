#include "platform/page_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace kxp::hostfs {
namespace {

struct Item {
  int fd = -1;
  PageRelease how = PageRelease::kClose;
  bool punch = false;  // a hole at offset, length bytes, instead
  int64_t offset = 0;
  int64_t length = 0;
};

struct Worker {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable idle;
  std::deque<Item> queue;
  bool busy = false;
};

void PunchHole(int fd, int64_t offset, int64_t length) {
  (void)fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length));
}

void Run(Worker& w) {
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.work.wait(lock, [&] { return !w.queue.empty(); });
    Item item = w.queue.front();
    w.queue.pop_front();
    w.busy = true;
    lock.unlock();
    if (item.punch) {
      PunchHole(item.fd, item.offset, item.length);
    } else if (item.how == PageRelease::kDropCleanPages) {
      (void)posix_fadvise(item.fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    close(item.fd);
    lock.lock();
    w.busy = false;
    if (w.queue.empty()) w.idle.notify_all();
  }
}

// Started at first use and never stopped: the thread is detached and its
// state outlives every exit handler, so that a release asked for during
// program exit is safe (what is still queued then, the kernel does at exit).
Worker* TheWorker() {
  static Worker* const worker = []() -> Worker* {
    auto w = std::make_unique<Worker>();
    try {
      std::thread(Run, std::ref(*w)).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
    return w.release();
  }();
  return worker;
}

// Queues `item` with a duplicate of `fd`; false when that cannot be done.
bool Queue(int fd, Item item) {
  if (fd < 0) return false;
  Worker* w = TheWorker();
  if (w == nullptr) return false;
  item.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (item.fd < 0) return false;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->queue.push_back(item);
  }
  w->work.notify_one();
  return true;
}

}  // namespace

void ReleaseInBackground(const File& file, PageRelease how) {
  if (!file.is_open()) return;
  Item item;
  item.how = how;
  (void)Queue(file.fd(), item);
}

bool PunchHoleInBackground(int fd, int64_t offset, int64_t length) {
  Item item;
  item.punch = true;
  item.offset = offset;
  item.length = length;
  if (Queue(fd, item)) return true;
  PunchHole(fd, offset, length);
  return false;
}

void WaitForBackgroundRelease() {
  Worker* w = TheWorker();
  if (w == nullptr) return;
  std::unique_lock<std::mutex> lock(w->mutex);
  w->idle.wait(lock, [&] { return w->queue.empty() && !w->busy; });
}

}  // namespace kxp::hostfs
