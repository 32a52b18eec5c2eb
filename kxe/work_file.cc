/*
 * Converts between the work file's fixed-size images and their two strings, and derives a work
 * record from a chosen entry's catalog record. Matching goes through that same derivation, so the
 * two sides are compared in the work file's own form.
 */
#include "kxe/work_file.h"

#include "catalog/records.h"

namespace kxp::kxe {
namespace {

void PutString(uint8_t* field, std::string_view s, int max) {
  // A 15-character name gives n = 12: the length byte holds 12 and the last 3 characters are
  // dropped.
  size_t n = s.size() < static_cast<size_t>(max) ? s.size() : static_cast<size_t>(max);
  field[0] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) field[1 + i] = static_cast<uint8_t>(s[i]);
}

}  // namespace

WorkImage EncodeWork(const WorkRecord& rec) {
  WorkImage image{};
  PutString(image.data() + work::kFileName, rec.FileName.view(), work::kFileNameMax);
  PutString(image.data() + work::kVolumeLabel, rec.VolumeLabel.view(), work::kVolumeLabelMax);
  return image;
}

WorkRecord DecodeWork(const uint8_t* image) {
  WorkRecord rec;
  rec.FileName = Text(FieldText(image + work::kFileName, work::kFileNameMax));
  rec.VolumeLabel = Text(FieldText(image + work::kVolumeLabel, work::kVolumeLabelMax));
  return rec;
}

std::string WorkFilePath(std::string_view temp_dir) { return FileInDir(temp_dir, kWorkFileName); }

std::string ChosenFilePath(std::string_view temp_dir) {
  return FileInDir(temp_dir, kChosenFileName);
}

WorkImage WorkOfChosen(const uint8_t* dta_image) {
  std::string name;
  for (char c : FieldText(dta_image + dta::kFileName, dta::kFileNameMax))
    if (c != ' ') name.push_back(c);
  return EncodeWork(
      {Text(name), Text(FieldText(dta_image + dta::kVolumeLabel, dta::kVolumeLabelMax))});
}

bool ChosenMatchesWork(const uint8_t* dta_image, const uint8_t* work_image) {
  const WorkRecord want = DecodeWork(work_image);
  // Encoding and decoding the catalog record strips the blanks from its name and puts its strings
  // under the same length limits as the stored ones.
  const WorkRecord got = DecodeWork(WorkOfChosen(dta_image).data());
  return want.FileName == got.FileName && want.VolumeLabel == got.VolumeLabel;
}

}  // namespace kxp::kxe
