// Input for the index benchmarks (bench/index.sh): an index of full names
// with N rows, in media of 2,000 files labelled as kxt_bench labels its
// catalog's media, each row a path of a few directories and a long name.
//
//   index_bench INDEX N [PATHS]   writes INDEX (replacing its media), and
//                                 with PATHS the same full paths as text
//                                 lines, one per row
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/catalog_index.h"

namespace {

constexpr long kPerMedium = 2000;

std::string Label(long i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%04ld", i % 5 == 0 ? "DISK" : "TAPE", i);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: index_bench INDEX N [PATHS]\n");
    return 2;
  }
  const std::string index = argv[1];
  const long n = std::atol(argv[2]);
  std::FILE* paths = argc > 3 ? std::fopen(argv[3], "w") : nullptr;
  if (argc > 3 && !paths) return 1;
  static const char* const kWords[] = {"Documents", "Tax returns", "projects", "src",  "photos",
                                       "2023",      "backup",      "music",    "notes"};
  for (long m = 0, row = 0; row < n; ++m) {
    kxp::catalog_index::MediumRows rows;
    rows.label = kxp::Text(Label(m));
    rows.catalog_stamp = 1;
    for (long k = 0; k < kPerMedium && row < n; ++k, ++row) {
      kxp::catalog_index::FileRow f;
      char name[16];
      std::snprintf(name, sizeof name, "F%07ld.TXT", row);
      f.file_name = name;
      f.dir_name = "~DIR";
      f.record_size = static_cast<int32_t>(row % 100000);
      f.record_stamp = 1;
      f.path = std::string(kWords[row % 9]) + "/" + kWords[(row / 9) % 9] + "/dir " +
               std::to_string(row / 100) + "/file number " + std::to_string(row) + " " +
               kWords[(row / 81) % 9] + ".txt";
      f.size = static_cast<uint64_t>(row) * 1000;
      f.mtime = 1700000000 + row;
      f.tape_file = 1 + static_cast<int>(k / 500);
      if (paths) std::fprintf(paths, "%s\n", f.path.c_str());
      rows.files.push_back(std::move(f));
    }
    if (const std::string w = kxp::catalog_index::ReplaceMedium(index, rows); !w.empty()) {
      std::fprintf(stderr, "%s\n", w.c_str());
      return 1;
    }
  }
  return paths && std::fclose(paths) != 0 ? 1 : 0;
}
