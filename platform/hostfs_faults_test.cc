/*
 * Checks the parsing of fault rules, then arms rules through ScopedFaults and runs the host file
 * functions on files in a temporary directory. The tests look at what the caller is told and at
 * what is left on disk after the failure. A guard's scope decides which calls can fail, so several
 * checks come after its closing brace on purpose. Fired separates a failure caused by the rule
 * from one with another cause. The parser test runs in every build, while the fixture's tests skip
 * when the seam is not built.
 */
#include "platform/hostfs_faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/hostfs.h"
#include "tests/testutil/testutil.h"

namespace kxp::hostfs {
namespace {

using kxp::testing::Exists;
using kxp::testing::ReadFile;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

TEST(FaultRules, Parse) {
  auto rules = ParseFaultRules("write:KXT$$$$$.SUM,read:*.DTA:3+,,rename:x:2");
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0].op, FaultOp::kWrite);
  EXPECT_EQ((*rules)[0].pattern, "KXT$$$$$.SUM");
  EXPECT_EQ((*rules)[0].nth, 1);
  EXPECT_FALSE((*rules)[0].and_later);
  EXPECT_EQ((*rules)[1].op, FaultOp::kRead);
  EXPECT_EQ((*rules)[1].nth, 3);
  EXPECT_TRUE((*rules)[1].and_later);
  EXPECT_EQ((*rules)[2].op, FaultOp::kRename);
  EXPECT_EQ((*rules)[2].nth, 2);
  EXPECT_TRUE(ParseFaultRules("")->empty());

  // Each text breaks one rule of the syntax: no pattern, an unknown operation, an empty pattern, a
  // count below 1, a count that is no number, and text after the "+". The reason quotes the whole
  // item, which is why the text itself can be searched for in it.
  for (const char* bad :
       {"write", "erase:X", "write::1", "write:X:0", "write:X:two", "read:X:1+2"}) {
    std::string reason;
    EXPECT_FALSE(ParseFaultRules(bad, &reason)) << bad;
    EXPECT_NE(reason.find(bad), std::string::npos) << reason;
  }
}

class FaultSeamTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests need no check of their own.
  void SetUp() override {
    if (!kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  }
  std::string P(const char* name) const { return dir_ / name; }
  TempDir dir_;
};

// Each operation fails at the n-th matching call, only on matching names,
// with "+" from then on; the guard puts the previous rules back.
TEST_F(FaultSeamTest, FailsTheNthMatchingOperation) {
  WriteFile(P("a.dta"), "0123456789");
  WriteFile(P("b.sum"), "0123456789");
  {
    // Opening the files uses up neither count, since a rule counts only its own operation.
    ScopedFaults faults({{FaultOp::kRead, "*.DTA", 2, false}, {FaultOp::kWrite, "B.*", 1, true}});
    auto a = File::Open(P("a.dta"), OpenMode::kReadWrite);
    auto b = File::Open(P("b.sum"), OpenMode::kReadWrite);
    ASSERT_TRUE(a && b);
    char buf[4];
    EXPECT_EQ(a->ReadSome(buf, 4), 4);
    EXPECT_EQ(b->ReadSome(buf, 4), 4);  // not a matching name
    // Cleared so that the EIO below must come from this read.
    errno = 0;
    EXPECT_EQ(a->ReadSome(buf, 4), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(a->ReadSome(buf, 4), 4);  // only the second failed, reading nothing
    // The ten bytes come as 4, a failure, 4 and 2; had the failed read moved the position, fewer
    // would be left here.
    EXPECT_EQ(a->ReadSome(buf, 4), 2);
    EXPECT_TRUE(a->WriteAll("x", 1));
    // With nth 1 and and_later set, the first write and all after it fail, which gives the 3
    // counted below.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(b->WriteAll("x", 1)) << i;
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(faults.Fired(0), 1);
    EXPECT_EQ(faults.Fired(1), 3);
  }
  auto b = File::Open(P("b.sum"), OpenMode::kReadWrite);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->WriteAll("y", 1));  // no rule left
}

