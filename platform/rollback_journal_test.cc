#include "platform/rollback_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp::rollback {
namespace {

namespace tu = kxp::testing;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<Patch> SamplePatches() {
  return {{0, Bytes("NEW0")}, {4096, Bytes(std::string(512, 'n'))}, {9000, Bytes("tail")}};
}

std::string Patched(std::string s, const std::vector<Patch>& patches) {
  for (const Patch& p : patches)
    s.replace(p.offset, p.bytes.size(), std::string(p.bytes.begin(), p.bytes.end()));
  return s;
}

TEST(RollbackJournal, EncodesAndDecodesAndRefusesTornJournals) {
  Journal j;
  j.file_size = 10000;
  j.device = 0x0102030405060708;
  j.inode = 42;
  j.old = SamplePatches();
  const std::string bytes = EncodeJournal(j);
  std::string why;
  const std::optional<Journal> back = DecodeJournal(Bytes(bytes), &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->file_size, j.file_size);
  EXPECT_EQ(back->device, j.device);
  EXPECT_EQ(back->inode, j.inode);
  ASSERT_EQ(back->old.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->old[i].offset, j.old[i].offset);
    EXPECT_EQ(back->old[i].bytes, j.old[i].bytes);
  }
  // A journal cut anywhere, or with any byte changed, is torn.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(DecodeJournal(Bytes(bytes.substr(0, n)), &why)) << n;
    std::string flipped = bytes;
    flipped[n] = static_cast<char>(flipped[n] ^ 0x20);
    EXPECT_FALSE(DecodeJournal(Bytes(flipped), &why)) << n;
  }
  // A range outside the file is no journal of it.
  j.file_size = 9000;
  EXPECT_FALSE(DecodeJournal(Bytes(EncodeJournal(j)), &why));
  EXPECT_EQ(why, "journal range outside the file");
}

TEST(RollbackJournal, PatchesInPlaceKeepingSparsenessAndLinks) {
  tu::TempDir dir;
  const std::string file = dir / "big.img";
  // 256 MiB, nothing allocated but what is written.
  {
    std::filesystem::path p(file);
    tu::WriteFile(file, "");
    std::filesystem::resize_file(p, uint64_t{256} << 20);
  }
  ASSERT_EQ(link(file.c_str(), (dir / "link.img").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), (dir / "sym.img").c_str()), 0);
  std::vector<Patch> patches = {{0, Bytes("boot")}, {uint64_t{128} << 20, Bytes("middle")}};
  std::string error;
  ASSERT_TRUE(PatchInPlace(dir / "sym.img", patches, &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);  // still sparse
  EXPECT_EQ(tu::ReadFile(dir / "link.img").substr(0, 4), "boot");
  EXPECT_EQ(tu::ReadFile(dir / "link.img").substr(uint64_t{128} << 20, 6), "middle");
  EXPECT_FALSE(std::filesystem::exists(JournalPathFor(file)));
  EXPECT_EQ(JournalPathFor(dir / "sym.img"), dir / ".big.img.kxj");
  EXPECT_EQ(RecoverFile(file, &error), Recovery::kClean);
  // Outside the file: refused, nothing written.
  EXPECT_FALSE(PatchInPlace(file, {{(uint64_t{256} << 20) - 2, Bytes("xyz")}}, &error));
  EXPECT_EQ(std::filesystem::file_size(file), uint64_t{256} << 20);
}

// The file's old bytes come back after a kill at any write point; after
// the last one they are the new bytes.
TEST(RollbackJournal, AKillAtEveryWritePointLeavesTheOldOrTheNewFile) {
  tu::TempDir dir;
  const std::string file = dir / "disk.img";
  std::string old(10000, 'o');
  for (size_t i = 0; i < old.size(); i += 7) old[i] = static_cast<char>('a' + i % 26);
  const std::vector<Patch> patches = SamplePatches();
  const std::string new_bytes = Patched(old, patches);
  const int points = 8 + static_cast<int>(patches.size());
  for (int kill_at = 0; kill_at <= points; ++kill_at) {
    SCOPED_TRACE(kill_at);
    tu::WriteFile(file, old);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string error;
      const bool ok = PatchInPlace(file, patches, &error, [&](int point) {
        if (point == kill_at) _exit(9);
      });
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const bool finished = WEXITSTATUS(status) == 0;
    EXPECT_EQ(finished, kill_at == points);
    std::string error;
    const Recovery r = RecoverFile(file, &error);
    EXPECT_NE(r, Recovery::kFailed) << error;
    EXPECT_NE(r, Recovery::kInUse);
    // Killed before the journal's removal: the old file, else the new one.
    const bool is_new = kill_at >= 7 + static_cast<int>(patches.size());
    EXPECT_TRUE(tu::ReadFile(file) == (is_new ? new_bytes : old));
    // A journal not yet whole is torn and discarded; a whole one is replayed.
    if (kill_at >= 1 && kill_at <= 2) {
      EXPECT_EQ(r, Recovery::kDiscarded);
    } else if (kill_at >= 3 && !is_new) {
      EXPECT_EQ(r, Recovery::kRolledBack);
    }
    EXPECT_FALSE(std::filesystem::exists(JournalPathFor(file)));
    EXPECT_EQ(RecoverFile(file, &error), Recovery::kClean);
  }
}

