#include "memory/pagedstore.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/page_release.h"

namespace kxp::pagedstore {
namespace {

// Pages live in one memory file; mapping a page puts that part of the file
// into the frame, so a transfer copies straight to and from the page.
struct Slot {
  int handle = -1;  // -1: nothing mapped
  uint16_t logical = 0;
};

struct Handle {
  bool used = false;
  std::vector<uint16_t> pages;  // page numbers in the memory file
  bool saved = false;
  std::array<Slot, kFramePages> saved_frame{};
};

struct FaultState {
  Fault plan;
  int calls = 0;
};

struct Store {
  uint16_t total = 0;
  int fd = -1;
  unsigned char* frame = nullptr;
  std::vector<uint16_t> free_list;  // page numbers, taken from the back
  uint16_t peak_used = 0;
  bool punches_pending = false;  // released pages the worker has not freed yet
  std::vector<Handle> handles = std::vector<Handle>(kMaxHandles);
  std::array<Slot, kFramePages> frame_map{};
  FaultState f_free, f_frame, f_alloc, f_map, f_release;
};

uint16_t PagesFromEnv() {
  const char* v = std::getenv("KXP_EMS_PAGES");
  if (v == nullptr) return kDefaultPages;
  std::optional<uint16_t> n = ParsePages(v);
  return n ? *n : kDefaultPages;
}

void Stop(Store& s) {
  if (s.frame != nullptr) munmap(s.frame, kFrameBytes);
  if (s.fd >= 0) close(s.fd);
  s.frame = nullptr;
  s.fd = -1;
}

void Start(Store& s, uint16_t pages) {
  Stop(s);
  s = Store{};
  if (pages == 0) return;
  if (pages > kMaxPages) pages = kMaxPages;
  int fd = memfd_create("kxp-pagedstore", MFD_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, static_cast<off_t>(pages) * static_cast<off_t>(kPageBytes)) != 0) {
    close(fd);
    return;
  }
  void* frame = mmap(nullptr, kFrameBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (frame == MAP_FAILED) {
    close(fd);
    return;
  }
  s.fd = fd;
  s.frame = static_cast<unsigned char*>(frame);
  s.total = pages;
  s.free_list.reserve(pages);
  for (int p = pages - 1; p >= 0; --p) s.free_list.push_back(static_cast<uint16_t>(p));
}

Store& TheStore() {
  static Store store = [] {
    Store s;
    Start(s, PagesFromEnv());
    return s;
  }();
  return store;
}

// True when this call is to fail.
bool Fails(FaultState& f) {
  if (f.plan.pass < 0) return false;
  int n = f.calls++;
  return n >= f.plan.pass && n - f.plan.pass < f.plan.fail;
}

Handle* Find(Store& s, uint16_t handle) {
  if (handle >= s.handles.size() || !s.handles[handle].used) return nullptr;
  return &s.handles[handle];
}

bool MapSlot(Store& s, int physical, const Slot& slot) {
  unsigned char* at = s.frame + static_cast<size_t>(physical) * kPageBytes;
  void* p;
  if (slot.handle < 0) {
    p = mmap(at, kPageBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  } else {
    uint16_t page = s.handles[static_cast<size_t>(slot.handle)].pages[slot.logical];
    p = mmap(at, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, s.fd,
             static_cast<off_t>(page) * static_cast<off_t>(kPageBytes));
  }
  if (p == MAP_FAILED) return false;
  s.frame_map[static_cast<size_t>(physical)] = slot;
  return true;
}

}  // namespace

std::optional<uint16_t> ParsePages(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > kMaxPages) return std::nullopt;
  return static_cast<uint16_t>(n);
}

bool Present() { return TheStore().total > 0; }

uint16_t TotalPages() { return TheStore().total; }

std::optional<uint16_t> FreePages() {
  Store& s = TheStore();
  if (s.total == 0 || Fails(s.f_free)) return std::nullopt;
  return static_cast<uint16_t>(s.free_list.size());
}

uint16_t PeakPagesUsed() { return TheStore().peak_used; }

int HandlesInUse() {
  int n = 0;
  for (const Handle& h : TheStore().handles) n += h.used ? 1 : 0;
  return n;
}

std::optional<unsigned char*> Frame() {
  Store& s = TheStore();
  if (s.total == 0 || Fails(s.f_frame)) return std::nullopt;
  return s.frame;
}

std::optional<uint16_t> Allocate(uint16_t pages) {
  Store& s = TheStore();
  if (s.total == 0 || Fails(s.f_alloc)) return std::nullopt;
  if (pages == 0 || pages > s.free_list.size()) return std::nullopt;
  if (s.punches_pending) {
    hostfs::WaitForBackgroundRelease();
    s.punches_pending = false;
  }
  for (size_t h = 0; h < s.handles.size(); ++h) {
    Handle& handle = s.handles[h];
    if (handle.used) continue;
    handle = Handle{};
    handle.used = true;
    // The free list holds ascending runs backwards: taking from its end in
    // reverse gives a fresh store's pages in order, so that MapRange can
    // show them with one mapping.
    handle.pages.assign(s.free_list.rbegin(), s.free_list.rbegin() + pages);
    s.free_list.resize(s.free_list.size() - pages);
    uint16_t used = static_cast<uint16_t>(s.total - s.free_list.size());
    if (used > s.peak_used) s.peak_used = used;
    return static_cast<uint16_t>(h);
  }
  return std::nullopt;
}

bool Map(uint16_t handle, uint16_t logical, int physical) {
  Store& s = TheStore();
  if (s.total == 0 || Fails(s.f_map)) return false;
  Handle* h = Find(s, handle);
  if (h == nullptr || logical >= h->pages.size() || physical < 0 || physical >= kFramePages) {
    return false;
  }
  Slot& now = s.frame_map[static_cast<size_t>(physical)];
  if (now.handle == handle && now.logical == logical) return true;
  return MapSlot(s, physical, Slot{handle, logical});
}

bool MapRange(uint16_t handle, uint16_t first, int count) {
  Store& s = TheStore();
  if (s.total == 0 || Fails(s.f_map)) return false;
  Handle* h = Find(s, handle);
  if (h == nullptr || count < 1 || count > kFramePages ||
      first + count > static_cast<int>(h->pages.size())) {
    return false;
  }
  int p = 0;
  while (p < count) {
    // The longest stretch from physical page p whose pages follow each other
    // in the memory file goes in one mapping.
    int n = 1;
    while (p + n < count && h->pages[first + p + n] == h->pages[first + p] + n) ++n;
    bool shown = true;
    for (int k = p; k < p + n; ++k) {
      const Slot& now = s.frame_map[static_cast<size_t>(k)];
      shown = shown && now.handle == handle && now.logical == first + k;
    }
    if (!shown) {
      unsigned char* at = s.frame + static_cast<size_t>(p) * kPageBytes;
      void* m = mmap(at, kPageBytes * static_cast<size_t>(n), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_FIXED, s.fd,
                     static_cast<off_t>(h->pages[first + p]) * static_cast<off_t>(kPageBytes));
      if (m == MAP_FAILED) return false;
      for (int k = p; k < p + n; ++k) {
        s.frame_map[static_cast<size_t>(k)] = Slot{handle, static_cast<uint16_t>(first + k)};
      }
    }
    p += n;
  }
  return true;
}

bool Move(uint16_t handle, size_t offset, void* buf, size_t n, bool into_store) {
  Store& s = TheStore();
  if (s.total == 0 || Fails(s.f_map)) return false;
  Handle* h = Find(s, handle);
  if (h == nullptr || offset > h->pages.size() * kPageBytes ||
      n > h->pages.size() * kPageBytes - offset) {
    return false;
  }
  auto* b = static_cast<unsigned char*>(buf);
  while (n > 0) {
    size_t lp = offset / kPageBytes;
    size_t in_page = offset % kPageBytes;
    // Pages that follow each other in the memory file go in one copy.
    size_t end = lp + 1;
    while (end < h->pages.size() && h->pages[end] == h->pages[end - 1] + 1 &&
           (end - lp) * kPageBytes - in_page < n) {
      ++end;
    }
    size_t piece = std::min(n, (end - lp) * kPageBytes - in_page);
    // Through the memory file, not a mapping of it: a page written for the
    // first time is then neither faulted in nor cleared before the copy.
    const off_t at = static_cast<off_t>(h->pages[lp]) * static_cast<off_t>(kPageBytes) +
                     static_cast<off_t>(in_page);
    for (size_t done = 0; done < piece;) {
      ssize_t r = into_store ? pwrite(s.fd, b + done, piece - done, at + static_cast<off_t>(done))
                             : pread(s.fd, b + done, piece - done, at + static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    b += piece;
    offset += piece;
    n -= piece;
  }
  return true;
}

bool SaveMapping(uint16_t handle) {
  Store& s = TheStore();
  Handle* h = Find(s, handle);
  if (h == nullptr) return false;
  h->saved = true;
  h->saved_frame = s.frame_map;
  return true;
}

bool RestoreMapping(uint16_t handle) {
  Store& s = TheStore();
  Handle* h = Find(s, handle);
  if (h == nullptr || !h->saved) return false;
  for (int p = 0; p < kFramePages; ++p) {
    Slot slot = h->saved_frame[static_cast<size_t>(p)];
    // A page released since the save shows nothing.
    if (slot.handle >= 0 && Find(s, static_cast<uint16_t>(slot.handle)) == nullptr) slot = Slot{};
    if (!MapSlot(s, p, slot)) return false;
  }
  h->saved = false;
  return true;
}

bool Release(uint16_t handle) {
  Store& s = TheStore();
  Handle* h = Find(s, handle);
  if (h == nullptr) return false;
  bool ok = !Fails(s.f_release);
  for (int p = 0; p < kFramePages; ++p) {
    if (s.frame_map[static_cast<size_t>(p)].handle == handle && !MapSlot(s, p, Slot{})) ok = false;
  }
  // The memory goes back to the system; a page's contents do not survive.
  // One hole per stretch of pages that follow each other in the memory file.
  const std::vector<uint16_t>& pages = h->pages;
  for (size_t i = 0; i < pages.size();) {
    size_t n = 1;
    while (i + n < pages.size() && pages[i + n] == pages[i] + n) ++n;
    // Freeing costs about what filling did: the worker does it beside the
    // program's work, and the pages are handed out again only after it.
    const int64_t offset = static_cast<int64_t>(pages[i]) * static_cast<int64_t>(kPageBytes);
    const int64_t length = static_cast<int64_t>(n * kPageBytes);
    if (hostfs::PunchHoleInBackground(s.fd, offset, length)) s.punches_pending = true;
    i += n;
  }
  // Backwards, as the free list keeps its runs: the next handle gets them in order.
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) s.free_list.push_back(*it);
  *h = Handle{};
  return ok;
}

void InjectFaults(const Faults& faults) {
  Store& s = TheStore();
  s.f_free = FaultState{faults.free_pages};
  s.f_frame = FaultState{faults.frame};
  s.f_alloc = FaultState{faults.allocate};
  s.f_map = FaultState{faults.map};
  s.f_release = FaultState{faults.release};
}

void ClearFaults() { InjectFaults(Faults{}); }

void Reset(uint16_t pages) { Start(TheStore(), pages); }

void ResetFromEnv() { Reset(PagesFromEnv()); }

}  // namespace kxp::pagedstore
