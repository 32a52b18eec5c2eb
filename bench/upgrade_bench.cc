// Writes a DTA file in record format 2.01 for timing UPGRADE:
//   upgrade_bench FILE [RECORDS]   (default 1,000,000 records)
// The records look like a real catalog's: 8.3 names, a few directories and
// labels, and short descriptions of varied length (many empty).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "catalog/record_file.h"
#include "catalog/records.h"
#include "platform/hostfs.h"

namespace {

// A fixed-seed generator feeds the choice of name, directory, size, date and description, so one
// build repeats the same records for the same count. One DtaRecord is refilled on each turn,
// encoded into its own image and appended through a RecordWriter. Labels follow the loop index
// instead, so they rise steadily through the file.
constexpr const char* kNames[] = {"README", "SETUP", "CONFIG", "LETTER", "REPORT", "DATA",
                                  "GAME",   "PHOTO", "BACKUP", "MAIN",   "UTIL",   "NOTES"};
constexpr const char* kExts[] = {".TXT", ".EXE", ".DOC", ".DAT", ".ZIP", ".C", "", ".BAT"};
constexpr const char* kDirs[] = {"\\", "\\DOS", "~UTIL", "~LETTERS", "\\GAMES", "~SRC"};
constexpr const char* kWords[] = {"Letter", "to",   "Bob",   "tax",   "1993", "backup", "photos",
                                  "old",    "copy", "final", "draft", "game", "scores"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: upgrade_bench FILE [RECORDS]\n");
    return 2;
  }
  // Text that is not a number makes atol return 0; the loop then makes no turn and the writer is
  // closed without a record.
  const long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  auto file = kxp::hostfs::File::Open(argv[1], kxp::hostfs::OpenMode::kCreate);
  if (!file) {
    std::fprintf(stderr, "upgrade_bench: cannot create %s\n", argv[1]);
    return 1;
  }
  kxp::RecordWriter writer(std::move(*file), kxp::kDtaRecordSize);
  kxp::DtaRecord rec;
  uint32_t seed = 12345;
  // The product wraps modulo 2^32, which unsigned arithmetic defines. The low 8 bits are dropped
  // because they repeat after short periods: bit 0 merely alternates.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (long i = 0; i < records; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%ld%s", kNames[next() % 12], i % 100, kExts[next() % 8]);
    rec.FileName = kxp::PaddedFileName(name);
    rec.SetDirName(kDirs[next() % 6]);
    char label[32];
    // 500 consecutive records share a label: 0 to 499 get DISK0000, 500 to 999 DISK0001. The
    // default count ends at DISK1999.
    std::snprintf(label, sizeof label, "DISK%04ld", i / 500);
    rec.SetVolumeLabel(label);
    rec.SetArchiveName(kxp::kNoArchive);
    rec.FileSize = static_cast<int32_t>(next() % 2000000);
    rec.FileStamp = kxp::EncodeStamp(static_cast<uint16_t>(1985 + next() % 40),
                                     static_cast<uint16_t>(1 + next() % 12),
                                     static_cast<uint16_t>(1 + next() % 28), 12, 0, 0);
    rec.Attribute = 32;
    std::string desc;
    // Draws 0 to 4 words, so about one description in five stays empty.
    for (uint32_t w = next() % 5; w > 0; --w) {
      if (!desc.empty()) desc += ' ';
      desc += kWords[next() % 13];
    }
    rec.SetDescription(desc);
    rec.image = kxp::EncodeDta(rec);  // one buffer, reused as a 2.01 writer did
    if (!writer.Append(rec.image.data())) {
      std::fprintf(stderr, "upgrade_bench: write failed\n");
      return 1;
    }
  }
  if (!writer.Close()) {
    std::fprintf(stderr, "upgrade_bench: write failed\n");
    return 1;
  }
  return 0;
}
