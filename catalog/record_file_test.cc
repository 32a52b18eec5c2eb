/*
 * Exercises the record reader and writer on files in a temporary directory, and on a device where
 * writes fail. Numbered gives each record its own letter, so a lost, repeated or misplaced record
 * shows as a wrong byte. The reader tests walk a file to its end and only then look at the error
 * flags; the writer tests compare the finished file with the expected bytes after Close. The
 * failure tests use the fault seam for reads and WriterOnAFullDevice for writes, and are skipped
 * where these are not to be had.
 */
#include "catalog/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

using kxp::testing::ReadFile;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

// `n` records of `size` bytes, record i filled with the byte 'a' + i % 26,
// and `tail` stray bytes.
std::string Numbered(size_t size, int n, size_t tail) {
  // The letters repeat after 26 records; the tests here use at most 12, so each record in a file
  // is distinct. The tail of '#' matches no record's letter.
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes += std::string(size, static_cast<char>('a' + i % 26));
  return bytes + std::string(tail, '#');
}

std::optional<RecordReader> OpenReader(const std::string& path, size_t size, size_t block) {
  return RecordReader::Open(path, size, hostfs::OpenMode::kRead, block);
}

// Sizes of KXE's work records and the catalog's records, block sizes that
// do and do not divide the count, with and without a partial last record.
TEST(RecordFiles, ReaderHandsOutEveryWholeRecordBeforeTheError) {
  TempDir dir;
  const std::string path = dir / "IN.REC";
  // The cases cover a file holding nothing but a partial record (25 bytes, 0 records, tail 3), a
  // count the block divides (12 by 4), where the end shows only on a further read, a partial
  // record that begins exactly at a block's end (9 by 9, tail 50), and a block larger than the
  // file (3 by 64).
  struct Case {
    size_t size;
    int records;
    size_t block;
    size_t tail;
  } cases[] = {
      {25, 0, 4, 0},   {25, 0, 4, 3},  {25, 10, 4, 0},  {25, 12, 4, 0},  {71, 10, 4, 70},
      {101, 10, 4, 1}, {101, 7, 1, 0}, {101, 9, 9, 50}, {101, 3, 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.size << "x" << c.records << " block " << c.block << " tail " << c.tail);
    WriteFile(path, Numbered(c.size, c.records, c.tail));
    // Each file is read twice, once record by record and once by blocks, and both ways must give
    // the same records and flags.
    for (bool blocks : {false, true}) {
      auto reader = OpenReader(path, c.size, c.block);
      ASSERT_TRUE(reader);
      int n = 0;
      for (;;) {
        RecordReader::Block b;
        if (blocks) {
          b = reader->NextBlock();
        } else if (const uint8_t* one = reader->Next()) {
          // A single record is wrapped as a block of one, so that the checks below serve both ways
          // of reading. When Next returns nullptr, b keeps its default of no records and ends the
          // loop.
          b = {const_cast<uint8_t*>(one), 1};
        }
        if (b.records == 0) break;
        EXPECT_LE(b.records, c.block);
        for (size_t i = 0; i < b.records; ++i, ++n) {
          // The first and last byte of each record are checked, which catches a block that starts
          // or advances by the wrong number of bytes.
          ASSERT_EQ(b.data[i * c.size], 'a' + n % 26);
          ASSERT_EQ(b.data[i * c.size + c.size - 1], 'a' + n % 26);
        }
      }
      EXPECT_EQ(n, c.records);
      EXPECT_EQ(reader->error(), c.tail != 0);
      EXPECT_EQ(reader->partial_end(), c.tail != 0);
      EXPECT_EQ(reader->records_read(), static_cast<uint64_t>(c.records));
      if (c.tail != 0) {
        EXPECT_EQ(reader->ErrorText(), "ends in a partial record after " +
                                           std::to_string(c.records) + " whole records of " +
                                           std::to_string(c.size) + " bytes");
      }
      EXPECT_EQ(reader->Next(), nullptr);  // stays at the end
      EXPECT_EQ(reader->NextBlock().records, 0u);
      // The file has been read to its end by now; the count comes from its size and does not
      // depend on the position.
      auto count = CountRecords(reader->file(), c.size);
      ASSERT_TRUE(count);
      EXPECT_EQ(count->records, static_cast<uint64_t>(c.records));
      EXPECT_EQ(count->partial, c.tail != 0);
    }
  }
}

