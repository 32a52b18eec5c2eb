/*
 * Checks the work record's byte layout, its limits and its path against values written out by
 * hand.
 */
#include "kxe/work_file.h"

#include <gtest/gtest.h>

namespace kxp::kxe {
namespace {

TEST(WorkFile, RecordImage) {
  WorkImage image = EncodeWork({"README.TXT", "DISK01"});
  // Starting from zeros also checks that the unused bytes behind both strings are 0.
  WorkImage expected{};
  expected[0] = 10;
  for (int i = 0; i < 10; ++i) expected[1 + i] = static_cast<uint8_t>("README.TXT"[i]);
  expected[13] = 6;
  for (int i = 0; i < 6; ++i) expected[14 + i] = static_cast<uint8_t>("DISK01"[i]);
  EXPECT_EQ(image, expected);

  WorkRecord back = DecodeWork(image.data());
  EXPECT_EQ(back.FileName, "README.TXT");
  EXPECT_EQ(back.VolumeLabel, "DISK01");
}

TEST(WorkFile, FieldsAreCutAndLabelsKeptByteForByte) {
  // The name has 13 characters and the label 12, one too many each. The explicit length keeps the
  // zero bytes, where a plain C string would end.
  WorkImage image = EncodeWork({"ABCDEFGH.TXTX", std::string_view("LBL\0\0 long12", 12)});
  EXPECT_EQ(image[0], 12);
  EXPECT_EQ(image[13], 11);
  WorkRecord back = DecodeWork(image.data());
  EXPECT_EQ(back.FileName, "ABCDEFGH.TXT");
  EXPECT_EQ(back.VolumeLabel, std::string_view("LBL\0\0 long1", 11));
  // A length byte above the maximum reads as the maximum.
  image[13] = 200;
  EXPECT_EQ(DecodeWork(image.data()).VolumeLabel.length(), 11);
}

TEST(WorkFile, Path) {
  EXPECT_EQ(WorkFilePath(""), "KXE$$$$$.FIL");
  EXPECT_EQ(WorkFilePath("C:\\TEMP\\"), "C:\\TEMP\\KXE$$$$$.FIL");
  // No separator is added after the colon.
  EXPECT_EQ(WorkFilePath("D:"), "D:KXE$$$$$.FIL");
}

}  // namespace
}  // namespace kxp::kxe
