#include "tools/sample201.h"

#include "common/records.h"

namespace kxp {
namespace {

struct Entry {
  const char* file;
  const char* dir;
  const char* label;
  const char* archive;
  int32_t size;
  uint16_t y, mo, d, h, mi, s;
  uint8_t attribute;
  const char* description;
};

// Descriptions of 0 to 43 characters, some with PC characters (0x82 'é',
// 0xAB '½', 0x94 'ö'); one file dated after 2022.
constexpr Entry kEntries[] = {
    {"AUTOEXEC.BAT", "\\", "DISK001", "........", 412, 1993, 6, 15, 10, 30, 0, 32, "Boot setup"},
    {"CONFIG  .SYS", "\\", "DISK001", "........", 198, 1993, 6, 15, 10, 31, 2, 32, ""},
    {"README  .TXT", "\\DOS", "DISK001", "........", 1234, 1991, 11, 2, 8, 0, 0, 32,
     "Caf\x82 notes"},
    {"LETTER  .DOC", "~LETTERS", "DISK002", "........", 23817, 1995, 2, 28, 17, 45, 30, 32,
     "Letter to Bob"},
    {"TAXES93 .WK1", "~FINANCE", "DISK002", "........", 65536, 1994, 4, 14, 23, 59, 58, 32,
     "Tax return 1993, \xab done"},
    {"GAME    .EXE", "\\GAMES", "DISK003", "........", 301477, 1989, 12, 24, 9, 15, 0, 32, "Arc"},
    {"SCORES  .DAT", "\\GAMES", "DISK003", "........", 1024, 2022, 12, 31, 23, 59, 59, 32,
     "High scores"},
    {"PHOTOS  .ZIP", "~ARCHIVE", "DISK004", "........", 1457664, 2024, 3, 9, 12, 0, 0, 32,
     "Holiday photos, K\x94ln 2024"},
    {"VOL__001.TAP", "\\", "BACKUP01   ", "........", 12582912, 1996, 1, 7, 19, 20, 0, 0,
     "Full backup of drive C: before the upgrade"},
    {"MAKEFILE", "~SRC", "BACKUP01   ", "VOL__001", 2048, 1995, 10, 1, 14, 5, 0, 255, "Build"},
    {"MAIN    .C", "~SRC", "BACKUP01   ", "VOL__001", 40960, 1995, 10, 1, 14, 6, 0, 255,
     "The main program, all of it, in one C file."},  // 43 characters: already full
    {"A       .B", "\\", "DISK005", "........", 0, 1980, 1, 1, 0, 0, 0, 32, "X"},
};

}  // namespace

std::string Sample201Bytes() {
  std::string bytes;
  // One record buffer for every entry, as the writer of a 2.01 file used it:
  // the bytes after a shorter text are those of an earlier record.
  DtaRecord rec;
  for (const Entry& e : kEntries) {
    rec.SetFileName(e.file);
    rec.SetDirName(e.dir);
    rec.SetVolumeLabel(e.label);
    rec.SetArchiveName(e.archive);
    rec.FileSize = e.size;
    rec.FileStamp = EncodeStamp(e.y, e.mo, e.d, e.h, e.mi, e.s);
    rec.Attribute = e.attribute;
    rec.SetDescription(e.description);
    rec.image = EncodeDta(rec);
    bytes.append(reinterpret_cast<const char*>(rec.image.data()), rec.image.size());
  }
  return bytes;
}

}  // namespace kxp
