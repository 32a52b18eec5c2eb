#include "media/tape_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "media/tape_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::tape {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A 512-byte tar header with its checksum filled in.
std::string Header(char type, std::string_view name, std::string_view mtime_field,
                   std::string_view size_field = "00000000000") {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(124, size_field.size(), size_field);
  h.replace(136, mtime_field.size(), mtime_field);
  h[156] = type;
  h.replace(257, 8, std::string("ustar  \0", 8));
  unsigned sum = 8 * ' ';
  for (size_t i = 0; i < 512; ++i) {
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(h[i]);
  }
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  h.replace(148, 7, std::string(field, 6) + '\0');
  return h;
}

TEST(ParseVolumeLabel, HeaderForms) {
  const std::string records = "29 GNU.volume.label=Backup 7\n";
  const std::string pax = Header('g', "GlobalHead.1", "15311706006", "00000000035") + records +
                          std::string(512 - records.size(), '\0');
  ASSERT_EQ(records.size(), 29u);  // "29" counts the whole record
  std::string base256 = Header('V', "B", std::string("\x80\0\0\0\0\0\0\0\x3B\x9A\xCA\x00", 12));
  struct Case {
    std::string head;
    std::optional<std::string> title;
    std::time_t created;
  } cases[] = {
      {Header('V', "Weekly full backup", "15311706006"), "Weekly full backup", 015311706006},
      {Header('V', "Padded", " 1234567 "), "Padded", 01234567},
      {base256, "B", 1000000000},
      {pax, "Backup 7", 015311706006},
      {Header('0', "file.txt", "15311706006"), std::nullopt, 0},  // no label: a file
      {Header('g', "GlobalHead.1", "15311706006", "00000000035"), std::nullopt, 0},  // cut
      {Header('V', "Short", "1").substr(0, 511), std::nullopt, 0},
      {std::string(512, '\0'), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    std::optional<VolumeLabel> label = ParseVolumeLabel(c.head);
    ASSERT_EQ(label.has_value(), c.title.has_value()) << c.head.substr(0, 20);
    if (!label) continue;
    EXPECT_EQ(label->title, *c.title);
    EXPECT_EQ(label->created, c.created) << *c.title;
  }
  // A damaged checksum: no label.
  std::string bad = Header('V', "Damaged", "1");
  bad[10] = 'x';
  EXPECT_EQ(ParseVolumeLabel(bad), std::nullopt);
}

// A cpio archive (newc) of these paths, -1 marking a directory.
std::string CpioBytes(const std::vector<std::pair<std::string, int>>& entries) {
  std::vector<char> buf(1 << 16);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_cpio_newc(a);
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open_memory(a, buf.data(), buf.size(), &used), ARCHIVE_OK);
  for (const auto& [path, size] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, size < 0 ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, size < 0 ? 0 : size);
    archive_entry_set_mtime(e, 1000000000, 0);
    archive_write_header(a, e);
    if (size > 0)
      archive_write_data(a, std::string(static_cast<size_t>(size), 'c').data(),
                         static_cast<size_t>(size));
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// Tape files made by GNU tar in a scratch directory.
class ScanTest : public ::testing::Test {
 protected:
  ScanTest() {
    std::filesystem::create_directories(src_ / "d/e");
    tu::WriteFile(src_ / "d/one.txt", "1");
    tu::WriteFile(src_ / "d/e/two.bin", std::string(3000, 'x'));
    Sh("touch -d '2001-02-03 04:05:06' d/one.txt");
  }
  void Sh(const std::string& command) { ASSERT_EQ(Shell(src_.path(), command), ""); }
  std::string Bytes(const std::string& name) { return tu::ReadFile(src_ / name); }

  struct Result {
    VolumeScan scan;
    std::vector<std::string> entries;  // path, "/" for a directory, size
  };
  Result Scan(const std::string& bytes, bool all = true, const ReadBounds& bounds = {}) {
    auto state = std::make_shared<FakeDriveState>();
    state->files = {bytes, "next"};
    std::unique_ptr<TapeMedium> tape = DriveTape(std::make_unique<FakeDrive>(state), 0);
    OpenStatus st;
    std::string error;
    auto file = tape->Open(1, &st, &error);
    EXPECT_EQ(st, OpenStatus::kOk) << error;
    Result r;
    r.scan = ScanVolume(
        *file, all,
        [&](const ArchiveEntry& e, const VolumeScan&) {
          r.entries.push_back(e.path + (e.is_dir ? "/" : "") + " " + std::to_string(e.size));
          return true;
        },
        bounds);
    // The drive stands at the next file: no repositioning to reach it.
    auto next = tape->Open(2, &st, &error);
    EXPECT_EQ(st, OpenStatus::kOk);
    EXPECT_EQ(state->ops.size(), 1u);
    return r;
  }
  // `name` in the scratch directory as the one file of a tape image, where
  // it is a regular file (a zip is read by its central directory).
  Result ScanImage(const std::string& name) {
    Sh("rm -rf img && mkdir img && cp " + name + " img/1");
    OpenStatus st;
    std::string error;
    std::unique_ptr<TapeMedium> tape = ImageTape(src_ / "img");
    auto file = tape->Open(1, &st, &error);
    EXPECT_EQ(st, OpenStatus::kOk) << error;
    Result r;
    if (!file) return r;
    r.scan = ScanVolume(*file, true, [&](const ArchiveEntry& e, const VolumeScan&) {
      r.entries.push_back(e.path + (e.is_dir ? "/" : "") + " " + std::to_string(e.size));
      return true;
    });
    return r;
  }
  // bsdtar's listing of `name` in the form of Result::entries (its names
  // of directories end in '/' already).
  std::vector<std::string> Bsdtar(const std::string& name) {
    Sh("bsdtar -tvf " + name +
       " | awk '{ print ($1 ~ /^d/ ? $9 \"/\" : $9) \" \" $5 }' > bsdtar.out");
    const std::string out = Bytes("bsdtar.out");
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
      const size_t nl = out.find('\n', at);
      lines.push_back(out.substr(at, nl - at));
      at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return lines;
  }
  tu::TempDir src_;
};

TEST_F(ScanTest, LabelledTarEntriesAndSize) {
  Sh("tar --sort=name -cf v.tar -V 'Daily set' d");
  Result r = Scan(Bytes("v.tar"));
  EXPECT_THAT(r.entries, ElementsAre("d// 0", "d/e// 0", "d/e/two.bin 3000", "d/one.txt 1"));
  ASSERT_TRUE(r.scan.label);
  EXPECT_EQ(r.scan.label->title, "Daily set");
  EXPECT_EQ(r.scan.entries, 4);
  EXPECT_EQ(r.scan.bytes, Bytes("v.tar").size());
  EXPECT_EQ(r.scan.error, "");
}

TEST_F(ScanTest, OtherFormatsAndFirstEntryOnly) {
  Sh("tar --format=posix -cf p.tar -V 'Posix set' d/one.txt d/e && tar --format=v7 -cf v7.tar "
     "d/one.txt && tar -czf z.tgz d/one.txt");
  Result p = Scan(Bytes("p.tar"), /*all=*/false);
  EXPECT_THAT(p.entries, ElementsAre("d/one.txt 1"));
  ASSERT_TRUE(p.scan.label);
  EXPECT_EQ(p.scan.label->title, "Posix set");
  std::tm tm{};
  ASSERT_TRUE(p.scan.first_entry_time);
  localtime_r(&*p.scan.first_entry_time, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2001);
  EXPECT_EQ(tm.tm_sec, 6);
  EXPECT_EQ(p.scan.bytes, Bytes("p.tar").size());  // read to its end all the same

  EXPECT_THAT(Scan(Bytes("v7.tar")).entries, ElementsAre("d/one.txt 1"));
  EXPECT_THAT(Scan(CpioBytes({{"d", -1}, {"d/one.txt", 1}, {"d/two", 3000}})).entries,
              ElementsAre("d/ 0", "d/one.txt 1", "d/two 3000"));
  Result z = Scan(Bytes("z.tgz"));
  EXPECT_THAT(z.entries, ElementsAre("d/one.txt 1"));
  EXPECT_FALSE(z.scan.label);
}

// A compressed archive's label lies inside the compressed stream: it is
// read from what libarchive's filters decompress, and the volume's size is
// still the bytes on the tape.
TEST_F(ScanTest, CompressedArchivesKeepTheirLabel) {
  struct Case {
    const char* tar_option;
    const char* program;  // tar runs it
  } cases[] = {{"-z", "gzip"}, {"-j", "bzip2"}, {"-J", "xz"}, {"--zstd", "zstd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tar_option);
    if (tu::Run({"/bin/sh", "-c", std::string("command -v ") + c.program}).exit_code != 0) {
      ADD_FAILURE() << c.program << " is not installed (scripts/ensure-deps.sh)";
      continue;
    }
    Sh(std::string("tar --sort=name ") + c.tar_option + " -cf c.tar.x -V 'Compressed set' d");
    for (bool all : {true, false}) {
      Result r = Scan(Bytes("c.tar.x"), all);
      ASSERT_TRUE(r.scan.label) << all;
      EXPECT_EQ(r.scan.label->title, "Compressed set");
      EXPECT_EQ(r.scan.error, "");
      EXPECT_EQ(r.scan.bytes, Bytes("c.tar.x").size());
      if (all) {
        EXPECT_THAT(r.entries, ElementsAre("d// 0", "d/e// 0", "d/e/two.bin 3000", "d/one.txt 1"));
      }
    }
  }
  // Cut short, it says so after the entries it gave.
  Sh("tar --sort=name -czf c.tgz -V 'Cut' d");
  Result cut = Scan(Bytes("c.tgz").substr(0, 60));
  EXPECT_NE(cut.scan.error, "");
}

// A gzip stacked on a gzip again and again (what a stream that
// decompresses into itself becomes for libarchive's filters) is refused
// past a few layers, before anything is decompressed; as many layers as
// the bound reads.
TEST_F(ScanTest, CompressionLayersAreBounded) {
  Sh("tar --sort=name -cf n.tar d && cp n.tar n.4 && for i in 1 2 3 4; do gzip -c n.4 > t && mv t "
     "n.4; done && cp n.4 n.20 && for i in $(seq 5 20); do gzip -c n.20 > t && mv t n.20; done");
  Result four = Scan(Bytes("n.4"));
  EXPECT_EQ(four.scan.error, "");
  EXPECT_THAT(four.entries, ElementsAre("d// 0", "d/e// 0", "d/e/two.bin 3000", "d/one.txt 1"));
  for (bool all : {true, false}) {
    Result twenty = Scan(Bytes("n.20"), all);
    EXPECT_THAT(twenty.entries, ElementsAre());
    EXPECT_THAT(twenty.scan.error, HasSubstr("refused: compressed 20 times over"));
    EXPECT_EQ(twenty.scan.bytes, Bytes("n.20").size());
  }
  // Past 25 libarchive stacks none; the refusal is the same.
  Sh("cp n.20 n.30 && for i in $(seq 21 30); do gzip -c n.30 > t && mv t n.30; done");
  EXPECT_THAT(Scan(Bytes("n.30")).scan.error,
              HasSubstr("refused: compressed more times over than libarchive peels (more than 4"));
  // A stricter bound refuses what the default reads.
  ReadBounds two;
  two.compression_layers = 2;
  EXPECT_THAT(Scan(Bytes("n.4"), true, two).scan.error, HasSubstr("compressed 4 times over"));
}

// Bytes decompressed for bytes read: past the floor a bzip2 of zeros (1.4
// million to 1) is refused where a gzip of them (1030 to 1) reads. The
// floor is lowered here; the default one reads the bzip2 whole.
TEST_F(ScanTest, ExpansionIsBoundedPastAFloor) {
  Sh("head -c 67108864 /dev/zero > d/zeros && tar -cjf z.tbz d/zeros && tar -czf z.tgz d/zeros");
  ReadBounds low;
  low.expansion_floor = 1 << 20;
  Result refused = Scan(Bytes("z.tbz"), true, low);
  EXPECT_THAT(refused.scan.error, HasSubstr("refused: "));
  EXPECT_THAT(refused.scan.error, HasSubstr("more than 100000 times as many"));
  Result gzip = Scan(Bytes("z.tgz"), true, low);
  EXPECT_EQ(gzip.scan.error, "");
  EXPECT_THAT(gzip.entries, ElementsAre("d/zeros 67108864"));
  Result whole = Scan(Bytes("z.tbz"));
  EXPECT_EQ(whole.scan.error, "");
  EXPECT_THAT(whole.entries, ElementsAre("d/zeros 67108864"));
}

// An image file of known size whose reads are counted.
class CountingFile : public TapeFile {
 public:
  explicit CountingFile(std::string bytes) : bytes_(std::move(bytes)) {}
  ssize_t Read(unsigned char* buf, size_t size) override {
    const size_t n = std::min(size, bytes_.size() - at_);
    std::memcpy(buf, bytes_.data() + at_, n);
    at_ += n;
    read_ += n;
    return static_cast<ssize_t>(n);
  }
  uint64_t Skip(uint64_t n) override {
    n = std::min<uint64_t>(n, bytes_.size() - at_);
    at_ += n;
    return n;
  }
  std::string error() const override { return {}; }
  std::optional<uint64_t> size() const override {
    ++sized_;
    return bytes_.size();
  }
  std::string name() const override { return "v.tar"; }
  std::optional<std::time_t> mtime() const override { return std::nullopt; }
  size_t read() const { return read_; }
  // How often size() was asked (a SIMH image passes over every record).
  int sized() const { return sized_; }

 private:
  std::string bytes_;
  size_t at_ = 0;
  size_t read_ = 0;
  mutable int sized_ = 0;
};

// The data of a plain archive's entries is skipped, not read: a large image
// is listed at the cost of its headers.
TEST_F(ScanTest, PlainArchiveDataIsSkipped) {
  tu::WriteFile(src_ / "d/big.bin", std::string(8 << 20, 'b'));
  Sh("tar --sort=name -cf v.tar -V 'Big' d");
  CountingFile file(Bytes("v.tar"));
  VolumeScan scan = ScanVolume(file, /*all_entries=*/true, nullptr);
  EXPECT_EQ(scan.error, "");
  EXPECT_EQ(scan.entries, 5);
  ASSERT_TRUE(scan.label);
  EXPECT_EQ(scan.label->title, "Big");
  EXPECT_LT(file.read(), size_t{1} << 20);
}

// Fetching the last of many members reads little more than the headers
// before it: after a skip, a tar record, not a chunk that holds mostly the
// next member's data.
TEST_F(ScanTest, ExtractingTheLastMemberReadsTheHeadersBeforeIt) {
  Sh("mkdir many && cd many && for i in $(seq 100 199); do head -c 65536 /dev/urandom > m$i; "
     "done && cd .. && tar --sort=name -cf v.tar many");
  const std::string tar = Bytes("v.tar");
  CountingFile file(tar);
  std::string got;
  VolumeScan scan =
      ExtractVolume(file, [&](const ArchiveEntry& e, const VolumeScan&, EntryData& data) {
        if (e.path != "many/m199") return true;
        char buf[4096];
        for (ssize_t n; (n = data.Read(buf, sizeof buf)) > 0;)
          got.append(buf, static_cast<size_t>(n));
        return false;
      });
  EXPECT_EQ(scan.error, "");
  EXPECT_EQ(got, tu::ReadFile(src_ / "many/m199"));
  EXPECT_LT(file.read(), tar.size() / 4);
  EXPECT_EQ(file.sized(), 0);

  // The label check reads the first entry and asks no size either.
  Sh("tar -cf l.tar -V 'Checked' d/one.txt");
  CountingFile labelled(Bytes("l.tar"));
  VolumeScan first = FirstEntry(labelled);
  ASSERT_TRUE(first.label);
  EXPECT_EQ(first.label->title, "Checked");
  EXPECT_EQ(labelled.sized(), 0);
}

TEST_F(ScanTest, DamagedArchivesSayWhy) {
  Sh("tar --sort=name -cf v.tar d");
  const std::string whole = Bytes("v.tar");
  // Cut inside two.bin's data (headers of d/, d/e/ and two.bin, then data).
  Result cut = Scan(whole.substr(0, 512 * 6 + 100));
  EXPECT_THAT(cut.entries, ElementsAre("d// 0", "d/e// 0", "d/e/two.bin 3000"));
  EXPECT_THAT(cut.scan.error, HasSubstr("runcated"));
  EXPECT_EQ(cut.scan.bytes, 512u * 6 + 100);
  // Not an archive at all: a text file is no list of files either.
  Result text = Scan("garbage\nmore garbage\n");
  EXPECT_THAT(text.entries, ElementsAre());
  EXPECT_EQ(text.scan.error, "Unrecognized archive format");
  // An empty tape file is an empty volume.
  Result empty = Scan(std::string(10240, '\0'));
  EXPECT_EQ(empty.scan.error, "");
  EXPECT_EQ(empty.scan.entries, 0);
}

// A drive's read error ends the scan (a drive cannot go on after it), after
// the entries before it: the one whose data it cuts is marked broken.
TEST_F(ScanTest, ReadErrorEndsTheScan) {
  Sh("tar --sort=name -cf v.tar d");
  auto state = std::make_shared<FakeDriveState>();
  state->files = {Bytes("v.tar")};
  state->block = 1024;
  state->fail_file = 0;
  state->fail_at = 2048;
  std::unique_ptr<TapeMedium> tape = DriveTape(std::make_unique<FakeDrive>(state), 0);
  OpenStatus st;
  std::string error;
  auto file = tape->Open(1, &st, &error);
  ASSERT_TRUE(file);
  std::vector<std::string> entries;
  VolumeScan scan = ScanVolume(*file, true, [&](const ArchiveEntry& e, const VolumeScan&) {
    entries.push_back(e.path);
    return true;
  });
  EXPECT_EQ(scan.error, "read error: Input/output error");
  EXPECT_EQ(scan.bytes, 2048u);
  EXPECT_THAT(entries, ElementsAre("d/", "d/e/", "d/e/two.bin"));
  EXPECT_THAT(scan.broken, ElementsAre(3));
  EXPECT_THAT(scan.damage, ElementsAre());
}

// The header at `at` of a tar archive with its name replaced (and, with
// `checksum` false, its checksum left wrong).
std::string Patched(std::string tar, size_t at, std::string_view name, bool checksum = true) {
  std::fill_n(tar.begin() + static_cast<std::ptrdiff_t>(at), 100, '\0');
  tar.replace(at, name.size(), name);
  unsigned sum = 8 * ' ';
  for (size_t i = 0; i < 512; ++i) {
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(tar[at + i]);
  }
  char field[8];
  std::snprintf(field, sizeof field, "%06o", checksum ? sum : sum + 1);
  tar.replace(at + 148, 7, std::string(field, 6) + '\0');
  return tar;
}

// GNU tar lists a member named like a directory that carries data as a
// member with that data, and the members after it: so does the scan, also
// when the data is all zeros (which would read as the archive's end) and
// when the archive is compressed.
TEST_F(ScanTest, DirectoryNamedMemberWithDataIsListedWithItsSize) {
  tu::WriteFile(src_ / "d/e/two.bin", std::string(3000, '\0'));
  Sh("tar --sort=name -cf zeros.tar d");
  tu::WriteFile(src_ / "d/e/two.bin", std::string(3000, 'x'));
  Sh("tar --sort=name -cf v.tar d");
  // d/ at 0, d/e/ at 512, d/e/two.bin at 1024 (3000 bytes), d/one.txt at 4608.
  for (const char* name : {"v.tar", "zeros.tar"}) {
    SCOPED_TRACE(name);
    tu::WriteFile(src_ / "x.tar", Patched(Bytes(name), 1024, "d/e/two/"));
    Sh("tar -tf x.tar > listed && gzip -kf x.tar");
    EXPECT_EQ(Bytes("listed"), "d/\nd/e/\nd/e/two/\nd/one.txt\n");
    // (Compressed, data of zeros still ends the list: libarchive's reader
    // of the decompressed stream cannot be set past it.)
    for (const char* file : {"x.tar", "x.tar.gz"}) {
      if (std::string_view(name) == "zeros.tar" && std::string_view(file) == "x.tar.gz") continue;
      Result r = Scan(Bytes(file));
      EXPECT_THAT(r.entries, ElementsAre("d// 0", "d/e// 0", "d/e/two/ 3000", "d/one.txt 1"))
          << file;
      EXPECT_EQ(r.scan.error, "") << file;
      EXPECT_THAT(r.scan.damage, ElementsAre()) << file;
    }
  }
}

// A header that is none (its checksum wrong) is damage the scan names and
// passes over, on to the next member header, as GNU tar skips to it.
TEST_F(ScanTest, DamagedHeaderIsNamedAndPassedOver) {
  Sh("tar --sort=name -cf v.tar d");
  Result r = Scan(Patched(Bytes("v.tar"), 1024, "d/e/two.bin", /*checksum=*/false));
  EXPECT_THAT(r.entries, ElementsAre("d// 0", "d/e// 0", "d/one.txt 1"));
  EXPECT_THAT(r.scan.damage, ElementsAre("damaged header at byte 1024 passed over"));
  EXPECT_EQ(r.scan.error, "");
}

// A GNU sparse member whose map is damaged (a length that is no number):
// libarchive takes the member's data for shorter than it is and asks to
// retry at a block of it ("Damaged tar archive"). The scan passes over the
// blocks that are no header, names the damage, and reads on to the members
// after it, as GNU tar lists them.
TEST_F(ScanTest, DamagedSparseMemberIsNamedAndTheMembersAfterItKept) {
  tu::WriteFile(src_ / "a.txt", "before");
  tu::WriteFile(src_ / "z.txt", "after");
  Sh("truncate -s 1M s.dat && printf data | dd of=s.dat bs=1 seek=500000 conv=notrunc 2>/dev/null"
     " && tar --format=gnu --sparse -cf v.tar a.txt s.dat z.txt");
  std::string tar = Bytes("v.tar");
  ASSERT_EQ(tar[1024 + 156], 'S');  // s.dat's header, a sparse one
  // The first map entry's length, then the checksum made right again.
  tar.replace(1024 + 386 + 12, 11, std::string(11, 'z'));
  tar = Patched(tar, 1024, "s.dat");
  Result r = Scan(tar);
  EXPECT_EQ(r.scan.error, "");
  EXPECT_THAT(r.entries, ElementsAre("a.txt 6", "s.dat 1048576", "z.txt 5"));
  EXPECT_THAT(r.scan.damage, ElementsAre("damaged header at byte 1536 passed over"));
}

// A SIMH record flagged as read with errors: the members read whole before
// it and those after it are handed out, the member it cuts is marked
// broken, and the record is named. Records of 1024 bytes here, so that the
// flag can fall in a member's data, on a header, or on the first record.
TEST_F(ScanTest, RecordReadWithErrorsIsPassedOver) {
  tu::WriteFile(src_ / "d/e/two.bin", std::string(5000, 'x'));
  Sh("tar --sort=name -cf v.tar d && touch -d '2001-02-03 04:05:06' d/one.txt");
  // d/ at 0, d/e/ at 512, two.bin at 1024 (data to 6656), one.txt at 6656.
  const std::string tar = Bytes("v.tar");
  struct Case {
    int bad_record;  // of 1024 bytes
    std::vector<std::string> entries;
    std::vector<int> broken;
  } cases[] = {
      {2, {"d// 0", "d/e// 0", "d/e/two.bin 5000", "d/one.txt 1"}, {3}},
      // Record 6 ends two.bin's data and holds one.txt's header.
      {6, {"d// 0", "d/e// 0", "d/e/two.bin 5000"}, {3}},
      // The first record holds d/ and d/e/: found again from two.bin on.
      {0, {"d/e/two.bin 5000", "d/one.txt 1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad_record);
    SimhWriter w;
    for (size_t at = 0, k = 0; at < tar.size(); at += 1024, ++k) {
      w.Record(std::string_view(tar).substr(at, 1024), static_cast<int>(k) == c.bad_record);
    }
    w.Mark();
    kxp::testing::TempDir dir;
    tu::WriteFile(dir / "t.tap", w.bytes);
    std::unique_ptr<TapeMedium> tape = SimhTape(dir / "t.tap");
    OpenStatus st;
    std::string error;
    auto file = tape->Open(1, &st, &error);
    ASSERT_TRUE(file) << error;
    std::vector<std::string> entries;
    VolumeScan scan = ScanVolume(*file, true, [&](const ArchiveEntry& e, const VolumeScan&) {
      entries.push_back(e.path + (e.is_dir ? "/" : "") + " " + std::to_string(e.size));
      return true;
    });
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(scan.broken, c.broken);
    EXPECT_THAT(scan.damage, ElementsAre("read error: record at byte " +
                                         std::to_string(c.bad_record * 1032) + " has errors"));
    EXPECT_EQ(scan.error, "");
    EXPECT_EQ(scan.bytes, tar.size());
  }
}

// Sets the UTF-8 flag (bit 11) of every local and central header of a zip.
std::string FlaggedUtf8(std::string zip) {
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos;
       at = zip.find("PK\x03\x04", at + 4))
    zip[at + 7] = static_cast<char>(zip[at + 7] | 0x08);
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4))
    zip[at + 9] = static_cast<char>(zip[at + 9] | 0x08);
  return zip;
}

// Zip names are read whatever the locale this process runs in (the tests
// run in the C locale): flagged UTF-8, unflagged code page 437 where they
// are no UTF-8, and a name that is neither says so.
TEST_F(ScanTest, ZipNamesInAnyLocale) {
  ASSERT_EQ(setlocale(LC_CTYPE, nullptr), std::string("C"));
  std::filesystem::create_directory(src_ / "z");
  for (const char* name : {"caf\u00e9.txt", "plain.txt", "caf\x82.dos", "bad\xff.txt"})
    tu::WriteFile(src_ / ("z/" + std::string(name)), "x");
  Sh("cd z && zip -q ../raw.zip caf\u00e9.txt plain.txt caf\x82.dos && zip -q ../bad.zip "
     "bad\xff.txt plain.txt");
  // As zip on Unix writes them: no flag, the host's bytes.
  EXPECT_THAT(Scan(Bytes("raw.zip")).entries,
              ElementsAre("caf\u00e9.txt 1", "plain.txt 1", "caf\u00e9.dos 1"));
  EXPECT_THAT(Scan(FlaggedUtf8(Bytes("raw.zip").substr(0, std::string::npos))).entries,
              ::testing::Contains("caf\u00e9.txt 1"));
  std::vector<std::string> errors;
  auto state = std::make_shared<FakeDriveState>();
  state->files = {FlaggedUtf8(Bytes("bad.zip"))};
  std::unique_ptr<TapeMedium> tape = DriveTape(std::make_unique<FakeDrive>(state), 0);
  OpenStatus st;
  std::string error;
  auto file = tape->Open(1, &st, &error);
  std::vector<std::string> paths;
  VolumeScan scan = ScanVolume(*file, true, [&](const ArchiveEntry& e, const VolumeScan&) {
    paths.push_back(e.path);
    errors.push_back(e.name_error);
    return true;
  });
  EXPECT_EQ(scan.error, "");
  EXPECT_THAT(paths, ElementsAre("", "plain.txt"));
  EXPECT_THAT(errors[0], HasSubstr("Pathname"));
  EXPECT_EQ(errors[1], "");
}

// GNU tar multi-volume sets in both forms: each part after the first
// begins with the rest of the member the previous one ends in.
TEST_F(ScanTest, MultiVolumeParts) {
  tu::WriteFile(src_ / "big.bin", std::string(300000, 'b'));
  for (std::string format : {"gnu", "posix", "gnu -V Weekly", "posix -V Weekly"}) {
    SCOPED_TRACE(format);
    Sh("rm -f 1.tar 2.tar 3.tar && tar --format=" + format +
       " -M -L 120 -cf 1.tar -f 2.tar -f 3.tar big.bin </dev/null");
    std::vector<VolumeScan> parts;
    for (const char* name : {"1.tar", "2.tar", "3.tar"}) parts.push_back(Scan(Bytes(name)).scan);
    EXPECT_FALSE(parts[0].continued);
    ASSERT_TRUE(parts[0].cut);
    EXPECT_EQ(parts[0].cut->name, "big.bin");
    EXPECT_EQ(parts[0].cut->offset, 0);
    EXPECT_EQ(parts[0].cut->rest, 300000);
    EXPECT_EQ(parts[0].cut->held, parts[1].continued ? parts[1].continued->offset : -1);
    EXPECT_THAT(parts[0].error, HasSubstr("runcated"));
    for (int i : {1, 2}) {
      ASSERT_TRUE(parts[i].continued) << i;
      EXPECT_EQ(parts[i].continued->name, "big.bin");
      EXPECT_GT(parts[i].continued->offset, 0);
      EXPECT_EQ(parts[i].continued->offset + parts[i].continued->rest, 300000);
      EXPECT_FALSE(parts[i].first_entry_time);
      std::optional<MemberPart> parsed = ParseContinuation(Bytes(i == 1 ? "2.tar" : "3.tar"));
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->name, parts[i].continued->name);
      EXPECT_EQ(parsed->offset, parts[i].continued->offset);
      EXPECT_EQ(parsed->rest, parts[i].continued->rest);
    }
    EXPECT_TRUE(Continues(*parts[0].cut, *parts[1].continued));
    ASSERT_TRUE(parts[1].cut);
    EXPECT_TRUE(Continues(*parts[1].cut, *parts[2].continued));
    EXPECT_FALSE(Continues(*parts[0].cut, *parts[2].continued));  // a part left out
    EXPECT_FALSE(parts[2].cut);
    EXPECT_EQ(parts[2].error, "");
  }
  // Another member, or one that ends elsewhere, is no continuation.
  MemberPart cut{"big.bin", 0, 300000, 1000};
  EXPECT_TRUE(Continues(cut, {"big.bin", 1000, 299000}));
  EXPECT_FALSE(Continues(cut, {"other.bin", 1000, 299000}));
  EXPECT_FALSE(Continues(cut, {"big.bin", 1000, 1000}));
  EXPECT_FALSE(Continues(cut, {"big.bin", 2000, 298000}));
  // GNU's header holds the first 100 bytes of a long name.
  const std::string long_name = std::string(120, 'n');
  EXPECT_TRUE(Continues({long_name, 0, 10, 5}, {long_name.substr(0, 100), 5, 5}));
  EXPECT_FALSE(Continues({long_name, 0, 10, 5}, {long_name.substr(0, 99), 5, 5}));
  EXPECT_FALSE(ParseContinuation(Bytes("big.bin")));
  EXPECT_FALSE(ParseContinuation(""));
}

