#include "media/iso_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "media/diskette_testing.h"
#include "media/iso_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::diskette {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<std::string> Rows(const MediumContents& listing) { return ContentsRows(listing); }

// A tree of files with long names and an image of it made by xorriso with
// the options given.
class IsoImageTest : public ::testing::Test {
 protected:
  IsoImageTest() {
    std::filesystem::create_directories(dir_ / "src/Long Directory Name/deep");
    std::filesystem::create_directories(dir_ / "src/EMPTY");
    tu::WriteFile(dir_ / "src/README.TXT", "hello");
    tu::WriteFile(dir_ / "src/Long Directory Name/a long file name.document", "1234567");
    tu::WriteFile(dir_ / "src/Long Directory Name/deep/.hidden", "x");
    tu::WriteFile(dir_ / "src/Long Directory Name/deep/B.DAT", "ab");
    std::filesystem::create_symlink("README.TXT", dir_ / "src/LINK.TXT");
    ::setenv("SOURCE_DATE_EPOCH", "744768000", 1);  // 1993-08-08
  }
  ~IsoImageTest() override { ::unsetenv("SOURCE_DATE_EPOCH"); }
  std::string Make(const std::vector<std::string>& options, const std::string& name = "cd.iso") {
    std::vector<std::string> argv = {"/usr/bin/xorriso", "-as", "mkisofs",
                                     "-quiet",           "-V",  "MY_CD_2026"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", dir_ / name, dir_ / "src"});
    tu::RunResult r = tu::Run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir_ / name;
  }
  tu::TempDir dir_;
};

TEST_F(IsoImageTest, RockRidgeAndJolietNamesAsCatalogued) {
  // xorriso's mkisofs writes Rock Ridge unless told --norock.
  for (const auto& options : {std::vector<std::string>{"-J", "-R"}, {"-R"}, {"--norock", "-J"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    const std::string iso = Make(options);
    ASSERT_TRUE(IsIsoImage(iso));
    std::unique_ptr<DisketteMedium> cd = IsoImageDiskette(iso);
    EXPECT_EQ(cd->Label(), "MY_CD_2026");
    EXPECT_EQ(cd->Where(), iso);
    MediumContents listing = cd->List();
    EXPECT_THAT(listing.errors, IsEmpty());
    EXPECT_THAT(listing.dos_dirs, ElementsAre("\\", "\\EMPTY", "\\LONG DIRECTORY NAME",
                                              "\\LONG DIRECTORY NAME\\DEEP"));
    // The symbolic link is left out (Rock Ridge keeps it as a link, Joliet
    // has none).
    EXPECT_THAT(
        Rows(listing),
        ElementsAre(
            "README.TXT|\\|\\|README  .TXT|5|33",
            "Long Directory Name/a long file name.document|\\LONG DIRECTORY NAME|"
            "\\LONG DIRECTO|ALONGF~1.DOC|7|33",
            "Long Directory Name/deep/.hidden|\\LONG DIRECTORY NAME\\DEEP|~DEEP|HIDDEN~1|1|35",
            "Long Directory Name/deep/B.DAT|\\LONG DIRECTORY NAME\\DEEP|~DEEP|B       .DAT|2|33"));
    ASSERT_FALSE(listing.files.empty());
    EXPECT_EQ(listing.files.back().mtime > 0, true);
    std::optional<MediumSpace> space = cd->Space();
    ASSERT_TRUE(space.has_value());
    EXPECT_EQ(space->used, std::filesystem::file_size(iso));
    EXPECT_EQ(space->free, 0u);
  }
}

// libarchive cuts a Joliet name to 103 characters; xorriso writes a
// file's name with up to 104 (a directory's with 103). The whole names come
// from the image's own Joliet directories; two names that only differ after
// the 103rd character cannot be told apart and are listed as libarchive
// reads them (numbered apart), never under the other's name.
TEST_F(IsoImageTest, JolietNamesOfMoreThan103Characters) {
  const std::string stem(99, 'n');
  const std::string dir = std::string(99, 'd') + ".dir";
  const std::string src = dir_ / "src";
  std::filesystem::remove_all(src);
  std::filesystem::create_directories(src + "/" + dir);
  tu::WriteFile(src + "/" + stem + "1.txt", "1");  // 104 characters
  tu::WriteFile(src + "/" + stem + "2.tx", "2");   // 103
  tu::WriteFile(src + "/" + dir + "/in.txt", "3");
  tu::WriteFile(src + "/" + dir + "/" + stem + "9.txa", "4");
  tu::WriteFile(src + "/" + dir + "/" + stem + "9.txb", "5");
  for (const auto& options :
       {std::vector<std::string>{"--norock", "-J", "-joliet-long"}, {"-R", "-J", "-joliet-long"}}) {
    SCOPED_TRACE(options[0]);
    MediumContents listing = IsoImageDiskette(Make(options))->List();
    EXPECT_THAT(listing.errors, IsEmpty());
    std::vector<std::string> paths;
    for (const MediumFile& f : listing.files) paths.push_back(f.path + "|" + f.file_name);
    std::sort(paths.begin(), paths.end());
    const std::string cut = dir + "/" + stem + "9.tx";
    if (options[0] == "--norock") {
      EXPECT_THAT(paths, ElementsAre(dir + "/in.txt|IN      .TXT", cut + "|NNNNNN~1.TX",
                                     cut + "|NNNNNN~2.TX", stem + "1.txt|NNNNNN~1.TXT",
                                     stem + "2.tx|NNNNNN~1.TX"));
    } else {
      EXPECT_THAT(paths, ElementsAre(dir + "/in.txt|IN      .TXT", cut + "a|NNNNNN~1.TXA",
                                     cut + "b|NNNNNN~1.TXB", stem + "1.txt|NNNNNN~1.TXT",
                                     stem + "2.tx|NNNNNN~1.TX"));
    }
  }
}

TEST_F(IsoImageTest, PlainIso9660NamesWithoutTheirVersion) {
  const std::string iso = Make({});
  MediumContents listing = IsoImageDiskette(iso)->List();
  EXPECT_THAT(listing.errors, IsEmpty());
  std::vector<std::string> names;
  for (const MediumFile& f : listing.files) names.push_back(f.path);
  EXPECT_THAT(names, ::testing::Contains("README.TXT"));
  for (const std::string& n : names) EXPECT_EQ(n.find(';'), std::string::npos) << n;
}

TEST_F(IsoImageTest, NothingIsRemovedOrWritten) {
  const std::string iso = Make({"-J", "-R"});
  const std::string before = tu::ReadFile(iso);
  std::unique_ptr<DisketteMedium> cd = IsoImageDiskette(iso);
  MediumContents listing = cd->List();
  ASSERT_FALSE(listing.files.empty());
  std::string error;
  EXPECT_FALSE(cd->Remove(listing.files[0], &error));
  EXPECT_EQ(error, iso + "/README.TXT: the ISO 9660 image is a read-only medium");
  EXPECT_EQ(tu::ReadFile(iso), before);
}

TEST_F(IsoImageTest, OpenDisketteTakesAnImageInTheDrive) {
  const std::string iso = Make({"-J", "-R"});
  tu::WriteFile(dir_ / "not-an-image.iso", std::string(100000, 'x'));
  std::string error;
  {
    tu::ScopedEnv drive("KXP_DRIVE_D", iso);
    std::unique_ptr<DisketteMedium> cd = OpenDiskette('d', &error);
    ASSERT_NE(cd, nullptr) << error;
    EXPECT_EQ(cd->Where(), iso);
    EXPECT_EQ(cd->Label(), "MY_CD_2026");
  }
  tu::ScopedEnv drive("KXP_DRIVE_D", dir_ / "not-an-image.iso");
  EXPECT_FALSE(IsIsoImage(dir_ / "not-an-image.iso"));
  EXPECT_FALSE(IsIsoImage(dir_ / "src"));
  EXPECT_FALSE(IsIsoImage(dir_ / "missing.iso"));
  EXPECT_EQ(OpenDiskette('D', &error), nullptr);
  EXPECT_THAT(error, HasSubstr("no medium at"));
}

// xorriso writes one data extent for the names of a hard-linked file;
// libarchive gives the first name the size and the others a link to it.
// Every name is catalogued with the file's size, under each writer's way of
// naming the files ("./a" when a directory is given as ".").
TEST_F(IsoImageTest, HardLinksHaveTheirFilesSize) {
  const std::filesystem::path src = dir_ / "src";
  std::filesystem::remove_all(src);
  std::filesystem::create_directories(src / "sub");
  tu::WriteFile(src / "a.txt", "hello world");
  std::filesystem::create_hard_link(src / "a.txt", src / "sub/b.txt");
  std::filesystem::create_hard_link(src / "a.txt", src / "c.txt");
  for (const auto& options : {std::vector<std::string>{"-R", "-J"}, {"--norock", "-J"}, {"-R"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    for (const std::string& from : {std::string("src"), std::string(".")}) {
      SCOPED_TRACE(from);
      std::vector<std::string> argv = {"/usr/bin/xorriso", "-as", "mkisofs", "-quiet"};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.insert(argv.end(), {"-o", dir_ / "hl.iso", from == "." ? "." : src.string()});
      tu::RunOptions run;
      if (from == ".") run.cwd = src.string();
      tu::RunResult r = tu::Run(argv, run);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      MediumContents listing = IsoImageDiskette(dir_ / "hl.iso")->List();
      EXPECT_THAT(listing.errors, IsEmpty());
      std::vector<std::string> sizes;
      for (const MediumFile& f : listing.files) {
        sizes.push_back(f.path + "|" + std::to_string(f.size));
      }
      std::sort(sizes.begin(), sizes.end());
      EXPECT_THAT(sizes, ElementsAre("a.txt|11", "c.txt|11", "sub/b.txt|11"));
    }
  }
  // xorriso's own commands keep hard links as Rock Ridge link counts (PX)
  // and extended attributes; empty files linked too, which share an
  // extent with every other empty file. Mapped from "./" and whole.
  tu::WriteFile(src / "empty", "");
  std::filesystem::create_hard_link(src / "empty", src / "sub/empty too");
  tu::WriteFile(src / "other empty", "");
  for (const auto& options : {std::vector<std::string>{"-hardlinks", "on", "-map", "./", "/"},
                              {"-hardlinks", "on", "-map", ".", "/sub dir"},
                              {"-for_backup", "-map", "./", "/"},
                              {"-for_backup", "-map", src.string(), "/"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::filesystem::remove(dir_ / "hl.iso");
    std::vector<std::string> argv = {"/usr/bin/xorriso", "-abort_on", "FAILURE", "-outdev",
                                     dir_ / "hl.iso"};
    argv.insert(argv.end(), options.begin(), options.end());
    tu::RunOptions run;
    run.cwd = src.string();
    tu::RunResult r = tu::Run(argv, run);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    MediumContents listing = IsoImageDiskette(dir_ / "hl.iso")->List();
    EXPECT_THAT(listing.errors, IsEmpty());
    std::vector<std::string> sizes;
    for (const MediumFile& f : listing.files) {
      std::string path = f.path;
      if (path.rfind("sub dir/", 0) == 0) path.erase(0, 8);
      sizes.push_back(path + "|" + std::to_string(f.size));
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_THAT(sizes, ElementsAre("a.txt|11", "c.txt|11", "empty|0", "other empty|0",
                                   "sub/b.txt|11", "sub/empty too|0"));
  }
}

// Damaged images: a clear error, never a crash or a hang.
TEST_F(IsoImageTest, DamagedImagesGiveAnError) {
  const std::string good = tu::ReadFile(Make({"-J", "-R"}));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut after the volume descriptors", good.substr(0, 19 * 2048)},
      {"cut inside the directories", good.substr(0, 30 * 2048)},
      {"directories overwritten",
       good.substr(0, 18 * 2048) + std::string(good.size() - 18 * 2048, '\xff')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string iso = dir_ / "bad.iso";
    tu::WriteFile(iso, c.bytes);
    MediumContents listing = IsoImageDiskette(iso)->List();
    ASSERT_THAT(listing.errors, ::testing::Not(IsEmpty()));
    EXPECT_THAT(listing.errors[0], ::testing::StartsWith("cannot read " + iso + ": "));
  }
  // A volume descriptor that is no ISO 9660 one: no image at all.
  std::string bad = good;
  bad[16 * 2048 + 1] = 'X';
  tu::WriteFile(dir_ / "bad.iso", bad);
  EXPECT_FALSE(IsIsoImage(dir_ / "bad.iso"));
}

// A Rock Ridge continuation area that names itself would keep
// libarchive's reader going round for ever: the image is refused, with the
// record it is in. The same image unpatched lists, its long name (the rest
// of which lies in such an area) whole.
TEST_F(IsoImageTest, ContinuationAreaLoopIsRefused) {
  const std::string long_name(240, 'n');
  tu::WriteFile(dir_ / ("src/" + long_name), "long");
  const std::string sound = Make({"-R"});
  MediumContents listing = IsoImageDiskette(sound)->List();
  EXPECT_THAT(listing.errors, IsEmpty());
  EXPECT_TRUE(std::any_of(listing.files.begin(), listing.files.end(),
                          [&](const MediumFile& f) { return f.path == long_name; }));
  const std::string looped = LoopedContinuation(tu::ReadFile(sound));
  ASSERT_FALSE(looped.empty());
  const std::string iso = dir_ / "loop.iso";
  tu::WriteFile(iso, looped);
  listing = IsoImageDiskette(iso)->List();
  ASSERT_THAT(listing.errors,
              ElementsAre(::testing::StartsWith(
                  "cannot read " + iso + ": refused: the directory record of NNNNNNNN (block ")));
  EXPECT_THAT(listing.errors[0],
              HasSubstr("Rock Ridge continuation area that leads back to itself"));
  EXPECT_THAT(listing.files, IsEmpty());
}

// A directory record that gives its directory more bytes than the image
// holds (what the fuzzer found: 3.8 GB in a 72 KB image) would have
// libarchive's reader allocate them all: refused, naming it.
TEST_F(IsoImageTest, DirectoryPastTheImagesEndIsRefused) {
  std::string image = tu::ReadFile(Make({"-R"}));
  const size_t size_field = 16 * 2048 + 156 + 10;  // the root's, both byte orders
  for (int i = 0; i < 4; ++i) {
    image[size_field + i] = static_cast<char>(0xE4000000u >> (8 * i));
    image[size_field + 7 - i] = static_cast<char>(0xE4000000u >> (8 * i));
  }
  const std::string iso = dir_ / "past.iso";
  tu::WriteFile(iso, image);
  const MediumContents listing = IsoImageDiskette(iso)->List();
  ASSERT_THAT(
      listing.errors,
      ElementsAre(::testing::StartsWith("cannot read " + iso +
                                        ": refused: the directory / lies past "
                                        "the end of the image (3825205248 bytes at block ")));
  EXPECT_THAT(listing.files, IsEmpty());
}

// An image the fuzzer made (51 KB, kept in its corpus) whose directories
// lead back into one another so that libarchive's reader gives the same
// two entries 12 million times: refused once it gives more entries than
// the image holds directory records.
TEST_F(IsoImageTest, MoreEntriesThanTheImageHoldsAreRefused) {
  const std::string iso =
      std::string(KXP_SOURCE_DIR) + "/tests/fuzz/corpus/iso_image/directories_into_one_another.iso";
  ASSERT_TRUE(IsIsoImage(iso));
  const MediumContents listing = IsoImageDiskette(iso)->List();
  ASSERT_THAT(listing.errors, ElementsAre("cannot read " + iso +
                                          ": refused: its directories give more than 1515 "
                                          "entries, more than its 51472 bytes hold directory "
                                          "records (directories that lead back into one another)"));
}

}  // namespace
}  // namespace kxp::diskette
