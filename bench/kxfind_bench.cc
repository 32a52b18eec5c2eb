// Writes a catalog for timing kxfind:
//   kxfind_bench BASE [RECORDS]   (BASE.DTA and BASE.SUM; default 1,000,000 records)
// Like a shelf of backup tapes: each file lies on one, two or three of 500
// tapes (about 1 in 100 on one only), in KXT's order by name; some 96,000
// names, each shared by a few files in different directories. Exactly ten
// records are named LOSTFILE.DOC (five versions, each on two tapes); no other
// record holds that text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_catalog.h"
#include "catalog/record_file.h"
#include "catalog/records.h"

namespace {

constexpr const char* kNames[] = {"README", "SETUP", "CONFIG", "LETTER", "REPORT", "DATA",
                                  "GAME",   "PHOTO", "BACKUP", "MAIN",   "UTIL",   "NOTES"};
constexpr const char* kExts[] = {".TXT", ".EXE", ".DOC", ".DAT", ".ZIP", ".C", "", ".BAT"};
constexpr const char* kDirs[] = {"\\", "\\DOS", "~UTIL", "~LETTERS", "\\GAMES", "~SRC"};
constexpr int kTapes = 500;

int Fail(const char* what) {
  std::fprintf(stderr, "kxfind_bench: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kxfind_bench BASE [RECORDS]\n");
    return 2;
  }
  const std::string base = argv[1];
  const long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  auto label = [](int tape) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "TAPE_%03d", tape);
    std::string s = buf;
    s.resize(11, ' ');  // KXT fills tape labels to 11
    return s;
  };

  std::vector<kxp::DtaImage> images;
  images.reserve(static_cast<size_t>(records));
  kxp::DtaRecord rec;
  rec.SetDescription(std::string(43, ' '));
  rec.Attribute = 255;
  auto add = [&](const std::string& name, const char* dir, int tape, int32_t size, int32_t stamp) {
    rec.FileName = kxp::PaddedFileName(name);
    rec.SetDirName(dir);
    rec.SetVolumeLabel(label(tape));
    char volume[16];
    std::snprintf(volume, sizeof volume, "VOL__%03u", 1 + next() % 3);
    rec.SetArchiveName(volume);
    rec.FileSize = size;
    rec.FileStamp = stamp;
    images.push_back(kxp::EncodeDta(rec));
  };
  for (int v = 0; v < 5; ++v) {
    for (int copy = 0; copy < 2; ++copy) {
      add("LOSTFILE.DOC", "~LETTERS", (v * 7 + copy * 250) % kTapes, 1000 + v,
          kxp::EncodeStamp(1996, 1, static_cast<uint16_t>(1 + v), 9, 0, 0));
    }
  }
  while (static_cast<long>(images.size()) < records) {
    char name[64];
    std::snprintf(name, sizeof name, "%.4s%u%s", kNames[next() % 12], next() % 1000,
                  kExts[next() % 8]);
    const char* dir = kDirs[next() % 6];
    const int32_t size = static_cast<int32_t>(next() % 2000000);
    const int32_t stamp = kxp::EncodeStamp(static_cast<uint16_t>(1985 + next() % 40),
                                           static_cast<uint16_t>(1 + next() % 12),
                                           static_cast<uint16_t>(1 + next() % 28), 12, 0, 0);
    const uint32_t r = next() % 100;
    const int copies = r == 0 ? 1 : r < 61 ? 2 : 3;
    const int first = static_cast<int>(next() % kTapes);
    for (int c = 0; c < copies && static_cast<long>(images.size()) < records; ++c) {
      add(name, dir, (first + c * 167) % kTapes, size, stamp);
    }
  }
  if (const std::string why = kxp::bench::WriteSortedDta(base + ".DTA", images); !why.empty()) {
    return Fail(why.c_str());
  }

  std::optional<kxp::RecordWriter> sum =
      kxp::RecordWriter::CreateShared(base + ".SUM", kxp::kSumRecordSize);
  if (!sum) return Fail("cannot create the SUM file");
  kxp::SumRecord s;
  for (int tape = 0; tape < kTapes; ++tape) {
    s.SetVolumeLabel(label(tape));
    s.CatalogStamp = kxp::EncodeStamp(2000, 1, 1, 12, 0, 0);
    s.SetComment("Weekly backup                           ");
    sum->Append(kxp::EncodeSum(s).data());
  }
  if (!sum->Close()) return Fail("cannot write the SUM file");
  return 0;
}
