// kxverify end to end: tapes of GNU tar (an image directory and a SIMH
// image) catalogued by KXT through kxp-tape, FAT images from mkfs.fat and
// mcopy catalogued by kxp-shelver; then the media are damaged as old media
// are (a flipped byte, a cut member, a file gone, one added) and kxverify
// must name each file as it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/fat_testing.h"
#include "media/tape_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kWhen = 1681130096;

class KxverifyTest : public ::testing::Test {
 protected:
  KxverifyTest() {
    std::filesystem::create_directories(root_ / "db");
    std::filesystem::create_directories(root_ / "t");
  }
  void Sh(const std::string& command) {
    tu::RunOptions opt = Env();
    opt.cwd = root_.path();
    tu::RunResult r = tu::Run({"/bin/sh", "-c", command}, opt);
    ASSERT_EQ(r.exit_code, 0) << command << r.out << r.err;
  }
  tu::RunOptions Env(std::map<std::string, std::string> more = {}) {
    tu::RunOptions opt = tu::ProgramOptions(root_.path(), std::move(more));
    opt.env["TZ"] = "UTC";
    opt.env["MTOOLS_SKIP_CHECK"] = "1";
    opt.env["MTOOLSRC"] = "/dev/null";
    opt.env["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    return opt;
  }
  void Shelve(const std::string& drive_a) {
    tu::RunOptions opt = Env({{"KXP_DRIVE_A", drive_a}, {"SHLBASE", root_ / "db"}});
    tu::RunResult r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, opt);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  void Kxt(const std::string& tape, const std::string& label) {
    if (!tu::Exists(root_ / "db/TAPES.DTA")) {
      tu::WriteFile(root_ / "db/TAPES.DTA", "");
      tu::WriteFile(root_ / "db/TAPES.SUM", "");
    }
    std::filesystem::remove(root_ / "kt");
    std::filesystem::create_symlink(tu::BinPath("kxp-tape"), root_ / "kt");
    tu::WriteFile(root_ / "db/KXT.CTL", "TAPEPROGRAMPATH " + root_.path() +
                                            "/kt\nKXPTEMPDIRECTORY " + root_.path() + "/t\n");
    tu::RunOptions opt = Env({{"TAPE", tape}});
    opt.cwd = root_ / "db";
    opt.unset_env = {"TERM"};
    tu::RunResult r = tu::Run({tu::BinPath("kxt"), "/BASE=TAPES", "/TAPENAME=" + label}, opt);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  tu::RunResult Verify(const std::vector<std::string>& args,
                       std::map<std::string, std::string> env = {}, std::string input = "") {
    std::vector<std::string> argv = {tu::BinPath("kxverify")};
    argv.insert(argv.end(), args.begin(), args.end());
    tu::RunOptions opt = Env(std::move(env));
    opt.stdin_text = std::move(input);
    return tu::Run(argv, opt);
  }
  // Flips one bit of the byte `offset` bytes into the first copy of
  // `bytes` in the file at `path`.
  void Flip(const std::string& path, const std::string& bytes, size_t offset) {
    std::string data = tu::ReadFile(path);
    const size_t at = data.find(bytes);
    ASSERT_NE(at, std::string::npos) << path;
    data[at + offset] = static_cast<char>(data[at + offset] ^ 0x01);
    tu::WriteFile(path, data);
  }
  std::string P(const std::string& name) { return root_ / name; }

  tu::TempDir root_;
};

class TapeVerify : public KxverifyTest {
 protected:
  TapeVerify() {
    Sh("mkdir -p v1/Documents v2/projects img && printf 'dear bob' > 'v1/letter to bob.txt' && "
       "head -c 200000 /dev/urandom > v1/Documents/big.bin && head -c 30000 /dev/urandom > "
       "v2/projects/n.md && printf tiny > v2/projects/t.txt && touch -d @" +
       std::to_string(kWhen) +
       " 'v1/letter to bob.txt' v1/Documents/big.bin v2/projects/* && "
       "(cd v1 && tar --sort=name -cf ../img/01.tar -V Documents *) && "
       "(cd v2 && tar --sort=name -cf ../img/02.tar -V Projects projects)");
    Kxt(P("img"), "T1");
  }
};

TEST_F(TapeVerify, AnIntactTapeIsOk) {
  tu::RunResult r = Verify({P("db/TAPES"), "T1"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  ok: Documents/big.bin\n"));
  EXPECT_THAT(r.out, HasSubstr("  ok: projects/t.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("T1: 4 files catalogued: 4 ok, 0 not hashed (size and time agree), "
                               "0 changed, 0 missing, 0 unreadable; 0 new on the medium\n"));
  // No label: every medium of the index; the tape is what was asked.
  r = Verify({P("db/TAPES")}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// On a terminal a progress line shows the bytes read, and is cleared; not
// on a pipe.
TEST_F(TapeVerify, AProgressLineOnATerminal) {
  std::string shown;
  tu::RunResult r = tu::RunWithStderrOnTerminal({tu::BinPath("kxverify"), P("db/TAPES"), "T1"},
                                                Env({{"TAPE", P("img")}}), &shown);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(shown, HasSubstr("\rT1: 0.2 MiB read, ")) << shown;  // Documents/big.bin
  EXPECT_THAT(shown, HasSubstr(" MiB/s\033[K")) << shown;
  EXPECT_THAT(shown, ::testing::EndsWith("\r\033[K")) << shown;
  r = Verify({P("db/TAPES"), "T1"}, {{"TAPE", P("img")}});
  EXPECT_THAT(r.err, Not(HasSubstr("MiB read")));
}

// A byte flipped in a member's data (size and time as catalogued): changed
// by its hash; a member cut by the end of its tape file: unreadable, with
// the archive's reason; the others ok.
TEST_F(TapeVerify, AFlippedByteAndACutMember) {
  Flip(P("img/01.tar"), tu::ReadFile(P("v1/Documents/big.bin")).substr(0, 4096), 150000);
  const std::string two = tu::ReadFile(P("img/02.tar"));
  const size_t n = two.find(tu::ReadFile(P("v2/projects/n.md")).substr(0, 4096));
  ASSERT_NE(n, std::string::npos);
  tu::WriteFile(P("img/02.tar"), two.substr(0, n + 10000));
  tu::RunResult r = Verify({P("db/TAPES"), "T1"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  changed (hash): Documents/big.bin\n"));
  EXPECT_THAT(r.out, HasSubstr("  ok: letter to bob.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("  unreadable (Truncated"));
  EXPECT_THAT(r.out, HasSubstr("projects/n.md\n"));
  EXPECT_THAT(r.out, HasSubstr("T1: 4 files catalogued: 1 ok, 0 not hashed (size and time agree), "
                               "1 changed, 0 missing, 2 unreadable; 0 new on the medium\n"));
}

// Another tape on the drive (its first volume not the catalogued one's)
// is not taken for T1: asked for, then skipped.
TEST_F(TapeVerify, AnotherTapeIsNotVerifiedAsIt) {
  Sh("mkdir -p other && (cd v2 && tar -cf ../other/01.tar -V 'Something else' projects)");
  tu::RunResult r = Verify({P("db/TAPES"), "T1"}, {{"TAPE", P("other")}}, "\ns\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("begins with volume 'Something else', not 'Documents'"));
  EXPECT_THAT(r.out, HasSubstr("T1: not verified (not mounted)\n"));
}

// A tape file written again without one file and with another: the one
// is missing, the other new; a changed time is named.
TEST_F(TapeVerify, AMissingANewAndAChangedFile) {
  Sh("rm v2/projects/t.txt && printf other > v2/projects/new.txt && touch -d @" +
     std::to_string(kWhen + 3600) +
     " v2/projects/n.md && (cd v2 && tar --sort=name -cf ../img/02.tar -V Projects projects)");
  tu::RunResult r = Verify({P("db/TAPES"), "T1"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  missing: projects/t.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("  new: projects/new.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("  changed (time): projects/n.md\n"));
}

// A GNU tar multi-volume set: the member cut at the end of one tape file
// and continued in the next is no damage; compared by size and time.
TEST_F(KxverifyTest, AMultiVolumeSetIsIntact) {
  Sh("mkdir -p mv && head -c 300000 /dev/urandom > big.bin && printf small > small.txt && "
     "touch -d @" +
     std::to_string(kWhen) +
     " big.bin small.txt && tar -M -L 100 -cf mv/1.tar -f mv/2.tar -f mv/3.tar small.txt big.bin "
     "</dev/null");
  Kxt(P("mv"), "M1");
  tu::RunResult r = Verify({P("db/TAPES"), "M1"}, {{"TAPE", P("mv")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  ok: small.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("  not hashed: big.bin\n"));
}

// A SIMH image: a byte flipped inside one of its records.
TEST_F(KxverifyTest, AFlippedByteInASimhRecord) {
  Sh("mkdir -p v && head -c 50000 /dev/urandom > v/data.bin && printf hi > v/hi.txt && touch -d @" +
     std::to_string(kWhen) + " v/* && (cd v && tar --sort=name -cf ../one.tar -V Simh *)");
  tape::SimhWriter w;
  w.File(tu::ReadFile(P("one.tar"))).End();
  tu::WriteFile(P("tape.tap"), w.bytes);
  Kxt(P("tape.tap"), "S1");
  tu::RunResult r = Verify({P("db/TAPES"), "S1"}, {{"TAPE", P("tape.tap")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  Flip(P("tape.tap"), tu::ReadFile(P("v/data.bin")).substr(0, 2048), 30000);
  r = Verify({P("db/TAPES"), "S1"}, {{"TAPE", P("tape.tap")}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  changed (hash): data.bin\n"));
  EXPECT_THAT(r.out, HasSubstr("  ok: hi.txt\n"));
}

// A FAT image catalogued without hashes: not hashed, compared by size and
// time; --hash-missing puts the hashes in the index, and from then on a
// flipped byte is found; a file deleted and one added are named. The image
// itself is never written by a verify.
TEST_F(KxverifyTest, AFatImageFromNotHashedToAFlippedByte) {
  const std::string image = P("floppy.img");
  fat::testing::ImageContents c;
  c.label = "FLOPPY1";
  c.dirs = {"Long dir"};
  std::string data;
  for (int i = 0; i < 9000; ++i) data += static_cast<char>('a' + i * 7 % 26);
  c.files = {{"Long dir/a long name.txt", data, kWhen},
             {"README.TXT", "read me", kWhen + 60},
             {"GONE.TXT", "soon gone", kWhen}};
  ASSERT_EQ(fat::testing::MakeFatImage(image, c), "");
  Shelve(image);
  const std::map<std::string, std::string> drive = {{"KXP_DRIVE_A", image}};
  tu::RunResult r = Verify({P("db/ARCHIVE"), "FLOPPY1"}, drive);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  not hashed: README.TXT\n"));
  EXPECT_THAT(r.out, HasSubstr("3 not hashed (size and time agree)"));

  const std::string before = tu::ReadFile(image);
  r = Verify({"--hash-missing", P("db/ARCHIVE"), "FLOPPY1"}, drive);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("FLOPPY1: 3 hashes added to the index\n"));
  EXPECT_EQ(tu::ReadFile(image), before);
  r = Verify({P("db/ARCHIVE")}, drive);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("3 ok, 0 not hashed"));

  Flip(image, data.substr(0, 512), 4000);
  Sh("mdel -i floppy.img ::/GONE.TXT && printf fresh > fresh.txt && mcopy -i floppy.img "
     "fresh.txt ::/FRESH.TXT");
  r = Verify({P("db/ARCHIVE"), "floppy1"}, drive);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  changed (hash): Long dir/a long name.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("  ok: README.TXT\n"));
  EXPECT_THAT(r.out, HasSubstr("  missing: GONE.TXT\n"));
  EXPECT_THAT(r.out, HasSubstr("  new: FRESH.TXT\n"));
}

// A medium no drive holds is asked for by its label; skipped, it is not
// verified (exit status 1). A label the index does not hold, and usage.
TEST_F(KxverifyTest, AMediumNotMountedALabelNotCataloguedAndUsage) {
  Sh("mkdir -p disk && echo DISK01 > disk/.volume-label && printf x > disk/x.txt");
  Shelve(P("disk"));
  tu::RunResult r = Verify({P("db/ARCHIVE"), "DISK01"}, {}, "s\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("kxverify: mount diskette DISK01 in a drive and press Enter"));
  EXPECT_THAT(r.out, HasSubstr("DISK01: not verified (not mounted)\n"));
  // Enter looks again, and again asks; q skips as s does.
  r = Verify({P("db/ARCHIVE"), "DISK01"}, {}, "\nq\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("kxverify: DISK01 not found (no drive is mapped"));
  r = Verify({P("db/ARCHIVE"), "DISK01"}, {{"KXP_DRIVE_B", P("disk")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Verify({P("db/ARCHIVE"), "NOSUCH"}, {{"KXP_DRIVE_B", P("disk")}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("NOSUCH: no medium of that label"));
  EXPECT_EQ(Verify({}).exit_code, 2);
  EXPECT_EQ(Verify({"--bogus", P("db/ARCHIVE")}).exit_code, 2);
  EXPECT_EQ(Verify({P("db/NONE")}).exit_code, 2);
  r = Verify({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, HasSubstr("Usage: kxverify [OPTION]... CATALOG [LABEL]..."));
  r = Verify({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, HasSubstr("kxverify"));
}

}  // namespace
}  // namespace kxp
