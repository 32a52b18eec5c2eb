// Crash safety: KXT and UPGRADE killed with SIGKILL at points spread over a
// run on a large catalog. After every kill the database files must be byte
// for byte the old or the new catalog; for KXT the new DTA file beside the
// old SUM file is the one mixed state allowed (between its two renames),
// never the old DTA file beside a new SUM file, never a short file.
//
// KXP_SOAK_KILLS sets the number of kills of each program (`make soak`);
// the default keeps `make test` short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/records.h"
#include "common/records_testing.h"
#include "tests/testutil/testutil.h"

extern char** environ;

namespace kxp {
namespace {

namespace tu = kxp::testing;
using Clock = std::chrono::steady_clock;

const std::string kSampleTape = KXP_SOURCE_DIR "/tests/fixtures/tape/sample";

int KillPoints() {
  const char* v = std::getenv("KXP_SOAK_KILLS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 24;
}

// A program started in `cwd` with `env` added to the environment, standard
// input from `input` (a file; /dev/null unless given) and its output thrown
// away.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd,
        const std::map<std::string, std::string>& env, const std::string& input = "/dev/null") {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (!env.count(name) && name != "TERM") envs.push_back(entry);
    }
    for (const auto& [name, value] : env) envs.push_back(name + "=" + value);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void Kill() const { kill(pid_, SIGKILL); }
  // The exit code, or -1 when a signal ended it.
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// The longest of three whole runs (each after `reset`), so that the kill
// moments reach past the end of a slow run too.
Clock::duration LongestRun(const std::function<Child()>& start,
                           const std::function<void()>& reset) {
  Clock::duration longest{};
  for (int i = 0; i < 3; ++i) {
    reset();
    const Clock::time_point begun = Clock::now();
    Child child = start();
    EXPECT_EQ(child.Wait(), 0);
    longest = std::max(longest, Clock::now() - begun);
  }
  return longest;
}

// Starts the program `kills` times, killing it at evenly spread moments of
// a run as long as `full_run` and a quarter more (with a little jitter, so
// that the soak's moments do not repeat the short run's), and calls
// `check(exit_code)` after each (-1 when killed). `reset` puts the old files
// back first.
void KillAtPoints(int kills, Clock::duration full_run, const std::function<Child()>& start,
                  const std::function<void()>& reset, const std::function<void(int)>& check) {
  uint64_t jitter = 88172645463325252u;
  for (int i = 1; i <= kills; ++i) {
    reset();
    jitter ^= jitter << 13;
    jitter ^= jitter >> 7;
    jitter ^= jitter << 17;
    const double at = 1.25 * (i - 0.5 + static_cast<double>(jitter % 1000) / 1000.0 - 0.5) / kills;
    Child child = start();
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(
        std::chrono::duration_cast<Clock::duration>(full_run * (at < 0 ? 0 : at)));
    child.Kill();
    check(child.Wait());
  }
}

std::string LargeDta(int records) {
  std::string dta;
  dta.reserve(static_cast<size_t>(records) * kDtaRecordSize);
  for (int i = 0; i < records; ++i) {
    const std::string label = "DISK " + std::to_string(i / 100);
    dta += tu::ImageBytes(tu::Dta("F" + std::to_string(i) + ".TXT", label,
                                  {.dir = "\\DATA", .size = i, .description = "old entry"}));
  }
  return dta;
}

std::string LargeSum(int volumes) {
  std::string sum;
  for (int v = 0; v < volumes; ++v) sum += tu::ImageBytes(tu::Sum("DISK " + std::to_string(v)));
  return sum;
}

// The new SUM file with the new tape's catalog stamp (the clock at its
// run) taken from `actual`, so that the rest compares byte for byte.
std::string WithStampOf(const std::string& expected, const std::string& actual,
                        std::string_view label) {
  std::string out = expected;
  if (actual.size() != expected.size()) return out;
  for (size_t at = 0; at + kSumRecordSize <= out.size(); at += kSumRecordSize) {
    SumRecord rec;
    DecodeSum(reinterpret_cast<const uint8_t*>(out.data() + at), rec);
    if (rec.VolumeLabel.view().substr(0, label.size()) == label)
      out.replace(at + sum::kCatalogStamp, 4, actual, at + sum::kCatalogStamp, 4);
  }
  return out;
}

TEST(CrashSafety, KxtKilledAtAnyPointLeavesTheOldOrTheNewCatalog) {
  tu::TempDir work, temp;
  std::filesystem::create_directory(temp / "t");
  tu::WriteFile(work / "KXT.CTL", "TAPEPROGRAMPATH " + tu::BinPath("faketape") +
                                      "\nKXPTEMPDIRECTORY " + temp.path() +
                                      "/t\nKXPSWAPDIRECTORY " + temp.path() + "/t\n");
  const std::string old_dta = LargeDta(100000);
  const std::string old_sum = LargeSum(1000);
  auto reset = [&] {
    tu::WriteFile(work / "MAIN.DTA", old_dta);
    tu::WriteFile(work / "MAIN.SUM", old_sum);
  };
  auto start = [&] {
    return Child({tu::BinPath("kxt"), "/BASE=MAIN", "/TAPENAME=T1"}, work.path(),
                 {{"FAKETAPE_DIR", kSampleTape}});
  };

  // Whole runs: their length and the new catalog.
  const Clock::duration full_run = LongestRun(start, reset);
  const std::string new_dta = tu::ReadFile(work / "MAIN.DTA");
  const std::string new_sum = tu::ReadFile(work / "MAIN.SUM");
  ASSERT_EQ(new_dta.size(), old_dta.size() + 8 * kDtaRecordSize);
  ASSERT_EQ(new_sum.size(), old_sum.size() + kSumRecordSize);

  std::map<std::string, int> states;
  KillAtPoints(KillPoints(), full_run, start, reset, [&](int exit_code) {
    const std::string dta = tu::ReadFile(work / "MAIN.DTA");
    const std::string sum = tu::ReadFile(work / "MAIN.SUM");
    const bool dta_old = dta == old_dta, dta_new = dta == new_dta;
    const bool sum_old = sum == old_sum, sum_new = sum == WithStampOf(new_sum, sum, "T1");
    std::string state = dta_old && sum_old   ? "old"
                        : dta_new && sum_old ? "new DTA, old SUM"
                        : dta_new && sum_new ? "new"
                                             : "broken";
    EXPECT_NE(state, "broken") << "DTA " << dta.size() << " bytes (old " << dta_old << ", new "
                               << dta_new << "), SUM " << sum.size() << " bytes (old " << sum_old
                               << ", new " << sum_new << ")";
    if (exit_code == 0) {
      EXPECT_EQ(state, "new");
    }
    ++states[exit_code == 0 ? state + " (finished)" : state];
  });
  std::cout << "KXT killed " << KillPoints() << " times over a run of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(full_run).count() << " ms:";
  for (const auto& [state, n] : states) std::cout << " " << state << " " << n << ";";
  std::cout << "\n";
}

TEST(CrashSafety, UpgradeKilledAtAnyPointLeavesTheOldOrTheConvertedFile) {
  tu::TempDir work;
  // Format 2.01 records: descriptions shorter than 43, as UPGRADE fills them.
  std::string old_dta;
  for (int i = 0; i < 100000; ++i)
    old_dta += tu::ImageBytes(
        tu::Dta("F" + std::to_string(i) + ".TXT", "DISK 1", {.description = std::to_string(i)}));
  tu::WriteFile(work / "MAIN.SUM", "");
  auto reset = [&] { tu::WriteFile(work / "MAIN.DTA", old_dta); };
  auto start = [&] { return Child({tu::BinPath("upgrade"), "MAIN"}, work.path(), {}); };

  const Clock::duration full_run = LongestRun(start, reset);
  const std::string converted = tu::ReadFile(work / "MAIN.DTA");
  ASSERT_EQ(converted.size(), old_dta.size());
  ASSERT_NE(converted, old_dta);

  std::map<std::string, int> states;
  KillAtPoints(KillPoints(), full_run, start, reset, [&](int exit_code) {
    const std::string dta = tu::ReadFile(work / "MAIN.DTA");
    const std::string state = dta == old_dta ? "old" : dta == converted ? "converted" : "broken";
    EXPECT_NE(state, "broken") << "DTA " << dta.size() << " bytes";
    if (exit_code == 0) {
      EXPECT_EQ(state, "converted");
    }
    ++states[state];
  });
  std::cout << "UPGRADE killed " << KillPoints() << " times over a run of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(full_run).count() << " ms:";
  for (const auto& [state, n] : states) std::cout << " " << state << " " << n << ";";
  std::cout << "\n";
}

// KXE killed at any point of a run that chooses every entry of one
// diskette and deletes them: the next run, without /NORESTART, resumes the
// work file (or starts afresh when none was left), ends normally, deletes
// every file the killed run had put in its plan and leaves no work file.
TEST(CrashSafety, KxeKilledAtAnyPointResumesItsWorkFiles) {
  tu::TempDir root;
  for (const char* d : {"db", "work", "disk"}) std::filesystem::create_directory(root / d);
  std::filesystem::copy_file(tu::BinPath("fakeshelver"), root / "work/SHELVER.EXE");
  std::filesystem::permissions(root / "work/SHELVER.EXE", std::filesystem::perms::owner_all);
  constexpr int kFiles = 1500;
  std::string dta;
  for (int i = 0; i < kFiles; ++i)
    dta += tu::ImageBytes(tu::Dta("F" + std::to_string(i) + ".TXT", "DISK01", {.size = 1}));
  tu::WriteFile(root / "db/ARCHIVE.DTA", dta);
  tu::WriteFile(root / "disk/.volume-label", "DISK01\n");
  // Every entry chosen (each answer takes its line end), then Enter at the
  // mount prompt; a resumed run needs only the Enter.
  tu::WriteFile(root / "fresh.keys", std::string(kFiles, 'Y') + "\n\n");
  tu::WriteFile(root / "resume.keys", "\n");
  const std::string work_file = root / "work/KXE$$$$$.FIL";
  auto reset = [&] {
    for (const char* name : {"KXE$$$$$.FIL", "KXE$$$$$.VOL"})
      std::filesystem::remove(root / ("work/" + std::string(name)));
    for (int i = 0; i < kFiles; ++i)
      tu::WriteFile(root / ("disk/F" + std::to_string(i) + ".TXT"), "");
  };
  auto start_with = [&](const std::string& keys) {
    return Child({tu::BinPath("kxe"), "*.*", "/BASELOC=" + (root / "db"), "/DRIVE=A"},
                 root / "work", {{"PATH", "/usr/bin:/bin"}, {"KXP_DRIVE_A", root / "disk"}}, keys);
  };
  auto start = [&] { return start_with(root / "fresh.keys"); };
  auto left_on_disk = [&] {
    int n = 0;
    for (int i = 0; i < kFiles; ++i)
      n += tu::Exists(root / ("disk/F" + std::to_string(i) + ".TXT"));
    return n;
  };

  const Clock::duration full_run = LongestRun(start, reset);
  ASSERT_EQ(left_on_disk(), 0);
  ASSERT_FALSE(tu::Exists(work_file));

  std::map<std::string, int> states;
  KillAtPoints(KillPoints(), full_run, start, reset, [&](int exit_code) {
    if (exit_code == 0) {
      EXPECT_EQ(left_on_disk(), 0);
      ++states["finished"];
      return;
    }
    const bool resumable = tu::Exists(work_file);
    const std::string plan = tu::ReadFile(work_file);
    EXPECT_EQ(plan.size() % 25, 0u) << "a partial work record";
    Child again = start_with(root / (resumable ? "resume.keys" : "fresh.keys"));
    const int rc = again.Wait();
    // A plan with nothing in it ends as "No files found !" (exit 1).
    EXPECT_TRUE(rc == 0 || (resumable && plan.empty())) << rc;
    EXPECT_FALSE(tu::Exists(work_file));
    EXPECT_FALSE(tu::Exists(root / "work/KXE$$$$$.VOL"));
    // Every file of the plan is gone; a fresh run takes them all.
    for (size_t at = 0; at + 25 <= plan.size(); at += 25) {
      const std::string name(plan, at + 1, static_cast<unsigned char>(plan[at]));
      EXPECT_FALSE(tu::Exists(root / ("disk/" + name))) << name;
    }
    if (!resumable) {
      EXPECT_EQ(left_on_disk(), 0);
    }
    ++states[resumable ? "resumed a plan of " + std::to_string(plan.size() / 25 / 100 * 100) + "+"
                       : "fresh"];
  });
  std::cout << "KXE killed " << KillPoints() << " times over a run of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(full_run).count() << " ms:";
  for (const auto& [state, n] : states) std::cout << " " << state << " " << n << ";";
  std::cout << "\n";
}

}  // namespace
}  // namespace kxp
