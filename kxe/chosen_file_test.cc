#include "kxe/chosen_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

// A file and a record built without a time agree on this one, so the case that passes kTime + 1
// fails on the time alone.
constexpr std::time_t kTime = 740140208;

// The path plays no part in the matching; it only shows which file was picked when several share a
// short name.
diskette::MediumFile File(const std::string& path, const std::string& dos_dir,
                          const std::string& name, uint64_t size, std::time_t mtime = kTime) {
  diskette::MediumFile f;
  f.path = path;
  f.dos_dir = dos_dir;
  f.file_name = PaddedFileName(name).str();
  f.dir_name = StoredDirName(dos_dir).str();
  f.size = size;
  f.mtime = mtime;
  return f;
}

// The size is 32 bits wide here but 64 in File. The entry for BIG.IMG therefore carries INT32_MAX,
// which has to match a file of 5 << 30 bytes.
DtaRecord Entry(const std::string& dir, const std::string& name, int32_t size,
                std::time_t mtime = kTime) {
  DtaRecord r;
  r.SetDirName(dir);
  r.FileName = PaddedFileName(name);
  r.FileSize = size;
  r.FileStamp = diskette::FileStampOf(mtime);
  return r;
}

TEST(FindChosenFile, OnlyTheOneFileThatFitsTheEntry) {
  diskette::MediumContents listing;
  listing.dos_dirs = {"\\", "\\SUB", "\\A", "\\A\\DATA", "\\B", "\\B\\DATA"};
  listing.files = {
      File("OLD1.BAK", "\\", "OLD1.BAK", 10),
      File("SUB/OLD1.BAK", "\\SUB", "OLD1.BAK", 10),
      File("SUB/report.bak", "\\SUB", "REPORT.BAK", 10),
      File("SUB/REPORT.BAK", "\\SUB", "REPORT.BAK", 20),
      File("SUB/twin one.bak", "\\SUB", "TWINON~1.BAK", 5),
      File("SUB/twin onf.bak", "\\SUB", "TWINON~1.BAK", 5),
      File("SUB/big.img", "\\SUB", "BIG.IMG", uint64_t{5} << 30),
      File("A/DATA/X.BAK", "\\A\\DATA", "X.BAK", 1),
  };
  struct Case {
    DtaRecord entry;
    ChosenFit fit;
    std::string path;  // of the file found
  } cases[] = {
      {Entry("\\SUB", "OLD1.BAK", 10), ChosenFit::kFound, "SUB/OLD1.BAK"},
      {Entry("\\", "OLD1.BAK", 10), ChosenFit::kFound, "OLD1.BAK"},
      // Case twins: the size tells them apart.
      {Entry("\\SUB", "REPORT.BAK", 10), ChosenFit::kFound, "SUB/report.bak"},
      {Entry("\\SUB", "REPORT.BAK", 20), ChosenFit::kFound, "SUB/REPORT.BAK"},
      {Entry("\\SUB", "REPORT.BAK", 30), ChosenFit::kChanged, ""},
      {Entry("\\SUB", "OLD1.BAK", 10, kTime + 1), ChosenFit::kChanged, ""},
      // Two long names with one short form and nothing else between them.
      {Entry("\\SUB", "TWINON~1.BAK", 5), ChosenFit::kAmbiguousFile, ""},
      {Entry("\\SUB", "BIG.IMG", INT32_MAX), ChosenFit::kFound, "SUB/big.img"},
      // "~DATA" fits \A\DATA and \B\DATA.
      {Entry("~DATA", "X.BAK", 1), ChosenFit::kAmbiguousDirectory, ""},
      {Entry("\\GONE", "X.BAK", 1), ChosenFit::kNoDirectory, ""},
      {Entry("\\SUB", "X.BAK", 1), ChosenFit::kNoFile, ""},
  };
  for (const Case& c : cases) {
    const ChosenFile found = FindChosenFile(listing, c.entry);
    const std::string what = c.entry.DirName.str() + " " + c.entry.FileName.str();
    EXPECT_EQ(found.fit, c.fit) << what;
    EXPECT_EQ(found.file ? found.file->path : "", c.path) << what;
  }
}

