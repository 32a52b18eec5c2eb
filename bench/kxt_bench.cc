// Input for the KXT benchmark (bench/kxt.sh), and its check.
//
//   kxt_bench DIR N [--random]
//                            writes DIR/BENCH.DTA: N DtaRecords of 500
//                            tapes and diskettes in the order KXT leaves
//                            them (with --random: shuffled, a catalog some
//                            other program wrote); DIR/BENCH.SUM: one
//                            SumRecord per label;
//                            DIR/LINES.TXT: the same records as text lines
//                            of 101 bytes (the three keys first, in fixed
//                            columns), for GNU sort
//   kxt_bench --check FILE N the DTA file holds N records in KXT's order
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "catalog/records.h"

namespace {

constexpr size_t kRec = kxp::kDtaRecordSize;
constexpr int kLabels = 500;

std::string Label(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%04d", i % 5 == 0 ? "DISK" : "TAPE", i);
  std::string s = buf;
  s.resize(11, ' ');
  return s;
}

bool WriteAll(std::FILE* f, const void* data, size_t n) { return std::fwrite(data, 1, n, f) == n; }

int Generate(const std::string& dir, long n, bool random_order) {
  std::mt19937_64 rng(20261220);
  const char* exts[] = {".TXT", ".DOC", ".EXE", ".COM", ".DAT", ".XLS", ".C", ""};
  const char* dirs[] = {"\\", "\\DOS", "~UTIL", "\\WORK", "~1993", "~SRC", "\\GAMES", "~BIN"};
  std::vector<uint8_t> images(static_cast<size_t>(n) * kRec);
  for (long i = 0; i < n; ++i) {
    kxp::DtaRecord r;
    char name[16];
    std::snprintf(name, sizeof name, "F%06u", static_cast<unsigned>(rng() % 400000));
    r.FileName = kxp::PaddedFileName(std::string(name) + exts[rng() % 8]);
    r.SetDirName(dirs[rng() % 8]);
    r.SetVolumeLabel(Label(static_cast<int>(rng() % kLabels)));
    r.SetArchiveName("VOL__00" + std::to_string(1 + rng() % 9));
    r.FileSize = static_cast<int32_t>(rng() % 5000000);
    r.FileStamp = kxp::EncodeStamp(
        static_cast<uint16_t>(1985 + rng() % 20), static_cast<uint16_t>(1 + rng() % 12),
        static_cast<uint16_t>(1 + rng() % 28), static_cast<uint16_t>(rng() % 24),
        static_cast<uint16_t>(rng() % 60), 0);
    r.Attribute = 255;
    r.SetDescription(std::string(43, ' '));
    kxp::EncodeDta(r, images.data() + static_cast<size_t>(i) * kRec);
  }
  // Sorted, as KXT leaves a database.
  std::vector<uint32_t> order(static_cast<size_t>(n));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return kxp::DtaImageLess(images.data() + a * kRec, images.data() + b * kRec);
  });
  if (random_order) std::shuffle(order.begin(), order.end(), rng);

  std::FILE* dta = std::fopen((dir + "/BENCH.DTA").c_str(), "wb");
  std::FILE* lines = std::fopen((dir + "/LINES.TXT").c_str(), "wb");
  if (!dta || !lines) return 1;
  bool ok = true;
  for (uint32_t idx : order) {
    const uint8_t* img = images.data() + static_cast<size_t>(idx) * kRec;
    ok = ok && WriteAll(dta, img, kRec);
    kxp::DtaRecord r;
    kxp::DecodeDta(img, r);
    // Keys first: name, label, stamp (offset so that text order is number
    // order), then the other fields; 100 characters and a line end.
    char line[160];
    int len =
        std::snprintf(line, sizeof line, "%-12.12s%-11.11s%011lld%-13.13s%-8.8s%010d%03u",
                      r.FileName.str().c_str(), r.VolumeLabel.str().c_str(),
                      static_cast<long long>(r.FileStamp) + 2147483648LL, r.DirName.str().c_str(),
                      r.ArchiveName.str().c_str(), r.FileSize, r.Attribute);
    std::string text(line, static_cast<size_t>(len));
    text.resize(100, '.');
    text.push_back('\n');
    ok = ok && WriteAll(lines, text.data(), text.size());
  }
  ok = (std::fclose(dta) == 0) && ok;
  ok = (std::fclose(lines) == 0) && ok;

  std::FILE* sum = std::fopen((dir + "/BENCH.SUM").c_str(), "wb");
  if (!sum) return 1;
  for (int i = 0; i < kLabels; ++i) {
    kxp::SumRecord s;
    s.SetVolumeLabel(Label(i));
    s.VolumeCount = 9;
    s.SetComment(std::string(40, ' '));
    kxp::SumImage img = kxp::EncodeSum(s);
    ok = ok && WriteAll(sum, img.data(), img.size());
  }
  ok = (std::fclose(sum) == 0) && ok;
  if (!ok) std::fprintf(stderr, "kxt_bench: cannot write the input files\n");
  return ok ? 0 : 1;
}

int Check(const std::string& path, long n) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 1;
  std::vector<uint8_t> prev(kRec), cur(kRec);
  long count = 0;
  bool sorted = true;
  while (std::fread(cur.data(), 1, kRec, f) == kRec) {
    if (count > 0 && kxp::DtaImageLess(cur.data(), prev.data())) sorted = false;
    std::swap(prev, cur);
    ++count;
  }
  std::fclose(f);
  if (count != n || !sorted) {
    std::fprintf(stderr, "kxt_bench: %s holds %ld records (%s), %ld expected\n", path.c_str(),
                 count, sorted ? "sorted" : "NOT sorted", n);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2], std::atol(argv[3]));
  if (argc == 3) return Generate(argv[1], std::atol(argv[2]), false);
  if (argc == 4 && std::strcmp(argv[3], "--random") == 0) {
    return Generate(argv[1], std::atol(argv[2]), true);
  }
  std::fprintf(stderr, "usage: kxt_bench DIR N [--random] | kxt_bench --check FILE N\n");
  return 2;
}
