/*
 * Runs the update of one tape on real files in a temporary directory and compares the database
 * files, the temporary files and the console afterwards. A full pass goes through
 * RemoveOldEntries, the appends, MergeDta and MergeSum in that order, all sharing one TapeUpdate.
 * Steps expected to fail run inside ExpectStop, which hands back the message and reason, so a test
 * can go on to look at what the stop left on disk. Tests that loop over cases reuse the fixture's
 * update, and therefore reset whatever a stopped pass left open. Write, flush and rename failures
 * are injected through the hostfs fault rules, where the build has them.
 */
#include "kxt/catalog_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/records_testing.h"
#include "console/console_testing.h"
#include "memory/mempool.h"
#include "memory/pagedstore.h"
#include "msort/msort.h"
#include "msort/msort_testing.h"
#include "platform/filelock.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxt {
namespace {

namespace tu = kxp::testing;
using tu::Dta;
using tu::ImageBytes;
using tu::SplitImages;
using tu::Sum;

const ToneEvent kLow{200, 300};
// The blanks belong to the label: the removal compares whole fields, so "T1" alone is another
// label.
const Text kLabel("T1         ");

// Holds one update aimed at db/MAIN.DTA with its work files in tmp. No database is made until a
// test asks for one, so that missing and odd databases can be tried too. The expected survivors
// are kept in others_dta_ and others_sum_, in file order.
class CatalogUpdateTest : public ::testing::Test {
 protected:
  CatalogUpdateTest() {
    std::filesystem::create_directory(dir_ / "db");
    std::filesystem::create_directory(dir_ / "tmp");
    update_.tape_label = kLabel;
    update_.database_path = std::string(dir_ / "db/MAIN.DTA");
    update_.temp_dir = std::string(dir_ / "tmp/");
  }

  std::string DtaPath() const { return dir_ / "db/MAIN.DTA"; }
  std::string SumPath() const { return dir_ / "db/MAIN.SUM"; }
  std::string TempDta() const { return dir_ / "tmp/KXT$$$$$.DTA"; }
  std::string TempSum() const { return dir_ / "tmp/KXT$$$$$.SUM"; }

  // A database with records of several labels, the tape's among them.
  void WriteDatabase() {
    DtaRecord odd = Dta("ODD     .BIN", "DISK 1");
    odd.image[5] = 0xEE;  // a byte after the name's characters: must survive
    DecodeDta(odd.image.data(), odd);
    others_dta_ = {ImageBytes(Dta("ZZZ     .TXT", "OTHER      ", {.stamp = 5})), ImageBytes(odd),
                   ImageBytes(Dta("AAA     .TXT", "t1         ")),  // case counts
                   ImageBytes(Dta("AAA     .TXT", "T1"))};          // so do the blanks
    // The tape's records stand second and fifth of six, so the removal has to close gaps in the
    // middle of the file. Four DTA records are left, and two of the three SUM records.
    std::string dta = others_dta_[0] + ImageBytes(Dta("OLD     .TXT", "T1         ")) +
                      others_dta_[1] + others_dta_[2] +
                      ImageBytes(Dta("VOL__001.TAP", "T1         ")) + others_dta_[3];
    others_sum_ = {ImageBytes(Sum("DISK 1", "a diskette")), ImageBytes(Sum("ZZ         "))};
    std::string sum = others_sum_[0] + ImageBytes(Sum("T1         ", "old")) + others_sum_[1];
    tu::WriteFile(DtaPath(), dta);
    tu::WriteFile(SumPath(), sum);
  }

