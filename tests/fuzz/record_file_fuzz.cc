// The record file reader over arbitrary bytes, as the DTA, SUM and work
// files it reads: every whole record handed out, then a partial one as a
// read error; each record decodes, and what an encode of it gives decodes
// to the same fields. Input: one byte choosing the block size (records per
// read, 1 to 8), then the file.
#include <optional>
#include <string>

#include "catalog/record_file.h"
#include "catalog/records.h"
#include "kxe/work_file.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

namespace {

bool SameDta(const DtaRecord& a, const DtaRecord& b) {
  return a.FileName == b.FileName && a.DirName == b.DirName && a.VolumeLabel == b.VolumeLabel &&
         a.ArchiveName == b.ArchiveName && a.FileSize == b.FileSize && a.FileStamp == b.FileStamp &&
         a.Attribute == b.Attribute && a.Description == b.Description;
}

bool SameSum(const SumRecord& a, const SumRecord& b) {
  return a.VolumeLabel == b.VolumeLabel && a.CatalogStamp == b.CatalogStamp &&
         a.TotalBytes == b.TotalBytes && a.UsedBytes == b.UsedBytes &&
         a.VolumeCount == b.VolumeCount && a.FreeBytes == b.FreeBytes && a.Comment == b.Comment;
}

// Picks the record type by size alone, so the three sizes must differ. The image is decoded,
// encoded and decoded again, and the two decodes are compared; the encoded bytes themselves need
// not equal the image.
void CheckRecord(size_t record_size, const uint8_t* image) {
  if (record_size == kDtaRecordSize) {
    DtaRecord rec;
    DecodeDta(image, rec);
    DtaRecord back;
    DecodeDta(EncodeDta(rec).data(), back);
    fuzz::Check(SameDta(rec, back), "DTA record does not read back");
    (void)DecodeStamp(rec.FileStamp);
    // A strict order never puts a record before itself; sorting with an order that did would be
    // undefined behaviour.
    fuzz::Check(!DtaImageLess(image, image), "DTA order not strict");
  } else if (record_size == kSumRecordSize) {
    SumRecord rec;
    DecodeSum(image, rec);
    SumRecord back;
    DecodeSum(EncodeSum(rec).data(), back);
    fuzz::Check(SameSum(rec, back), "SUM record does not read back");
    fuzz::Check(!SumImageLess(image, image), "SUM order not strict");
  } else {
    // Every size other than the two above lands here, so a further record size needs its own
    // branch.
    kxe::WorkRecord rec = kxe::DecodeWork(image);
    kxe::WorkRecord back = kxe::DecodeWork(kxe::EncodeWork(rec).data());
    fuzz::Check(rec.FileName == back.FileName && rec.VolumeLabel == back.VolumeLabel,
                "work record does not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // Gives 1 to 8: a byte of 0 makes 1, 7 makes 8, and 8 makes 1 again. It is never 0.
  const size_t block = 1 + in.Byte() % 8;
  const std::string_view bytes = in.Rest();
  const std::string path = fuzz::WriteScratch("RECORDS.DTA", bytes);
  // The same bytes are read as all three record types, each with a new reader that starts at the
  // front of the file.
  for (size_t record_size : {kDtaRecordSize, kSumRecordSize, kxe::kWorkRecordSize}) {
    // An odd block size reads through NextBlock, an even one through Next, so the one choice byte
    // also picks the interface: byte 0 gives block 1 and NextBlock, byte 1 gives block 2 and Next.
    const bool by_block = (block & 1) != 0;
    std::optional<RecordReader> reader =
        RecordReader::Open(path, record_size, hostfs::OpenMode::kRead, block);
    fuzz::Check(reader.has_value(), "record file not opened");
    std::optional<RecordCount> count = CountRecords(reader->file(), record_size);
    fuzz::Check(count.has_value(), "no size");
    // A file of two records and 5 more bytes must count as 2 with partial set; an empty file as 0
    // without it.
    fuzz::Check(count->records == bytes.size() / record_size &&
                    count->partial == (bytes.size() % record_size != 0),
                "CountRecords");
    uint64_t seen = 0;
    if (by_block) {
      for (RecordReader::Block b = reader->NextBlock(); b.records != 0; b = reader->NextBlock()) {
        fuzz::Check(b.records <= block, "block larger than asked");
        for (size_t i = 0; i < b.records; ++i) CheckRecord(record_size, b.data + i * record_size);
        seen += b.records;
      }
    } else {
      while (const uint8_t* image = reader->Next()) {
        CheckRecord(record_size, image);
        ++seen;
      }
    }
    fuzz::Check(seen == count->records, "not every whole record handed out");
    // Asked only after the loop has run to its end, since the cut record is met last. Both ways of
    // reading stop alike at a clean end and at a partial record, and error() is what tells them
    // apart.
    fuzz::Check(reader->error() == count->partial, "a partial record must be a read error");
  }
  return 0;
}