// Python's zipfile writing to a pipe: each member's sizes follow its data
// (a data descriptor), its header says 0.
constexpr const char* kPipedZip =
    "python3 -c 'import sys, zipfile\n"
    "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
    "  z.writestr(\"a.txt\", \"hello world\\n\" * 100)\n"
    "  z.writestr(\"b.bin\", \"x\" * 12345)\n"
    "  z.writestr(\"empty\", \"\")\n' | cat > piped.zip";

// Sizes that follow the data: read from the central directory of a zip in
// an image's file, counted from the data where a drive's file is a stream.
TEST_F(ScanTest, ZipSizesAfterTheirData) {
  Sh(kPipedZip);
  const auto sized = ElementsAre("a.txt 1200", "b.bin 12345", "empty 0");
  Result image = ScanImage("piped.zip");
  EXPECT_THAT(image.entries, sized);
  EXPECT_EQ(image.scan.error, "");
  EXPECT_EQ(image.scan.bytes, Bytes("piped.zip").size());
  EXPECT_THAT(Bsdtar("piped.zip"), sized);
  Result drive = Scan(Bytes("piped.zip"));
  EXPECT_THAT(drive.entries, sized);
  EXPECT_EQ(drive.scan.error, "");
  EXPECT_EQ(drive.scan.bytes, Bytes("piped.zip").size());
  // Extracted, the data is whole and the count is the reader's.
  auto state = std::make_shared<FakeDriveState>();
  state->files = {Bytes("piped.zip")};
  std::unique_ptr<TapeMedium> tape = DriveTape(std::make_unique<FakeDrive>(state), 0);
  OpenStatus st;
  std::string error;
  auto file = tape->Open(1, &st, &error);
  std::vector<std::string> got;
  ExtractVolume(*file, [&](const ArchiveEntry& e, const VolumeScan&, EntryData& data) {
    EXPECT_TRUE(e.size_after_data) << e.path;
    std::string bytes(20000, '\0');
    size_t n = 0;
    for (ssize_t k; (k = data.Read(bytes.data() + n, bytes.size() - n)) > 0;) n += k;
    got.push_back(e.path + " " + std::to_string(n));
    return true;
  });
  EXPECT_THAT(got, ElementsAre("a.txt 1200", "b.bin 12345", "empty 0"));
  // In an image's file the directory has the sizes before the data.
  std::unique_ptr<TapeMedium> images = ImageTape(src_ / "img");
  file = images->Open(1, &st, &error);
  ASSERT_TRUE(file) << error;
  got.clear();
  ExtractVolume(*file, [&](const ArchiveEntry& e, const VolumeScan&, EntryData&) {
    EXPECT_FALSE(e.size_after_data) << e.path;
    got.push_back(e.path + " " + std::to_string(e.size));
    return true;
  });
  EXPECT_THAT(got, ElementsAre("a.txt 1200", "b.bin 12345", "empty 0"));
}

