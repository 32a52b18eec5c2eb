#include "kxforget/kxforget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "catalog/catalog_index.h"
#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxforget {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;

struct Output {
  int code;
  std::string out, err;
};

Output Forget(const std::vector<std::string>& args, const std::string& typed = "",
              bool terminal = false) {
  std::istringstream in(typed);
  std::ostringstream out, err;
  const int code = Run(args, in, terminal, out, err);
  return {code, out.str(), err.str()};
}

constexpr int32_t kStamp = 670737800;

// A catalog of the media `labels` (as stored: spellings of one identity
// are different media only to a byte-for-byte reader), `files` records
// each of 100 bytes, and no index.
class ForgetTest : public ::testing::Test {
 protected:
  void Make(const std::vector<std::string>& labels, int files = 3) {
    std::string dta, sum;
    for (const std::string& label : labels) {
      for (int i = 0; i < files; ++i) {
        dta += tu::ImageBytes(
            tu::Dta("F" + std::to_string(i) + ".TXT", label, {.size = 100, .stamp = kStamp}));
      }
      SumRecord s = tu::Sum(label, "comment of " + label);
      s.CatalogStamp = kStamp;
      sum += tu::ImageBytes(s);
    }
    tu::WriteFile(Dta(), dta);
    tu::WriteFile(Sum(), sum);
    old_dta_ = dta;
    old_sum_ = sum;
  }
  std::string Dta() const { return dir_ / "CAT.DTA"; }
  std::string Sum() const { return dir_ / "CAT.SUM"; }
  std::string Kxi() const { return dir_ / "CAT.KXI"; }
  std::string Base() const { return dir_ / "CAT"; }
  bool Untouched() const {
    return tu::ReadFile(Dta()) == old_dta_ && tu::ReadFile(Sum()) == old_sum_;
  }
  // The labels left in each file, trailing blanks cut.
  std::multiset<std::string> DtaLabels() const {
    std::multiset<std::string> out;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(Dta())))
      out.insert(std::string(TrimBlanksRight(r.VolumeLabel.view())));
    return out;
  }
  std::set<std::string> SumLabels() const {
    std::set<std::string> out;
    for (const SumRecord& r : tu::DecodeAllSum(tu::ReadFile(Sum())))
      out.insert(std::string(TrimBlanksRight(r.VolumeLabel.view())));
    return out;
  }

  tu::TempDir dir_;
  std::string old_dta_, old_sum_;
};

