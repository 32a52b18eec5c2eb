#include "upgrade/upgrade.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "catalog/catalog_files.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"

namespace kxp::upgrade {
namespace {

Outcome Fail(std::string_view message) { return Outcome{kExitFailed, std::string(message), {}}; }

// `path`'s host path and `what`, by default the system's error text of
// the operation that just failed.
Outcome Fail(std::string_view message, std::string_view path, std::string what = "") {
  if (what.empty()) what = std::strerror(errno != 0 ? errno : EIO);
  return Outcome{kExitFailed, std::string(message),
                 hostfs::ToHostPath(path).value_or(std::string(path)) + ": " + what};
}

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

Outcome Upgrade(std::string_view argument) {
  if (argument.empty()) return Fail(kUsage);
  // The help switch of the other programs names no database.
  if (argument == "/?") return Outcome{kExitOk, std::string(kUsage), {}};
  // Built without the 255 cut of Text: a cut could make both names one.
  const std::string dta_path = WithExtension(argument, "DTA");
  const std::string temp_path = WithExtension(argument, "$$$");

  // No other program may work on the database while it is converted; the
  // lock moves to the converted file with the rename. Taken before the
  // file is opened: a file opened first could be one another program
  // replaced just before the lock, and its update would be lost.
  filelock::DatabaseLock lock;
  // Another program's run, not a failed file: the one line says it all.
  if (lock.AcquireUnlessInUse(dta_path)) return Fail(filelock::kDatabaseInUseMessage);
  // Opened for reading and writing, as the input always was: a read-only
  // .DTA is "not found", and nothing gets created for it.
  std::optional<RecordReader> in =
      RecordReader::Open(dta_path, kDtaRecordSize, hostfs::OpenMode::kReadWrite);
  if (!in) return Fail(kNotFound, dta_path);
  // A link at the temp name (symbolic or hard, perhaps to the input itself)
  // is refused before anything is truncated: the input must never be
  // emptied through it. The input's permission bits are given back below.
  // Each written block is handed to the disk at once, so that the transfer
  // overlaps the conversion and the final sync has little left to wait for.
  RecordWriter::Options options;
  options.start_writeback = true;
  std::optional<RecordWriter> out = RecordWriter::CreateShared(temp_path, kDtaRecordSize, options);
  if (!out) return Fail(kCannotCreateTemp, temp_path);

  // Whole blocks in and out; the records before a failed or short read are
  // converted and written first, and the temp file stays behind with them.
  for (;;) {
    RecordReader::Block block = in->NextBlock();
    if (block.records == 0) break;
    ConvertRecords(block.data, block.records);
    if (!out->AppendBlock(block.data, block.records)) return Fail(kCannotWrite, temp_path);
  }
  if (in->error()) return Fail(kCannotRead, dta_path, in->ErrorText());
  // The converted file must be on disk before it replaces the original.
  // It is locked before the rename, so that the lock stays with the name.
  std::optional<hostfs::File> converted = out->Release();
  if (!converted || !lock.LockSuccessor(*converted) || !converted->Sync() || !converted->Close())
    return Fail(kCannotWrite, temp_path);
  in.reset();

  // A .DTA that is a symbolic link keeps it: the file it points at, the one
  // read, is the one replaced.
  const std::optional<std::string> target = hostfs::ReplaceTarget(dta_path);
  if (!target || !GiveCatalogMode(dta_path, temp_path) ||
      !hostfs::RenameOverLinkTarget(temp_path, dta_path)) {
    Outcome failed = Fail(kCannotReplace, dta_path);
    lock.DropSuccessor();
    return failed;
  }
  lock.SuccessorInPlace();
  // The rename itself on disk too: a power loss after the success must not
  // bring the old file back. Not promised: reported as a failed exchange.
  if (!hostfs::SyncDirectory(hostfs::DirectoryOf(*target)))
    return Fail(kCannotReplace, hostfs::DirectoryOf(*target));
  return Outcome{};
}

}  // namespace kxp::upgrade
