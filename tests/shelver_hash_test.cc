// kxp-shelver /HASH on real media (a directory, a FAT image from mkfs.fat
// and mcopy, an ISO image from xorriso): the index keeps each file's
// SHA-256 as sha256sum gives it; a catalogue after KXE's deletions keeps
// the hashes of the files it did not touch without reading them again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "catalog/catalog_index.h"
#include "media/fat_testing.h"
#include "platform/sha256.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;

constexpr int64_t kWhen = 1681130096;

class ShelverHashTest : public ::testing::Test {
 protected:
  ShelverHashTest() { std::filesystem::create_directories(root_ / "db"); }
  tu::RunOptions Env(std::map<std::string, std::string> more = {}) {
    tu::RunOptions opt = tu::ProgramOptions(root_.path(), std::move(more));
    opt.env["TZ"] = "UTC";
    opt.env["MTOOLS_SKIP_CHECK"] = "1";
    opt.env["MTOOLSRC"] = "/dev/null";
    opt.env["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    return opt;
  }
  void Sh(const std::string& command) {
    tu::RunOptions opt = Env();
    opt.cwd = root_.path();
    tu::RunResult r = tu::Run({"/bin/sh", "-c", command}, opt);
    ASSERT_EQ(r.exit_code, 0) << command << r.out << r.err;
  }
  tu::RunResult Shelve(const std::string& drive_a, const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"};
    argv.insert(argv.end(), more.begin(), more.end());
    tu::RunResult r = tu::Run(argv, Env({{"KXP_DRIVE_A", drive_a}, {"SHLBASE", root_ / "db"}}));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r;
  }
  // The index's rows of `label`: path -> hash in hex, "-" without one.
  std::map<std::string, std::string> Hashes(const std::string& label) {
    std::map<std::string, std::string> out;
    std::string warning;
    std::unique_ptr<catalog_index::IndexReader> index =
        catalog_index::IndexReader::Open(root_ / "db/ARCHIVE.KXI", &warning);
    EXPECT_TRUE(index) << warning;
    if (!index) return out;
    index->ForEachRow(
        label, 0,
        [&](const catalog_index::FileRow& f) {
          out[f.path] = f.sha256 ? Sha256Hex(*f.sha256) : "-";
          return true;
        },
        &warning);
    return out;
  }
  std::string P(const std::string& name) { return root_ / name; }
  tu::TempDir root_;
};

TEST_F(ShelverHashTest, EveryKindOfMediumsHashesAreSha256sums) {
  Sh("mkdir -p 'disk/Sub dir' cd/docs && echo DISK01 > disk/.volume-label && "
     "head -c 70000 /dev/urandom > 'disk/Sub dir/big.bin' && printf '' > disk/empty.txt && "
     "head -c 5000 /dev/urandom > cd/docs/a.bin && printf cd > cd/b.txt && "
     "xorriso -as mkisofs -quiet -V CD_2026 -R -J -o cd.iso cd");
  // Without /HASH: no hashes.
  Shelve(P("disk"));
  EXPECT_EQ(Hashes("DISK01"),
            (std::map<std::string, std::string>{{"Sub dir/big.bin", "-"}, {"empty.txt", "-"}}));
  Shelve(P("disk"), {"/hash"});
  EXPECT_EQ(Hashes("DISK01"), (std::map<std::string, std::string>{
                                  {"Sub dir/big.bin", tu::Sha256sum(P("disk/Sub dir/big.bin"))},
                                  {"empty.txt", tu::Sha256sum(P("disk/empty.txt"))}}));

  fat::testing::ImageContents c;
  c.label = "FLOPPY1";
  c.dirs = {"Long dir"};
  std::string data;
  for (int i = 0; i < 12000; ++i) data += static_cast<char>(i * 31 % 251);
  c.files = {{"Long dir/a long name.txt", data, kWhen}, {"README.TXT", "read me", kWhen}};
  ASSERT_EQ(fat::testing::MakeFatImage(P("floppy.img"), c), "");
  tu::WriteFile(P("long.txt"), data);
  tu::WriteFile(P("readme.txt"), "read me");
  Shelve(P("floppy.img"), {"/HASH"});
  EXPECT_EQ(Hashes("FLOPPY1"), (std::map<std::string, std::string>{
                                   {"Long dir/a long name.txt", tu::Sha256sum(P("long.txt"))},
                                   {"README.TXT", tu::Sha256sum(P("readme.txt"))}}));

  // KXPHASH ON in the control file asks the same as /HASH.
  tu::WriteFile(P("KXE.CTL"), "KXPHASH ON\n");
  Shelve(P("cd.iso"));
  EXPECT_EQ(Hashes("CD_2026"),
            (std::map<std::string, std::string>{{"docs/a.bin", tu::Sha256sum(P("cd/docs/a.bin"))},
                                                {"b.txt", tu::Sha256sum(P("cd/b.txt"))}}));
}

// The catalogue KXE runs after a deletion: the files it did not touch keep
// their hashes, from the index and not from their bytes (a file whose
// bytes changed behind the same size and time keeps its old hash, and
// kxverify is what tells it); a file with another size or time has none,
// and /HASH reads it.
TEST_F(ShelverHashTest, ARecatalogueKeepsTheHashesOfFilesNotTouched) {
  Sh("mkdir -p disk && echo DISK01 > disk/.volume-label && printf one > disk/a.txt && "
     "printf two > disk/b.txt && printf three > disk/c.txt && touch -d @" +
     std::to_string(kWhen) + " disk/*.txt");
  Shelve(P("disk"), {"/HASH"});
  const std::string a = tu::Sha256sum(P("disk/a.txt"));
  // a.txt: other bytes, same size and time; b.txt: deleted; c.txt: grown.
  Sh("printf ONE > disk/a.txt && touch -d @" + std::to_string(kWhen) +
     " disk/a.txt && rm disk/b.txt && printf threee > disk/c.txt");
  Shelve(P("disk"));
  EXPECT_EQ(Hashes("DISK01"), (std::map<std::string, std::string>{{"a.txt", a}, {"c.txt", "-"}}));
  Shelve(P("disk"), {"/HASH"});
  EXPECT_EQ(Hashes("DISK01"), (std::map<std::string, std::string>{
                                  {"a.txt", a}, {"c.txt", tu::Sha256sum(P("disk/c.txt"))}}));
}

// kxfind --same-as: a local file's bytes found on the media whatever
// their names (a renamed copy is a copy); a file of the same name with
// other bytes is not.
TEST_F(ShelverHashTest, KxfindFindsALocalFilesCopiesByItsBytes) {
  Sh("mkdir -p disk/old local && echo DISK01 > disk/.volume-label && "
     "head -c 9000 /dev/urandom > disk/old/photo0001.jpg && cp disk/old/photo0001.jpg "
     "disk/again.jpg "
     "&& cp disk/old/photo0001.jpg local/holiday.jpg && printf other > local/photo0001.jpg");
  Shelve(P("disk"), {"/HASH"});
  auto kxfind = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tu::BinPath("kxfind")};
    argv.insert(argv.end(), args.begin(), args.end());
    return tu::Run(argv, Env());
  };
  tu::RunResult r = kxfind({"--same-as", P("local/holiday.jpg"), P("db/ARCHIVE")});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, P("local/holiday.jpg") + ": DISK01  again.jpg  (9000 bytes)\n" +
                       P("local/holiday.jpg") + ": DISK01  old/photo0001.jpg  (9000 bytes)\n");
  r = kxfind({"--same-as", P("local/photo0001.jpg"), P("db/ARCHIVE")});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out, P("local/photo0001.jpg") + ": no catalogued copy\n");
  EXPECT_EQ(kxfind({"--same-as", P("local/none"), P("db/ARCHIVE")}).exit_code, 2);
  EXPECT_EQ(kxfind({"--same-as", P("local/holiday.jpg"), "--csv", P("db/ARCHIVE")}).exit_code, 2);
}

// --copies-below counts a file by its hash where its rows have one: a copy
// renamed on another diskette is a second copy.
TEST_F(ShelverHashTest, ARenamedCopyCountsAsACopy) {
  Sh("mkdir -p d1 d2 && echo DISK01 > d1/.volume-label && echo DISK02 > d2/.volume-label && "
     "head -c 3000 /dev/urandom > d1/report.txt && cp -p d1/report.txt d2/renamed.txt && "
     "printf lone > d2/lone.txt");
  Shelve(P("d1"), {"/HASH"});
  Shelve(P("d2"), {"/HASH"});
  tu::RunResult r =
      tu::Run({tu::BinPath("kxfind"), "--copies-below", "2", "--csv", P("db/ARCHIVE")}, Env());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("lone.txt"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("renamed.txt")));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("report.txt")));
}

}  // namespace
}  // namespace kxp