// Without full names, the numbered short names of a real medium's listing
// (the names kxp-shelver stores) find each file that shortens alike only
// where size or time tells them apart: the numbers follow the files that
// are there today, and a hand change renumbers them.
TEST(FindChosenFile, NumberedShortNamesOfTheListing) {
  kxp::testing::TempDir disk;
  for (const char* name : {"longfilename1.txt", "longfilename2.txt", "longfilename3.txt"}) {
    kxp::testing::WriteFileAt(disk / name, "same", kTime);
  }
  kxp::testing::WriteFileAt(disk / "longfilename4.txt", "other", kTime);
  const diskette::MediumContents listing = diskette::DirectoryDiskette(disk.path())->List();
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "LONGFI~" + std::to_string(n) + ".TXT";
    EXPECT_EQ(FindChosenFile(listing, Entry("\\", name, 4)).fit, ChosenFit::kAmbiguousFile) << name;
  }
  ChosenFile c = FindChosenFile(listing, Entry("\\", "LONGFI~4.TXT", 5));
  ASSERT_EQ(c.fit, ChosenFit::kFound);
  EXPECT_EQ(c.file->path, "longfilename4.txt");
}

// The renumbering the rule guards against: of three reports catalogued as
// ~1 to ~3, the draft (~1) is removed by hand; "final" (catalogued as ~2)
// is now ~1, and ~2 is "zzz" of the same size and time. By its full name
// the entry is "final" alone; without one, ~2 is ambiguous and nothing is
// deleted.
TEST(ResolveChosen, ARenumberedShortNameIsNeverAnotherFile) {
  kxp::testing::TempDir disk;
  for (const char* name : {"Quarterly report final.bak", "Quarterly report zzz.bak"})
    kxp::testing::WriteFileAt(disk / name, "same", kTime);
  const diskette::MediumContents listing = diskette::DirectoryDiskette(disk.path())->List();
  const DtaRecord entry = Entry("\\", "QUARTE~2.BAK", 4);
  EXPECT_EQ(ResolveChosen(listing, entry, ChosenName{}).why, kWhyAmbiguous);
  ChosenName final_report{1, "Quarterly report final.bak", 4, kTime};
  const Resolution r = ResolveChosen(listing, entry, final_report);
  ASSERT_TRUE(r.file) << r.why;
  EXPECT_EQ(r.file->path, "Quarterly report final.bak");
}

// What each "ERROR" says, with and without a full name.
TEST(ResolveChosen, EveryRefusalSaysWhy) {
  diskette::MediumContents listing;
  listing.dos_dirs = {"\\", "\\A\\DATA", "\\B\\DATA"};
  listing.files = {File("GROWN.TXT", "\\", "GROWN.TXT", 11),
                   File("TOUCHED.TXT", "\\", "TOUCHED.TXT", 10, kTime + 2),
                   File("BOTH.TXT", "\\", "BOTH.TXT", 11, kTime + 2),
                   File("long one.txt", "\\", "LONGON~1.TXT", 10)};
  struct Case {
    DtaRecord entry;
    ChosenName name;
    std::string why;
  } cases[] = {
      {Entry("\\", "GONE.TXT", 10), {}, "not found"},
      {Entry("\\GONE", "GONE.TXT", 10), {}, "not found"},
      {Entry("\\", "GROWN.TXT", 10), {}, "changed since catalogued: size"},
      {Entry("\\", "TOUCHED.TXT", 10), {}, "changed since catalogued: time"},
      {Entry("\\", "BOTH.TXT", 10), {}, "changed since catalogued: size and time"},
      {Entry("~DATA", "X.TXT", 10), {}, "ambiguous name"},
      {Entry("\\", "LONGON~1.TXT", 10), {2, "", 0, 0}, "ambiguous name"},
      // By the full name: the path, the exact size and the time.
      {Entry("\\", "LONGON~1.TXT", 10), {1, "long one.txt", 10, kTime}, ""},
      {Entry("\\", "LONGON~1.TXT", 10), {1, "long two.txt", 10, kTime}, "not found"},
      {Entry("\\", "LONGON~1.TXT", 10),
       {1, "long one.txt", 9, kTime},
       kWhyChanged + std::string("size")},
      {Entry("\\", "LONGON~1.TXT", 10),
       {1, "long one.txt", 10, kTime - 1},
       kWhyChanged + std::string("time")},
  };
  for (const Case& c : cases) {
    const Resolution r = ResolveChosen(listing, c.entry, c.name);
    const std::string what =
        c.entry.DirName.str() + " " + c.entry.FileName.str() + " " + c.name.path;
    EXPECT_EQ(r.why, c.why) << what;
    EXPECT_EQ(r.file != nullptr, c.why.empty()) << what;
  }
}

}  // namespace
}  // namespace kxp::kxe