TEST(RollbackJournal, AJournalOfAnotherFileOrOneInUseIsNotReplayed) {
  tu::TempDir dir;
  const std::string file = dir / "disk.img";
  tu::WriteFile(file, std::string(10000, 'o'));
  Journal j;
  j.file_size = 10000;
  j.inode = 1;  // not this file's
  j.old = {{0, Bytes("XXXX")}};
  tu::WriteFile(JournalPathFor(file), EncodeJournal(j));
  std::string error;
  EXPECT_EQ(RecoverFile(file, &error), Recovery::kDiscarded);
  EXPECT_EQ(tu::ReadFile(file), std::string(10000, 'o'));
  EXPECT_FALSE(std::filesystem::exists(JournalPathFor(file)));

  // A writer holds the file: its journal is its own.
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  j.device = st.st_dev;
  j.inode = st.st_ino;
  tu::WriteFile(JournalPathFor(file), EncodeJournal(j));
  EXPECT_FALSE(PatchInPlace(dir / "other", {}, &error));  // no such file
  // While a write of `second` is under way, a replay of it waits for
  // nothing and leaves its journal alone.
  tu::WriteFile(dir / "second", std::string(100, 's'));
  bool checked = false;
  ASSERT_TRUE(PatchInPlace(dir / "second", {{0, Bytes("1")}}, &error, [&](int point) {
    if (point == 5) checked = RecoverFile(dir / "second", &error) == Recovery::kInUse;
  })) << error;
  EXPECT_TRUE(checked);
  // A journal in the way of a new write is refused, not overwritten.
  EXPECT_FALSE(PatchInPlace(file, {{0, Bytes("1")}}, &error));
  EXPECT_NE(error.find("journal of an earlier write"), std::string::npos) << error;
  EXPECT_EQ(RecoverFile(file, &error), Recovery::kRolledBack);
  EXPECT_EQ(tu::ReadFile(file).substr(0, 5), "XXXXo");
  // A read-only file with a journal beside it cannot be trusted.
  tu::WriteFile(JournalPathFor(file), EncodeJournal(j));
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  EXPECT_EQ(RecoverFile(file, &error), Recovery::kFailed);
  EXPECT_NE(error.find("cannot be replayed"), std::string::npos) << error;
}

// Ranges that no longer hold the bytes they were planned from (another
// program wrote the file since it was read) write nothing, not even the
// ranges that still do, and make no journal; the write point before the
// lock is where such a writer gets in.
TEST(RollbackJournal, AFileChangedSinceItWasReadIsNotWritten) {
  tu::TempDir dir;
  const std::string file = dir / "disk.img";
  const std::string before(10000, 'o');
  struct Case {
    const char* name;
    std::string meanwhile;  // written at 4096 before the lock; empty: nothing
    bool written;
  } cases[] = {
      {"unchanged", "", true},
      {"changed where the second range writes", "x", false},
      {"changed to the same bytes", "o", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tu::WriteFile(file, before);
    std::vector<Patch> patches = SamplePatches();
    for (Patch& p : patches) p.expected.assign(p.bytes.size(), 'o');
    std::vector<int> points;
    std::string error;
    bool changed = true;
    const bool ok = PatchInPlace(
        file, patches, &error,
        [&](int point) {
          points.push_back(point);
          if (point == kBeforeTheLock && !c.meanwhile.empty()) {
            std::string now = tu::ReadFile(file);
            now.replace(4096, c.meanwhile.size(), c.meanwhile);
            tu::WriteFile(file, now);
          }
        },
        &changed);
    EXPECT_EQ(ok, c.written) << error;
    EXPECT_EQ(changed, !c.written);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front(), kBeforeTheLock);
    EXPECT_FALSE(std::filesystem::exists(JournalPathFor(file)));
    if (c.written) {
      EXPECT_TRUE(tu::ReadFile(file) == Patched(before, patches));
      continue;
    }
    EXPECT_EQ(points.size(), 1u);  // no journal begun
    EXPECT_TRUE(error.ends_with(": changed since it was read; nothing written")) << error;
    std::string meanwhile = before;
    meanwhile.replace(4096, c.meanwhile.size(), c.meanwhile);
    EXPECT_TRUE(tu::ReadFile(file) == meanwhile);
  }
}

}  // namespace
}  // namespace kxp::rollback
