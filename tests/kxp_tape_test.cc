// kxp-tape as KXT's tape program, on tape images made with GNU tar: every
// entry it lists becomes a record through KXT's own report readers, and
// KXT catalogues such a tape end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records.h"
#include "kxt/volume_contents.h"
#include "kxt/volume_list.h"
#include "platform/hostfs_faults.h"
#include "platform/sha256.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

std::string Blanks(size_t n) { return std::string(n, ' '); }

// What a file entry says, in one comparable line.
std::string Describe(const DtaRecord& r) {
  StampParts p = DecodeStamp(r.FileStamp);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u", unsigned{p.year},
                unsigned{p.month}, unsigned{p.day}, unsigned{p.hour}, unsigned{p.minute});
  return r.FileName.str() + "|" + r.DirName.str() + "|" + r.ArchiveName.str() + "|" +
         std::to_string(r.FileSize) + "|" + stamp;
}

class KxpTapeTest : public ::testing::Test {
 protected:
  KxpTapeTest() {
    // Volume 1, labelled: a file in the root (five past midnight: "12:05 AM"),
    // a deep directory, a long name (and one at noon: "12:01 PM").
    Sh("mkdir -p v1/DOS/UTIL v2/src && printf hello > v1/README.TXT && "
       "head -c 54619 /dev/zero > v1/DOS/COMMAND.COM && "
       "head -c 2000 /dev/zero > 'v1/DOS/UTIL/Format Utility.exe' && "
       "printf 12345678 > v2/src/main.c && printf x > v2/src/notes.markdown && "
       "touch -d '1993-06-15 00:05' v1/README.TXT && touch -d '1991-04-09 17:00' "
       "v1/DOS/COMMAND.COM && "
       "touch -d '1993-06-22 12:01' 'v1/DOS/UTIL/Format Utility.exe' && "
       "touch -d '2001-02-03 04:05' v2/src/main.c v2/src/notes.markdown v2/src v1/DOS v1/DOS/UTIL");
    std::filesystem::create_directory(tape_ / "img");
    Sh("cd v1 && tar --sort=name -cf ../img/01.tar -V 'Weekly full backup' README.TXT DOS");
    Sh("cd v2 && tar --sort=name -cf ../img/02.tar src");
    // Volume 3 is cut short inside its second file's data.
    Sh("cd v1 && tar --sort=name -cf ../whole.tar DOS && head -c 2200 ../whole.tar > "
       "../img/03.tar");
  }
  void Sh(const std::string& command) {
    tu::RunOptions opt;
    opt.cwd = tape_.path();
    tu::RunResult r = tu::Run({"/bin/sh", "-c", command}, opt);
    ASSERT_EQ(r.exit_code, 0) << command << r.err;
  }
  // kxp-tape's report for these arguments, as KXT's command interpreter
  // starts it (with the waiting keystrokes as input).
  std::vector<std::string> Report(const std::vector<std::string>& args,
                                  const std::string& tape = "") {
    std::vector<std::string> argv = {tu::BinPath("kxp-tape")};
    argv.insert(argv.end(), args.begin(), args.end());
    tu::RunOptions opt;
    opt.env = {{"TAPE", tape.empty() ? tape_ / "img" : tape}};
    opt.stdin_text = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
    tu::RunResult r = tu::Run(argv, opt);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return tu::SplitLines(r.out);
  }

