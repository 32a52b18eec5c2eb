/*
 * Moves fixed-size records between a file and a block in memory. On the read side every path ends
 * in ReadFromFile, which alone reads the file and sets the end and error flags: Next and NextBlock
 * hand out a buffer that Fill refills, while ReadRecords drains that buffer and then bypasses it.
 * On the write side records gather in a block until Flush passes them to Write, which alone puts
 * bytes into the file. Callers finish a writer with Close or Release, since pending records reach
 * the file only through a flush.
 */
#include "catalog/record_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/writeback.h"

namespace kxp {

// The record size divides, so it must not be 0. With 101-byte records, 1025 bytes give 10 records
// and partial set, from the 15 bytes left over.
std::optional<RecordCount> CountRecords(const hostfs::File& file, size_t record_size) {
  std::optional<uint64_t> size = file.Size();
  if (!size) return std::nullopt;
  RecordCount count;
  count.records = *size / record_size;
  count.partial = *size % record_size != 0;
  return count;
}

// ---- Reader ----------------------------------------------------------------------

std::optional<RecordReader> RecordReader::Open(std::string_view dos_path, size_t record_size,
                                               hostfs::OpenMode mode, size_t block_records) {
  std::optional<hostfs::File> file = hostfs::File::Open(dos_path, mode);
  if (!file) return std::nullopt;
  return RecordReader(std::move(*file), record_size, block_records);
}

// A block size of 0 counts as 1, so that the buffer has room for a record.
RecordReader::RecordReader(hostfs::File file, size_t record_size, size_t block_records)
    : file_(std::move(file)),
      size_(record_size),
      buf_(std::make_unique_for_overwrite<uint8_t[]>(record_size *
                                                     (block_records ? block_records : 1))),
      capacity_(block_records ? block_records : 1) {}

// Reads up to `records` whole records from the file into `dest`; how many.
// Marks the end, a read error and a partial record at the end.
size_t RecordReader::ReadFromFile(uint8_t* dest, size_t records) {
  if (end_ || error_) return 0;
  const size_t want = records * size_;
  size_t got = 0;
  // One read may return less than was asked, so reading goes on until the request is filled or the
  // file ends.
  while (got < want) {
    long n = file_.ReadSome(dest + got, want - got);
    if (n < 0) {
      error_number_ = errno;
      error_ = true;
      break;
    }
    if (n == 0) {
      end_ = true;
      // Each call starts on a record boundary, so a remainder here is a cut-off record. The error
      // is set while the whole records before it are still to be handed out: callers test error()
      // only once no record comes.
      if (got % size_ != 0) error_ = partial_end_ = true;  // a partial record at the end
      break;
    }
    got += static_cast<size_t>(n);
  }
  records_read_ += got / size_;
  return got / size_;
}

std::string RecordReader::ErrorText() const {
  if (partial_end_) {
    return "ends in a partial record after " + std::to_string(records_read_) +
           " whole records of " + std::to_string(size_) + " bytes";
  }
  // EIO stands in when no error number was kept.
  return std::strerror(error_number_ != 0 ? error_number_ : EIO);
}

// Reads the next block; false when it holds no record.
bool RecordReader::Fill() {
  next_ = 0;
  count_ = ReadFromFile(buf_.get(), capacity_);
  return count_ > 0;
}

const uint8_t* RecordReader::Next() {
  if (next_ == count_ && !Fill()) return nullptr;
  return buf_.get() + size_ * next_++;
}

RecordReader::Block RecordReader::NextBlock() {
  if (next_ == count_ && !Fill()) return {};
  Block block{buf_.get() + size_ * next_, count_ - next_};
  next_ = count_;
  return block;
}

// A count below `max` is not the end: the rest of the buffered block is returned alone. `max` must
// be at least 1 for 0 to mean the end.
size_t RecordReader::ReadRecords(uint8_t* dest, size_t max) {
  if (next_ < count_) {
    const size_t n = std::min(max, count_ - next_);
    std::memcpy(dest, buf_.get() + size_ * next_, n * size_);
    next_ += n;
    return n;
  }
  return ReadFromFile(dest, max);
}

// ---- Writer ----------------------------------------------------------------------

std::optional<RecordWriter> RecordWriter::CreateShared(std::string_view dos_path,
                                                       size_t record_size) {
  return CreateShared(dos_path, record_size, Options{});
}

std::optional<RecordWriter> RecordWriter::CreateShared(std::string_view dos_path,
                                                       size_t record_size, Options options) {
  std::optional<hostfs::File> file = hostfs::File::Open(dos_path, hostfs::OpenMode::kCreateShared);
  if (!file) return std::nullopt;
  return RecordWriter(std::move(*file), record_size, options);
}

RecordWriter::RecordWriter(hostfs::File file, size_t record_size)
    : RecordWriter(std::move(file), record_size, Options{}) {}

RecordWriter::RecordWriter(hostfs::File file, size_t record_size, Options options)
    : file_(std::move(file)),
      size_(record_size),
      options_(options),
      buf_(record_size * (options.block_records ? options.block_records : 1)) {
  // The offset serves only StartWriteback; a file without a position counts from 0.
  offset_ = file_.Position().value_or(0);
}

bool RecordWriter::Write(const uint8_t* bytes, size_t n) {
  if (failed_) return false;
  if (n == 0) return true;
  if (!file_.WriteAll(bytes, n)) {
    failed_ = true;
    return false;
  }
  if (options_.start_writeback) hostfs::StartWriteback(file_, offset_, n);
  offset_ += n;
  return true;
}

// The block counts as empty afterwards even when the write failed.
bool RecordWriter::Flush() {
  bool ok = Write(buf_.data(), used_ * size_);
  used_ = 0;
  return ok;
}

bool RecordWriter::Append(const uint8_t* image) {
  if (failed_) return false;
  std::memcpy(buf_.data() + used_ * size_, image, size_);
  ++records_;
  if (++used_ * size_ == buf_.size()) return Flush();
  return true;
}

bool RecordWriter::AppendBlock(const uint8_t* images, size_t count) {
  // Pending records go first, or the new ones would overtake them in the file.
  if (!Flush()) return false;
  records_ += count;
  return Write(images, count * size_);
}

// A block is flushed as soon as it fills, so without a failure there is room for at least one
// record.
uint8_t* RecordWriter::Room(size_t* count) {
  *count = failed_ ? 0 : buf_.size() / size_ - used_;
  return failed_ ? nullptr : buf_.data() + used_ * size_;
}

bool RecordWriter::Commit(size_t n) {
  if (failed_ || n > buf_.size() / size_ - used_) return false;
  used_ += n;
  records_ += n;
  if (used_ * size_ == buf_.size()) return Flush();
  return true;
}

bool RecordWriter::Close(bool sync) {
  bool ok = Flush();
  if (ok && sync && !file_.Sync()) ok = false;
  // The file is closed even after a failed flush or sync.
  if (file_.is_open() && !file_.Close()) ok = false;
  if (!ok) failed_ = true;
  return ok;
}

std::optional<hostfs::File> RecordWriter::Release() {
  if (!Flush() || !file_.is_open()) return std::nullopt;
  return std::move(file_);
}

}  // namespace kxp
