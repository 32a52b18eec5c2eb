#include "msort/run_storage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "memory/pagedstore.h"
#include "msort/sort_state.h"
#include "platform/hostfs.h"
#include "platform/page_release.h"

namespace kxp::msort {
namespace {

constexpr int64_t kPage = static_cast<int64_t>(pagedstore::kPageBytes);
constexpr size_t kRunWritePiece = size_t{1} << 20;

void SetStatus(uint8_t code) { State().status = code; }

// Copies n bytes between `data` and the run's pages at its position; the
// position (and for writing the length) advance. The store moves the bytes
// straight to or from its pages: mapping each page into the frame first
// would cost a remapping of the address space per page. Returns the bytes
// moved, or -1 when the store failed (status 4, nothing copied).
int64_t Transfer(RunHandle& h, unsigned char* data, int64_t n, bool write) {
  int64_t p = h.position;
  if (!write && p + n > h.length) n = h.length - p + 1;
  if (n <= 0) return 0;
  if (!pagedstore::Move(h.ems_handle, static_cast<size_t>(p - 1), data, static_cast<size_t>(n),
                        write)) {
    SetStatus(kMSortEmsError);
    return -1;
  }
  h.position = p + n;
  if (write) h.length += n;
  return n;
}

// Writes n bytes to the output run; false (status set) when they were not
// all stored.
bool WriteOut(const unsigned char* data, size_t n) {
  SortState& st = State();
  RunHandle& h = st.output;
  if (h.kind == RunHandle::Kind::kEms) {
    return Transfer(h, const_cast<unsigned char*>(data), static_cast<int64_t>(n), true) >= 0;
  }
  if (!h.file || !h.file->WriteAll(data, n)) {
    RunFileFailed(h.name.view(), errno);
    return false;
  }
  return true;
}

// True when the handle's current piece is read to its end.
bool PieceExhausted(const RunHandle& h) {
  switch (h.kind) {
    case RunHandle::Kind::kEms:
      return h.position > h.length;
    case RunHandle::Kind::kDisk:
      return !h.file || h.file_read >= h.file_size;
    case RunHandle::Kind::kNone:
      break;
  }
  return true;
}

// Reads up to n bytes of the run; -1 on failure (status set).
int64_t ReadIn(RunHandle& h, unsigned char* dest, int64_t n) {
  if (h.kind == RunHandle::Kind::kEms) return Transfer(h, dest, n, false);
  int64_t want = std::min(n, h.file_size - h.file_read);
  if (!h.file->ReadExact(dest, static_cast<size_t>(want))) {
    RunFileFailed(h.name.view(), errno);
    return -1;
  }
  h.file_read += want;
  return want;
}

void CloseQuietly(RunHandle& h) {
  if (h.file) h.file->Close();
  h.file.reset();
}

// A deleted run file is closed by the page-release worker, which frees its
// cached pages beside the sort's work.
void CloseDeleted(std::optional<hostfs::File>& file) {
  if (!file) return;
  hostfs::ReleaseInBackground(*file, hostfs::PageRelease::kClose);
  file->Close();
  file.reset();
}

// Makes `piece` the handle's current piece, read from its start.
void LoadPiece(RunHandle& h, RunPiece&& piece) {
  h.kind = piece.kind;
  h.ems_handle = piece.ems_handle;
  h.position = 1;
  h.length = piece.length;
  h.file = std::move(piece.file);
  piece.file.reset();
  h.file_size = piece.length;
  h.file_read = 0;
}

// True when the handle's run has bytes left; a joined run moves on to its
// next piece once the current one is read.
bool HasMore(RunHandle& h) {
  while (PieceExhausted(h)) {
    if (h.next_piece >= h.pieces.size()) return false;
    CloseDeleted(h.file);
    LoadPiece(h, std::move(h.pieces[h.next_piece++]));
  }
  return true;
}

// The handle's current piece back at its start; false (status 2) when the
// file cannot be repositioned.
bool Rewind(RunHandle& h) {
  h.position = 1;
  h.file_read = 0;
  if (h.kind == RunHandle::Kind::kDisk && (!h.file || !h.file->Seek(0))) {
    RunFileFailed(h.name.view(), errno);
    return false;
  }
  return true;
}

// Run files that joined runs hold open now.
int JoinedFiles() {
  int n = 0;
  for (const JoinedRun& j : State().joined) {
    for (const RunPiece& p : j.pieces) n += p.file ? 1 : 0;
  }
  return n;
}

constexpr int kMaxJoinedFiles = 128;

}  // namespace

std::string RunName(int32_t n) {
  return std::string(State().run_dir.view()) + kRunPrefix + std::to_string(n);
}

uint16_t EmsFreePages() {
  std::optional<uint16_t> n = pagedstore::FreePages();
  return n ? *n : 65535;
}

bool EmsAvailable() { return MSortUseEMS && pagedstore::Present() && EmsFreePages() != 0; }

void BeginRunStorage() {
  SortState& st = State();
  st.ems_in_use = EmsAvailable();
  st.frame = nullptr;
  st.ems_count = 0;
  if (st.ems_in_use) {
    std::optional<unsigned char*> frame = pagedstore::Frame();
    if (frame) {
      st.frame = *frame;
    } else {
      st.ems_in_use = false;
    }
  }
}

void EndRunStorage() {
  SortState& st = State();
  if (st.ems_in_use) ReleaseEmsRuns();
  st.ems_in_use = false;
  st.frame = nullptr;
}

void CreateRun(int32_t n, int64_t planned_bytes) {
  SortState& st = State();
  RunHandle& h = st.output;
  CloseQuietly(h);
  h = RunHandle{};
  h.name = RunName(n);
  st.out_buf.position = 1;
  int64_t pages = (planned_bytes + kPage - 1) / kPage;
  if (st.ems_in_use && st.ems_count < kEmsTableSize && pages >= 1 && pages <= EmsFreePages()) {
    std::optional<uint16_t> handle = pagedstore::Allocate(static_cast<uint16_t>(pages));
    if (!handle) {
      SetStatus(kMSortEmsError);
      return;
    }
    st.ems_table[static_cast<size_t>(st.ems_count++)] = EmsRun{n, *handle, planned_bytes};
    h.kind = RunHandle::Kind::kEms;
    h.ems_handle = *handle;
    h.position = 1;
    h.length = 0;
    return;
  }
  h.kind = RunHandle::Kind::kDisk;
  h.file = hostfs::File::Open(h.name.view(), hostfs::OpenMode::kCreateShared);
  h.own_file = h.file.has_value();
  if (!h.file) RunFileFailed(h.name.view(), errno);
}

void WriteRunElementSlow(const void* element) {
  SortState& st = State();
  if (st.status != 0 || st.output.kind == RunHandle::Kind::kNone) return;
  const auto* e = static_cast<const unsigned char*>(element);
  size_t s = st.element_size;
  RunBuffer& b = st.out_buf;
  if (b.size == 0) {
    WriteOut(e, s);
    return;
  }
  if ((b.position - 1) + s > b.size) {
    if (!WriteOut(static_cast<unsigned char*>(b.storage.get()), b.position - 1)) return;
    b.position = 1;
  }
  std::memcpy(static_cast<unsigned char*>(b.storage.get()) + (b.position - 1), e, s);
  b.position += static_cast<uint32_t>(s);
}

void WriteRunBytes(const void* data, size_t n) {
  SortState& st = State();
  if (st.status != 0 || st.output.kind == RunHandle::Kind::kNone) return;
  RunBuffer& b = st.out_buf;
  if (b.size > 0 && b.position > 1) {
    if (!WriteOut(static_cast<unsigned char*>(b.storage.get()), b.position - 1)) return;
    b.position = 1;
  }
  // To the paged store in one move; to a file in pieces of 1 MiB, which
  // measured cheaper than both the output buffer's 64 KB (more, smaller
  // page-cache folios) and one write of the whole run (whose large folios
  // were at times far slower to fill).
  const auto* p = static_cast<const unsigned char*>(data);
  const size_t piece = st.output.kind == RunHandle::Kind::kEms ? n : kRunWritePiece;
  while (n > 0) {
    const size_t k = std::min(n, piece);
    if (!WriteOut(p, k)) return;
    p += k;
    n -= k;
  }
}

void FinishRun() {
  SortState& st = State();
  RunHandle& h = st.output;
  if (h.kind == RunHandle::Kind::kNone) return;
  RunBuffer& b = st.out_buf;
  if (st.status == 0 && b.size > 0 && b.position > 1) {
    WriteOut(static_cast<unsigned char*>(b.storage.get()), b.position - 1);
  }
  b.position = 1;
  if (h.kind == RunHandle::Kind::kEms) {
    for (int i = 0; i < st.ems_count; ++i) {
      if (st.ems_table[static_cast<size_t>(i)].handle == h.ems_handle) {
        st.ems_table[static_cast<size_t>(i)].length = h.length;
        break;
      }
    }
  } else if (h.file) {
    if (!h.file->Close()) RunFileFailed(h.name.view(), errno);
    h.file.reset();
  }
  h = RunHandle{};
}

void GetInputBuffers() {
  SortState& st = State();
  for (RunBuffer& b : st.in_bufs) {
    b = RunBuffer{};
    b.size = st.in_bytes;
  }
  if (st.in_bytes == 0) return;
  for (RunBuffer& b : st.in_bufs) {
    b.storage = mempool::AllocateBlock(st.in_bytes);
    if (!b.storage) {
      SetStatus(kMSortNoMemory);
      return;
    }
  }
}

void FreeInputBuffers() {
  for (RunBuffer& b : State().in_bufs) b = RunBuffer{};
}

int64_t OpenRunGroup(int32_t first, int32_t last) {
  SortState& st = State();
  int64_t total = 0;
  for (int32_t k = 1; k <= last - first + 1; ++k) {
    int32_t run = first + k - 1;
    RunHandle& h = st.inputs[static_cast<size_t>(k - 1)];
    CloseQuietly(h);
    h = RunHandle{};
    h.name = RunName(run);
    auto joined = std::find_if(st.joined.begin(), st.joined.end(),
                               [&](const JoinedRun& j) { return j.run == run; });
    const EmsRun* entry = nullptr;
    for (int i = 0; i < st.ems_count; ++i) {
      if (st.ems_table[static_cast<size_t>(i)].run == run)
        entry = &st.ems_table[static_cast<size_t>(i)];
    }
    if (joined != st.joined.end()) {
      h.own_file = joined->own_file;
      h.pieces = std::move(joined->pieces);
      st.joined.erase(joined);
      for (const RunPiece& piece : h.pieces) total += piece.length;
      LoadPiece(h, std::move(h.pieces.front()));
      h.next_piece = 1;
    } else if (entry != nullptr) {
      h.kind = RunHandle::Kind::kEms;
      h.ems_handle = entry->handle;
      h.position = 1;
      h.length = entry->length;
      total += h.length;
    } else {
      h.kind = RunHandle::Kind::kDisk;
      h.own_file = true;
      h.file = hostfs::File::Open(h.name.view(), hostfs::OpenMode::kRead);
      std::optional<uint64_t> size;
      if (h.file) size = h.file->Size();
      if (!size) {
        const int err = errno;
        h.file.reset();
        RunFileFailed(h.name.view(), err);
      } else {
        h.file_size = static_cast<int64_t>(*size);
        total += h.file_size;
      }
    }
    RunBuffer& b = st.in_bufs[static_cast<size_t>(k - 1)];
    b.position = b.size + 1;
    b.fill = b.size;
  }
  return total;
}

bool RefillSlot(int slot) {
  SortState& st = State();
  RunHandle& h = st.inputs[static_cast<size_t>(slot - 1)];
  RunBuffer& b = st.in_bufs[static_cast<size_t>(slot - 1)];
  if (!HasMore(h)) return false;
  int64_t got = ReadIn(h, static_cast<unsigned char*>(b.storage.get()), b.size);
  if (got < 0) return false;
  b.fill = static_cast<uint32_t>(got);
  b.position = 1;
  if (b.fill < st.element_size) {
    RunFileFailed(h.name.view(), kFailedCut);
    return false;
  }
  return true;
}

bool ReadRunElement(int slot, void* dest) {
  SortState& st = State();
  RunHandle& h = st.inputs[static_cast<size_t>(slot - 1)];
  RunBuffer& b = st.in_bufs[static_cast<size_t>(slot - 1)];
  uint32_t s = st.element_size;
  auto* d = static_cast<unsigned char*>(dest);
  if (b.size == 0) {
    if (!HasMore(h)) return false;
    int64_t got = ReadIn(h, d, s);
    if (got < 0) return false;
    if (got != s) {
      RunFileFailed(h.name.view(), kFailedCut);
      return false;
    }
    return true;
  }
  unsigned char* e = NextRunElement(slot);
  if (e == nullptr) return false;
  std::memcpy(d, e, s);
  return true;
}

namespace {

// The group's runs appended to the output run one after the other, in
// blocks (file to file in the kernel), each from its start.
void CopyGroup(int active) {
  SortState& st = State();
  RunHandle& out = st.output;
  auto* block = static_cast<unsigned char*>(st.out_buf.storage.get());
  for (int k = 1; k <= active; ++k) {
    RunHandle& h = st.inputs[static_cast<size_t>(k - 1)];
    if (!Rewind(h)) return;
    do {
      if (h.kind == RunHandle::Kind::kDisk && out.kind == RunHandle::Kind::kDisk) {
        if (!out.file->AppendFrom(*h.file, 0, static_cast<uint64_t>(h.file_size))) {
          RunFileFailed(out.name.view(), errno);
          return;
        }
        h.file_read = h.file_size;
        continue;
      }
      while (!PieceExhausted(h)) {
        int64_t got = ReadIn(h, block, st.out_buf.size);
        if (got < 0) return;
        if (got == 0) break;
        if (!WriteOut(block, static_cast<size_t>(got))) return;
      }
    } while (HasMore(h));
  }
}

// The handle's current piece, its file taken along: LoadPiece undone.
RunPiece TakePiece(RunHandle& h) {
  RunPiece piece;
  piece.kind = h.kind;
  piece.ems_handle = h.ems_handle;
  piece.length = h.kind == RunHandle::Kind::kDisk ? h.file_size : h.length;
  piece.file = std::move(h.file);
  h.file.reset();
  return piece;
}

// The group's runs become the pieces of the output run, which stays empty.
void TakeGroup(int active) {
  SortState& st = State();
  JoinedRun joined;
  joined.own_file = st.output.kind == RunHandle::Kind::kDisk;
  for (int k = 1; k <= active; ++k) {
    RunHandle& h = st.inputs[static_cast<size_t>(k - 1)];
    if (!Rewind(h)) return;
    joined.pieces.push_back(TakePiece(h));
    for (size_t i = h.next_piece; i < h.pieces.size(); ++i) {
      joined.pieces.push_back(std::move(h.pieces[i]));
    }
    h.pieces.clear();
    h.next_piece = 0;
    h.kind = RunHandle::Kind::kNone;
  }
  joined.run = static_cast<int32_t>(st.run_count);
  st.joined.push_back(std::move(joined));
}

// The last element of the piece, read without moving on.
bool ReadLastElement(RunPiece& piece, void* dest) {
  const uint32_t s = State().element_size;
  if (piece.kind == RunHandle::Kind::kEms) {
    if (pagedstore::Move(piece.ems_handle, static_cast<size_t>(piece.length - s), dest, s, false))
      return true;
    SetStatus(kMSortEmsError);
    return false;
  }
  if (!piece.file->Seek(static_cast<uint64_t>(piece.length - s)) ||
      !piece.file->ReadExact(dest, s) || !piece.file->Seek(0)) {
    // A joined piece has no name of its own any more.
    RunFileFailed(State().run_dir.view(), errno);
    return false;
  }
  return true;
}

}  // namespace

void JoinGroup(int active, void* last_element) {
  SortState& st = State();
  const uint32_t s = st.element_size;
  int files = 0;
  for (int k = 1; k <= active; ++k) {
    RunHandle& h = st.inputs[static_cast<size_t>(k - 1)];
    // A file cut inside an element would shift every element after it (the
    // later pieces of a joined run were looked at when it was joined).
    if (h.kind == RunHandle::Kind::kDisk && h.file_size % s != 0) {
      RunFileFailed(h.name.view(), kFailedCut);
      return;
    }
    files += h.file ? 1 : 0;
    for (size_t i = h.next_piece; i < h.pieces.size(); ++i) files += h.pieces[i].file ? 1 : 0;
  }
  // Each joined file holds a descriptor until the final group reads it.
  const int limit = st.hooks.max_joined_files.value_or(kMaxJoinedFiles);
  if (JoinedFiles() + files > limit) {
    CopyGroup(active);
    if (st.status != 0) return;
    RunHandle& h = st.inputs[static_cast<size_t>(active - 1)];
    RunPiece last = TakePiece(h);
    ReadLastElement(last, last_element);
    h.file = std::move(last.file);  // dropped with the group
    return;
  }
  TakeGroup(active);
  if (st.status != 0) return;
  ReadLastElement(st.joined.back().pieces.back(), last_element);
}

void DropRunGroup(int32_t first, int32_t last) {
  SortState& st = State();
  for (int32_t k = 1; k <= last - first + 1; ++k) {
    RunHandle& h = st.inputs[static_cast<size_t>(k - 1)];
    // Deleted while still open, a file's pages are freed by the last close,
    // which the worker makes beside the sort's work.
    if (h.own_file) hostfs::RemoveFile(h.name.view());
    CloseDeleted(h.file);
    for (size_t i = h.next_piece; i < h.pieces.size(); ++i) CloseDeleted(h.pieces[i].file);
    h = RunHandle{};
  }
}

void ReleaseEmsRuns() {
  SortState& st = State();
  if (st.ems_in_use) {
    for (int i = 0; i < st.ems_count; ++i) {
      if (!pagedstore::Release(st.ems_table[static_cast<size_t>(i)].handle)) {
        SetStatus(kMSortEmsError);
      }
    }
  }
  st.ems_count = 0;
}

void CloseRunFiles() {
  SortState& st = State();
  CloseQuietly(st.output);
  st.output = RunHandle{};
  for (RunHandle& h : st.inputs) {
    CloseQuietly(h);
    h = RunHandle{};
  }
  for (JoinedRun& j : st.joined) {
    for (RunPiece& p : j.pieces) CloseDeleted(p.file);
  }
  st.joined.clear();
}

}  // namespace kxp::msort