  // KXT with kxp-tape as its tape program, in `work` with an empty
  // database MAIN, on the tape at `tape`.
  // A run in a `work` set up before keeps its database.
  // With `limit`, a run still going after that many seconds is ended (a
  // reader that never ends fails the test instead of hanging it).
  tu::RunResult Kxt(const tu::TempDir& work, const std::string& tape,
                    const std::vector<std::string>& args, int limit = 0) {
    if (!tu::Exists(work / "KXT.CTL")) {
      std::filesystem::create_directory(work / "t");
      // The tape program by a link of its own.
      std::filesystem::create_symlink(tu::BinPath("kxp-tape"), work / "kt");
      tu::WriteFile(work / "KXT.CTL", "TAPEPROGRAMPATH " + work.path() + "/kt\nKXPTEMPDIRECTORY " +
                                          work.path() + "/t\n");
      tu::WriteFile(work / "MAIN.DTA", "");
      tu::WriteFile(work / "MAIN.SUM", "");
    }
    tu::RunOptions opt;
    opt.cwd = work.path();
    opt.env = {{"TAPE", tape}};
    opt.unset_env = {"TERM"};
    std::vector<std::string> argv = {tu::BinPath("kxt"), "/BASE=MAIN"};
    if (limit > 0) argv.insert(argv.begin(), {"/usr/bin/timeout", std::to_string(limit)});
    argv.insert(argv.end(), args.begin(), args.end());
    return tu::Run(argv, opt);
  }

  // The image's kilobytes, each tape file rounded up, in bytes.
  int64_t UsedBytes() const {
    int64_t kb = 0;
    for (const char* f : {"01.tar", "02.tar", "03.tar"}) {
      kb += static_cast<int64_t>(
          (std::filesystem::file_size(tape_ / ("img/" + std::string(f))) + 1023) / 1024);
    }
    return kb * 1024;
  }

  tu::TempDir tape_;
};

TEST_F(KxpTapeTest, EveryEntryBecomesARecordThroughKxtsReaders) {
  const Text label("T1         ");
  std::vector<std::string> errors;
  std::vector<DtaRecord> list_entries;
  kxt::VolumeListSink list_sink;
  list_sink.error_line = [&](const Text& line) { errors.push_back(line.str()); };
  list_sink.volume_entry = [&](const DtaRecord& e) { list_entries.push_back(e); };
  // Read both ways: counting, and as /NOFILES reads it.
  kxt::VolumeList list = kxt::ReadVolumeList(Report({"SEARCH", "/P", "/S"}), label, false, {});
  kxt::VolumeList nofiles =
      kxt::ReadVolumeList(Report({"search", "/p", "/s"}), label, true, list_sink);
  ASSERT_EQ(nofiles.status, kxt::VolumeListStatus::kOk);
  EXPECT_EQ(list.volume_count, 3);
  EXPECT_EQ(nofiles.volume_count, 3);
  EXPECT_EQ(list.used_bytes, UsedBytes());
  EXPECT_GT(list.available_bytes, 0);
  // The list reads a volume's first entry only: the damage is not seen yet.
  EXPECT_THAT(errors, ElementsAre());

  std::vector<std::string> files;
  std::vector<DtaRecord> volume_entries;
  for (int v = 1; v <= list.volume_count; ++v) {
    kxt::VolumeContentsSink sink;
    sink.error_line = [&](const Text& line) { errors.push_back(line.str()); };
    sink.file_entry = [&](const DtaRecord& e) {
      EXPECT_EQ(e.VolumeLabel, label);
      EXPECT_EQ(e.Attribute, 255);
      files.push_back(Describe(e));
    };
    kxt::VolumeContents c = kxt::ReadVolumeContents(
        Report({"SEARCH", "\\*.*", "/P", "/S", "/V=" + std::to_string(v)}), v, label, sink);
    volume_entries.push_back(c.volume_entry);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], ::testing::StartsWith("Error: volume 3: Truncated input file"));
  EXPECT_THAT(files, UnorderedElementsAreArray({
                         "README  .TXT|\\|VOL__001|5|1993-06-15 00:05",
                         "COMMAND .COM|\\DOS|VOL__001|54619|1991-04-09 17:00",
                         "Format~1.exe|~UTIL|VOL__001|2000|1993-06-22 12:01",
                         "main    .c|\\src|VOL__002|8|2001-02-03 04:05",
                         "notes~1 .mar|\\src|VOL__002|1|2001-02-03 04:05",
                         "COMMAND .COM|\\DOS|VOL__003|54619|1991-04-09 17:00",
                     }));
  // The volume entries of both reports agree.
  ASSERT_EQ(list_entries.size(), 3u);
  ASSERT_EQ(volume_entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(EncodeDta(list_entries[i]), EncodeDta(volume_entries[i])) << i;
  }
  EXPECT_EQ(volume_entries[0].Description, "Weekly full backup" + Blanks(25));
  EXPECT_EQ(volume_entries[1].Description, "02.tar" + Blanks(37));
  EXPECT_EQ(volume_entries[1].FileStamp, EncodeStamp(2001, 2, 3, 4, 5, 0));
  EXPECT_EQ(volume_entries[2].FileSize, 3 * 1024);
}

