// Run storage: where the sort keeps its runs. A run goes to the paged store
// (platform/pagedstore.h) while the sort may use it and it has room, and
// otherwise to the file "STEMP<n>" in the run directory. The engine writes
// one run at a time through the output buffer and reads up to five through
// the input buffers. Failures are recorded in the sort's status (1 buffer,
// 2 run file, 4 paged store); the engine stops at its next check.
#ifndef KXP_MSORT_RUN_STORAGE_H_
#define KXP_MSORT_RUN_STORAGE_H_

#include <cstdint>
#include <string>

namespace kxp::msort {

inline constexpr char kRunPrefix[] = "STEMP";
inline constexpr size_t kMaxRunName = 79;

// Run directory + "STEMP" + n, cut to 79 characters.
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
void WriteRunElement(const void* element);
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
unsigned char* NextRunElement(int slot);
// Closes the group's run files and deletes them.
void DropRunGroup(int32_t first, int32_t last);
// Releases every paged-store handle the sort took.
void ReleaseEmsRuns();

// After a callback threw: closes every open run file (files stay on disk).
void CloseRunFiles();

}  // namespace kxp::msort

#endif  // KXP_MSORT_RUN_STORAGE_H_