// Bytes before the first header (a self-extractor's stub, padding): the
// central directory's offsets say where the members are, as bsdtar and
// unzip read them. A stream has no directory: refused there, as bsdtar
// refuses it on a pipe.
TEST_F(ScanTest, ZipAfterAStub) {
  tu::WriteFile(src_ / "a.txt", "hello\n");
  tu::WriteFile(src_ / "b.txt", "bye bye\n");
  Sh("zip -q plain.zip a.txt b.txt && printf 'MZ\\220\\0' > stub.zip && head -c 3000 /dev/zero >> "
     "stub.zip "
     "&& cat plain.zip >> stub.zip && { unzip -l stub.zip > /dev/null 2>&1 || [ $? = 1 ]; }");
  const auto both = ElementsAre("a.txt 6", "b.txt 8");
  Result image = ScanImage("stub.zip");
  EXPECT_THAT(image.entries, both);
  EXPECT_EQ(image.scan.error, "");
  EXPECT_EQ(image.scan.bytes, Bytes("stub.zip").size());
  EXPECT_THAT(Bsdtar("stub.zip"), both);
  // unzip lists it too, with a warning (exit 1) for the stub.
  Result drive = Scan(Bytes("stub.zip"));
  EXPECT_THAT(drive.entries, ElementsAre());
  EXPECT_EQ(drive.scan.error, "Unrecognized archive format");
}