TEST_F(KxpTapeTest, KxtCataloguesTheTape) {
  tu::TempDir work;
  tu::RunResult r = Kxt(work, tape_ / "img", {"/TAPENAME=WEEKLY_1", "/TAPECOMM=FIRST"});
  // Volume 3 is cut short: a tape new to the catalog is catalogued with
  // what was read, named as read in part, and the run says so.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("INFO: 3 volumes found on tape\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Error: volume 3: Truncated input file"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 3 read only in part, the files read whole are "
                               "catalogued\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Tape catalogued in part !\n"));
  EXPECT_THAT(r.out, HasSubstr("INFO: Found file Format~1.exe in ~UTIL"));

  const std::string dta = tu::ReadFile(work / "MAIN.DTA");
  ASSERT_EQ(dta.size() % kDtaRecordSize, 0u);
  std::vector<std::string> names;
  for (size_t i = 0; i < dta.size(); i += kDtaRecordSize) {
    DtaRecord d;
    DecodeDta(reinterpret_cast<const uint8_t*>(dta.data() + i), d);
    EXPECT_EQ(d.VolumeLabel, "WEEKLY 1   ");
    names.push_back(d.FileName.str());
  }
  // Six files and three volumes, in the catalog's order.
  EXPECT_THAT(names, ElementsAre("COMMAND .COM", "COMMAND .COM", "Format~1.exe", "README  .TXT",
                                 "VOL__001.TAP", "VOL__002.TAP", "VOL__003.TAP", "main    .c",
                                 "notes~1 .mar"));
  const std::string sum = tu::ReadFile(work / "MAIN.SUM");
  ASSERT_EQ(sum.size(), kSumRecordSize);
  SumRecord s;
  DecodeSum(reinterpret_cast<const uint8_t*>(sum.data()), s);
  EXPECT_EQ(s.VolumeCount, 3);
  EXPECT_EQ(s.UsedBytes, UsedBytes());
  EXPECT_EQ(s.Comment, "FIRST" + Blanks(35));
}

