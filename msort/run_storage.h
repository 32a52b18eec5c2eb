// Run storage: where the sort keeps its runs. A run goes to the paged store
// (memory/pagedstore.h) while the sort may use it and it has room, and
// otherwise to the file "STEMP<n>" in the run directory. The engine writes
// one run at a time through the output buffer and reads up to five through
// the input buffers. Failures are recorded in the sort's status (1 buffer,
// 2 run file, 4 paged store); the engine stops at its next check.
#ifndef KXP_MSORT_RUN_STORAGE_H_
#define KXP_MSORT_RUN_STORAGE_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "msort/sort_state.h"

namespace kxp::msort {

inline constexpr char kRunPrefix[] = "STEMP";
// Run directory + "STEMP" + n, whole.
std::string RunName(int32_t n);

// True when MSortUseEMS is set, the paged store is there and has a free page.
bool EmsAvailable();
// Free pages of the paged store; 65535 when the call fails.
uint16_t EmsFreePages();

void BeginRunStorage();
void EndRunStorage();

// Places run n (to the store when its planned size fits, else to a file)
// and opens it for writing.
void CreateRun(int32_t n, int64_t planned_bytes);
inline void WriteRunElement(const void* element);
// Appends n bytes (whole elements, in order) to the output run after what
// the output buffer holds, straight from `data`.
void WriteRunBytes(const void* data, size_t n);
// Writes out the output buffer and completes the run.
void FinishRun();

void GetInputBuffers();
void FreeInputBuffers();

// Opens runs first..last as input slots 1..last-first+1; their total bytes.
int64_t OpenRunGroup(int32_t first, int32_t last);
// The slot's next element into dest; false when its run is exhausted or a
// read fails.
bool ReadRunElement(int slot, void* dest);
// With input buffers: the slot's next element where it lies in the slot's
// buffer, valid until the slot is read again; nullptr as ReadRunElement's
// false. Spares the merge a copy of every element.
inline unsigned char* NextRunElement(int slot);
// The open group's runs, which follow each other in order (each with its
// first element read through its input buffer), as the output run just
// created: the output run becomes a joined run whose pieces are the group's
// runs, nothing copied, while the run files it holds open stay few;
// otherwise their bytes are appended to it in blocks (file to file in the
// kernel). The last run's last element goes to `last_element`. Needs input
// buffers and the output buffer. The caller finishes the output run and
// drops the group as after a merge.
void JoinGroup(int active, void* last_element);
// Closes the group's run files and deletes them.
void DropRunGroup(int32_t first, int32_t last);
// Releases every paged-store handle the sort took.
void ReleaseEmsRuns();

// After a callback threw: closes every open run file (files stay on disk).
void CloseRunFiles();

// ---- The per-element paths, inline: they run for every element of every
// merge pass. The rest is out of line.

// Refills the slot's empty input buffer; false when its run is exhausted
// or the read failed.
bool RefillSlot(int slot);
// WriteRunElement when the buffer is full, absent or the run not writable.
void WriteRunElementSlow(const void* element);

inline unsigned char* NextRunElement(int slot) {
  SortState& st = State();
  RunBuffer& b = st.in_bufs[static_cast<size_t>(slot - 1)];
  const uint32_t s = st.element_size;
  if (b.position + s - 1 > b.fill && !RefillSlot(slot)) return nullptr;
  unsigned char* e = static_cast<unsigned char*>(b.storage.get()) + (b.position - 1);
  b.position += s;
  return e;
}

inline void WriteRunElement(const void* element) {
  SortState& st = State();
  RunBuffer& b = st.out_buf;
  const uint32_t s = st.element_size;
  if (st.status == 0 && st.output.kind != RunHandle::Kind::kNone && b.size != 0 &&
      (b.position - 1) + s <= b.size) {
    std::memcpy(static_cast<unsigned char*>(b.storage.get()) + (b.position - 1), element, s);
    b.position += s;
    return;
  }
  WriteRunElementSlow(element);
}

}  // namespace kxp::msort

#endif  // KXP_MSORT_RUN_STORAGE_H_
