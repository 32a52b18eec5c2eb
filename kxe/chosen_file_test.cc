/*
 * Matches catalog records against two kinds of listing: one written out by hand, and one read from
 * a temporary directory. File builds the medium's side of a match and Entry the catalog's side,
 * both with the same name padding and the same default time, so a case differs only in what it
 * spells out. Each result is checked by its fit and, through the returned pointer, by the path of
 * the file it points to.
 */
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
  diskette::MediumListing listing;
  // \B\DATA holds no file, yet it makes "~DATA" ambiguous: the directory is settled before any
  // file is looked at.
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
    // A result other than kFound carries a null file, which is compared as an empty path.
    EXPECT_EQ(found.file ? found.file->path : "", c.path) << what;
  }
}

// The catalogued short names of a real medium's listing (the names
// kxp-shelver stores) find each of the files that shorten alike, even where
// size and time would not tell them apart.
TEST(FindChosenFile, NumberedShortNamesOfTheListing) {
  kxp::testing::TempDir disk;
  // Same content and time for all three, so only the numbered short name can separate them.
  for (const char* name : {"longfilename1.txt", "longfilename2.txt", "longfilename3.txt"}) {
    kxp::testing::WriteFileAt(disk / name, "same", kTime);
  }
  // Kept in a variable because the file pointers returned below point into it.
  const diskette::MediumListing listing = diskette::DirectoryDiskette(disk.path())->List();
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "LONGFI~" + std::to_string(n) + ".TXT";
    ChosenFile c = FindChosenFile(listing, Entry("\\", name, 4));
    // Must hold before the next line follows c.file, which is null for any other fit.
    ASSERT_EQ(c.fit, ChosenFit::kFound) << name;
    EXPECT_EQ(c.file->path, "longfilename" + std::to_string(n) + ".txt");
  }
}

}  // namespace
}  // namespace kxp::kxe