// With ten records in blocks of four, Next takes 'a', NextBlock gives the remaining 'b' to 'd',
// the next block is 'e' to 'h', and Next then starts the last one at 'i'. Mixing the two calls
// neither skips nor repeats a record.
TEST(RecordFiles, NextAndNextBlockShareTheBuffer) {
  TempDir dir;
  WriteFile(dir / "IN.REC", Numbered(25, 10, 0));
  auto reader = OpenReader(dir / "IN.REC", 25, 4);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Next()[0], 'a');
  RecordReader::Block rest = reader->NextBlock();  // the rest of the first block
  ASSERT_EQ(rest.records, 3u);
  EXPECT_EQ(rest.data[0], 'b');
  EXPECT_EQ(reader->NextBlock().records, 4u);
  EXPECT_EQ(reader->Next()[0], 'i');
}

// ReadRecords into the caller's buffer, `max` at a time, after `first`
// records taken with Next (the rest of that block comes first).
TEST(RecordFiles, ReadRecordsHandsOutEveryWholeRecordBeforeTheError) {
  TempDir dir;
  const std::string path = dir / "IN.REC";
  // The reader's own block is four records here. In the case with max 3 after 2, the calls return
  // 2 (the rest of the block), then 3, 3 and 0. In the case with max 5 after 9, the partial record
  // has already been met when the third block was filled, yet the tenth record must still come
  // out.
  struct Case {
    size_t size;
    int records;
    size_t tail;
    size_t max;
    int first;
  } cases[] = {
      {25, 0, 0, 4, 0},    {25, 0, 3, 4, 0},   {25, 10, 0, 4, 0},
      {25, 10, 0, 3, 0},   {101, 10, 1, 4, 0}, {101, 10, 100, 1, 0},
      {101, 9, 50, 64, 0}, {101, 10, 0, 3, 2}, {101, 10, 7, 5, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << "x" << c.records << " tail " << c.tail << " max "
                                      << c.max << " after " << c.first);
    WriteFile(path, Numbered(c.size, c.records, c.tail));
    auto reader = OpenReader(path, c.size, 4);
    ASSERT_TRUE(reader);
    int n = 0;
    for (; n < c.first; ++n) ASSERT_EQ(reader->Next()[0], 'a' + n % 26);
    // One byte more than the room is allocated and marked, to show a write past the end.
    std::vector<uint8_t> buf(c.size * c.max + 1, '!');
    for (;;) {
      size_t got = reader->ReadRecords(buf.data(), c.max);
      if (got == 0) break;
      EXPECT_LE(got, c.max);
      for (size_t i = 0; i < got; ++i, ++n) {
        ASSERT_EQ(buf[i * c.size], 'a' + n % 26);
        ASSERT_EQ(buf[i * c.size + c.size - 1], 'a' + n % 26);
      }
      EXPECT_EQ(buf[c.size * c.max], '!');  // nothing past the room
    }
    EXPECT_EQ(n, c.records);
    EXPECT_EQ(reader->error(), c.tail != 0);
    EXPECT_EQ(reader->partial_end(), c.tail != 0);
    EXPECT_EQ(reader->ReadRecords(buf.data(), c.max), 0u);  // stays at the end
    EXPECT_EQ(reader->Next(), nullptr);
  }
}

