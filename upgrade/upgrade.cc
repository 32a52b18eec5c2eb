#include "upgrade/upgrade.h"

#include <cstring>
#include <optional>
#include <vector>

#include "common/records.h"
#include "common/text.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"
#include "platform/writeback.h"

namespace kxp::upgrade {
namespace {

Outcome Fail(std::string_view message) { return Outcome{kExitFailed, std::string(message)}; }

}  // namespace

void ConvertRecord(uint8_t* image) {
  uint8_t* field = image + dta::kDescription;
  const int max = dta::kDescriptionMax;
  int len = field[0] > max ? max : field[0];
  if (len < max) std::memset(field + 1 + len, ' ', static_cast<size_t>(max - len));
  field[0] = static_cast<uint8_t>(max);
}

void ConvertRecords(uint8_t* images, size_t count) {
  for (size_t i = 0; i < count; ++i) ConvertRecord(images + i * kDtaRecordSize);
}

// A .DTA that is a symbolic link keeps it: the file it points at, the one
// read, is the one replaced.
Exchange HostExchange() { return Exchange{&hostfs::CopyPermissions, &hostfs::RenameOverLinkTarget}; }

Outcome Upgrade(std::string_view argument, const Exchange& exchange) {
  if (argument.empty()) return Fail(kUsage);
  // Built without the 255 cut of Text: a cut could make both names one.
  const std::string dta_path = WithExtension(argument, "DTA");
  const std::string temp_path = WithExtension(argument, "$$$");

  // Opened for reading and writing, as the input always was: a read-only
  // .DTA is "not found", and nothing gets created for it.
  std::optional<hostfs::File> in = hostfs::File::Open(dta_path, hostfs::OpenMode::kReadWrite);
  if (!in) return Fail(kNotFound);
  // No other program may work on the database while it is converted; the
  // lock moves to the converted file with the rename.
  filelock::DatabaseLock lock;
  filelock::LockOutcome locked = lock.Acquire(dta_path);
  if (locked.status == filelock::LockStatus::kInUse) return Fail(filelock::kDatabaseInUseMessage);
  // A link at the temp name (symbolic or hard, perhaps to the input itself)
  // is refused before anything is truncated: the input must never be
  // emptied through it. The input's permission bits are given back below.
  std::optional<hostfs::File> out =
      hostfs::File::Open(temp_path, hostfs::OpenMode::kCreateShared);
  if (!out) return Fail(kCannotCreateTemp);

  // Whole blocks in and out; the records before a failed or short read are
  // converted and written first, and the temp file stays behind with them.
  // Each written block is handed to the disk at once, so that the transfer
  // overlaps the conversion and the fsync below has little left to wait for.
  std::vector<uint8_t> buf(kBlockRecords * kDtaRecordSize);
  uint64_t written = 0;
  for (;;) {
    BlockRead r = ReadRecordBlock(*in, kDtaRecordSize, buf.data(), kBlockRecords);
    if (r.records > 0) {
      const size_t bytes = r.records * kDtaRecordSize;
      ConvertRecords(buf.data(), r.records);
      if (!out->WriteAll(buf.data(), bytes)) return Fail(kCannotWrite);
      hostfs::StartWriteback(*out, written, bytes);
      written += bytes;
    }
    if (r.error) return Fail(kCannotRead);
    if (r.records < kBlockRecords) break;
  }
  // The converted file must be on disk before it replaces the original.
  if (!lock.LockSuccessor(*out) || !out->Sync() || !out->Close()) return Fail(kCannotWrite);
  in->Close();

  if (!exchange.copy_permissions(dta_path, temp_path) || !exchange.rename(temp_path, dta_path)) {
    lock.DropSuccessor();
    return Fail(kCannotReplace);
  }
  lock.SuccessorInPlace();
  return Outcome{};
}

}  // namespace kxp::upgrade
