/*
 * Keeps the diskette pass's progress both on disk and in memory. Open reads the old journal,
 * applies its usable records to one entry per work record, writes those entries to a new file and
 * renames it into place. Write then appends batches to that same open file. Both ways lead through
 * Apply, so a record read back and one just written change an entry by the same rules.
 */
#include "kxe/pass_journal.h"

#include <algorithm>
#include <utility>

#include "console/console.h"
#include "kxe/byte_fields.h"

namespace kxp::kxe {
namespace {

constexpr std::string_view kMagic = "KXEJ";
constexpr uint32_t kVersion = 1;
constexpr uint8_t kResolvedRecord = 'R';
constexpr uint8_t kDoneRecord = 'D';

std::string Header(uint64_t plan) {
  ByteWriter w;
  w.Raw(kMagic);
  w.U32(kVersion);
  w.U64(plan);
  return std::move(w.bytes);
}

// Length, check, then the record itself: a record cut short by a kill, or
// one that was never whole, fails its check.
std::string Encode(const JournalRecord& r) {
  ByteWriter body;
  body.U8(r.done ? kDoneRecord : kResolvedRecord);
  body.U64(r.index);
  body.Raw(std::string_view(reinterpret_cast<const char*>(r.work.data()), r.work.size()));
  if (r.done) {
    body.U8(r.deleted ? 1 : 0);
    body.Bytes(r.why);
  } else {
    body.U64(r.size);
    body.U64(static_cast<uint64_t>(r.mtime));
    body.Bytes(r.path);
  }
  ByteWriter w;
  w.U32(static_cast<uint32_t>(body.bytes.size()));
  w.U32(ByteCheck(body.bytes));
  w.Raw(body.bytes);
  return std::move(w.bytes);
}

std::optional<JournalRecord> Decode(std::string_view body) {
  ByteReader r(body);
  JournalRecord rec;
  const uint8_t kind = r.U8();
  // The kind decides which fields follow, so an unknown one cannot be read further.
  if (kind != kResolvedRecord && kind != kDoneRecord) return std::nullopt;
  rec.done = kind == kDoneRecord;
  rec.index = r.U64();
  const std::string_view work = r.Raw(kWorkRecordSize);
  std::copy(work.begin(), work.end(), rec.work.begin());
  if (rec.done) {
    rec.deleted = r.U8() != 0;
    rec.why = r.Bytes();
  } else {
    rec.size = r.U64();
    rec.mtime = static_cast<int64_t>(r.U64());
    rec.path = r.Bytes();
  }
  // Reads are checked once, here at the end. A body with bytes left over is refused like one too
  // short, even though its check matched.
  if (!r.ok() || !r.at_end()) return std::nullopt;
  return rec;
}

// The records of `bytes` for `plan`, up to the first that is not whole.
std::vector<JournalRecord> ReadRecords(std::string_view bytes, uint64_t plan) {
  std::vector<JournalRecord> records;
  const std::string header = Header(plan);
  // The header holds the version and the plan number, so a journal differing in either yields no
  // records at all.
  if (bytes.substr(0, header.size()) != header) return records;
  ByteReader r(bytes.substr(header.size()));
  while (!r.at_end()) {
    const uint32_t length = r.U32();
    const uint32_t check = r.U32();
    const std::string_view body = r.Raw(length);
    // After a broken record the start of the next one is unknown, so reading stops here and keeps
    // what came before.
    if (!r.ok() || ByteCheck(body) != check) break;
    std::optional<JournalRecord> rec = Decode(body);
    if (!rec) break;
    records.push_back(std::move(*rec));
  }
  return records;
}

}  // namespace

std::string JournalPath(std::string_view temp_dir) { return FileInDir(temp_dir, kJournalFileName); }

void PassJournal::Apply(const JournalRecord& r) {
  // An index alone does not identify an entry: in a reordered plan it would point to a different
  // file. The work record must match too.
  if (r.index >= entries_.size() || work_[r.index] != r.work) return;
  JournalEntry& e = entries_[r.index];
  // Done is final: a resolved record that comes later changes nothing. A done record leaves path,
  // size and mtime as the resolved one set them.
  if (r.done) {
    e.done = true;
    e.deleted = r.deleted;
    e.why = r.why;
  } else if (!e.done) {
    e.resolved = true;
    e.path = r.path;
    e.size = r.size;
    e.mtime = r.mtime;
  }
}

std::optional<PassJournal> PassJournal::Open(std::string_view temp_dir, uint64_t plan,
                                             const std::vector<WorkImage>& work,
                                             std::string* reason) {
  PassJournal journal;
  journal.path_ = JournalPath(temp_dir);
  journal.plan_ = plan;
  journal.work_ = work;
  journal.entries_.resize(work.size());
  if (std::optional<std::string> old = ReadWholeFile(journal.path_)) {
    for (const JournalRecord& r : ReadRecords(*old, plan)) journal.Apply(r);
    // Set only here, so entries finished by a later Write stay apart from those of an earlier run.
    for (JournalEntry& e : journal.entries_) e.done_before = e.done;
  }
  // The kept records, written anew: what follows them is appended to a
  // file that holds only whole records.
  std::string bytes = Header(plan);
  for (size_t i = 0; i < journal.entries_.size(); ++i) {
    const JournalEntry& e = journal.entries_[i];
    JournalRecord r;
    r.index = i;
    r.work = work[i];
    // The resolved record goes before the done one, since Apply ignores it in the other order. An
    // entry with neither state gets no record.
    if (e.resolved) {
      r.path = e.path;
      r.size = e.size;
      r.mtime = e.mtime;
      bytes += Encode(r);
    }
    if (e.done) {
      // The path, size and time still in r do no harm, as Encode leaves them out of a done record.
      r.done = true;
      r.deleted = e.deleted;
      r.why = e.why;
      bytes += Encode(r);
    }
  }
  const std::string new_path = FileInDir(temp_dir, kNewJournalFileName);
  std::optional<hostfs::File> file = hostfs::File::Open(new_path, hostfs::OpenMode::kCreateShared);
  // Flushed before the rename, so that the journal's name never passes to a file whose contents
  // may not be on disk. Until then the old journal is untouched.
  if (!file || !file->WriteAll(bytes.data(), bytes.size()) || !file->Sync()) {
    *reason = HostReason(new_path);
    return std::nullopt;
  }
  if (!hostfs::RenameFile(new_path, journal.path_) || !hostfs::SyncDirectory(temp_dir)) {
    *reason = HostReason(journal.path_);
    return std::nullopt;
  }
  // The handle was opened under the new name but stays with the file through the rename, so Write
  // appends to the journal proper.
  journal.file_ = std::move(*file);
  return journal;
}

bool PassJournal::Write(const std::vector<JournalRecord>& records, std::string* reason) {
  if (records.empty()) return true;
  std::string bytes;
  for (const JournalRecord& r : records) bytes += Encode(r);
  // The whole batch goes out in one write and one flush. Entries change only afterwards, so a
  // failure leaves them as they were.
  if (!file_.WriteAll(bytes.data(), bytes.size()) || !file_.Sync()) {
    *reason = HostReason(path_);
    return false;
  }
  for (const JournalRecord& r : records) Apply(r);
  return true;
}

size_t PassJournal::NotDeleted() const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [](const auto& e) { return e.done && !e.deleted; }));
}

}  // namespace kxp::kxe
