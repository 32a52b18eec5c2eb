// Record builders and decoders for tests (header-only; only test binaries
// include it).
//
//   WriteFile(db, ImageBytes(Dta("README  .TXT", "T1         ")) +
//                 ImageBytes(Dta("B", "T2", {.dir = "\\OLD", .size = 5})));
//   for (const DtaRecord& r : DecodeAllDta(ReadFile(db))) ...
#ifndef KXP_CATALOG_RECORDS_TESTING_H_
#define KXP_CATALOG_RECORDS_TESTING_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"

namespace kxp::testing {

// The fields a test may want to set beside the name and the label.
struct DtaFields {
  std::string_view dir = "\\";
  int32_t size = 0;
  int32_t stamp = 0;
  std::string_view description = "                                           ";  // 43 blanks
  std::string_view archive = kNoArchive;
  uint8_t attribute = 0;
};

// A file entry: `name` in `dir` on volume `label`, no archive, a blank
// description, size and stamp 0 unless given.
inline DtaRecord Dta(std::string_view name, std::string_view label, const DtaFields& f = {}) {
  DtaRecord r;
  r.SetFileName(name);
  r.SetDirName(f.dir);
  r.SetVolumeLabel(label);
  r.SetArchiveName(f.archive);
  r.FileSize = f.size;
  r.FileStamp = f.stamp;
  r.SetDescription(f.description);
  r.Attribute = f.attribute;
  return r;
}

// A SumRecord of `label` with `comment`; every figure 0 but the catalog
// stamp given.
inline SumRecord Sum(std::string_view label, std::string_view comment = "",
                     int32_t catalog_stamp = 0) {
  SumRecord r;
  r.SetVolumeLabel(label);
  r.SetComment(comment);
  r.CatalogStamp = catalog_stamp;
  return r;
}

// A record's image as bytes.
inline std::string ImageBytes(const DtaRecord& r) {
  const DtaImage i = EncodeDta(r);
  return std::string(i.begin(), i.end());
}
inline std::string ImageBytes(const SumRecord& r) {
  const SumImage i = EncodeSum(r);
  return std::string(i.begin(), i.end());
}

// The record images of a file's bytes, one string each; a test failure
// when the bytes are not a whole number of records.
inline std::vector<std::string> SplitImages(const std::string& bytes, size_t record_size) {
  EXPECT_EQ(bytes.size() % record_size, 0u) << "not a whole number of records";
  std::vector<std::string> out;
  for (size_t i = 0; i + record_size <= bytes.size(); i += record_size)
    out.push_back(bytes.substr(i, record_size));
  return out;
}

inline std::vector<DtaRecord> DecodeAllDta(const std::string& bytes) {
  std::vector<DtaRecord> out;
  for (const std::string& img : SplitImages(bytes, kDtaRecordSize)) {
    DecodeDta(reinterpret_cast<const uint8_t*>(img.data()), out.emplace_back());
  }
  return out;
}

inline std::vector<SumRecord> DecodeAllSum(const std::string& bytes) {
  std::vector<SumRecord> out;
  for (const std::string& img : SplitImages(bytes, kSumRecordSize)) {
    DecodeSum(reinterpret_cast<const uint8_t*>(img.data()), out.emplace_back());
  }
  return out;
}

}  // namespace kxp::testing

#endif  // KXP_CATALOG_RECORDS_TESTING_H_