// A read that fails after the first: the records of the first, then the error.
TEST(RecordFiles, ReadRecordsReportsAReadError) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  TempDir dir;
  WriteFile(dir / "IN.REC", Numbered(25, 10, 0));
  // The second read of the file fails. The first ReadRecords asks for 100 of the 250 bytes and is
  // satisfied by one read, so the fault strikes the second call.
  hostfs::ScopedFaults faults({{hostfs::FaultOp::kRead, "IN.REC", 2}});
  auto reader = OpenReader(dir / "IN.REC", 25, 4);
  ASSERT_TRUE(reader);
  std::vector<uint8_t> buf(25 * 4);
  EXPECT_EQ(reader->ReadRecords(buf.data(), 4), 4u);
  EXPECT_EQ(reader->ReadRecords(buf.data(), 4), 0u);
  EXPECT_TRUE(reader->error());
  EXPECT_FALSE(reader->partial_end());
  EXPECT_EQ(reader->records_read(), 4u);
  EXPECT_EQ(reader->ErrorText(), "Input/output error");  // the seam's EIO
  EXPECT_EQ(faults.Fired(0), 1);
}

TEST(RecordFiles, OpenFailsForAMissingFile) {
  TempDir dir;
  EXPECT_FALSE(RecordReader::Open(dir / "NONE.DTA", kDtaRecordSize));
}

