// What the benchmark generators share: a DTA file written as the programs
// keep it.
#ifndef KXP_BENCH_BENCH_CATALOG_H_
#define KXP_BENCH_BENCH_CATALOG_H_

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog/record_file.h"
#include "catalog/records.h"

namespace kxp::bench {

// Sorts `images` in the catalog's order and writes them to `path`; the
// failure's text, or empty.
inline std::string WriteSortedDta(const std::string& path, std::vector<DtaImage>& images) {
  std::sort(images.begin(), images.end(),
            [](const DtaImage& a, const DtaImage& b) { return DtaImageLess(a.data(), b.data()); });
  std::optional<RecordWriter> dta = RecordWriter::CreateShared(path, kDtaRecordSize);
  if (!dta) return "cannot create the DTA file";
  for (const DtaImage& image : images) dta->Append(image.data());
  if (!dta->Close()) return "cannot write the DTA file";
  return {};
}

}  // namespace kxp::bench

#endif  // KXP_BENCH_BENCH_CATALOG_H_