// The index's rows of `label` in `kxi`: each path with its hash in hex, or
// "-" when it has none.
std::map<std::string, std::string> IndexHashes(const std::string& kxi, const std::string& label) {
  std::map<std::string, std::string> out;
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> index =
      catalog_index::IndexReader::Open(kxi, &warning);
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

// Each file's SHA-256 goes from kxp-tape's full listing into the index, as
// sha256sum gives it for the bytes archived: plain tar, a deflated zip
// written to a pipe (its sizes after the data) and a gzip-compressed tar;
// a member a read cut is not listed, and the member a multi-volume set
// begins in one tape file and ends in the next has no hash (only part of
// its data is in its tape file).
TEST_F(KxpTapeTest, KxtKeepsTheHashesOfTheFilesAsSha256sumGivesThem) {
  Sh("mkdir mix && cp img/01.tar mix/1.tar && cd v2 && tar -czf ../mix/2.tgz src && "
     "python3 -c 'import sys, zipfile\n"
     "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
     "  z.writestr(zipfile.ZipInfo(\"p.txt\", (2021, 1, 2, 3, 4, 0)), \"xy\" * 5000)\n' | "
     "cat > ../mix/3.zip && python3 -c 'print(\"xy\" * 5000, end=\"\")' > ../p.txt");
  tu::TempDir work;
  tu::RunResult r = Kxt(work, tape_ / "mix", {"/TAPENAME=T1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::map<std::string, std::string> hashes = IndexHashes(work / "MAIN.KXI", "T1");
  const std::map<std::string, std::string> expected = {
      {"README.TXT", tu::Sha256sum(tape_ / "v1/README.TXT")},
      {"DOS/COMMAND.COM", tu::Sha256sum(tape_ / "v1/DOS/COMMAND.COM")},
      {"DOS/UTIL/Format Utility.exe", tu::Sha256sum(tape_ / "v1/DOS/UTIL/Format Utility.exe")},
      {"src/main.c", tu::Sha256sum(tape_ / "v2/src/main.c")},
      {"src/notes.markdown", tu::Sha256sum(tape_ / "v2/src/notes.markdown")},
      {"p.txt", tu::Sha256sum(tape_ / "p.txt")},
  };
  EXPECT_EQ(hashes, expected);

  Sh("mkdir mv && head -c 300000 /dev/urandom > big.bin && printf small > small.txt && "
     "tar -M -L 100 -cf mv/1.tar -f mv/2.tar -f mv/3.tar small.txt big.bin </dev/null");
  tu::TempDir work2;
  r = Kxt(work2, tape_ / "mv", {"/TAPENAME=T2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(IndexHashes(work2 / "MAIN.KXI", "T2"),
            (std::map<std::string, std::string>{
                {"big.bin", "-"}, {"small.txt", tu::Sha256sum(tape_ / "small.txt")}}));

  // KXP_TAPE_HASHES=off: no hashes, the rows as before.
  tu::ScopedEnv off("KXP_TAPE_HASHES", "off");
  tu::TempDir work3;
  r = Kxt(work3, tape_ / "mix", {"/TAPENAME=T3"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::map<std::string, std::string> none = IndexHashes(work3 / "MAIN.KXI", "T3");
  EXPECT_EQ(none.size(), expected.size());
  for (const auto& [path, hash] : none) EXPECT_EQ(hash, "-") << path;
}

// The label of a compressed archive is read from the decompressed stream:
// the volume is titled by it, not by the image file's name.
TEST_F(KxpTapeTest, CompressedArchiveKeepsItsLabel) {
  Sh("mkdir cz && cd v1 && tar -czf ../cz/c.tar.gz -V 'Compressed set' README.TXT DOS");
  EXPECT_THAT(Report({"SEARCH", "/P", "/S"}, tape_ / "cz"),
              ::testing::Contains("Volume title: Compressed set"));
  tu::TempDir work;
  tu::RunResult r = Kxt(work, tape_ / "cz", {"/TAPENAME=T1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<DtaRecord> dta;
  const std::string bytes = tu::ReadFile(work / "MAIN.DTA");
  for (size_t i = 0; i + kDtaRecordSize <= bytes.size(); i += kDtaRecordSize) {
    DtaRecord d;
    DecodeDta(reinterpret_cast<const uint8_t*>(bytes.data() + i), d);
    dta.push_back(d);
  }
  ASSERT_EQ(dta.size(), 4u);  // three files, one volume
  EXPECT_EQ(dta[3].FileName, "VOL__001.TAP");
  EXPECT_EQ(dta[3].Description, "Compressed set" + Blanks(29));
}

// In the C locale (as under cron), KXT catalogues a GNU tar multi-volume
// set's member once, with its whole size, and every member of a zip whose
// names are flagged UTF-8; no error reaches it.
TEST_F(KxpTapeTest, KxtCataloguesAMultiVolumeSetAndUtf8ZipNamesInTheCLocale) {
  Sh("mkdir mv mz z && head -c 300000 /dev/zero > big.bin && touch -d '2020-05-06 07:08' big.bin "
     "&& tar -M -L 100 -cf mv/1.tar -f mv/2.tar -f mv/3.tar big.bin </dev/null && "
     "printf a > 'z/caf\u00e9.txt' && printf b > 'z/na\u00efve.txt' && printf c > z/plain.txt && "
     "touch -d '2021-01-02 03:04' z/* && cd z && zip -q ../mz/1.zip *");
  // The zip with its names flagged UTF-8 (bit 11 of each header's flags).
  std::string zip = tu::ReadFile(tape_ / "mz/1.zip");
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos;
       at = zip.find("PK\x03\x04", at + 4))
    zip[at + 7] = static_cast<char>(zip[at + 7] | 0x08);
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4))
    zip[at + 9] = static_cast<char>(zip[at + 9] | 0x08);
  tu::WriteFile(tape_ / "mz/1.zip", zip);
  Sh("cp mz/1.zip mv/4.zip");

  tu::ScopedEnv c_locale("LC_ALL", "C");
  tu::TempDir work;
  tu::RunResult r = Kxt(work, tape_ / "mv", {"/TAPENAME=T1"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("ERR :")));
  std::vector<std::string> files;
  const std::string dta = tu::ReadFile(work / "MAIN.DTA");
  for (size_t i = 0; i + kDtaRecordSize <= dta.size(); i += kDtaRecordSize) {
    DtaRecord d;
    DecodeDta(reinterpret_cast<const uint8_t*>(dta.data() + i), d);
    if (d.Attribute == 255) files.push_back(Describe(d));
  }
  EXPECT_THAT(files, UnorderedElementsAreArray({
                         "big     .bin|\\|VOL__001|300000|2020-05-06 07:08",
                         "caf\x82    .txt|\\|VOL__004|1|2021-01-02 03:04",
                         "na\x8bve   .txt|\\|VOL__004|1|2021-01-02 03:04",
                         "plain   .txt|\\|VOL__004|1|2021-01-02 03:04",
                     }));
}

// A zip written to a pipe (Python's zipfile: sizes in data descriptors
// after each member's data) in a tape image: KXT catalogues its members
// with their sizes, not 0.
TEST_F(KxpTapeTest, KxtCataloguesAPipedZipWithItsSizes) {
  Sh("mkdir pz && python3 -c 'import sys, zipfile\n"
     "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
     "  for name, size in ((\"a.txt\", 1200), (\"b.bin\", 12345)):\n"
     "    z.writestr(zipfile.ZipInfo(name, (2021, 1, 2, 3, 4, 0)), \"x\" * size)\n' | cat > "
     "pz/1.zip");
  tu::TempDir work;
  tu::RunResult r = Kxt(work, tape_ / "pz", {"/TAPENAME=T1"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("ERR :")));
  std::vector<std::string> files;
  const std::string dta = tu::ReadFile(work / "MAIN.DTA");
  for (size_t i = 0; i + kDtaRecordSize <= dta.size(); i += kDtaRecordSize) {
    DtaRecord d;
    DecodeDta(reinterpret_cast<const uint8_t*>(dta.data() + i), d);
    if (d.Attribute == 255) files.push_back(Describe(d));
  }
  EXPECT_THAT(files, UnorderedElementsAreArray({
                         "a       .txt|\\|VOL__001|1200|2021-01-02 03:04",
                         "b       .bin|\\|VOL__001|12345|2021-01-02 03:04",
                     }));
}

// A member named like a directory ("DOS/UTIL/") that carries data, as an
// old writer leaves one: listed as a file with its size, as GNU tar lists
// it, and the members after it catalogued too; no error, exit code 0.
TEST_F(KxpTapeTest, DirectoryNamedMemberWithDataIsCataloguedAsAFile) {
  Sh("cd v1 && tar --sort=name -cf ../odd.tar DOS/COMMAND.COM README.TXT 'DOS/UTIL/Format "
     "Utility.exe'");
  std::string tar = tu::ReadFile(tape_ / "odd.tar");
  // COMMAND.COM's header (the first) renamed "DOS/UTIL/", its checksum made anew.
  std::fill_n(tar.begin(), 100, '\0');
  tar.replace(0, 9, "DOS/UTIL/");
  unsigned sum = 8 * ' ';
  for (size_t i = 0; i < 512; ++i) {
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(tar[i]);
  }
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  tar.replace(148, 7, std::string(field, 6) + '\0');
  tu::TempDir img;
  tu::WriteFile(img / "1.tar", tar);
  Sh("tar -tvf " + img.path() + "/1.tar > gnu.txt");
  EXPECT_THAT(tu::ReadFile(tape_ / "gnu.txt"), HasSubstr("54619"));

  tu::TempDir work;
  tu::RunResult r = Kxt(work, img.path(), {"/TAPENAME=ODD"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("ERR ")));
  std::vector<std::string> files;
  const std::string dta = tu::ReadFile(work / "MAIN.DTA");
  for (size_t i = 0; i < dta.size(); i += kDtaRecordSize) {
    DtaRecord d;
    DecodeDta(reinterpret_cast<const uint8_t*>(dta.data() + i), d);
    files.push_back(Describe(d));
  }
  EXPECT_THAT(files, ElementsAre("Format~1.exe|~UTIL|VOL__001|2000|1993-06-22 12:01",
                                 "README  .TXT|\\|VOL__001|5|1993-06-15 00:05",
                                 "UTIL    |\\DOS|VOL__001|54619|1991-04-09 17:00",
                                 "VOL__001.TAP|\\|........|61440|1991-04-09 17:00"));
}

// A tape whose only volume cannot be read (a wrong density, a drive
// hiccup) leaves the tape's catalogued records as they were.
TEST_F(KxpTapeTest, UnreadableOnlyVolumeKeepsTheTapesRecords) {
  tu::TempDir work;
  ASSERT_EQ(Kxt(work, tape_ / "img", {"/TAPENAME=T1"}).exit_code, 1);  // volume 3 cut short
  const std::string dta = tu::ReadFile(work / "MAIN.DTA");
  const std::string sum = tu::ReadFile(work / "MAIN.SUM");
  ASSERT_EQ(dta.size(), 9 * kDtaRecordSize);
  tu::TempDir bad;
  tu::WriteFile(bad / "01.tar", std::string(3000, 'x'));
  tu::RunResult r = Kxt(work, bad.path(), {"/TAPENAME=T1"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERR : Error: volume 1: Unrecognized archive format\n"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 1 could not be read, no updates done !\n"));
  EXPECT_EQ(tu::ReadFile(work / "MAIN.DTA"), dta);
  EXPECT_EQ(tu::ReadFile(work / "MAIN.SUM"), sum);
}

// A tape file made to be read for ever (a gzip stacked twenty times, as a
// gzip that decompresses into itself becomes) is refused by kxp-tape with
// its reason; KXT keeps the tape's records and leaves no work file.
TEST_F(KxpTapeTest, EndlessVolumeIsRefusedAndTheTapeKeepsItsRecords) {
  tu::TempDir work;
  ASSERT_EQ(Kxt(work, tape_ / "img", {"/TAPENAME=T1"}).exit_code, 1);  // volume 3 cut short
  const std::string dta = tu::ReadFile(work / "MAIN.DTA");
  const std::string sum = tu::ReadFile(work / "MAIN.SUM");
  Sh("mkdir nest && cp img/01.tar nest/01 && cd nest && for i in $(seq 1 20); do gzip -c 01 > t "
     "&& mv t 01; done");
  tu::RunResult r = Kxt(work, tape_ / "nest", {"/TAPENAME=T1"}, /*limit=*/120);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERR : Error: volume 1: refused: compressed 20 times over"));
  EXPECT_THAT(r.out, HasSubstr("ERR : Volume 1 could not be read, no updates done !\n"));
  EXPECT_EQ(tu::ReadFile(work / "MAIN.DTA"), dta);
  EXPECT_EQ(tu::ReadFile(work / "MAIN.SUM"), sum);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(work / "t"))
    left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ElementsAre());
}

// A tape file the disk cannot read (the fault seam on its reads): KXT
// learns it from the report's error line and keeps the tape's records.
TEST_F(KxpTapeTest, ReadErrorOfATapeImageReachesKxt) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam";
  tu::TempDir work;
  ASSERT_EQ(Kxt(work, tape_ / "img", {"/TAPENAME=T1"}).exit_code, 1);  // volume 3 cut short
  const std::string dta = tu::ReadFile(work / "MAIN.DTA");
  tu::TempDir one;
  std::filesystem::copy_file(tape_ / "img/01.tar", one / "01.tar");
  setenv("KXP_FAULTS", "read:01.tar", 1);
  tu::RunResult r = Kxt(work, one.path(), {"/TAPENAME=T1"});
  unsetenv("KXP_FAULTS");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERR : Error: volume 1: read error: Input/output error\n"));
  EXPECT_EQ(tu::ReadFile(work / "MAIN.DTA"), dta);
}

TEST_F(KxpTapeTest, MissingTapeDriveIsAnErrorLineForKxt) {
  tu::TempDir work;
  tu::RunResult r = Kxt(work, work / "no/nst0", {"/TAPENAME=T1"});
  EXPECT_NE(r.exit_code, -1);  // no crash, of either program
  EXPECT_THAT(r.out, HasSubstr("ERR : Error: cannot open " + work.path() + "/no/nst0: No such "));
  EXPECT_THAT(r.out, HasSubstr("No volumes on tape, no updates done !"));
  EXPECT_EQ(tu::ReadFile(work / "MAIN.DTA"), "");
}

// ---- Out of the box: no control file, TAPE.EXE beside KXT ------------------------------

// KXT in `work` with nothing on PATH, on the image: the kxt built (with
// TAPE.EXE beside it), or `kxt` given.
tu::RunResult BareKxt(const tu::TempDir& work, const std::string& tape,
                      const std::vector<std::string>& args, std::string kxt = "") {
  tu::TempDir empty;
  tu::RunOptions opt;
  opt.cwd = work.path();
  opt.env = {{"TAPE", tape}, {"PATH", empty.path()}};
  opt.unset_env = {"TERM"};
  std::vector<std::string> argv = {kxt.empty() ? tu::BinPath("kxt") : kxt};
  argv.insert(argv.end(), args.begin(), args.end());
  return tu::Run(argv, opt);
}

TEST_F(KxpTapeTest, FirstSessionFromNothing) {
  tu::TempDir work;
  // No catalog in sight: KXT says how to start one.
  tu::RunResult r = BareKxt(work, tape_ / "img", {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("No databases found !"));
  EXPECT_THAT(r.err, HasSubstr("kxt: no catalog database (*.DTA) in the current directory.\n"));
  EXPECT_THAT(r.err, HasSubstr("touch TAPES.DTA TAPES.SUM && kxt /BASE=TAPES"));
  // Doing what it says reaches the tape through the TAPE.EXE beside KXT,
  // without a control file.
  tu::WriteFile(work / "TAPES.DTA", "");
  tu::WriteFile(work / "TAPES.SUM", "");
  r = BareKxt(work, tape_ / "img", {"/BASE=TAPES", "/TAPENAME=T1"});
  EXPECT_THAT(r.out, HasSubstr("INFO: 3 volumes found on tape\n"));
  // The path found, not the bare name.
  EXPECT_THAT(r.out,
              HasSubstr("INFO: " +
                        (tu::BinPath("TAPE.EXE") + " executing, please wait ...").substr(0, 70)));
  EXPECT_EQ(tu::ReadFile(work / "TAPES.DTA").size(), 9 * kDtaRecordSize);
  EXPECT_EQ(tu::ReadFile(work / "TAPES.SUM").size(), kSumRecordSize);
}

TEST_F(KxpTapeTest, KxtWithNoTapeExeAnywhereStops) {
  tu::TempDir work, elsewhere;
  // A KXT with nothing beside it.
  std::filesystem::copy_file(tu::BinPath("kxt"), elsewhere / "kxt");
  tu::WriteFile(work / "MAIN.DTA", "");
  tu::RunResult r = BareKxt(work, tape_ / "img", {"/BASE=MAIN"}, elsewhere / "kxt");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("TAPE.EXE not found on DOS-path"));
}

}  // namespace
}  // namespace kxp
