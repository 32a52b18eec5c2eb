/*
 * Checks the byte layout, the text rules, the timestamp arithmetic and the sort orders of the
 * catalog records. The record tests fill a struct, turn it into an image with EncodeDta or
 * EncodeSum, and then look at the raw bytes or at what decoding that image gives back. Layout and
 * timestamp results are written out as literals, so a mistake made alike in encoding and decoding
 * still shows. The order tests compare images, because the less-than functions read those without
 * decoding, and the last test holds them against std::string comparison on pseudo-random records.
 * The tests share no changing state, so their order does not matter.
 */
#include "catalog/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kxp {
namespace {

std::string Bytes(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// FileName and ArchiveName fill their fields while the other texts fall short of theirs, so both
// cases get encoded.
DtaRecord SampleDta() {
  DtaRecord r;
  r.SetFileName("README  .TXT");
  r.SetDirName("~UTIL");
  r.SetVolumeLabel("TAPE1");
  r.SetArchiveName("VOL__001");
  r.FileSize = 1234;
  r.FileStamp = 670737800;
  r.Attribute = 255;
  r.SetDescription("ABC");
  return r;
}

TEST(Records, DtaImageLayout) {
  DtaImage img = EncodeDta(SampleDta());
  std::string s = Bytes(img.data(), img.size());
  EXPECT_EQ(s.substr(0, 13), std::string("\x0c"
                                         "README  .TXT"));
  EXPECT_EQ(s.substr(13, 6), std::string("\x05~UTIL"));
  EXPECT_EQ(s.substr(27, 6), std::string("\x05TAPE1"));
  EXPECT_EQ(s.substr(39, 9), std::string("\x08VOL__001"));
  // 1234 is 0x04D2. The length argument is needed because the literal holds zero bytes, where the
  // conversion from a plain C string would stop.
  EXPECT_EQ(s.substr(48, 4), std::string("\xd2\x04\x00\x00", 4));  // 1234 little-endian
  EXPECT_EQ(LoadI32(img.data() + 52), 670737800);
  EXPECT_EQ(img[56], 255);
  // The literal is split because A, B and C are hex digits and would otherwise be taken into the
  // \x03 escape.
  EXPECT_EQ(s.substr(57, 4), std::string("\x03"
                                         "ABC"));
  // A new record has zeros after the last character of each string.
  EXPECT_EQ(s.substr(19, 8), std::string(8, '\0'));
  EXPECT_EQ(s.substr(61), std::string(40, '\0'));
}

TEST(Records, SumImageLayout) {
  SumRecord r;
  r.SetVolumeLabel("TAPE1      ");
  r.CatalogStamp = -2;
  r.TotalBytes = 300;
  r.UsedBytes = 100;
  r.VolumeCount = 0x0102;
  r.FreeBytes = 200;
  r.SetComment("Backup");
  SumImage img = EncodeSum(r);
  std::string s = Bytes(img.data(), img.size());
  EXPECT_EQ(s.substr(0, 12), std::string("\x0bTAPE1      "));
  EXPECT_EQ(s.substr(12, 4), std::string("\xfe\xff\xff\xff"));
  EXPECT_EQ(LoadI32(img.data() + 16), 300);
  EXPECT_EQ(LoadI32(img.data() + 20), 100);
  EXPECT_EQ(s.substr(24, 2), std::string("\x02\x01"));
  EXPECT_EQ(LoadI32(img.data() + 26), 200);
  EXPECT_EQ(s.substr(30, 7), std::string("\x06"
                                         "Backup"));

  SumRecord back;
  DecodeSum(img.data(), back);
  EXPECT_EQ(back.VolumeLabel, "TAPE1      ");
  EXPECT_EQ(back.CatalogStamp, -2);
  EXPECT_EQ(back.TotalBytes, 300);
  EXPECT_EQ(back.UsedBytes, 100);
  EXPECT_EQ(back.VolumeCount, 0x0102);
  EXPECT_EQ(back.FreeBytes, 200);
  EXPECT_EQ(back.Comment, "Backup");
}

TEST(Records, DecodeGivesTheFields) {
  DtaRecord r;
  DecodeDta(EncodeDta(SampleDta()).data(), r);
  EXPECT_EQ(r.FileName, "README  .TXT");
  EXPECT_EQ(r.DirName, "~UTIL");
  EXPECT_EQ(r.VolumeLabel, "TAPE1");
  EXPECT_EQ(r.ArchiveName, "VOL__001");
  EXPECT_EQ(r.FileSize, 1234);
  EXPECT_EQ(r.FileStamp, 670737800);
  EXPECT_EQ(r.Attribute, 255);
  EXPECT_EQ(r.Description, "ABC");
}

// Every single-byte corruption of an image decodes without reading past the
// record, clamps lengths, and encodes back to exactly the same bytes.
TEST(Records, AnyImageSurvivesDecodeEncodeExactly) {
  const DtaImage base = EncodeDta(SampleDta());
  for (size_t pos = 0; pos < kDtaRecordSize; ++pos) {
    // Steps of 7 give 37 values from 0 to 252, so each length byte is tried both within and above
    // its maximum.
    for (int v = 0; v < 256; v += 7) {
      DtaImage img = base;
      img[pos] = static_cast<uint8_t>(v);
      DtaRecord r;
      DecodeDta(img.data(), r);
      ASSERT_LE(r.FileName.length(), dta::kFileNameMax);
      ASSERT_LE(r.DirName.length(), dta::kDirNameMax);
      ASSERT_LE(r.VolumeLabel.length(), dta::kVolumeLabelMax);
      ASSERT_LE(r.ArchiveName.length(), dta::kArchiveNameMax);
      ASSERT_LE(r.Description.length(), dta::kDescriptionMax);
      // Exact equality needs the encoder to leave an unchanged field alone: a length byte of 252
      // decodes to the clamped text and must still come back as 252.
      ASSERT_EQ(EncodeDta(r), img) << "pos " << pos << " value " << v;
    }
  }
  SumImage simg;
  // The pattern wraps modulo 256. Byte 0 is 200, far above the label's 11, while byte 30 is 1310
  // mod 256 = 30, a comment length within its 40.
  for (size_t i = 0; i < simg.size(); ++i) simg[i] = static_cast<uint8_t>(i * 37 + 200);
  SumRecord s;
  DecodeSum(simg.data(), s);
  EXPECT_EQ(s.VolumeLabel.length(), sum::kVolumeLabelMax);  // length byte 200 clamped
  EXPECT_EQ(EncodeSum(s), simg);
}

TEST(Records, LengthByteAboveMaximumIsClamped) {
  DtaImage img = EncodeDta(SampleDta());
  img[dta::kDescription] = 200;
  // One above the maximum: a thirteenth character would be the byte at offset 13, which is
  // DirName's length.
  img[dta::kFileName] = 13;
  DtaRecord r;
  DecodeDta(img.data(), r);
  EXPECT_EQ(r.Description.length(), 43);
  EXPECT_EQ(r.FileName, "README  .TXT");
}

TEST(Records, ChangedFieldKeepsTheBytesAfterItsText) {
  DtaRecord r = SampleDta();
  r.SetDescription("A LONGER DESCRIPTION");
  DtaImage first = EncodeDta(r);
  // Decoding puts the first image into r.image, on which the next encode builds. Without it the
  // bytes behind "XY" would be zeros.
  DecodeDta(first.data(), r);
  r.SetDescription("XY");
  DtaImage second = EncodeDta(r);
  EXPECT_EQ(second[dta::kDescription], 2);
  EXPECT_EQ(Bytes(second.data() + dta::kDescription + 1, 20), "XYLONGER DESCRIPTION");
  // Nothing else moved.
  EXPECT_EQ(Bytes(second.data(), dta::kDescription), Bytes(first.data(), dta::kDescription));
}

TEST(Records, StringsAreCutToTheirField) {
  DtaRecord r;
  r.SetFileName("ABCDEFGHIJKLMNOP");
  EXPECT_EQ(r.FileName, "ABCDEFGHIJKL");
  r.Description = Text(std::string(60, 'D'));  // assigned past the setter
  // 14 characters. Uncut, they would run from offset 28 to 41 and over ArchiveName's length byte
  // at 39.
  r.VolumeLabel = Text("LABEL-TOO-LONG");
  DtaImage img = EncodeDta(r);
  EXPECT_EQ(img[dta::kDescription], 43);
  EXPECT_EQ(img[dta::kVolumeLabel], 11);
  EXPECT_EQ(img[dta::kArchiveName], 0);  // untouched by the long label
  SumRecord s;
  s.SetComment(std::string(50, 'C'));
  EXPECT_EQ(s.Comment.length(), 40);
  s.VolumeLabel = Text(std::string(20, 'V'));
  EXPECT_EQ(EncodeSum(s)[sum::kVolumeLabel], 11);
  EXPECT_EQ(EncodeSum(s)[sum::kCatalogStamp], 0);
}

// For 1993-06-15 10:30:00 the day part is 13 * 500 + 6 * 32 + 15 = 6707 and the seconds are 37800,
// giving 670737800. The year 2022 is the last that fits a signed int32: 2023-01-01 would be
// 2153300000, above 2147483647.
TEST(Records, TimestampEncode) {
  struct Case {
    int y, mo, d, h, mi, s;
    int64_t stored;  // as int32
  } cases[] = {
      {1993, 6, 15, 10, 30, 0, 670737800},
      {1980, 1, 1, 0, 0, 0, 3300000},
      {2022, 12, 31, 23, 59, 59, 2141586399},
      {2026, 12, 20, 14, 5, 9, 2340450709LL - 4294967296LL},  // wraps like a 32-bit writer
      {0, 0, 0, 0, 0, 0, static_cast<int32_t>(static_cast<uint32_t>(-1980 * 500) * 100000u)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeStamp(c.y, c.mo, c.d, c.h, c.mi, c.s), c.stored) << c.y;
  }
}

// Negative stamps are read as their unsigned bits. The last second of 2065 gives 4291586399, below
// 2^32 = 4294967296; 2066-01-01 would need 4303300000 and wrap to another date.
TEST(Records, TimestampDecode) {
  struct Case {
    int64_t stored;
    int y, mo, d, h, mi, s;
  } cases[] = {
      {670737800, 1993, 6, 15, 10, 30, 0},
      {0, 1980, 0, 0, 0, 0, 0},
      {2141586399, 2022, 12, 31, 23, 59, 59},
      {2340450709LL - 4294967296LL, 2026, 12, 20, 14, 5, 9},
      {4291586399LL - 4294967296LL, 2065, 12, 31, 23, 59, 59},
  };
  for (const Case& c : cases) {
    StampParts p = DecodeStamp(static_cast<int32_t>(c.stored));
    EXPECT_EQ(p.year, c.y) << c.stored;
    EXPECT_EQ(p.month, c.mo) << c.stored;
    EXPECT_EQ(p.day, c.d) << c.stored;
    EXPECT_EQ(p.hour, c.h) << c.stored;
    EXPECT_EQ(p.minute, c.mi) << c.stored;
    EXPECT_EQ(p.second, c.s) << c.stored;
  }
}

// Host times are held within what a stamp stores: before 1980 at its first
// time, after 2065-12-31 23:59:59 (the last one read back) at that one,
// never wrapped into another date.
TEST(Records, CatalogTimeHoldsTimesWithinTheStampsRange) {
  auto local = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // Lets mktime find out whether daylight saving time applies. CatalogTime works in local time
    // too, so the expected texts are not tied to one time zone.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  };
  auto text = [](const StampParts& p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{p.year},
                  unsigned{p.month}, unsigned{p.day}, unsigned{p.hour}, unsigned{p.minute},
                  unsigned{p.second});
    return std::string(buf);
  };
  // Both edges are tried with the second just outside them, then the extremes of time_t, which
  // with 64 bits lie beyond what a std::tm year can hold. 0 falls before 1980 in every time zone.
  struct Case {
    std::time_t t;
    const char* held;
  } cases[] = {
      {local(1993, 6, 15, 10, 30, 5), "1993-06-15 10:30:05"},
      {local(1980, 1, 1, 0, 0, 0), "1980-01-01 00:00:00"},
      {local(1979, 12, 31, 23, 59, 59), "1980-01-01 00:00:00"},
      {0, "1980-01-01 00:00:00"},
      {std::numeric_limits<std::time_t>::min(), "1980-01-01 00:00:00"},
      {local(2065, 12, 31, 23, 59, 59), "2065-12-31 23:59:59"},
      {local(2066, 1, 1, 0, 0, 0), "2065-12-31 23:59:59"},
      {local(2230, 6, 1, 12, 0, 0), "2065-12-31 23:59:59"},
      {std::numeric_limits<std::time_t>::max(), "2065-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    const StampParts p = CatalogTime(c.t);
    EXPECT_EQ(text(p), c.held) << c.t;
    // And the stamp reads back as that time.
    EXPECT_EQ(text(DecodeStamp(EncodeStamp(p.year, p.month, p.day, p.hour, p.minute, p.second))),
              c.held)
        << c.t;
  }
}

// Each refused case departs from a volume entry in just one of name, directory and attribute, so a
// check left out makes a case fail.
TEST(Records, VolumeEntriesAreToldFromFiles) {
  struct Case {
    const char* name;
    const char* dir;
    uint8_t attribute;
    bool volume;
  } cases[] = {
      {"VOL__001.TAP", "\\", 0, true},     {"VOL__255.TAP", "\\", 0, true},
      {"VOL__001.TAP", "\\", 255, false},   // a file entry of that name
      {"VOL__001.TAP", "\\", 0x20, false},  // a diskette's file
      {"VOL__001.TAP", "\\DOS", 0, false}, {"VOL__0A1.TAP", "\\", 0, false},
      {"VOL__.TAP", "\\", 0, false},       {"VOL__001.TXT", "\\", 0, false},
      {"README  .TXT", "\\", 0, false},
  };
  for (const Case& c : cases) {
    DtaRecord r;
    r.SetFileName(c.name);
    r.SetDirName(c.dir);
    r.Attribute = c.attribute;
    EXPECT_EQ(IsVolumeEntryImage(EncodeDta(r).data()), c.volume)
        << c.name << " " << c.dir << " " << int{c.attribute};
  }
}

// Month and day pack without mixing because a day stays below 32 and 12 * 32 + 31 = 415 stays
// below 500, and a day's seconds stay below 100000. Day 28 exists in every month, and 86398
// seconds is close to the top of its range.
TEST(Records, TimestampRoundTripsEveryMonthTo2065) {
  for (int y = 1980; y <= 2065; ++y) {
    for (int m = 1; m <= 12; ++m) {
      StampParts p = DecodeStamp(EncodeStamp(y, m, 28, 23, 59, 58));
      ASSERT_EQ(p.year, y);
      ASSERT_EQ(p.month, m);
      ASSERT_EQ(p.day, 28);
      ASSERT_EQ(p.hour * 3600 + p.minute * 60 + p.second, 86398);
    }
  }
}

// "A.B.C" splits at its first dot: "A" is filled to 8, and ".B.C", four characters already, keeps
// its second dot.
TEST(Records, PaddedFileName) {
  struct Case {
    const char* name;
    const char* stored;
  } cases[] = {
      {"README.TXT", "README  .TXT"},
      {"MAKEFILE", "MAKEFILE"},
      {"A.B", "A       .B"},
      {"A", "A       "},
      {"LONGFILENAME.TEXT", "LONGFILE.TEX"},
      {"\\DOS\\CMD.COM", "CMD     .COM"},
      {"C:AUTO.BAT", "AUTO    .BAT"},
      {"A.B.C", "A       .B.C"},
      {"", "        "},
  };
  for (const Case& c : cases) EXPECT_EQ(PaddedFileName(c.name), c.stored) << c.name;
}

// The '~' counts toward the 13, leaving 12 characters of the name. "C:\DOS" holds a single
// backslash and so stays whole, drive included.
TEST(Records, StoredDirName) {
  struct Case {
    const char* dir;
    const char* stored;
  } cases[] = {
      {"\\", "\\"},
      {"\\DOS", "\\DOS"},
      {"\\DOS\\UTIL", "~UTIL"},
      {"\\DOS\\UTIL\\BIN", "~BIN"},
      {"C:\\DOS", "C:\\DOS"},
      {"C:\\DOS\\UTIL", "~UTIL"},
      {"\\AVERYLONGDIRNAME", "\\AVERYLONGDIR"},
      {"\\A\\AVERYLONGDIRNAME", "~AVERYLONGDIR"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredDirName(c.dir), c.stored) << c.dir;
}

TEST(Records, RebuiltLabel) {
  struct Case {
    const char *reported, *rebuilt;
  } cases[] = {
      {"MYDISK01.234", "MYDISK01234"},
      {"mydisk01.234", "mydisk01234"},
      {"DISK1", "DISK1"},
      {"AB.C", "AB      C"},
      {"LONGERNAME1.23456", "LONGERNA234"},
      {"A.B.C", "A       B.C"},
      {".XYZ", "        XYZ"},
      {"AB.", "AB      "},
  };
  for (const Case& c : cases) EXPECT_EQ(RebuiltLabel(c.reported), c.rebuilt) << c.reported;
}

TEST(Records, SumPathFor) {
  EXPECT_EQ(SumPathFor("C:\\DATA\\BASE.DTA"), "C:\\DATA\\BASE.SUM");
  EXPECT_EQ(SumPathFor("C:\\V1.0\\BASE"), "C:\\V1.0\\BASE.SUM");
  EXPECT_EQ(SumPathFor("/tmp/x.y/base.dta"), "/tmp/x.y/base.SUM");
}

// Sets just the three fields the order looks at; the rest stay equal in all records made here, so
// they cannot decide a comparison.
DtaRecord Keyed(const char* name, const char* label, int32_t stamp) {
  DtaRecord r;
  r.SetFileName(name);
  r.SetVolumeLabel(label);
  r.FileStamp = stamp;
  return r;
}

TEST(Records, DtaOrder) {
  // 23033 * 100000 = 2303300000 is stored as -1991667296, so a 2026 entry sorts before one of
  // 1993.
  const int32_t k2026 = EncodeStamp(2026, 1, 1, 0, 0, 0);  // negative as stored
  // "T2" is not less than "T10", since '2' is above '1' and digits are not read as numbers.
  struct Case {
    DtaRecord a, b;
    bool less;
  } cases[] = {
      {Keyed("ABC", "T", 5), Keyed("ABCD", "T", 1), true},  // a prefix first
      {Keyed("ABCD", "T", 1), Keyed("ABC", "T", 5), false},
      {Keyed("VOL__002.TAP", "T", 0), Keyed("VOL__010.TAP", "T", 0), true},
      {Keyed("A", "T2", 0), Keyed("A", "T10", 0), false},
      {Keyed("A", "T", 1), Keyed("A", "T", 2), true},  // then the stamp
      {Keyed("A", "T", 2), Keyed("A", "T", 2), false},
      {Keyed("A", "T", k2026), Keyed("A", "T", 670737800), true},  // signed
      {Keyed("A", "T", -1), Keyed("A", "T", 0), true},
      {Keyed("\x82", "T", 0), Keyed("z", "T", 0), false},  // unsigned bytes
      {Keyed("B", "A", 9), Keyed("A", "Z", 0), false},     // name before label
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.FileName.str() + "/" + c.a.VolumeLabel.str() + " vs " + c.b.FileName.str() +
                 "/" + c.b.VolumeLabel.str());
    EXPECT_EQ(DtaImageLess(EncodeDta(c.a).data(), EncodeDta(c.b).data()), c.less);
  }
}

TEST(Records, ImageOrderClampsLengthBytes) {
  DtaImage a = EncodeDta(Keyed("AAAAAAAAAAAA", "T", 0));
  DtaImage b = a;
  b[dta::kFileName] = 250;  // reads as the same 12 characters
  // False both ways means equal keys. Comparing the stored length bytes, 12 against 250, would
  // make `a` less.
  EXPECT_FALSE(DtaImageLess(a.data(), b.data()));
  EXPECT_FALSE(DtaImageLess(b.data(), a.data()));
}

TEST(Records, SumOrder) {
  SumRecord a, b;
  a.SetVolumeLabel("DISK");
  b.SetVolumeLabel("DISK1");
  a.CatalogStamp = 99;
  EXPECT_TRUE(SumImageLess(EncodeSum(a).data(), EncodeSum(b).data()));
  EXPECT_FALSE(SumImageLess(EncodeSum(b).data(), EncodeSum(a).data()));
  EXPECT_FALSE(SumImageLess(EncodeSum(a).data(), EncodeSum(a).data()));
}

// The image orders against plain byte comparison of the clamped texts, on
// random fields with few distinct bytes (long common prefixes), lengths up to
// and above the maximum, and junk after the text.
TEST(RecordOrder, ImageLessMatchesByteComparison) {
  // A fixed seed repeats the same records on each run, so the index printed on failure leads back
  // to the same pair.
  std::mt19937 rng(7);
  auto random_record = [&](size_t size) {
    std::vector<uint8_t> r(size);
    for (auto& byte : r) byte = static_cast<uint8_t>(rng());
    return r;
  };
  // Lengths run from 0 to 14, past both maxima. Twelve characters are written for an 11-character
  // label as well; the twelfth lands on the next field, ArchiveName's length or the SUM stamp,
  // which the orders do not read. 0x80 and 0xFF would come out lower than 'A' in a signed
  // comparison.
  auto fill_key = [&](std::vector<uint8_t>& r, size_t offset) {
    r[offset] = static_cast<uint8_t>(rng() % 15);  // 12 and 11 are the maxima
    for (size_t i = 1; i <= 12; ++i) r[offset + i] = "AB\x80\xff"[rng() % 4];
  };
  // std::string compares its characters as unsigned bytes, with a prefix first, which makes it a
  // fit model of the order.
  auto key = [](const std::vector<uint8_t>& r, size_t offset, int max) {
    return std::string(FieldText(r.data() + offset, max));
  };
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> a = random_record(kDtaRecordSize), b = random_record(kDtaRecordSize);
    fill_key(a, dta::kFileName);
    fill_key(b, dta::kFileName);
    fill_key(a, dta::kVolumeLabel);
    fill_key(b, dta::kVolumeLabel);
    if (i % 3 == 0) std::copy_n(a.begin(), 13, b.begin());  // equal names: the label decides
    const std::string an = key(a, dta::kFileName, 12), bn = key(b, dta::kFileName, 12);
    const std::string al = key(a, dta::kVolumeLabel, 11), bl = key(b, dta::kVolumeLabel, 11);
    const int32_t as = LoadI32(a.data() + dta::kFileStamp),
                  bs = LoadI32(b.data() + dta::kFileStamp);
    const bool expected = an != bn ? an < bn : al != bl ? al < bl : as < bs;
    ASSERT_EQ(DtaImageLess(a.data(), b.data()), expected) << i;

    std::vector<uint8_t> sa = random_record(kSumRecordSize), sb = random_record(kSumRecordSize);
    fill_key(sa, sum::kVolumeLabel);
    fill_key(sb, sum::kVolumeLabel);
    ASSERT_EQ(SumImageLess(sa.data(), sb.data()),
              key(sa, sum::kVolumeLabel, 11) < key(sb, sum::kVolumeLabel, 11))
        << i;
  }
}

}  // namespace
}  // namespace kxp
