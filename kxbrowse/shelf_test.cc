/*
 * Drives Shelf with small catalogs that the tests write as raw DTA and SUM images into a temporary
 * directory. A test puts its files there first, then calls Opened, since a shelf shows what was
 * there at opening; it then checks the media list, a medium's tree or the copies of a file.
 * Warnings from opening gather in warnings_ for the test to look at. Most tests have no index and
 * so see the records alone, while the last one writes index rows and holds the browser's tree
 * against the one medium_tree computes.
 */
#include "kxbrowse/shelf.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/medium_tree.h"
#include "catalog/records_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::browse {
namespace {

namespace tu = ::kxp::testing;
using tu::Dta;
using tu::ImageBytes;

// The images follow each other with no header or separator, because ShelfCatalog finds record i at
// i * kDtaRecordSize and takes the count from the file's size.
std::string Records(const std::vector<DtaRecord>& records) {
  std::string bytes;
  for (const DtaRecord& r : records) bytes += ImageBytes(r);
  return bytes;
}

class ShelfTest : public ::testing::Test {
 protected:
  // Writes no index; a test that wants one adds it afterwards, before opening the shelf.
  void Catalog(const std::string& name, const std::vector<DtaRecord>& dta,
               const std::vector<SumRecord>& sums) {
    tu::WriteFile(dir_ / (name + ".DTA"), Records(dta));
    std::string bytes;
    for (const SumRecord& s : sums) bytes += ImageBytes(s);
    tu::WriteFile(dir_ / (name + ".SUM"), bytes);
  }
  // A failed Open is reported but does not end the test, so the shelf returned may be unusable.
  // warnings_ is not cleared between calls.
  Shelf Opened(const std::vector<std::string>& names) {
    Shelf shelf;
    std::string error;
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(dir_ / n);
    EXPECT_TRUE(shelf.Open(paths, &error, &warnings_)) << error;
    return shelf;
  }
  // Compares the label byte for byte, not by identity, so a hit also proves which spelling the
  // shelf chose. The pointer goes into s.media() and is good only while that shelf lives; its
  // distance from media().data() is the position LoadMedium takes.
  const ShelfMedium* Find(const Shelf& s, size_t catalog, const std::string& label) {
    for (const ShelfMedium& m : s.media())
      if (m.catalog == catalog && m.label == label) return &m;
    return nullptr;
  }

