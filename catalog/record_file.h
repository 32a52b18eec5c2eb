// Files of fixed-size records (the catalog's DTA and SUM files, the programs'
// temporary and work files): one buffered reader and one buffered writer,
// both general over the record size and moving whole blocks of records per
// system call. The record layouts and their byte coding are records.h's.
//
// Both own their hostfs::File. A read error, and a file that ends in a
// partial record, come only after every whole record before them has been
// handed out. The writer's failure is sticky: once a write has failed,
// every later call reports failure, and nothing more is written.
#ifndef KXP_CATALOG_RECORD_FILE_H_
#define KXP_CATALOG_RECORD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hostfs.h"

namespace kxp {

// Records moved per read or write system call unless told otherwise.
inline constexpr size_t kRecordBlock = 8192;

struct RecordCount {
  uint64_t records = 0;  // whole records: file size / record size
  bool partial = false;  // the file ends in a partial record (a read error)
};
// Counts from the file's size; nullopt when the size cannot be had.
std::optional<RecordCount> CountRecords(const hostfs::File& file, size_t record_size);

// Reads a record file from its current position to its end.
class RecordReader {
 public:
  // nullopt when the file cannot be opened in `mode`.
  static std::optional<RecordReader> Open(std::string_view dos_path, size_t record_size,
                                          hostfs::OpenMode mode = hostfs::OpenMode::kRead,
                                          size_t block_records = kRecordBlock);
  RecordReader(hostfs::File file, size_t record_size, size_t block_records = kRecordBlock);

  // The next record's image, valid until the next call; nullptr at the end
  // of the file or on an error (error() tells them apart).
  const uint8_t* Next();

  // The next run of whole records: the rest of the current block, else a
  // new one. The bytes may be changed in place; valid until the next call.
  // No records at the end of the file or on an error.
  struct Block {
    uint8_t* data = nullptr;
    size_t records = 0;
  };
  Block NextBlock();

  // Up to `max` whole records into `dest` (the rest of the current block
  // first, then straight from the file); how many. 0 at the end of the
  // file or on an error.
  size_t ReadRecords(uint8_t* dest, size_t max);

  bool error() const { return error_; }
  // The error is only that the file ends in a partial record (the bytes
  // after the last whole record); every whole record has been handed out.
  bool partial_end() const { return partial_end_; }
  // What the error was, for a message after the file's name: "ends in a
  // partial record after N whole records of S bytes" (N counted from where
  // reading began), or the system's error text of the failed read.
  std::string ErrorText() const;
  // Whole records read from the file so far.
  uint64_t records_read() const { return records_read_; }
  const hostfs::File& file() const { return file_; }

 private:
  size_t ReadFromFile(uint8_t* dest, size_t records);
  bool Fill();

  hostfs::File file_;
  size_t size_;
  // Left uninitialised: a short file touches only the pages it fills of a
  // block sized for long ones.
  std::unique_ptr<uint8_t[]> buf_;
  size_t capacity_;   // records buf_ holds
  size_t count_ = 0;  // records in buf_
  size_t next_ = 0;   // the next one to hand out
  bool error_ = false;
  bool partial_end_ = false;
  bool end_ = false;
  int error_number_ = 0;  // errno of the failed read
  uint64_t records_read_ = 0;
};

// Appends records to a file it has created.
class RecordWriter {
 public:
  struct Options {
    size_t block_records = kRecordBlock;
    // Starts the disk transfer of each written block at once (a long
    // sequential write that is synced before it replaces another file).
    bool start_writeback = false;
  };

  // Creates (truncates) a file in a directory others may share: a symbolic
  // link, a hard link or anything but a plain file at the name is refused,
  // and the file gets mode 0600. nullopt when it cannot be created.
  static std::optional<RecordWriter> CreateShared(std::string_view dos_path, size_t record_size);
  static std::optional<RecordWriter> CreateShared(std::string_view dos_path, size_t record_size,
                                                  Options options);
  // Takes over an open file, appending at its current position.
  RecordWriter(hostfs::File file, size_t record_size);
  RecordWriter(hostfs::File file, size_t record_size, Options options);

  // False when this or an earlier write failed. Append buffers the record;
  // AppendBlock writes what is pending and then `count` records at once.
  bool Append(const uint8_t* image);
  bool AppendBlock(const uint8_t* images, size_t count);
  // Room for up to *count records in the pending block, to be filled in
  // place and then accepted with Commit; nullptr (*count 0) after a
  // failure. Valid until the next call that writes.
  uint8_t* Room(size_t* count);
  // Accepts the first n records written into the Room (n at most its
  // count) and writes the block once it is full; false as Append.
  bool Commit(size_t n);
  // Writes what is pending (and, with `sync`, flushes the file to disk) and
  // closes; false on any failure now or before.
  bool Close(bool sync = false);
  // Writes what is pending and hands the still open file back.
  std::optional<hostfs::File> Release();

  bool failed() const { return failed_; }
  // Records accepted so far (written or pending).
  uint64_t records() const { return records_; }

 private:
  bool Flush();
  bool Write(const uint8_t* bytes, size_t n);

  hostfs::File file_;
  size_t size_;
  Options options_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;  // records pending in buf_
  uint64_t offset_ = 0;
  uint64_t records_ = 0;
  bool failed_ = false;
};

}  // namespace kxp

#endif  // KXP_CATALOG_RECORD_FILE_H_