// Which stored spellings a name selects: the label's identity, as
// kxp-shelver replaces a medium (case, trailing blanks and the cut to 11
// characters do not count; any other character does).
TEST_F(ForgetTest, ANameSelectsEverySpellingOfItsLabelsIdentityAndNoOther) {
  const struct {
    std::string name;
    std::set<std::string> left;  // of the SUM file
  } kCases[] = {
      {"disk1", {"DISK10", "DISK", "BACKUP 2023", "A.B"}},
      {"DISK1  ", {"DISK10", "DISK", "BACKUP 2023", "A.B"}},
      {"Disk", {"DISK1", "disk1", "Disk1", "DISK10", "BACKUP 2023", "A.B"}},
      {"backup 2023 jan", {"DISK1", "disk1", "Disk1", "DISK10", "DISK", "A.B"}},
      {"a.b", {"DISK1", "disk1", "Disk1", "DISK10", "DISK", "BACKUP 2023"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Make({"DISK1", "disk1", "Disk1", "DISK10", "DISK", "BACKUP 2023", "A.B"});
    const Output o = Forget({"--yes", Base(), c.name});
    ASSERT_EQ(o.code, kExitOk) << o.err;
    EXPECT_EQ(SumLabels(), c.left);
    std::multiset<std::string> files;
    for (const std::string& label : c.left)
      for (int i = 0; i < 3; ++i) files.insert(label);
    EXPECT_EQ(DtaLabels(), files);
  }
  // "A.B" is a stored label, not the 8.3 form of a medium's label: "AB"
  // names nothing.
  Make({"A.B"});
  EXPECT_EQ(Forget({"--yes", Base(), "AB"}).code, kExitError);
  EXPECT_TRUE(Untouched());
}

// A label an old cataloguer padded with bytes 0 is the medium its blank
// spelling names.
TEST_F(ForgetTest, ALabelPaddedWithZerosIsTheMediumOfItsIdentity) {
  Make({std::string("disk1\0\0\0\0\0\0", 11), "DISK2"});
  const Output o = Forget({"--yes", Base(), "DISK1"});
  EXPECT_EQ(o.code, kExitOk) << o.err;
  EXPECT_EQ(o.out, "kxforget: forgot disk1: 3 files, 300 bytes\n");
  EXPECT_EQ(SumLabels(), (std::set<std::string>{"DISK2"}));
  EXPECT_EQ(DtaLabels().count("DISK2"), 3u);
  EXPECT_EQ(DtaLabels().size(), 3u);
}

TEST_F(ForgetTest, AnUnknownLabelIsNamedAndNothingChanges) {
  Make({"DISK1", "DISK2"});
  const Output o = Forget({"--yes", Base(), "DISK1", "NOSUCH", "Caf\xc3\xa9\x1b"});
  EXPECT_EQ(o.code, kExitError);
  EXPECT_THAT(o.err, HasSubstr("no medium 'NOSUCH' in " + Dta()));
  // Shown escaped, never as the byte.
  EXPECT_THAT(o.err, HasSubstr("no medium 'Caf\xc3\xa9\\x1b' in "));
  EXPECT_THAT(o.err, HasSubstr("nothing changed"));
  EXPECT_TRUE(Untouched());
  EXPECT_FALSE(tu::Exists(dir_ / "CAT.$DT"));
  EXPECT_FALSE(tu::Exists(Kxi()));
}

TEST_F(ForgetTest, WithoutYesItShowsTheMediaAndAsks) {
  Make({"DISK1", "DISK2", "DISK3"}, 4);
  // Not a terminal: shown, then refused.
  Output o = Forget({Base(), "disk2", "DISK3"}, "y\n", /*terminal=*/false);
  EXPECT_EQ(o.code, kExitError);
  EXPECT_THAT(o.out, HasSubstr("kxforget: DISK2: 4 files, 400 bytes\n"));
  EXPECT_THAT(o.out, HasSubstr("kxforget: DISK3: 4 files, 400 bytes\n"));
  EXPECT_THAT(o.err, HasSubstr("not a terminal"));
  EXPECT_TRUE(Untouched());
  // A terminal, and no yes.
  for (const char* answer : {"n\n", "\n", "", "yess\n"}) {
    o = Forget({Base(), "DISK2"}, answer, /*terminal=*/true);
    EXPECT_EQ(o.code, kExitError) << answer;
    EXPECT_THAT(o.out, HasSubstr("[y/N]"));
    EXPECT_TRUE(Untouched()) << answer;
  }
  o = Forget({Base(), "DISK2", "DISK3"}, "yes\n", /*terminal=*/true);
  EXPECT_EQ(o.code, kExitOk) << o.err;
  EXPECT_THAT(o.out, HasSubstr("kxforget: forgot DISK2: 4 files, 400 bytes\n"));
  EXPECT_EQ(SumLabels(), (std::set<std::string>{"DISK1"}));
  EXPECT_EQ(DtaLabels().size(), 4u);
  // The comments of the others stay, byte for byte.
  EXPECT_EQ(tu::ReadFile(Sum()), old_sum_.substr(0, kSumRecordSize));
  EXPECT_EQ(tu::ReadFile(Dta()), old_dta_.substr(0, 4 * kDtaRecordSize));
}

// The rows of one medium in the index, as a cataloguer writes them.
catalog_index::MediumRows Rows(const std::string& label, int files, uint64_t size) {
  catalog_index::MediumRows rows;
  rows.label = Text(label);
  rows.replaces_identity = true;
  rows.catalog_stamp = kStamp;
  for (int i = 0; i < files; ++i) {
    catalog_index::FileRow row = catalog_index::RowOf(
        tu::Dta("F" + std::to_string(i) + ".TXT", label, {.size = 100, .stamp = kStamp}));
    row.path = "dir/file " + std::to_string(i) + ".txt";
    row.size = size;
    rows.files.push_back(row);
  }
  return rows;
}

std::set<std::string> IndexedLabels(const std::string& kxi) {
  std::string warning;
  std::set<std::string> out;
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(kxi, &warning);
  EXPECT_TRUE(reader) << warning;
  if (!reader) return out;
  reader->ForEachMedium([&](const catalog_index::IndexedMedium& m) { out.insert(m.label); },
                        &warning, false);
  return out;
}

TEST_F(ForgetTest, TheMediumsIndexRowsGoAndTheBytesShownAreTheIndexs) {
  Make({"DISK1", "DISK2"}, 3);
  // Exact sizes past the records' 2 GiB.
  ASSERT_EQ(catalog_index::ReplaceMedium(Kxi(), Rows("DISK1", 3, 5000000000u)), "");
  ASSERT_EQ(catalog_index::ReplaceMedium(Kxi(), Rows("DISK2", 3, 7)), "");
  // A stale spelling of the same identity goes too.
  catalog_index::MediumRows stale = Rows("disk1", 1, 1);
  stale.replaces_identity = false;
  ASSERT_EQ(catalog_index::ReplaceMedium(Kxi(), stale), "");
  ASSERT_EQ(IndexedLabels(Kxi()), (std::set<std::string>{"DISK1", "DISK2", "disk1"}));
  Output o = Forget({Base(), "DISK1"}, "", /*terminal=*/false);
  EXPECT_THAT(o.out, HasSubstr("kxforget: DISK1: 3 files, 15000000000 bytes\n"));
  o = Forget({"-y", Base(), "DISK1"});
  EXPECT_EQ(o.code, kExitOk) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(o.out, HasSubstr("forgot DISK1: 3 files, 15000000000 bytes"));
  EXPECT_EQ(IndexedLabels(Kxi()), (std::set<std::string>{"DISK2"}));
}

// A failed write, flush or rename at any of the replacement's steps is
// named, and the catalog (with its index) stays as it was.
TEST_F(ForgetTest, AFailedStepIsNamedAndLeavesTheCatalogAsItWas) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam in this build";
  using hostfs::FaultOp;
  const struct {
    hostfs::FaultRule rule;
    const char* said;
  } kCases[] = {
      {{FaultOp::kCreate, "CAT.$DT", 1, false}, "CAT.$DT"},
      {{FaultOp::kWrite, "CAT.$DT", 1, false}, "CAT.$DT"},
      {{FaultOp::kSync, "CAT.$SU", 1, false}, "CAT.$SU"},
      {{FaultOp::kRead, "CAT.DTA", 2, false}, "CAT.DTA"},
      {{FaultOp::kRename, "CAT.DTA", 1, false}, "CAT.DTA"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.said);
    Make({"DISK1", "DISK2"});
    ASSERT_EQ(catalog_index::ReplaceMedium(Kxi(), Rows("DISK1", 3, 9)), "");
    const std::string old_index = tu::ReadFile(Kxi());
    Output o;
    {
      hostfs::ScopedFaults faults({c.rule});
      o = Forget({"--yes", Base(), "DISK1"});
      EXPECT_GE(faults.Fired(0), 1);
    }
    EXPECT_EQ(o.code, kExitError);
    EXPECT_THAT(o.err, HasSubstr(c.said)) << o.err;
    EXPECT_TRUE(Untouched());
    EXPECT_FALSE(tu::Exists(dir_ / "CAT.$DT"));
    EXPECT_FALSE(tu::Exists(dir_ / "CAT.$SU"));
    // The mark made before the renames is cleared again: the rows count.
    EXPECT_EQ(IndexedLabels(Kxi()), (std::set<std::string>{"DISK1"}));
    std::string warning;
    std::unique_ptr<catalog_index::IndexReader> reader =
        catalog_index::IndexReader::Open(Kxi(), &warning);
    ASSERT_TRUE(reader);
    bool replacing = true;
    reader->ForEachMedium([&](const catalog_index::IndexedMedium& m) { replacing = m.replacing; },
                          &warning, false);
    EXPECT_FALSE(replacing);
    std::filesystem::remove(Kxi());
  }
}

// A catalog its mode bits make read-only is not replaced.
TEST_F(ForgetTest, AReadOnlyCatalogIsRefusedUntouched) {
  Make({"DISK1", "DISK2"});
  std::filesystem::permissions(Dta(), std::filesystem::perms::owner_read);
  const Output o = Forget({"--yes", Base(), "DISK1"});
  EXPECT_EQ(o.code, kExitError);
  EXPECT_THAT(o.err, HasSubstr("CAT.DTA"));
  EXPECT_TRUE(Untouched());
}

TEST_F(ForgetTest, NoIndexIsMadeWhereThereWasNone) {
  Make({"DISK1", "DISK2"});
  EXPECT_EQ(Forget({"--yes", Base(), "DISK1"}).code, kExitOk);
  EXPECT_FALSE(tu::Exists(Kxi()));
  EXPECT_EQ(SumLabels(), (std::set<std::string>{"DISK2"}));
}

TEST(ForgetCommandLine, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } kCases[] = {
      {{}, "missing CATALOG"},
      {{"CAT"}, "missing LABEL"},
      {{"--yes", "CAT"}, "missing LABEL"},
      {{"--no", "CAT", "L"}, "unrecognized option '--no'"},
      {{"", "L"}, "CATALOG is empty"},
  };
  for (const auto& c : kCases) {
    const Output o = Forget(c.args);
    EXPECT_EQ(o.code, kExitUsage) << c.message;
    EXPECT_THAT(o.err, HasSubstr(c.message));
    EXPECT_THAT(o.err, HasSubstr("Try 'kxforget --help'"));
  }
  EXPECT_EQ(Forget({"--help"}).code, kExitOk);
  EXPECT_THAT(Forget({"--help"}).out, HasSubstr("Usage: kxforget [--yes] CATALOG LABEL..."));
}

TEST(ForgetCommandLine, AMissingCatalogIsNamed) {
  tu::TempDir dir;
  const Output o = Forget({"--yes", dir / "NONE", "L"});
  EXPECT_EQ(o.code, kExitError);
  EXPECT_THAT(o.err, HasSubstr(dir / "NONE.DTA: no such database file"));
  EXPECT_FALSE(tu::Exists(dir / "NONE.DTA"));
}

// A label after "--" may start with a dash.
TEST_F(ForgetTest, ALabelAfterTheDoubleDashMayStartWithADash) {
  Make({"-X", "DISK2"});
  EXPECT_EQ(Forget({"--yes", Base(), "--", "-x"}).code, kExitOk);
  EXPECT_EQ(SumLabels(), (std::set<std::string>{"DISK2"}));
}

}  // namespace
}  // namespace kxp::kxforget
