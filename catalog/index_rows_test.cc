#include "catalog/index_rows.h"

#include <gtest/gtest.h>

#include <sstream>

#include "catalog/medium_label.h"
#include "catalog/records_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::index_rows {
namespace {

using catalog_index::FileRow;

FileRow RowFor(const DtaRecord& r, std::string path) {
  FileRow row;
  row.file_name = r.FileName.str();
  row.dir_name = r.DirName.str();
  row.archive_name = r.ArchiveName.str();
  row.record_size = r.FileSize;
  row.record_stamp = r.FileStamp;
  row.path = std::move(path);
  return row;
}

TEST(RowPairer, RecordsOfOneKeyTakeTheirRowsInOrder) {
  const DtaRecord a = testing::Dta("___     .TXT", "T", {.size = 10});
  const DtaRecord b = testing::Dta("B       .TXT", "T", {.size = 10});
  DtaRecord a_blanks = a;  // trailing blanks do not count
  a_blanks.SetDirName(a.DirName.str() + "   ");
  RowPairer p;
  p.Add(RowFor(a, "first"));
  p.Add(RowFor(b, "b"));
  p.Add(RowFor(a, "second"));
  const FullName* x = p.Take(a);
  const FullName* y = p.Take(a_blanks);
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->path, "first");
  EXPECT_EQ(y->path, "second");
  EXPECT_EQ(p.Take(a), nullptr);
  DtaRecord other_size = b;
  other_size.FileSize = 11;
  EXPECT_EQ(p.Take(other_size), nullptr);
  ASSERT_TRUE(p.Take(b));
}

TEST(CatalogRows, OnlyCurrentMediaGiveRows) {
  kxp::testing::TempDir dir;
  const std::string index = dir / "CAT.KXI";
  const DtaRecord on1 = testing::Dta("A       .TXT", "ONE");
  const DtaRecord on2 = testing::Dta("A       .TXT", "two");
  for (const auto& [label, stamp, record] :
       {std::tuple{"ONE", 5, on1}, std::tuple{"two", 6, on2}}) {
    catalog_index::MediumRows rows;
    rows.label = Text(label);
    rows.catalog_stamp = stamp;
    rows.files.push_back(RowFor(record, std::string("on ") + label));
    ASSERT_EQ(catalog_index::ReplaceMedium(index, rows), "");
  }
  std::ostringstream err;
  auto reader = OpenBeside("kxlist", dir / "CAT.DTA", err);
  ASSERT_TRUE(reader) << err.str();
  CatalogRows rows;
  std::string warning;
  // The label is told apart without regard to case and trailing blanks;
  // TWO's SUM record has another stamp.
  using medium_label::LabelIdentity;
  ASSERT_TRUE(rows.Load(*reader, {{LabelIdentity("ONE"), 5}, {LabelIdentity("TWO"), 7}}, &warning))
      << warning;
  DtaRecord padded = on1;
  padded.SetVolumeLabel("one        ");
  const FullName* n = rows.Take(padded);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->path, "on ONE");
  EXPECT_EQ(rows.Take(on2), nullptr);
  EXPECT_EQ(err.str(), "");
  // A catalogue of ONE under way (its DTA file perhaps renamed already,
  // the SUM file not): its stamp proves nothing, its rows are not current.
  ASSERT_EQ(catalog_index::MarkReplacing(index, {Text("ONE")}), "");
  reader = OpenBeside("kxlist", dir / "CAT.DTA", err);
  ASSERT_TRUE(reader) << err.str();
  CatalogRows marked;
  ASSERT_TRUE(
      marked.Load(*reader, {{LabelIdentity("ONE"), 5}, {LabelIdentity("TWO"), 6}}, &warning))
      << warning;
  EXPECT_EQ(marked.Take(on1), nullptr);
  ASSERT_TRUE(marked.Take(on2));
  // A mark holds for every spelling of its label.
  ASSERT_EQ(catalog_index::MarkReplacing(index, {Text("TWO")}), "");
  reader = OpenBeside("kxlist", dir / "CAT.DTA", err);
  ASSERT_TRUE(reader) << err.str();
  CatalogRows spelled;
  ASSERT_TRUE(spelled.Load(*reader, {{LabelIdentity("TWO"), 6}}, &warning)) << warning;
  EXPECT_EQ(spelled.Take(on2), nullptr);
  // No index: nothing said.
  EXPECT_EQ(OpenBeside("kxlist", dir / "NONE.DTA", err), nullptr);
  EXPECT_EQ(err.str(), "");
}