// An MS-DOS directory: the directory attribute in the central directory,
// its name without '/'. A directory, as bsdtar lists it.
TEST_F(ScanTest, ZipMsDosDirectory) {
  Sh("python3 -c 'import zipfile\n"
     "with zipfile.ZipFile(\"dos.zip\", \"w\") as z:\n"
     "  d = zipfile.ZipInfo(\"sub\")\n"
     "  d.create_system = 0\n"
     "  d.external_attr = 0x10\n"
     "  z.writestr(d, \"\")\n"
     "  z.writestr(\"sub/f.txt\", \"data\\n\")\n'");
  ASSERT_EQ(Bytes("dos.zip").find("sub/"), Bytes("dos.zip").find("sub/f.txt"));
  Result image = ScanImage("dos.zip");
  EXPECT_THAT(image.entries, ElementsAre("sub// 0", "sub/f.txt 5"));
  EXPECT_EQ(image.scan.error, "");
  EXPECT_THAT(Bsdtar("dos.zip"), ElementsAre("sub// 0", "sub/f.txt 5"));
}

// Stored members whose sizes follow their data in descriptors without a
// signature, which a stream reader cannot find the end of, and an end
// record whose counts (1) disagree with the sound directory (2 members):
// both members from the directory, as bsdtar lists them.
TEST_F(ScanTest, ZipWithAnInvalidEndRecord) {
  Sh("python3 -c 'import struct, zlib\n"
     "out, cd = bytearray(), bytearray()\n"
     "for name, data in ((b\"a.txt\", b\"hello\\n\"), (b\"b.txt\", b\"bye bye\\n\")):\n"
     "  at, crc = len(out), zlib.crc32(data)\n"
     "  out += struct.pack(\"<IHHHHHIIIHH\", 0x04034b50, 20, 8, 0, 0, 0x21, 0, 0, 0, len(name), "
     "0)\n"
     "  out += name + data + struct.pack(\"<III\", crc, len(data), len(data))\n"
     "  cd += struct.pack(\"<IHHHHHHIIIHHHHHII\", 0x02014b50, 20, 20, 8, 0, 0, 0x21, crc,\n"
     "                    len(data), len(data), len(name), 0, 0, 0, 0, 0, at) + name\n"
     "end = struct.pack(\"<IHHHHIIH\", 0x06054b50, 0, 0, 1, 1, len(cd), len(out), 0)\n"
     "open(\"end.zip\", \"wb\").write(out + cd + end)\n'");
  const auto both = ElementsAre("a.txt 6", "b.txt 8");
  Result image = ScanImage("end.zip");
  EXPECT_THAT(image.entries, both);
  EXPECT_EQ(image.scan.error, "");
  EXPECT_THAT(Bsdtar("end.zip"), both);
}

// A zip the seeking reader fails on where a stream reader does not (zip's
// zip64 records written to a pipe) is read as a stream, its members whole.
TEST_F(ScanTest, ZipTheDirectoryReaderFailsOnIsReadAsAStream) {
  tu::WriteFile(src_ / "a.txt", "hello\n");
  tu::WriteFile(src_ / "b.txt", "bye bye\n");
  Sh("zip -q -fz - a.txt b.txt | cat > z64.zip && ! bsdtar -tf z64.zip > /dev/null 2>&1");
  Result image = ScanImage("z64.zip");
  EXPECT_THAT(image.entries, ElementsAre("a.txt 6", "b.txt 8"));
  EXPECT_EQ(image.scan.error, "");
  EXPECT_EQ(image.scan.bytes, Bytes("z64.zip").size());
}

}  // namespace
}  // namespace kxp::tape