TEST_F(FaultSeamTest, OpenCreateSyncCloseRenamePermissions) {
  WriteFile(P("old.dta"), "old");
  // The calls are stored as lambdas and run only once the rule for their operation is armed. The
  // sync and close cases open the file first; that open passes because the rule names another
  // operation.
  struct Case {
    FaultOp op;
    std::function<bool()> call;
  } cases[] = {
      {FaultOp::kOpen, [&] { return File::Open(P("old.dta"), OpenMode::kRead).has_value(); }},
      {FaultOp::kCreate, [&] { return File::Open(P("new.dta"), OpenMode::kCreate).has_value(); }},
      {FaultOp::kCreate,
       [&] { return File::Open(P("new.dta"), OpenMode::kCreateShared).has_value(); }},
      {FaultOp::kSync,
       [&] {
         auto f = File::Open(P("old.dta"), OpenMode::kReadWrite);
         return f && f->Sync();
       }},
      {FaultOp::kClose,
       [&] {
         auto f = File::Open(P("old.dta"), OpenMode::kReadWrite);
         return f && f->Close() && !f->is_open();
       }},
      {FaultOp::kRename, [&] { return RenameFile(P("old.dta"), P("moved.dta")); }},
      {FaultOp::kRename, [&] { return RenameOverLinkTarget(P("old.dta"), P("moved.dta")); }},
      {FaultOp::kPermissions, [&] { return CopyPermissions(P("old.dta"), P("old.dta")); }},
      {FaultOp::kPermissions, [&] { return SetReadOnly(P("old.dta"), false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    {
      ScopedFaults faults({{c.op, "*.DTA", 1, false}});
      EXPECT_FALSE(c.call());
      // The rule can fire once at most, so 0 here would mean that the call failed before it
      // reached the operation under test.
      EXPECT_EQ(faults.Fired(0), 1);
    }
    EXPECT_FALSE(Exists(P("new.dta")));    // a failed create makes nothing
    EXPECT_FALSE(Exists(P("moved.dta")));  // a failed rename moves nothing
    // Every case has to leave the directory as it was, because the next one again needs old.dta in
    // place and the other two names free.
    EXPECT_EQ(ReadFile(P("old.dta")), "old");
  }
}

TEST_F(FaultSeamTest, AtomicReplacementLeavesTheTargetAtEveryFailure) {
  WriteFile(P("base.dta"), "old");
  auto write_new = [](File& out) { return out.WriteAll("new", 3); };
  for (FaultOp op :
       {FaultOp::kCreate, FaultOp::kWrite, FaultOp::kSync, FaultOp::kClose, FaultOp::kRename}) {
    SCOPED_TRACE(static_cast<int>(op));
    // The pattern names the temporary file, not the target; the rename is caught through its first
    // name.
    ScopedFaults faults({{op, "BASE.$$$", 1, false}});
    EXPECT_FALSE(ReplaceFileAtomically(P("base.dta"), P("base.$$$"), write_new));
    EXPECT_EQ(faults.Fired(0), 1);
    EXPECT_EQ(ReadFile(P("base.dta")), "old");
    EXPECT_FALSE(Exists(P("base.$$$")));
  }
  // The last guard ended with the loop, so the same call now goes through.
  EXPECT_TRUE(ReplaceFileAtomically(P("base.dta"), P("base.$$$"), write_new));
  EXPECT_EQ(ReadFile(P("base.dta")), "new");
}

// A read error after the first 64 KB block: the whole lines of that block,
// not the line it ends inside of.
TEST_F(FaultSeamTest, TextFileKeepsTheLinesBeforeAReadError) {
  std::string text;
  int whole = 0;
  // Stops at 65530 bytes after 6664 lines, as another 10 would pass 65536. Six of the x characters
  // added next still fall into the first block and the rest behind it.
  while (text.size() + 10 <= 65536) {
    text += "LINE " + std::to_string(whole++) + "\n";
  }
  text += std::string(20, 'x') + "\nLAST\n";  // crosses the block end
  WriteFile(P("t.ctl"), text);
  // The counter runs on across calls: once ReadTextFile has met the failing second read, "+" makes
  // the reads of ReadTextLines below fail too.
  ScopedFaults faults({{FaultOp::kRead, "T.CTL", 2, true}});
  TextFileLines got = ReadTextFile(P("t.ctl"));
  EXPECT_TRUE(got.opened);
  EXPECT_TRUE(got.read_error);
  ASSERT_EQ(got.lines.size(), static_cast<size_t>(whole));
  EXPECT_EQ(got.lines.back(), "LINE " + std::to_string(whole - 1));
  EXPECT_FALSE(ReadTextLines(P("t.ctl")));  // whole files only
  TextFileLines missing = ReadTextFile(P("none.ctl"));
  EXPECT_FALSE(missing.opened);
  EXPECT_FALSE(missing.read_error);
}

TEST_F(FaultSeamTest, AppendTextLineNamesTheFailedStep) {
  // A failed read is expected as kOpenFailed, so that outcome covers more than the open itself.
  struct Case {
    FaultOp op;
    AppendOutcome outcome;
  } cases[] = {
      {FaultOp::kOpen, AppendOutcome::kOpenFailed},
      {FaultOp::kRead, AppendOutcome::kOpenFailed},
      {FaultOp::kWrite, AppendOutcome::kWriteFailed},
      {FaultOp::kClose, AppendOutcome::kCloseFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    // Written anew for each case, since a failed close may leave the file changed; for the same
    // reason its content is not checked after that case.
    WriteFile(P("kxp.ctl"), "A\n");
    ScopedFaults faults({{c.op, "KXP.CTL", 1, false}});
    EXPECT_EQ(AppendTextLine(P("kxp.ctl"), "NEW"), c.outcome);
    if (c.op != FaultOp::kClose) {
      EXPECT_EQ(ReadFile(P("kxp.ctl")), "A\n");
    }
  }
  // The pattern has no wildcard, so creating none.ctl and kxp2.ctl does not use up the one
  // failure. Removing kxp.ctl then forces the last append to create it, and there the rule fires.
  ScopedFaults faults({{FaultOp::kCreate, "KXP.CTL", 1, false}});
  EXPECT_EQ(AppendTextLine(P("none.ctl"), "NEW"), AppendOutcome::kCreated);
  EXPECT_EQ(AppendTextLine(P("kxp2.ctl"), "NEW"), AppendOutcome::kCreated);
  std::remove(P("kxp.ctl").c_str());
  EXPECT_EQ(AppendTextLine(P("kxp.ctl"), "NEW"), AppendOutcome::kOpenFailed);
  EXPECT_FALSE(Exists(P("kxp.ctl")));
}

}  // namespace
}  // namespace kxp::hostfs