// KXE's lookup: a medium's current rows only, and a record that two rows
// name is told as such, not paired by order.
// Records taken in blocks in another order than their rows' (a catalog in
// KXT's order): each gets its own row, records of one key theirs in row
// order, and a writer's commit after the keys were read changes nothing
// the reader hands out.
TEST(CatalogRows, BlocksOfRecordsTakeTheirRowsFromOneViewOfTheIndex) {
  kxp::testing::TempDir dir;
  const std::string index = dir / "CAT.KXI";
  const DtaRecord a = testing::Dta("A       .TXT", "ONE");
  const DtaRecord b = testing::Dta("B       .TXT", "ONE");
  const DtaRecord c = testing::Dta("C       .TXT", "TWO");
  catalog_index::MediumRows one;
  one.label = Text("ONE");
  one.catalog_stamp = 5;
  one.files = {RowFor(b, "one/b"), RowFor(a, "one/a first"), RowFor(a, "one/a second")};
  ASSERT_EQ(catalog_index::ReplaceMedium(index, one), "");
  catalog_index::MediumRows two;
  two.label = Text("TWO");
  two.catalog_stamp = 6;
  two.files = {RowFor(c, "two/c")};
  ASSERT_EQ(catalog_index::ReplaceMedium(index, two), "");
  std::ostringstream err;
  auto reader = OpenBeside("kxlist", dir / "CAT.DTA", err);
  ASSERT_TRUE(reader) << err.str();
  CatalogRows rows;
  std::string warning;
  using medium_label::LabelIdentity;
  ASSERT_TRUE(rows.Load(*reader, {{LabelIdentity("ONE"), 5}, {LabelIdentity("TWO"), 6}}, &warning))
      << warning;
  // Another catalogue of ONE now: the rows handed out are still the ones
  // whose keys were read.
  one.catalog_stamp = 7;
  one.files = {RowFor(a, "new a"), RowFor(b, "new b"), RowFor(a, "new a 2")};
  ASSERT_EQ(catalog_index::ReplaceMedium(index, one), "");
  std::vector<uint8_t> images;
  for (const DtaRecord* r : {&c, &a, &b, &a, &a}) {
    const DtaImage image = EncodeDta(*r);
    images.insert(images.end(), image.begin(), image.end());
  }
  std::vector<const FullName*> names;
  rows.TakeBlock(images.data(), 3, names, &warning);
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> paths;
  for (const FullName* n : names) paths.push_back(n ? n->path : "(none)");
  EXPECT_EQ(paths, (std::vector<std::string>{"two/c", "one/a first", "one/b"}));
  rows.TakeBlock(images.data() + 3 * kDtaRecordSize, 2, names, &warning);
  paths.clear();
  for (const FullName* n : names) paths.push_back(n ? n->path : "(none)");
  EXPECT_EQ(paths, (std::vector<std::string>{"one/a second", "(none)"}));
  EXPECT_EQ(warning, "");
}

TEST(RowLookup, OneRowOrTheCountOfThem) {
  kxp::testing::TempDir dir;
  const std::string index = dir / "CAT.KXI";
  const DtaRecord one = testing::Dta("ONE     .BAK", "DISK1", {.size = 3});
  const DtaRecord twin = testing::Dta("TWIN    .BAK", "DISK1", {.size = 3});
  const DtaRecord stale = testing::Dta("ONE     .BAK", "DISK2", {.size = 3});
  for (const auto& [label, stamp] : {std::pair{"DISK1", 5}, std::pair{"DISK2", 6}}) {
    catalog_index::MediumRows rows;
    rows.label = Text(label);
    rows.catalog_stamp = stamp;
    FileRow row = RowFor(one, std::string("long one on ") + label);
    row.size = 3;
    row.mtime = 1700000000;
    rows.files.push_back(row);
    rows.files.push_back(RowFor(twin, "twin a"));
    rows.files.push_back(RowFor(twin, "twin b"));
    ASSERT_EQ(catalog_index::ReplaceMedium(index, rows), "");
  }
  std::string warning;
  RowLookup lookup(
      catalog_index::IndexReader::Open(index, &warning),
      {{medium_label::LabelIdentity("DISK1"), 5}, {medium_label::LabelIdentity("DISK2"), 7}});
  DtaRecord lower = one;
  lower.SetVolumeLabel("disk1");
  const RowLookup::Found found = lookup.Find(lower, &warning);
  EXPECT_EQ(found.rows, 1u);
  EXPECT_EQ(found.name.path, "long one on DISK1");
  EXPECT_EQ(found.name.size, 3u);
  EXPECT_EQ(found.name.mtime, 1700000000);
  EXPECT_EQ(lookup.Find(twin, &warning).rows, 2u);
  EXPECT_EQ(lookup.Find(stale, &warning).rows, 0u);
  DtaRecord other_size = one;
  other_size.FileSize = 4;
  EXPECT_EQ(lookup.Find(other_size, &warning).rows, 0u);
  EXPECT_EQ(warning, "");

  RowLookup none(nullptr, {});
  EXPECT_EQ(none.Find(one, &warning).rows, 0u);
  EXPECT_EQ(warning, "");
}

}  // namespace
}  // namespace kxp::index_rows
