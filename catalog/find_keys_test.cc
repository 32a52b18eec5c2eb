/*
 * Checks the keys on record images built from test records: which differences in a field must
 * change a key and which must not. Where two keys are equal their hashes are compared as well,
 * since a hash table finds an entry only if equal keys hash alike. PathKey is checked on plain
 * strings.
 */
#include "catalog/find_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/records.h"
#include "catalog/records_testing.h"

namespace kxp::find {
namespace {

using kxp::testing::Dta;
using kxp::testing::DtaFields;
using kxp::testing::ImageBytes;

// The pointer is into `image`, so the string must outlive its use.
const uint8_t* Bytes(const std::string& image) {
  return reinterpret_cast<const uint8_t*>(image.data());
}

TEST(KxfindKeys, FieldBytesAreTheStoredTextOnly) {
  // The same label before different bytes: the bytes after the text do not count.
  std::string a = ImageBytes(Dta("A.TXT", "TAPE1"));
  std::string b = ImageBytes(Dta("B.TXT", "TAPE1", {.dir = "\\X"}));
  EXPECT_EQ(LoadFieldBytes(Bytes(a) + dta::kVolumeLabel, dta::kVolumeLabelMax),
            LoadFieldBytes(Bytes(b) + dta::kVolumeLabel, dta::kVolumeLabelMax));
  // Here a trailing blank counts: the length byte is 6 instead of 5, and the blank itself is part
  // of the stored text.
  std::string c = ImageBytes(Dta("A.TXT", "TAPE1 "));
  EXPECT_FALSE(LoadFieldBytes(Bytes(a) + dta::kVolumeLabel, dta::kVolumeLabelMax) ==
               LoadFieldBytes(Bytes(c) + dta::kVolumeLabel, dta::kVolumeLabelMax));
}

TEST(KxfindKeys, ALabelsIdentityIgnoresCaseAndTrailingBlanks) {
  std::string a = ImageBytes(Dta("A", "Tape1  "));
  std::string b = ImageBytes(Dta("A", "TAPE1"));
  std::string c = ImageBytes(Dta("A", "TAPE2"));
  const LabelKey ka = MakeLabelKey(Bytes(a) + dta::kVolumeLabel);
  EXPECT_EQ(ka, MakeLabelKey(Bytes(b) + dta::kVolumeLabel));
  EXPECT_EQ(LabelHash{}(ka), LabelHash{}(MakeLabelKey(Bytes(b) + dta::kVolumeLabel)));
  EXPECT_FALSE(ka == MakeLabelKey(Bytes(c) + dta::kVolumeLabel));
}

TEST(KxfindKeys, AFileIsItsNameDirectorySizeAndDate) {
  const DtaFields f{.dir = "\\DOC", .size = 5, .stamp = 77};
  // The temporary image lives until the end of the full expression, which is enough because the
  // key holds copies of the bytes.
  const FileKey k = MakeFileKey(Bytes(ImageBytes(Dta("A.TXT", "T1", f))));
  EXPECT_EQ(k, MakeFileKey(Bytes(ImageBytes(Dta("A.TXT", "T2", f)))));  // on another medium
  EXPECT_EQ(HashFileKey(k), HashFileKey(MakeFileKey(Bytes(ImageBytes(Dta("A.TXT", "T2", f))))));
  DtaFields other = f;
  other.size = 6;
  EXPECT_FALSE(k == MakeFileKey(Bytes(ImageBytes(Dta("A.TXT", "T1", other)))));
  // Each variant starts again from `f`, so that just one field differs from `k`.
  other = f;
  other.dir = "\\DOX";
  EXPECT_FALSE(k == MakeFileKey(Bytes(ImageBytes(Dta("A.TXT", "T1", other)))));
  EXPECT_FALSE(k == MakeFileKey(Bytes(ImageBytes(Dta("B.TXT", "T1", f)))));
}

TEST(KxfindKeys, APathKeyIsThePathWithoutWhatLeadsToItsRoot) {
  struct Case {
    std::string path, key;
  } cases[] = {
      {"a/b.txt", "a/b.txt"}, {"./a/b.txt", "a/b.txt"}, {"/a/b.txt", "a/b.txt"},
      {".//./a/b", "a/b"},    {"a/./b", "a/./b"},       {"../a", "../a"},
      {".hidden", ".hidden"}, {"./.hidden", ".hidden"}, {"", ""},
  };
  // ".//./a/b" loses "./", "/" and "./" in turn; "../a" and ".hidden" stay whole, as neither
  // begins with "/" or "./".
  for (const Case& c : cases) EXPECT_EQ(PathKey(c.path), c.key) << c.path;
}

}  // namespace
}  // namespace kxp::find