  tu::TempDir dir_;
  std::vector<std::string> warnings_;
};

TEST_F(ShelfTest, MediaAreLabelIdentitiesWithTheirFilesBytesAndKind) {
  SumRecord tape = tu::Sum("TAPE1", "weekly");
  tape.VolumeCount = 1;
  // The SUM records of CD1 and DISK1 are set up alike but for label and TotalBytes, 681574400
  // against 1457664, so the size has to tell an image from a diskette.
  SumRecord big = tu::Sum("CD1");
  big.TotalBytes = 650 * 1024 * 1024;
  SumRecord floppy = tu::Sum("DISK1");
  floppy.TotalBytes = 1457664;
  Catalog(
      "A",
      {Dta("VOL__001.TAP", "TAPE1", {.size = 99}), Dta("X       .TXT", "TAPE1", {.size = 5}),
       Dta("Y       .TXT", "disk1", {.size = 7}), Dta("Z       .TXT", "DISK1", {.size = 11}),
       Dta("W       .TXT", "CD1", {.size = INT32_MAX}), Dta("V       .TXT", "LOOSE", {.size = 2})},
      {tape, big, floppy});
  const Shelf s = Opened({"A"});
  // Six records under five spellings make four media: TAPE1, DISK1, CD1 and LOOSE.
  ASSERT_EQ(s.media().size(), 4u);
  const ShelfMedium* t = Find(s, 0, "TAPE1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, MediumKind::kTape);
  EXPECT_EQ(t->files, 1u);  // the volume entry is no file
  EXPECT_EQ(t->bytes, 5u);
  // "disk1" and "DISK1" are one medium, under its SUM record's spelling.
  const ShelfMedium* d = Find(s, 0, "DISK1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, MediumKind::kDiskette);
  EXPECT_EQ(d->files, 2u);
  // 7 bytes stored under "disk1" and 11 under "DISK1".
  EXPECT_EQ(d->bytes, 18u);
  const ShelfMedium* cd = Find(s, 0, "CD1");
  ASSERT_TRUE(cd);
  EXPECT_EQ(cd->kind, MediumKind::kImage);
  EXPECT_EQ(cd->bytes, 2147483647u);  // a FileSize that stopped at 2 GiB counts as stored
  // Records without a SUM record are a medium too, without comment.
  const ShelfMedium* loose = Find(s, 0, "LOOSE");
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->sum);
  // Neither the missing index nor LOOSE's missing SUM record is worth a warning.
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(ShelfTest, CopiesAreOneFileOnDistinctLabelsOverEveryCatalog) {
  const int32_t when = EncodeStamp(2020, 1, 2, 3, 4, 5);
  const tu::DtaFields f{.dir = "\\DOCS", .size = 10, .stamp = when};
  tu::DtaFields other_time = f;
  // One step of the stamp is enough to make it another file.
  other_time.stamp = when + 1;
  tu::DtaFields other_dir = f;
  other_dir.dir = "\\OLD";
  Catalog("A",
          {Dta("R       .DOC", "ONE", f), Dta("R       .DOC", "TWO", f),
           Dta("R       .DOC", "THREE", other_time), Dta("R       .DOC", "FOUR", other_dir)},
          {});
  // The same label in a second catalog is the same medium; a new one counts.
  Catalog("B", {Dta("R       .DOC", "one", f), Dta("R       .DOC", "FIVE", f)}, {});
  const Shelf s = Opened({"A", "B"});
  // Relies on media()[0] being ONE or TWO: an image taken from THREE or FOUR would match its own
  // label alone.
  const MediumFiles one = s.LoadMedium(*s.MediumOf(0, s.media()[0].key), nullptr);
  ASSERT_EQ(one.files.size(), 1u);
  std::vector<std::string> labels;
  for (size_t m : s.CopiesOf(one.files[0].image)) labels.push_back(s.media()[m].label);
  // THREE drops out by its stamp and FOUR by its directory; "one" in B has the identity of ONE,
  // already counted. FIVE shows that the second catalog is searched too. The comparison fixes the
  // order as well.
  EXPECT_EQ(labels, (std::vector<std::string>{"ONE", "TWO", "FIVE"}));
}

TEST_F(ShelfTest, AMediumsTreeWithoutAnIndexIsOfItsRecords) {
  // The sizes are powers of two, so a total tells exactly which files went into it: 15 is all four
  // files of M, 10 is B.TXT and MAKEFILE, and anything from 16 up would mean that N's file had
  // slipped in.
  Catalog(
      "A",
      {Dta("A       .TXT", "M", {.dir = "\\", .size = 1}),
       Dta("B       .TXT", "M", {.dir = "\\DOS", .size = 2}),
       Dta("C       .TXT", "M", {.dir = "~UTIL", .size = 4}),
       Dta("MAKEFILE", "M", {.dir = "\\DOS", .size = 8}), Dta("D       .TXT", "N", {.size = 16})},
      {tu::Sum("M"), tu::Sum("N")});
  const Shelf s = Opened({"A"});
  std::string warning;
  const MediumFiles m = s.LoadMedium(*s.MediumOf(0, s.media()[0].key), &warning);
  EXPECT_EQ(warning, "");
  EXPECT_FALSE(m.indexed);
  ASSERT_EQ(m.files.size(), 4u);
  const TreeDir& root = m.tree.dirs()[Tree::kRoot];
  // Totals include the directories below: only A.TXT lies in the root itself.
  EXPECT_EQ(root.file_total, 4u);
  EXPECT_EQ(root.byte_total, 15u);
  std::vector<std::string> names;
  // Lines gives one level, directories before files. An index counts into dirs() or files()
  // depending on is_dir, so it must not be used without looking at that flag.
  for (const TreeLine& l : m.tree.Lines(Tree::kRoot, TreeOrder::kName))
    names.push_back(l.is_dir ? m.tree.dirs()[l.index].name + "/" : m.tree.files()[l.index].name);
  EXPECT_EQ(names, (std::vector<std::string>{"DOS/", "~UTIL/", "A.TXT"}));
  const TreeDir& dos = m.tree.dirs()[m.tree.Lines(Tree::kRoot, TreeOrder::kName)[0].index];
  EXPECT_EQ(dos.byte_total, 10u);
  // A directory's files are positions in the tree's files(), not in MediumFiles::files.
  EXPECT_EQ(m.tree.files()[dos.files[1]].name, "MAKEFILE");
}

TEST_F(ShelfTest, APartialLastRecordIsLeftOutAndSaid) {
  // Three bytes are less than a record, so the division in records() still yields 1.
  tu::WriteFile(dir_ / "A.DTA", Records({Dta("A       .TXT", "M", {.size = 3})}) + "xyz");
  tu::WriteFile(dir_ / "A.SUM", "");
  const Shelf s = Opened({"A"});
  ASSERT_EQ(s.media().size(), 1u);
  EXPECT_EQ(s.media()[0].files, 1u);
  // Exactly one: the empty SUM file and the missing index add none.
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("partial record"), std::string::npos) << warnings_[0];
}

// Calls Open directly because Opened would count the expected failure as an error. The name is
// given without its extension, and the message must show the one Open added.
TEST_F(ShelfTest, AMissingCatalogIsNamed) {
  Shelf s;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_FALSE(s.Open({dir_ / "NONE"}, &error, &warnings));
  EXPECT_NE(error.find("NONE.DTA"), std::string::npos) << error;
}

// The catalog as opened: a writer's rename puts new files in place, the
// browser keeps showing the old ones.
TEST_F(ShelfTest, ACatalogReplacedByRenameIsShownAsOpened) {
  Catalog("A", {Dta("A       .TXT", "M", {.size = 3})}, {tu::Sum("M")});
  const Shelf s = Opened({"A"});
  // Written under another name first: writing to A.DTA itself would touch the very file the shelf
  // has mapped.
  tu::WriteFile(dir_ / "NEW.DTA",
                Records({Dta("A       .TXT", "M", {.size = 3}), Dta("B       .TXT", "M")}));
  std::filesystem::rename(dir_ / "NEW.DTA", dir_ / "A.DTA");
  EXPECT_EQ(s.media()[0].files, 1u);
  // The stronger check: the count above was made at opening, whereas LoadMedium reads records now
  // and must still take them from the old mapping.
  EXPECT_EQ(s.LoadMedium(0, nullptr).files.size(), 1u);
  EXPECT_EQ(Opened({"A"}).LoadMedium(0, nullptr).files.size(), 2u);
}

}  // namespace
}  // namespace kxp::browse