TEST(RecordFiles, WriterBuffersAndWritesBlocks) {
  TempDir dir;
  // A block of 1 writes each record at once, and a block of 100 holds the first four back until
  // AppendBlock. With 3, the fourth record is pending when AppendBlock comes and the tenth when
  // Close does. Each round creates the same file anew, so nothing of the round before may remain.
  for (size_t block : {size_t{1}, size_t{3}, size_t{100}}) {
    SCOPED_TRACE(block);
    const std::string path = dir / "OUT.REC";
    RecordWriter::Options options;
    options.block_records = block;
    options.start_writeback = block == 3;
    auto writer = RecordWriter::CreateShared(path, 25, options);
    ASSERT_TRUE(writer);
    const std::string all = Numbered(25, 10, 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(writer->Append(bytes + i * 25));
    ASSERT_TRUE(writer->AppendBlock(bytes + 4 * 25, 5));  // after the pending four
    ASSERT_TRUE(writer->Append(bytes + 9 * 25));
    EXPECT_EQ(writer->records(), 10u);
    EXPECT_FALSE(writer->failed());
    ASSERT_TRUE(writer->Close());
    EXPECT_EQ(ReadFile(path), all);
    // The mode is compared exactly: no rights for group or others.
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Records filled in place through Room and Commit, beside Append and
// AppendBlock, land in order; a Commit beyond the room is refused.
TEST(RecordFiles, WriterRoomIsFilledInPlace) {
  TempDir dir;
  const std::string all = Numbered(25, 12, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
  for (size_t block : {size_t{1}, size_t{3}, size_t{100}}) {
    SCOPED_TRACE(block);
    const std::string path = dir / "OUT.REC";
    RecordWriter::Options options;
    options.block_records = block;
    auto writer = RecordWriter::CreateShared(path, 25, options);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->Append(bytes));
    size_t next = 1;
    // With a block of 3 the room varies: one record is pending at first, so two fit, then three,
    // then one. At most two are filled each time, so a block is often completed by a later Commit.
    while (next < 10) {
      size_t room = 0;
      uint8_t* dest = writer->Room(&room);
      ASSERT_NE(dest, nullptr);
      ASSERT_GE(room, 1u);
      EXPECT_LE(room, block);
      // The refused Commit must leave the writer as it was, neither failed nor advanced, because
      // the valid one follows at the same place.
      EXPECT_FALSE(writer->Commit(room + 1));
      const size_t n = std::min<size_t>({room, 2, 10 - next});
      std::memcpy(dest, bytes + next * 25, n * 25);
      ASSERT_TRUE(writer->Commit(n));
      next += n;
    }
    ASSERT_TRUE(writer->AppendBlock(bytes + 10 * 25, 2));
    EXPECT_EQ(writer->records(), 12u);
    ASSERT_TRUE(writer->Close());
    EXPECT_EQ(ReadFile(path), all);
  }
}

TEST(RecordFiles, WriterTruncatesALeftOverAndRefusesALink) {
  TempDir dir;
  WriteFile(dir / "OLD.REC", std::string(500, 'x'));
  auto writer = RecordWriter::CreateShared(dir / "OLD.REC", 25);
  ASSERT_TRUE(writer);
  // Nothing was appended, so the file must end up empty, with the 500 old bytes gone.
  ASSERT_TRUE(writer->Close(/*sync=*/true));
  EXPECT_EQ(ReadFile(dir / "OLD.REC"), "");

  // Both links lead to a file that must not be touched: creating through either would have
  // truncated it.
  WriteFile(dir / "VICTIM", "keep");
  ASSERT_EQ(::symlink((dir / "VICTIM").c_str(), (dir / "LINK.REC").c_str()), 0);
  ASSERT_EQ(::link((dir / "VICTIM").c_str(), (dir / "HARD.REC").c_str()), 0);
  EXPECT_FALSE(RecordWriter::CreateShared(dir / "LINK.REC", 25));
  EXPECT_FALSE(RecordWriter::CreateShared(dir / "HARD.REC", 25));
  EXPECT_EQ(ReadFile(dir / "VICTIM"), "keep");
}

// A writer of 25-byte records in blocks of two on /dev/full, where every
// write fails; nullopt where there is no such device.
std::optional<RecordWriter> WriterOnAFullDevice() {
  if (access("/dev/full", W_OK) != 0) return std::nullopt;
  // The device is opened directly and handed to the constructor, since CreateShared refuses
  // anything but a plain file.
  auto full = hostfs::File::Open("/dev/full", hostfs::OpenMode::kReadWrite);
  if (!full) return std::nullopt;
  RecordWriter::Options options;
  options.block_records = 2;
  return RecordWriter(std::move(*full), 25, options);
}

TEST(RecordFiles, WriteFailureIsSticky) {
  std::optional<RecordWriter> full = WriterOnAFullDevice();
  if (!full) GTEST_SKIP() << "no /dev/full";
  RecordWriter& writer = *full;
  const std::string all = Numbered(25, 4, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
  // The first record only half fills the block of two, so no write happens yet; the second fills
  // it and meets the error.
  EXPECT_TRUE(writer.Append(bytes));  // only buffered
  EXPECT_FALSE(writer.Append(bytes + 25));
  EXPECT_TRUE(writer.failed());
  EXPECT_FALSE(writer.Append(bytes + 50));
  // Even a block of no records reports the earlier failure.
  EXPECT_FALSE(writer.AppendBlock(bytes, 0));
  EXPECT_FALSE(writer.Release());
  EXPECT_FALSE(writer.Close());
}

TEST(RecordFiles, AFailedWriteLeavesNoRoom) {
  std::optional<RecordWriter> full = WriterOnAFullDevice();
  if (!full) GTEST_SKIP() << "no /dev/full";
  RecordWriter& writer = *full;
  size_t room = 0;
  ASSERT_NE(writer.Room(&room), nullptr);
  ASSERT_EQ(room, 2u);
  EXPECT_TRUE(writer.Commit(1));   // only buffered
  EXPECT_FALSE(writer.Commit(1));  // the full block's write fails
  // A value that cannot be right is put in first, to show that Room sets the count to 0.
  room = 99;
  EXPECT_EQ(writer.Room(&room), nullptr);
  EXPECT_EQ(room, 0u);
  EXPECT_FALSE(writer.Commit(0));
  EXPECT_FALSE(writer.Close());
}

TEST(RecordFiles, ReleaseHandsBackTheFileWithEverythingWritten) {
  TempDir dir;
  auto file = hostfs::File::Open(dir / "R.REC", hostfs::OpenMode::kCreate);
  ASSERT_TRUE(file);
  // The default block is far larger than one record, so the record is still pending when Release
  // is called and must be written by it.
  RecordWriter writer(std::move(*file), 25);
  const std::string one = Numbered(25, 1, 0);
  ASSERT_TRUE(writer.Append(reinterpret_cast<const uint8_t*>(one.data())));
  std::optional<hostfs::File> back = writer.Release();
  ASSERT_TRUE(back && back->is_open());
  // The returned file is positioned behind the record, so the mark lands directly after it.
  ASSERT_TRUE(back->WriteAll("!", 1));
  ASSERT_TRUE(back->Close());
  EXPECT_EQ(ReadFile(dir / "R.REC"), one + "!");
}

}  // namespace
}  // namespace kxp