  // Members are destroyed in reverse order: update_ lets go of its files and locks before dir_ is
  // destroyed.
  msort::ScopedSortState sort_state_;
  tu::TempDir dir_;
  TapeUpdate update_;
  std::vector<std::string> others_dta_;
  std::vector<std::string> others_sum_;
};

TEST_F(CatalogUpdateTest, RemovalCopiesOtherLabelsExactly) {
  ConsoleTestRig rig;
  WriteDatabase();
  tu::WriteFile(TempDta(), std::string(1000, 'x'));  // a left-over is replaced
  RemoveOldEntries(update_);
  EXPECT_EQ(rig.Row(7), "  INFO: Removing old entries from SUM and DTA databases");
  ASSERT_TRUE(update_.temp_dta && update_.temp_sum);
  EXPECT_EQ(update_.dta_count, 4);
  EXPECT_EQ(update_.sum_count, 2);
  // The writer gathers records in a block, so the file is compared only once it is closed.
  ASSERT_TRUE(update_.temp_dta->Close());
  ASSERT_TRUE(update_.temp_sum->Close());
  // The order is compared as well: the removal keeps the database's order, and sorting is left to
  // the merge.
  EXPECT_EQ(SplitImages(tu::ReadFile(TempDta()), kDtaRecordSize), others_dta_);
  EXPECT_EQ(SplitImages(tu::ReadFile(TempSum()), kSumRecordSize), others_sum_);
}

TEST_F(CatalogUpdateTest, RemovalManyRecordsInBlocks) {
  ConsoleTestRig rig;
  // More than one block, every third record the tape's.
  std::string dta;
  std::vector<std::string> kept;
  // Record 0 is the tape's, so every kept record has to move: 1 and 2 go to places 0 and 1, 3 is
  // dropped, 4 goes to place 2. The odd 5 at the end make the file end in a block that is not
  // full.
  for (int i = 0; i < static_cast<int>(kRecordBlock) * 2 + 5; ++i) {
    std::string img =
        ImageBytes(Dta("F" + std::to_string(i), i % 3 == 0 ? "T1         " : "OTHER"));
    dta += img;
    if (i % 3 != 0) kept.push_back(img);
  }
  tu::WriteFile(DtaPath(), dta);
  // An empty SUM file is a valid database with no records, not a read error.
  tu::WriteFile(SumPath(), "");
  RemoveOldEntries(update_);
  EXPECT_EQ(update_.dta_count, static_cast<int32_t>(kept.size()));
  EXPECT_EQ(update_.sum_count, 0);
  ASSERT_TRUE(update_.temp_dta->Close());
  EXPECT_EQ(SplitImages(tu::ReadFile(TempDta()), kDtaRecordSize), kept);
}

// Each case breaks one thing and expects the message of just that file. The DTA file is copied
// before the SUM file, so the SUM cases also show that a good DTA file passes first. 150 and 70
// bytes are no whole number of DTA and SUM records, which the reader reports as an error at the
// end of the file.
TEST_F(CatalogUpdateTest, RemovalFailures) {
  struct Case {
    const char* name;
    std::optional<std::string> dta, sum;
    bool temp_dir_missing;
    const char* message;
  } cases[] = {
      {"no DTA", std::nullopt, "", false, "Unable to open original DTA file"},
      {"no SUM", "", std::nullopt, false, "Unable to open original SUM file"},
      {"no temp dir", "", "", true, "Unable to open temporary DTA file"},
      {"partial DTA", std::string(150, 'd'), "", false, "Unable to read original DTA file"},
      {"partial SUM", "", std::string(70, 's'), false, "Unable to read original SUM file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleTestRig rig;
    std::filesystem::remove(DtaPath());
    std::filesystem::remove(SumPath());
    if (c.dta) tu::WriteFile(DtaPath(), *c.dta);
    if (c.sum) tu::WriteFile(SumPath(), *c.sum);
    // A new update for each case, so no lock or open writer of the case before is carried over.
    TapeUpdate u;
    u.tape_label = kLabel;
    u.database_path = update_.database_path;
    u.temp_dir = c.temp_dir_missing ? dir_ / "nowhere/" : update_.temp_dir;
    ProgramEnd end = rig.ExpectStop([&] { RemoveOldEntries(u); });
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(end.exit_code, 1);
  }
}

// A DTA file missing when the run took its lock (none then) may be put in
// place by another run before the tape's update reads it: the update locks
// it first, and stops while the other run holds it.
TEST_F(CatalogUpdateTest, ADatabaseMadeMeanwhileIsLockedBeforeItIsRead) {
  ConsoleTestRig rig;
  filelock::DatabaseLock lock;
  // Acquire fails because there is no file to lock. The lock object stays unheld, which is what
  // makes RemoveOldEntries try again.
  ASSERT_EQ(lock.Acquire(DtaPath()).status, filelock::LockStatus::kFailed);
  update_.database_lock = &lock;
  {
    // Still none: the update meets it as before, and leaves nothing.
    ProgramEnd end = rig.ExpectStop([&] { RemoveOldEntries(update_); });
    EXPECT_EQ(end.message, "Unable to open original DTA file");
    lock.Release();
    EXPECT_FALSE(tu::Exists(dir_ / "db/MAIN.$DT"));
  }
  // The stopped attempt may have left this file behind. It goes now, so that the check after the
  // next stop shows whether that attempt got as far as the temporary files.
  std::filesystem::remove(TempDta());
  WriteDatabase();  // another run's, which holds it
  const std::string dta = tu::ReadFile(DtaPath());
  filelock::DatabaseLock other;
  ASSERT_EQ(other.Acquire(DtaPath()).status, filelock::LockStatus::kLocked);
  // The database lock is tried before the info line and the work files, so this stop must leave no
  // temporary file.
  ProgramEnd end = rig.ExpectStop([&] { RemoveOldEntries(update_); });
  EXPECT_EQ(end.message, "Database in use by another program");
  EXPECT_FALSE(tu::Exists(TempDta()));
  other.Release();
  RemoveOldEntries(update_);
  // The update took the lock through the pointer it was given, so the run's own lock object holds
  // it from here on.
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(update_.dta_count, 4);
  EXPECT_EQ(tu::ReadFile(DtaPath()), dta);
  // The lock is a local of this test and the fixture's update outlives it, so the pointer must not
  // stay.
  update_.database_lock = nullptr;
}

// A database named like the work files, in the temp directory, is the
// temporary file itself: creating that would empty it.
TEST_F(CatalogUpdateTest, DatabaseThatIsTheTemporaryFileIsRefused) {
  const std::string image = ImageBytes(Dta("KEEP    .TXT", "OTHER      "));
  // In the second pass the file on disk has a lower-case name while the paths given stay in upper
  // case. Comparing the two path strings with the name on disk would not do; the check has to find
  // that both lead to one file.
  for (const char* name : {"KXT$$$$$.DTA", "kxt$$$$$.dta"}) {
    SCOPED_TRACE(name);
    ConsoleTestRig rig;
    std::filesystem::remove_all(dir_ / "db");
    std::filesystem::create_directory(dir_ / "db");
    tu::WriteFile(dir_ / ("db/" + std::string(name)), image);
    tu::WriteFile(dir_ / "db/KXT$$$$$.SUM", "");
    TapeUpdate u;
    u.tape_label = kLabel;
    u.database_path = std::string(dir_ / "db/KXT$$$$$.DTA");
    u.temp_dir = std::string(dir_ / "db/");
    ProgramEnd end = rig.ExpectStop([&] { RemoveOldEntries(u); });
    EXPECT_EQ(end.message, "Unable to open temporary DTA file");
    // The message alone would not show whether the file had been emptied first, so its bytes are
    // compared.
    EXPECT_EQ(tu::ReadFile(dir_ / ("db/" + std::string(name))), image);
  }
}

TEST_F(CatalogUpdateTest, MergeSortsEverythingOverTheDatabase) {
  ConsoleTestRig rig;
  WriteDatabase();
  ::chmod(DtaPath().c_str(), 0640);
  RemoveOldEntries(update_);
  std::vector<std::string> fresh = {ImageBytes(Dta("README  .TXT", "T1         ", {.stamp = 7})),
                                    ImageBytes(Dta("AAA     .TXT", "T1         ", {.stamp = 9})),
                                    ImageBytes(Dta("VOL__001.TAP", "T1         "))};
  for (const DtaRecord& r : tu::DecodeAllDta(fresh[0] + fresh[1] + fresh[2]))
    AppendTempDta(update_, r);
  AppendTempSum(update_, Sum("T1         ", "new"));
  // Four kept records and three new ones make 7; two kept and one new make 3. MSort is later given
  // exactly these counts.
  EXPECT_EQ(update_.dta_count, 7);
  EXPECT_EQ(update_.sum_count, 3);
  MergeDta(update_, 1);
  MergeSum(update_, 1);

  // The expected file is every kept and new record, sorted with the same DtaImageLess the merge
  // uses. This checks that nothing is lost, doubled or out of order, but not the ordering rule
  // itself.
  std::vector<std::string> want = others_dta_;
  want.insert(want.end(), fresh.begin(), fresh.end());
  auto less = [](const std::string& a, const std::string& b) {
    return DtaImageLess(reinterpret_cast<const uint8_t*>(a.data()),
                        reinterpret_cast<const uint8_t*>(b.data()));
  };
  std::sort(want.begin(), want.end(), less);
  EXPECT_EQ(SplitImages(tu::ReadFile(DtaPath()), kDtaRecordSize), want);
  std::vector<std::string> sums = SplitImages(tu::ReadFile(SumPath()), kSumRecordSize);
  EXPECT_EQ(sums, (std::vector<std::string>{others_sum_[0], ImageBytes(Sum("T1         ", "new")),
                                            others_sum_[1]}));

  // The database is now a different file, renamed over the old one, so the old file's mode must
  // have been carried over to it.
  EXPECT_EQ(std::filesystem::status(DtaPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
  for (const char* gone : {"tmp/KXT$$$$$.DTA", "tmp/KXT$$$$$.SUM", "db/MAIN.$DT", "db/MAIN.$SU"})
    EXPECT_FALSE(tu::Exists(dir_ / gone)) << gone;
  EXPECT_EQ(rig.Row(8), "  INFO: Sorting temporary DTA file");
  EXPECT_EQ(rig.Row(9), "  INFO: Sorting temporary SUM file");
  EXPECT_TRUE(rig.tones().tones.empty());
}

TEST_F(CatalogUpdateTest, MergeFollowsASymbolicLink) {
  ConsoleTestRig rig;
  std::filesystem::create_directory(dir_ / "real");
  tu::WriteFile(dir_ / "real/MAIN.DTA", ImageBytes(Dta("B", "OTHER")));
  tu::WriteFile(SumPath(), "");
  // Only the DTA file is a link. The SUM path is derived from the path as given, so the SUM file
  // stays in db while the DTA records lie in real.
  std::filesystem::create_symlink(dir_ / "real/MAIN.DTA", DtaPath());
  RemoveOldEntries(update_);
  AppendTempDta(update_, Dta("A", "T1         "));
  AppendTempSum(update_, Sum("T1         "));
  MergeDta(update_, 1);
  MergeSum(update_, 1);
  // A rename onto the link's own name would put a plain file in its place and leave the old
  // records in real/MAIN.DTA.
  EXPECT_TRUE(std::filesystem::is_symlink(DtaPath()));
  EXPECT_FALSE(tu::Exists(dir_ / "real/MAIN.$DT"));
  // B was in the file first and A was appended after it, so this order comes from the sort.
  EXPECT_EQ(SplitImages(tu::ReadFile(dir_ / "real/MAIN.DTA"), kDtaRecordSize),
            (std::vector<std::string>{ImageBytes(Dta("A", "T1         ")),
                                      ImageBytes(Dta("B", "OTHER"))}));
}

TEST_F(CatalogUpdateTest, NoVolumesLeavesTheDatabaseAlone) {
  ConsoleTestRig rig;
  WriteDatabase();
  const std::string dta = tu::ReadFile(DtaPath()), sum = tu::ReadFile(SumPath());
  RemoveOldEntries(update_);
  // A record already appended must not reach the database when the tape turns out to have no
  // volumes.
  AppendTempSum(update_, Sum("T1         "));
  MergeDta(update_, 0);
  // MergeSum is still called with 0: MergeDta deletes only its own temporary file, and the SUM one
  // goes here.
  MergeSum(update_, 0);
  EXPECT_EQ(tu::ReadFile(DtaPath()), dta);
  EXPECT_EQ(tu::ReadFile(SumPath()), sum);
  EXPECT_EQ(rig.Row(8), "  ERR : No volumes on tape, no updates done !");
  EXPECT_EQ(rig.Attr(8, 9), kAttrLightRed);
  EXPECT_EQ(rig.tones().tones, std::vector<ToneEvent>{kLow});
  EXPECT_EQ(rig.Row(9), "");  // no sorting
  EXPECT_FALSE(tu::Exists(TempDta()));
  EXPECT_FALSE(tu::Exists(TempSum()));
}

TEST_F(CatalogUpdateTest, FailedMergeKeepsTheDatabaseAndTheTemporaryFile) {
  WriteDatabase();
  const std::string dta = tu::ReadFile(DtaPath()), sum = tu::ReadFile(SumPath());
  struct Case {
    const char* name;
    bool read_only;
    bool no_sort_space;
    const char* message;
  } cases[] = {
      {"read-only database", true, false, "Unable to open original DTA file"},
      {"sort without room for its runs", false, true, "Sort error on temporary DTA file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msort::ScopedSortState sort_state;
    ConsoleTestRig rig;
    RemoveOldEntries(update_);
    // With the four records of other labels this makes 3004 in the temporary file, too many for
    // the small pool set in the second case.
    for (int i = 0; i < 3000; ++i)
      AppendTempDta(update_, Dta("N" + std::to_string(i), "T1         "));
    if (c.read_only) ::chmod(DtaPath().c_str(), 0444);
    if (c.no_sort_space) {
      // Too little memory for 3000 records, no paged store, no disk space.
      pagedstore::Reset(0);
      mempool::Reset(64 * 1024);
      msort::Hooks().free_space = 0;
    }
    ProgramEnd end = rig.ExpectStop([&] { MergeDta(update_, 1); });
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(tu::ReadFile(DtaPath()), dta);
    EXPECT_EQ(tu::ReadFile(SumPath()), sum);
    // MergeDta closes the writer before anything can fail, so the file read here is complete and
    // the tape's new records are not lost with the failed merge.
    EXPECT_EQ(SplitImages(tu::ReadFile(TempDta()), kDtaRecordSize).size(), 3004u);
    EXPECT_FALSE(tu::Exists(dir_ / "db/MAIN.$DT"));
    ::chmod(DtaPath().c_str(), 0644);
    // The stop came before MergeSum, so the SUM writer is still open. It is closed before the next
    // pass locks that file again.
    update_.temp_sum.reset();
  }
}

// The sort takes exactly the records the update counted: a temporary file
// that holds more or fewer (changed under the run) is a failed sort, and
// the database stays as it was.
TEST_F(CatalogUpdateTest, SortInputMustMatchTheRecordCounter) {
  WriteDatabase();
  const std::string dta = tu::ReadFile(DtaPath()), sum = tu::ReadFile(SumPath());
  // The file holds 5 records. With +3 the sort is told 8 and the input ends after 5; with -2 it is
  // told 3 and a fourth record turns up.
  for (int off : {+3, -2}) {
    SCOPED_TRACE(off);
    ConsoleTestRig rig;
    update_.temp_sum.reset();
    RemoveOldEntries(update_);
    AppendTempDta(update_, Dta("NEW     .TXT", "T1         "));
    update_.dta_count += off;  // the file holds 5
    ProgramEnd end = rig.ExpectStop([&] { MergeDta(update_, 1); });
    EXPECT_EQ(end.message, "Sort error on temporary DTA file");
    EXPECT_EQ(tu::ReadFile(DtaPath()), dta);
    EXPECT_EQ(tu::ReadFile(SumPath()), sum);
    for (const char* gone : {"db/MAIN.$DT", "db/MAIN.$SU"})
      EXPECT_FALSE(tu::Exists(dir_ / gone)) << gone;
  }
}

// The same checks where the sort writes runs (a small pool, no paged
// store), and a temporary file that ends in a partial record.
TEST_F(CatalogUpdateTest, SortInputChecksHoldWhereTheSortWritesRuns) {
  WriteDatabase();
  const std::string dta = tu::ReadFile(DtaPath());
  struct Case {
    int off;
    size_t stray;
    const char* message;
    const char* reason_end;
  } cases[] = {
      {+3, 0, "Sort error on temporary DTA file", ": fewer records than written"},
      {-2, 0, "Sort error on temporary DTA file", ": more records than written"},
      {0, 50, "Unable to read temporary DTA file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.off << " " << c.stray);
    msort::ScopedSortState sort_state;
    ConsoleTestRig rig;
    update_.temp_sum.reset();
    RemoveOldEntries(update_);
    for (int i = 0; i < 3000; ++i)
      AppendTempDta(update_, Dta("N" + std::to_string(i), "T1         "));
    update_.dta_count += c.off;
    ASSERT_TRUE(update_.temp_dta->Close());
    // With no writer left, MergeDta skips its own close and sorts the file as rewritten below.
    update_.temp_dta.reset();
    tu::WriteFile(TempDta(), tu::ReadFile(TempDta()) + std::string(c.stray, 'x'));
    pagedstore::Reset(0);
    mempool::Reset(64 * 1024);
    ProgramEnd end = rig.ExpectStop([&] { MergeDta(update_, 1); });
    EXPECT_EQ(end.message, c.message);
    EXPECT_THAT(end.host_reason, ::testing::EndsWith(c.reason_end));
    EXPECT_EQ(tu::ReadFile(DtaPath()), dta);
    EXPECT_FALSE(tu::Exists(dir_ / "db/MAIN.$DT"));
    // The stop comes from inside the sort, whose run files may still lie in the temp directory.
    // They are cleared away before the next pass.
    for (const std::string& f : msort::testsupport::ListFiles(dir_ / "tmp"))
      if (f.rfind("STEMP", 0) == 0) std::filesystem::remove(dir_ / ("tmp/" + f));
  }
}

// A hard link planted at a new file's name is not written through.
TEST_F(CatalogUpdateTest, HardLinkAtTheNewFileNameIsRefused) {
  WriteDatabase();
  const std::string dta = tu::ReadFile(DtaPath()), sum = tu::ReadFile(SumPath());
  // Both names must be refused in MergeDta already, the SUM's too, since both new files are
  // created before the DTA sort starts.
  for (const char* name : {"db/MAIN.$DT", "db/MAIN.$SU"}) {
    SCOPED_TRACE(name);
    ConsoleTestRig rig;
    tu::WriteFile(dir_ / "victim", "keep me");
    ASSERT_EQ(::link((dir_ / "victim").c_str(), (dir_ / name).c_str()), 0);
    update_.temp_sum.reset();
    RemoveOldEntries(update_);
    AppendTempDta(update_, Dta("NEW     .TXT", "T1         "));
    AppendTempSum(update_, Sum("T1         ", "new"));
    ProgramEnd end = rig.ExpectStop([&] { MergeDta(update_, 1); });
    EXPECT_EQ(end.message, std::string(name).ends_with("$DT") ? "Unable to open original DTA file"
                                                              : "Unable to open original SUM file");
    EXPECT_EQ(end.host_reason, dir_ / name + ": Too many links");
    EXPECT_EQ(tu::ReadFile(dir_ / "victim"), "keep me");
    EXPECT_EQ(tu::ReadFile(DtaPath()), dta);
    EXPECT_EQ(tu::ReadFile(SumPath()), sum);
    std::filesystem::remove(dir_ / name);
  }
  // In the second pass only the SUM's name was taken, and the stop must not leave a new DTA file
  // behind either.
  EXPECT_FALSE(tu::Exists(dir_ / "db/MAIN.$DT"));
}

// After both renames the directory is flushed; a failed flush is reported
// (the new files are in place but might not survive a power loss).
TEST_F(CatalogUpdateTest, DirectoryFlushedAfterTheRenames) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  ConsoleTestRig rig;
  WriteDatabase();
  RemoveOldEntries(update_);
  AppendTempDta(update_, Dta("NEW     .TXT", "T1         "));
  AppendTempSum(update_, Sum("T1         ", "new"));
  // The rule is set before MergeDta, whose flush of the new DTA file must not set it off. It
  // strikes in MergeSum, at the flush of the directory itself.
  hostfs::ScopedFaults faults({{hostfs::FaultOp::kSync, "db", 1, false}});
  MergeDta(update_, 1);
  ProgramEnd end = rig.ExpectStop([&] { MergeSum(update_, 1); });
  EXPECT_EQ(faults.Fired(0), 1);
  EXPECT_EQ(end.message, "Unable to write original DTA file");
  EXPECT_EQ(end.host_reason, dir_ / "db: Input/output error");
  // The stop does not mean that nothing changed: 4 kept and 1 new DTA records, and 2 kept and 1
  // new SUM records, are already in place.
  EXPECT_EQ(SplitImages(tu::ReadFile(DtaPath()), kDtaRecordSize).size(), 5u);
  EXPECT_EQ(SplitImages(tu::ReadFile(SumPath()), kSumRecordSize).size(), 3u);
}

// The replaced DTA file is closed (which frees its blocks, slow for a large
// file) only after the SUM file's rename and the directory flush, not
// between the renames: a stop at either still holds it open, and a
// finished merge has let it go. Seen through the run's lock on it, which
// a second descriptor of the old file (a hard link kept here) cannot take
// while it is open.
TEST_F(CatalogUpdateTest, OldDtaFileLetGoOnlyAfterTheSumRenameAndTheFlush) {
  // Tells whether the old file is still locked. A flock belongs to the open file description, so a
  // second open in the same process is refused like another program's would be. If the lock is
  // granted, it is given up again when f closes.
  auto old_file_held = [&] {
    hostfs::File f = *hostfs::File::Open(dir_ / "OLD.DTA", hostfs::OpenMode::kRead);
    if (::flock(f.fd(), LOCK_EX | LOCK_NB) == 0) return false;
    EXPECT_EQ(errno, EWOULDBLOCK);
    return true;
  };
  struct Case {
    const char* name;
    std::optional<hostfs::FaultRule> fault;
  } cases[] = {
      {"SUM rename", hostfs::FaultRule{hostfs::FaultOp::kRename, "MAIN.$SU", 1, false}},
      {"directory flush", hostfs::FaultRule{hostfs::FaultOp::kSync, "db", 1, false}},
      {"done", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault && !hostfs::kFaultSeamBuilt) continue;
    ConsoleTestRig rig;
    WriteDatabase();
    std::filesystem::remove(dir_ / "OLD.DTA");
    // A second name for the old file keeps it reachable after the rename has taken MAIN.DTA away
    // from it. It is made anew for each case, because every pass ends with a different file under
    // that name.
    std::filesystem::create_hard_link(DtaPath(), dir_ / "OLD.DTA");
    filelock::DatabaseLock lock;
    ASSERT_EQ(lock.Acquire(DtaPath()).status, filelock::LockStatus::kLocked);
    update_.database_lock = &lock;
    update_.replacement.reset();
    RemoveOldEntries(update_);
    AppendTempDta(update_, Dta("NEW     .TXT", "T1         "));
    AppendTempSum(update_, Sum("T1         ", "new"));
    MergeDta(update_, 1);
    if (c.fault) {
      // Set only after MergeDta, so the fault can strike nowhere but in MergeSum.
      hostfs::ScopedFaults faults({*c.fault});
      rig.ExpectStop([&] { MergeSum(update_, 1); });
      EXPECT_EQ(faults.Fired(0), 1);
      // The DTA file is the new one already.
      EXPECT_EQ(SplitImages(tu::ReadFile(DtaPath()), kDtaRecordSize).size(), 5u);
      EXPECT_TRUE(old_file_held());
    } else {
      MergeSum(update_, 1);
      EXPECT_FALSE(old_file_held());
    }
    // The lock is the new file's.
    filelock::DatabaseLock other;
    // DtaPath() names the new file by now. Finding it in use shows that the lock moved along with
    // the rename, so no other run could slip in between.
    EXPECT_EQ(other.Acquire(DtaPath()).status, filelock::LockStatus::kInUse);
    update_.database_lock = nullptr;
  }
}

// A SUM file that cannot be replaced is found before anything is written:
// both database files stay as they were, the temporary files keep every
// record.
TEST_F(CatalogUpdateTest, ReadOnlySumFileStopsBeforeTheDtaMerge) {
  ConsoleTestRig rig;
  WriteDatabase();
  const std::string dta = tu::ReadFile(DtaPath()), sum = tu::ReadFile(SumPath());
  RemoveOldEntries(update_);
  AppendTempDta(update_, Dta("NEW     .TXT", "T1         "));
  AppendTempSum(update_, Sum("T1         ", "new"));
  ::chmod(SumPath().c_str(), 0444);
  // The DTA merge is the step that reports the SUM file, because it checks both files before it
  // sorts. Found only in MergeSum, the fault would cost a whole DTA sort first.
  ProgramEnd end = rig.ExpectStop([&] { MergeDta(update_, 1); });
  ::chmod(SumPath().c_str(), 0644);
  EXPECT_EQ(end.message, "Unable to open original SUM file");
  EXPECT_EQ(end.host_reason, SumPath() + ": read-only file");
  EXPECT_EQ(tu::ReadFile(DtaPath()), dta);
  EXPECT_EQ(tu::ReadFile(SumPath()), sum);
  // Four kept records and the new one, all still there for another attempt.
  EXPECT_EQ(SplitImages(tu::ReadFile(TempDta()), kDtaRecordSize).size(), 5u);
  for (const char* gone : {"db/MAIN.$DT", "db/MAIN.$SU"})
    EXPECT_FALSE(tu::Exists(dir_ / gone)) << gone;
}

// Both new files are written and flushed before either is renamed: a SUM
// merge that fails leaves both old files, and the temporary DTA file still
// holds every record.
TEST_F(CatalogUpdateTest, FailedSumMergeLeavesBothOldFiles) {
  WriteDatabase();
  const std::string dta = tu::ReadFile(DtaPath()), sum = tu::ReadFile(SumPath());
  struct Case {
    const char* name;
    hostfs::FaultRule fault;
    const char* message;
  } cases[] = {
      {"SUM write",
       {hostfs::FaultOp::kWrite, "MAIN.$SU", 1, true},
       "Unable to write original SUM file"},
      {"SUM flush",
       {hostfs::FaultOp::kSync, "MAIN.$SU", 1, false},
       "Unable to write original SUM file"},
      {"DTA rename",
       {hostfs::FaultOp::kRename, "MAIN.$DT", 1, false},
       "Unable to write original DTA file"},
  };
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleTestRig rig;
    // A stopped pass can leave these behind. Any replacement still held would keep its new files,
    // and those have to be gone before the next pass creates them again.
    update_.replacement.reset();
    update_.temp_sum.reset();
    RemoveOldEntries(update_);
    AppendTempDta(update_, Dta("NEW     .TXT", "T1         "));
    AppendTempSum(update_, Sum("T1         ", "new"));
    hostfs::ScopedFaults faults({c.fault});
    // Must succeed in all three cases, the DTA rename included: MergeDta only writes the new file,
    // and both renames wait for MergeSum.
    MergeDta(update_, 1);
    ProgramEnd end = rig.ExpectStop([&] { MergeSum(update_, 1); });
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(tu::ReadFile(DtaPath()), dta);
    EXPECT_EQ(tu::ReadFile(SumPath()), sum);
    // MergeSum deletes the temporary DTA file only after both renames, so every failure before
    // that leaves it whole.
    EXPECT_EQ(SplitImages(tu::ReadFile(TempDta()), kDtaRecordSize).size(), 5u);
    for (const char* gone : {"db/MAIN.$DT", "db/MAIN.$SU"})
      EXPECT_FALSE(tu::Exists(dir_ / gone)) << gone;
  }
}

// The directory is put before the name as it stands when it ends in a backslash, and an empty one
// gives the bare name.
TEST(CatalogUpdatePaths, TempFileNames) {
  EXPECT_EQ(TempDtaPath("C:\\TEMP\\"), "C:\\TEMP\\KXT$$$$$.DTA");
  EXPECT_EQ(TempSumPath(""), "KXT$$$$$.SUM");
}

}  // namespace
}  // namespace kxp::kxt