namespace kxp::browse {
namespace {

// The browser's tree and kxlist --tree's (catalog/medium_tree) count every
// directory alike: from the rows where they are current, else the records.
TEST_F(ShelfTest, TheTreeAgreesWithKxlistsTreeDirectoryByDirectory) {
  const int32_t stamp = EncodeStamp(2024, 5, 6, 7, 8, 9);
  const std::vector<DtaRecord> rows_medium = {
      Dta("REPORT  .PDF", "ROWS", {.dir = "~2023", .size = 700}),
      Dta("REPORT  .PDF", "ROWS", {.dir = "~2022", .size = 500}),
      Dta("LETTER~1.TXT", "ROWS", {.dir = "\\", .size = 9}),
      Dta("HUGE    .ISO", "ROWS", {.dir = "\\", .size = INT32_MAX})};
  // PLAIN gets no index rows, so its tree comes from the records, including one with a negative
  // size on which both sides must agree.
  const std::vector<DtaRecord> plain = {Dta("A       .TXT", "PLAIN", {.dir = "\\DOS", .size = 3}),
                                        Dta("B       .TXT", "PLAIN", {.dir = "~BIN", .size = 4}),
                                        Dta("C       .TXT", "PLAIN", {.dir = "\\", .size = 5}),
                                        Dta("D       .TXT", "PLAIN", {.dir = "\\", .size = -7})};
  std::vector<DtaRecord> all = rows_medium;
  all.insert(all.end(), plain.begin(), plain.end());
  Catalog("A", all, {tu::Sum("ROWS", "", stamp), tu::Sum("PLAIN", "", stamp)});
  catalog_index::MediumRows rows;
  rows.label = Text("ROWS");
  // The same stamp as in the SUM record of ROWS, which makes these rows current.
  rows.catalog_stamp = stamp;
  const char* paths[] = {"Tax returns/2023/report.pdf", "Tax returns/2022/report.pdf",
                         "letter to bob.txt", "images/huge.iso"};
  const uint64_t sizes[] = {700, 500, 9, 5000000000ULL};
  // paths and sizes run parallel to rows_medium, so a record added there needs an entry in both.
  // The last size, 5000000000, does not fit the record's 32-bit FileSize, which holds INT32_MAX;
  // only the row carries the exact value.
  for (size_t i = 0; i < rows_medium.size(); ++i) {
    catalog_index::FileRow row = catalog_index::RowOf(rows_medium[i]);
    row.path = paths[i];
    row.size = sizes[i];
    rows.files.push_back(row);
  }
  // Has to come before Opened, since the shelf opens the index once. An empty string means
  // success.
  ASSERT_EQ(catalog_index::ReplaceMedium(catalog_index::IndexPathFor(dir_ / "A.DTA"), rows), "");

  const Shelf s = Opened({"A"});
  // Counts the directories compared, so that a walk that visits nothing, or an ASSERT that leaves
  // the callback early, cannot pass unnoticed.
  size_t compared = 0;
  std::string why;
  ASSERT_TRUE(medium_tree::ForEachMediumTree(
      dir_ / "A.DTA", nullptr,
      [&](const medium_tree::MediumTree& theirs) {
        SCOPED_TRACE(theirs.label);
        const ShelfMedium* m = Find(s, 0, theirs.label);
        ASSERT_TRUE(m);
        const MediumFiles ours = s.LoadMedium(static_cast<size_t>(m - s.media().data()), nullptr);
        EXPECT_EQ(ours.indexed, theirs.indexed);
        std::map<std::string, std::pair<uint64_t, uint64_t>> by_path;
        for (uint32_t d = 0; d < ours.tree.dirs().size(); ++d)
          by_path[ours.tree.PathOf(d)] = {ours.tree.dirs()[d].file_total,
                                          ours.tree.dirs()[d].byte_total};
        // Equal counts, with each of their paths found below, leave no directory that only the
        // browser has.
        EXPECT_EQ(by_path.size(), theirs.directories.size());
        for (const medium_tree::Directory& d : theirs.directories) {
          SCOPED_TRACE(d.path);
          ASSERT_TRUE(by_path.count(d.path));
          EXPECT_EQ(by_path[d.path].first, d.total_files);
          EXPECT_EQ(by_path[d.path].second, d.total_bytes);
          ++compared;
        }
      },
      [](const std::string& w) { ADD_FAILURE() << w; }, &why))
      << why;
  EXPECT_EQ(compared, 5u + 3u);  // ROWS: / images Tax returns 2022 2023; PLAIN: / DOS ~BIN
}

}  // namespace
}  // namespace kxp::browse
