// Crash safety: KXT and UPGRADE killed with SIGKILL at points spread over a
// run on a large catalog (and KXT, kxp-shelver and kxforget with the index
// of full names beside it). After every kill the database files must be byte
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
#include <sqlite3.h>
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/index_rows.h"
#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "media/fat_diskette.h"
#include "media/fat_image.h"
#include "media/fat_testing.h"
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
  // With `own_group` the program and every child it starts are killed
  // together, as a power loss would end them.
  Child(const std::vector<std::string>& argv, const std::string& cwd,
        const std::map<std::string, std::string>& env, const std::string& input = "/dev/null",
        bool own_group = false)
      : own_group_(own_group) {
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
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group) {
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, 0);
    }
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      Kill();
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void Kill() const { kill(own_group_ ? -pid_ : pid_, SIGKILL); }
  // The exit code, or -1 when a signal ended it.
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // What the program started dies with it.
    if (own_group_) kill(-pid_, SIGKILL);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool own_group_ = false;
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

// Three diskettes for KXE with kxp-shelver as its cataloguer: on each,
// files of size 1 are the ones to choose and files of size 2 the ones to
// decline, among them a namesake in the root of a chosen file in \SUB, case
// twins and a long name; KEEP.TXT (size 3) is never offered. SHELVER is a script
// that runs kxp-shelver and then puts the next diskette in the drive, as
// the user would before pressing Enter.
class KxeCrashBench {
 public:
  static constexpr int kDisks = 3;
  static constexpr std::time_t kTime = 740140208;

  KxeCrashBench() {
    for (const char* d : {"db", "db0", "work", "disks"})
      std::filesystem::create_directory(root_ / d);
    const std::string shelver = root_ / "work/SHELVER.EXE";
    tu::WriteFile(shelver,
                  "#!/bin/sh\n\"$KXP_SHELVER\" \"$@\" || exit $?\n"
                  "case \"$(head -n 1 \"$KXP_DRIVE_A/.volume-label\")\" in\n"
                  "DISK01) ln -sfn \"$DISKS/d2\" \"$KXP_DRIVE_A\" ;;\n"
                  "DISK02) ln -sfn \"$DISKS/d3\" \"$KXP_DRIVE_A\" ;;\n"
                  "esac\n");
    std::filesystem::permissions(shelver, std::filesystem::perms::owner_all);
    MakeDisks();
    CatalogueAll(root_ / "db0");
  }

  // The diskettes and the catalog as before any run.
  void Reset() {
    for (const char* name :
         {"KXE$$$$$.FIL", "KXE$$$$$.VOL", "KXE$$$$$.DTA", "KXE$$$$$.NAM", "KXE$$$$$.JNL"})
      std::filesystem::remove(root_ / ("work/" + std::string(name)));
    std::filesystem::remove_all(root_ / "disks");
    std::filesystem::create_directory(root_ / "disks");
    MakeDisks();
    for (const char* ext : {".DTA", ".SUM", ".KXI"})
      std::filesystem::copy_file(root_ / ("db0/ARCHIVE" + std::string(ext)),
                                 root_ / ("db/ARCHIVE" + std::string(ext)),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  // A run as the user would start it now: a plan left is resumed with the
  // diskette it wants first in the drive; else a new selection answers each
  // offered entry of the catalog as it stands, by its size.
  Child Start() {
    Prepare();
    return Child(Argv(), root_ / "work", Env(), root_ / "keys", /*own_group=*/true);
  }

  // What a run started as Start() starts it shows and says.
  std::string Transcript() {
    Prepare();
    tu::RunOptions opt;
    opt.cwd = root_ / "work";
    opt.env = Env();
    opt.unset_env = {"SHELVER", "SHLPARM", "KXP_FAULTS", "TERM"};
    opt.stdin_text = tu::ReadFile(root_ / "keys");
    const tu::RunResult r = tu::Run(Argv(), opt);
    return "plan " + std::to_string(tu::ReadFile(root_ / "work/KXE$$$$$.FIL").size()) +
           " bytes, volume file '" + tu::ReadFile(root_ / "work/KXE$$$$$.VOL") + "'\n" + r.out +
           r.err;
  }

  // Whether a run is still needed: a plan is left, or the catalog still
  // offers a file to choose.
  bool WorkLeft() const {
    if (tu::Exists(root_ / "work/KXE$$$$$.FIL")) return true;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA")))
      if (r.FileSize == 1) return true;
    return false;
  }

  // Every chosen file is gone, every other one is there, and the catalog
  // lists exactly what the diskettes hold.
  void ExpectDone() {
    EXPECT_FALSE(tu::Exists(root_ / "work/KXE$$$$$.FIL"));
    EXPECT_FALSE(tu::Exists(root_ / "work/KXE$$$$$.VOL"));
    for (int d = 1; d <= kDisks; ++d) {
      for (const auto& [path, size] : Files()) {
        const std::string where = root_ / ("disks/d" + std::to_string(d) + "/" + path);
        EXPECT_EQ(tu::Exists(where), size != 1) << where;
      }
    }
    std::filesystem::remove_all(root_ / "check");
    std::filesystem::create_directory(root_ / "check");
    CatalogueAll(root_ / "check");
    EXPECT_EQ(tu::ReadFile(root_ / "db/ARCHIVE.DTA"), tu::ReadFile(root_ / "check/ARCHIVE.DTA"));
  }

 private:
  // The keys of the next run, and the diskette it wants first in the drive.
  void Prepare() {
    std::string keys;
    const std::string plan = tu::ReadFile(root_ / "work/KXE$$$$$.FIL");
    if (plan.empty()) {
      for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA"))) {
        std::string name = r.FileName.str();
        std::erase(name, ' ');
        if (name.size() > 4 && name.substr(name.size() - 4) == ".BAK")
          keys += r.FileSize == 1 ? "Y\n" : "N\n";
      }
      Insert(1);
    } else {
      Insert(FirstWanted(plan));
    }
    keys += std::string(kDisks, '\n');
    tu::WriteFile(root_ / "keys", keys);
  }

  // Each diskette's files (path from its root) and their sizes.
  static std::vector<std::pair<std::string, int>> Files() {
    std::vector<std::pair<std::string, int>> files = {
        {"OLD1.BAK", 2},   {"SUB/OLD1.BAK", 1},       {"report.bak", 1},
        {"REPORT.BAK", 2}, {"long name file.bak", 1}, {"KEEP.TXT", 3}};
    for (int i = 0; i < 40; ++i) files.push_back({"F" + std::to_string(i) + ".BAK", 1 + i % 2});
    return files;
  }
  std::vector<std::string> Argv() const {
    return {tu::BinPath("kxe"), "*.BAK", "/BASELOC=" + (root_ / "db"), "/DRIVE=A"};
  }
  std::map<std::string, std::string> Env() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"KXP_DRIVE_A", root_ / "drive"},
            {"SHLBASE", root_ / "db"},
            {"DISKS", root_ / "disks"},
            {"KXP_SHELVER", tu::BinPath("kxp-shelver")}};
  }
  // Every diskette catalogued by kxp-shelver into ARCHIVE in `db`.
  void CatalogueAll(const std::string& db) {
    for (int d = 1; d <= kDisks; ++d) {
      Insert(d);
      tu::RunOptions opt = tu::ProgramOptions(root_ / "work", {{"SHLBASE", db}});
      opt.env["KXP_DRIVE_A"] = root_ / "drive";
      EXPECT_EQ(
          tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, opt).exit_code, 0);
    }
  }
  void MakeDisks() {
    for (int d = 1; d <= kDisks; ++d) {
      const std::string dir = root_ / ("disks/d" + std::to_string(d));
      std::filesystem::create_directories(dir + "/SUB");
      tu::WriteFile(dir + "/.volume-label", "DISK0" + std::to_string(d) + "\n");
      for (const auto& [path, size] : Files())
        tu::WriteFileAt(dir + "/" + path, std::string(static_cast<size_t>(size), 'x'), kTime);
    }
  }
  void Insert(int d) {
    std::filesystem::remove(root_ / "drive");
    std::filesystem::create_directory_symlink(root_ / ("disks/d" + std::to_string(d)),
                                              root_ / "drive");
  }
  // The first diskette of the plan after the last completed one.
  int FirstWanted(const std::string& plan) const {
    std::string done = tu::ReadFile(root_ / "work/KXE$$$$$.VOL");
    done = done.substr(0, done.find('\n'));
    for (size_t at = 0; at + 25 <= plan.size(); at += 25) {
      std::string label(plan, at + 14, static_cast<unsigned char>(plan[at + 13]));
      label.resize(11, ' ');
      if (done.empty() || label > done) return label[5] - '0';
    }
    return 1;
  }

  tu::TempDir root_;
};

// KXE killed at any point of its selection, ordering, pass or end, and its
// restarts killed again: once a run ends, every chosen file is deleted, no
// other file is, and the catalog lists exactly what the diskettes hold.
TEST(CrashSafety, KxeKilledAtAnyPointDeletesExactlyTheChosenFiles) {
  KxeCrashBench bench;
  auto start = [&] { return bench.Start(); };
  auto reset = [&] { bench.Reset(); };
  const Clock::duration full_run = LongestRun(start, reset);
  bench.ExpectDone();

  std::map<std::string, int> states;
  uint64_t jitter = 0x9E3779B97F4A7C15u;
  KillAtPoints(KillPoints(), full_run, start, reset, [&](int exit_code) {
    if (exit_code == 0) {
      ++states["finished"];
      bench.ExpectDone();
      return;
    }
    // Up to two restarts are killed again at a random moment; then runs go
    // to their end until nothing is left to do.
    int runs = 0;
    for (; bench.WorkLeft() && runs < 8; ++runs) {
      Child again = bench.Start();
      if (runs < 2) {
        jitter ^= jitter << 13;
        jitter ^= jitter >> 7;
        jitter ^= jitter << 17;
        std::this_thread::sleep_for(full_run * static_cast<int>(jitter % 100) / 100);
        again.Kill();
      }
      again.Wait();
    }
    if (bench.WorkLeft()) {
      ADD_FAILURE() << "still work left after " << runs << " runs:\n" << bench.Transcript();
    }
    bench.ExpectDone();
    ++states["done after " + std::to_string(runs) + " runs"];
  });
  std::cout << "KXE killed " << KillPoints() << " times over a run of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(full_run).count() << " ms:";
  for (const auto& [state, n] : states) std::cout << " " << state << " " << n << ";";
  std::cout << "\n";
}

// A medium catalogued with the index of full names beside the catalog:
// by kxp-shelver from a directory, or by KXT through kxp-tape from a GNU
// tar archive. First it holds `files` files named "old file <n>"; then the
// first third of them are gone and as many "new file <n>" are there
// instead, and the runs under test catalogue it again. The bench keeps the
// old catalog and index (Reset puts them back) and the new DTA file (its
// records do not change from run to run; the SUM file holds the clock).
class IndexedMediumBench {
 public:
  enum class Writer { kShelver, kKxt };

  IndexedMediumBench(Writer writer, int files) : writer_(writer), files_(files) {
    std::filesystem::create_directories(root_ / "files");
    std::filesystem::create_directories(root_ / "db/t");
    std::filesystem::create_directories(root_ / "img");
    for (int i = 0; i < files_; ++i) tu::WriteFile(Medium("old file " + std::to_string(i)), "o");
    if (writer_ == Writer::kKxt) {
      Tar();
      std::filesystem::create_symlink(tu::BinPath("kxp-tape"), root_ / "db/kt");
      tu::WriteFile(root_ / "db/KXT.CTL", "TAPEPROGRAMPATH " + (root_ / "db/kt") +
                                              "\nKXPTEMPDIRECTORY " + (root_ / "db/t") +
                                              "\nKXPSWAPDIRECTORY " + (root_ / "db/t") + "\n");
      tu::WriteFile(root_ / "db/MAIN.DTA", "");
      tu::WriteFile(root_ / "db/MAIN.SUM", "");
    } else {
      tu::WriteFile(root_ / "files/.volume-label", "DISK01\n");
    }
    EXPECT_EQ(Start().Wait(), 0);
    old_dta_ = tu::ReadFile(root_ / "db/MAIN.DTA");
    old_sum_ = tu::ReadFile(root_ / "db/MAIN.SUM");
    old_index_ = tu::ReadFile(root_ / "db/MAIN.KXI");
    for (int i = 0; i < files_ / 3; ++i) {
      std::filesystem::remove(Medium("old file " + std::to_string(i)));
      tu::WriteFile(Medium("new file " + std::to_string(i)), "n");
    }
    if (writer_ == Writer::kKxt) Tar();
    EXPECT_EQ(Start().Wait(), 0);
    new_dta_ = tu::ReadFile(root_ / "db/MAIN.DTA");
    EXPECT_NE(new_dta_, old_dta_);
    Reset();
  }

  // The program's command line, working directory and environment.
  std::vector<std::string> Argv() const {
    if (writer_ == Writer::kKxt) return {tu::BinPath("kxt"), "/BASE=MAIN", "/TAPENAME=T1"};
    return {tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FMAIN"};
  }
  std::string Cwd() const { return root_ / "db"; }
  std::map<std::string, std::string> Env() const {
    if (writer_ == Writer::kKxt) return {{"TAPE", root_ / "img"}};
    return {{"KXP_DRIVE_A", root_ / "files"}, {"SHLBASE", root_ / "db"}};
  }
  Child Start() const { return Child(Argv(), Cwd(), Env()); }

  // The old catalog and index, as before a run.
  void Reset() const {
    tu::WriteFile(root_ / "db/MAIN.DTA", old_dta_);
    tu::WriteFile(root_ / "db/MAIN.SUM", old_sum_);
    tu::WriteFile(root_ / "db/MAIN.KXI", old_index_);
    // A killed run's journal or log would be rolled back or read into the
    // old index put back.
    for (const char* left :
         {"MAIN.KXI-journal", "MAIN.KXI-wal", "MAIN.KXI-shm", "MAIN.$DT", "MAIN.$SU"})
      std::filesystem::remove(root_ / ("db/" + std::string(left)));
  }

  // After a run: the catalog's files, and the index's rows of the medium
  // checked against them; the state for the count of states.
  std::string Check(int exit_code) const {
    const std::string dta = tu::ReadFile(root_ / "db/MAIN.DTA");
    const std::string dta_state = dta == old_dta_   ? "old DTA"
                                  : dta == new_dta_ ? "new DTA"
                                                    : "broken DTA";
    const bool old_sum = tu::ReadFile(root_ / "db/MAIN.SUM") == old_sum_;
    const Rows index = ReadRows();
    EXPECT_TRUE(index.rows == "old rows" || index.rows == "new rows") << index.rows;
    EXPECT_NE(dta_state, "broken DTA");
    // Current only beside the records they were written with: never the
    // old rows beside the new records (the new DTA file beside the old SUM
    // file, whose stamp the old rows carry), nor the new rows beside the
    // old records.
    if (index.current) {
      EXPECT_EQ(index.rows == "new rows", dta_state == "new DTA")
          << index.rows << " beside the " << dta_state;
    }
    if (exit_code == 0) {
      EXPECT_EQ(index.rows, "new rows");
      EXPECT_TRUE(index.current);
    }
    last_current_ = index.current;
    return index.rows + (index.current ? " (current)" : " (stale)") + " beside the " + dta_state +
           (old_sum ? " and the old SUM" : " and the new SUM");
  }
  bool last_current() const { return last_current_; }

 private:
  struct Rows {
    std::string rows;  // "old rows", "new rows" or "mixed"
    bool current = false;
  };

  std::string Medium(const std::string& name) const { return root_ / ("files/" + name); }
  void Tar() const {
    tu::RunOptions opt;
    opt.cwd = root_ / "files";
    const tu::RunResult r =
        tu::Run({"/bin/sh", "-c", "tar --sort=name -cf ../img/01.tar -V Files *"}, opt);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  std::string Label() const { return writer_ == Writer::kKxt ? "T1" : "DISK01"; }

  // The medium's rows, and whether a reader takes them for current
  // (index_rows::ForEachCurrentMedium over the SUM file's stamps).
  Rows ReadRows() const {
    Rows out;
    std::string warning;
    std::unique_ptr<catalog_index::IndexReader> reader =
        catalog_index::IndexReader::Open(root_ / "db/MAIN.KXI", &warning);
    if (!reader) {
      out.rows = "unreadable: " + warning;
      return out;
    }
    const std::string label = Label();
    index_rows::ForEachCurrentMedium(
        *reader, index_rows::ReadStamps(root_ / "db/MAIN.SUM"),
        [&](const catalog_index::IndexedMedium& m, const std::string&) {
          if (m.label == label) out.current = true;
        },
        &warning, /*with_paths=*/false);
    int64_t count = -1;
    reader->ForEachMedium(
        [&](const catalog_index::IndexedMedium& m) {
          if (m.label == label) count = m.file_count;
        },
        &warning, /*with_paths=*/false);
    int old_rows = 0, new_rows = 0, rows = 0;
    reader->ForEachRow(
        label, 0,
        [&](const catalog_index::FileRow& f) {
          ++rows;
          if (f.path.rfind("old file ", 0) == 0) {
            old_rows += std::stoi(f.path.substr(9)) < files_ / 3 ? 1 : 0;
          } else {
            ++new_rows;
          }
          return true;
        },
        &warning);
    out.rows = rows != count || rows != files_           ? "mixed"
               : old_rows == files_ / 3 && new_rows == 0 ? "old rows"
               : old_rows == 0 && new_rows == files_ / 3 ? "new rows"
                                                         : "mixed";
    return out;
  }

  const Writer writer_;
  const int files_;
  tu::TempDir root_;
  std::string old_dta_, old_sum_, old_index_, new_dta_;
  mutable bool last_current_ = false;
};

void KillIndexedWriterAtAnyPoint(IndexedMediumBench::Writer writer, const char* name) {
  IndexedMediumBench bench(writer, writer == IndexedMediumBench::Writer::kKxt ? 3000 : 6000);
  auto start = [&] { return bench.Start(); };
  auto reset = [&] { bench.Reset(); };
  const Clock::duration full_run = LongestRun(start, reset);
  std::map<std::string, int> states;
  KillAtPoints(KillPoints(), full_run, start, reset,
               [&](int exit_code) { ++states[bench.Check(exit_code)]; });
  std::cout << name << " killed " << KillPoints() << " times over a run of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(full_run).count()
            << " ms, index rows:";
  for (const auto& [state, n] : states) std::cout << " " << state << " " << n << ";";
  std::cout << "\n";
}

// The index of full names beside the catalog: kxp-shelver killed at any
// point while it catalogues a diskette whose files changed.
TEST(CrashSafety, KxpShelverKilledAtAnyPointLeavesNoRowsThatAreNotTheCatalogs) {
  KillIndexedWriterAtAnyPoint(IndexedMediumBench::Writer::kShelver, "kxp-shelver");
}

// The same for KXT, its tape changed as the diskette above.
TEST(CrashSafety, KxtKilledAtAnyPointLeavesNoRowsThatAreNotTheCatalogs) {
  KillIndexedWriterAtAnyPoint(IndexedMediumBench::Writer::kKxt, "KXT");
}

// Killed at each rename itself, right as it is entered (strace delivers
// SIGKILL on entry to the n-th rename): before the DTA file's rename the
// catalog is the old one; before the SUM file's, the new DTA file stands
// beside the old SUM file, whose stamp the old rows carry: they must not
// count as current.
TEST(CrashSafety, KilledAtEachRenameLeavesNoRowsThatAreNotTheCatalogs) {
  const std::string strace = "/usr/bin/strace";
  if (!tu::Exists(strace) || tu::Run({strace, "-qq", "-o", "/dev/null", "true"}).exit_code != 0)
    GTEST_SKIP() << "strace is not installed or may not trace here";
  for (IndexedMediumBench::Writer writer :
       {IndexedMediumBench::Writer::kShelver, IndexedMediumBench::Writer::kKxt}) {
    IndexedMediumBench bench(writer, 30);
    for (int rename = 1; rename <= 2; ++rename) {
      SCOPED_TRACE(::testing::Message()
                   << (writer == IndexedMediumBench::Writer::kKxt ? "KXT" : "kxp-shelver")
                   << ", killed at rename " << rename);
      bench.Reset();
      std::vector<std::string> argv = {
          strace,
          "-f",
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          "trace=rename,renameat,renameat2",
          "-e",
          "inject=rename,renameat,renameat2:signal=SIGKILL:when=" + std::to_string(rename)};
      for (const std::string& a : bench.Argv()) argv.push_back(a);
      Child child(argv, bench.Cwd(), bench.Env());
      EXPECT_NE(child.Wait(), 0);
      const std::string state = bench.Check(-1);
      EXPECT_EQ(state.substr(state.find("beside")), rename == 1
                                                        ? "beside the old DTA and the old SUM"
                                                        : "beside the new DTA and the old SUM");
      if (rename == 2) {
        EXPECT_FALSE(bench.last_current());
      }
    }
    bench.Reset();
    EXPECT_EQ(bench.Start().Wait(), 0);
    bench.Check(0);
  }
}

// kxforget dropping one medium of a large catalog catalogued by
// kxp-shelver with its index: two diskettes catalogued on top of 100000
// records of other media; DISK01 is forgotten, DISK02 kept.
class ForgetBench {
 public:
  explicit ForgetBench(int files) : files_(files) {
    std::filesystem::create_directories(root_ / "db");
    tu::WriteFile(root_ / "db/MAIN.DTA", LargeDta(100000));
    tu::WriteFile(root_ / "db/MAIN.SUM", LargeSum(1000));
    for (const char* label : {"DISK01", "DISK02"}) {
      const std::string disk = root_ / label;
      std::filesystem::create_directories(disk);
      tu::WriteFile(disk + "/.volume-label", std::string(label) + "\n");
      for (int i = 0; i < files_; ++i) tu::WriteFile(disk + "/file " + std::to_string(i), "x");
      tu::RunOptions opt =
          tu::ProgramOptions(root_ / "db", {{"KXP_DRIVE_A", disk}, {"SHLBASE", root_ / "db"}});
      const tu::RunResult r =
          tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FMAIN"}, opt);
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    old_dta_ = tu::ReadFile(root_ / "db/MAIN.DTA");
    old_sum_ = tu::ReadFile(root_ / "db/MAIN.SUM");
    old_index_ = tu::ReadFile(root_ / "db/MAIN.KXI");
    EXPECT_EQ(Rows("DISK01"), "old rows (current)");
    EXPECT_EQ(Start().Wait(), 0);
    new_dta_ = tu::ReadFile(root_ / "db/MAIN.DTA");
    new_sum_ = tu::ReadFile(root_ / "db/MAIN.SUM");
    EXPECT_EQ(new_dta_.size(), old_dta_.size() - files_ * kDtaRecordSize);
    EXPECT_EQ(new_sum_.size(), old_sum_.size() - kSumRecordSize);
    EXPECT_EQ(Rows("DISK01"), "no rows");
    Reset();
  }

  std::vector<std::string> Argv() const {
    return {tu::BinPath("kxforget"), "--yes", "MAIN", "disk01"};
  }
  std::string Cwd() const { return root_ / "db"; }
  Child Start() const { return Child(Argv(), Cwd(), {}); }

  void Reset() const {
    tu::WriteFile(root_ / "db/MAIN.DTA", old_dta_);
    tu::WriteFile(root_ / "db/MAIN.SUM", old_sum_);
    tu::WriteFile(root_ / "db/MAIN.KXI", old_index_);
    // A killed run's log would be read into the old index put back.
    for (const char* left :
         {"MAIN.KXI-journal", "MAIN.KXI-wal", "MAIN.KXI-shm", "MAIN.$DT", "MAIN.$SU"})
      std::filesystem::remove(root_ / ("db/" + std::string(left)));
  }

  // After a run: the catalog's state, with the forgotten medium's rows.
  std::string Check(int exit_code) const {
    const std::string dta = tu::ReadFile(root_ / "db/MAIN.DTA");
    const std::string sum = tu::ReadFile(root_ / "db/MAIN.SUM");
    const bool dta_old = dta == old_dta_, dta_new = dta == new_dta_;
    const bool sum_old = sum == old_sum_, sum_new = sum == new_sum_;
    const std::string state = dta_old && sum_old   ? "old"
                              : dta_new && sum_old ? "new DTA, old SUM"
                              : dta_new && sum_new ? "new"
                                                   : "broken";
    EXPECT_NE(state, "broken") << "DTA " << dta.size() << " bytes, SUM " << sum.size();
    const std::string forgotten = Rows("DISK01");
    // Its rows count only beside its records; once they are gone, the
    // rows are gone or stale. The other medium's rows stay as they were.
    EXPECT_TRUE(forgotten == "old rows (current)" || forgotten == "old rows (stale)" ||
                forgotten == "no rows")
        << forgotten;
    if (forgotten == "old rows (current)") {
      EXPECT_EQ(state, "old");
    }
    EXPECT_EQ(Rows("DISK02"), "old rows (current)");
    if (exit_code == 0) {
      EXPECT_EQ(state, "new");
      EXPECT_EQ(forgotten, "no rows");
    }
    return forgotten + " beside the " + state + " catalog";
  }

 private:
  // "no rows", or "old rows" (the medium's rows as catalogued) or "mixed",
  // and whether a reader takes them for current.
  std::string Rows(const std::string& label) const {
    std::string warning;
    std::unique_ptr<catalog_index::IndexReader> reader =
        catalog_index::IndexReader::Open(root_ / "db/MAIN.KXI", &warning);
    if (!reader) return "unreadable: " + warning;
    bool current = false, present = false;
    index_rows::ForEachCurrentMedium(
        *reader, index_rows::ReadStamps(root_ / "db/MAIN.SUM"),
        [&](const catalog_index::IndexedMedium& m, const std::string&) {
          if (m.label == label) current = true;
        },
        &warning, /*with_paths=*/false);
    reader->ForEachMedium(
        [&](const catalog_index::IndexedMedium& m) { present = present || m.label == label; },
        &warning, /*with_paths=*/false);
    int rows = 0;
    reader->ForEachRow(
        label, 0,
        [&](const catalog_index::FileRow&) {
          ++rows;
          return true;
        },
        &warning);
    if (!present && rows == 0) return "no rows";
    return std::string(rows == files_ ? "old rows" : "mixed") +
           (current ? " (current)" : " (stale)");
  }

  const int files_;
  tu::TempDir root_;
  std::string old_dta_, old_sum_, old_index_, new_dta_, new_sum_;
};

TEST(CrashSafety, KxforgetKilledAtAnyPointLeavesTheOldOrTheNewCatalogAndIndex) {
  ForgetBench bench(3000);
  auto start = [&] { return bench.Start(); };
  auto reset = [&] { bench.Reset(); };
  const Clock::duration full_run = LongestRun(start, reset);
  std::map<std::string, int> states;
  KillAtPoints(KillPoints(), full_run, start, reset,
               [&](int exit_code) { ++states[bench.Check(exit_code)]; });
  std::cout << "kxforget killed " << KillPoints() << " times over a run of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(full_run).count() << " ms:";
  for (const auto& [state, n] : states) std::cout << " " << state << " " << n << ";";
  std::cout << "\n";
}

// Killed on entry to each of its renames: before the DTA file's the catalog
// is the old one; before the SUM file's the new DTA file stands beside the
// old SUM file, and the forgotten medium's rows must not count as current.
TEST(CrashSafety, KxforgetKilledAtEachRenameLeavesNoRowsThatAreNotTheCatalogs) {
  const std::string strace = "/usr/bin/strace";
  if (!tu::Exists(strace) || tu::Run({strace, "-qq", "-o", "/dev/null", "true"}).exit_code != 0)
    GTEST_SKIP() << "strace is not installed or may not trace here";
  ForgetBench bench(30);
  for (int rename = 1; rename <= 2; ++rename) {
    SCOPED_TRACE(::testing::Message() << "killed at rename " << rename);
    bench.Reset();
    std::vector<std::string> argv = {
        strace,
        "-f",
        "-qq",
        "-o",
        "/dev/null",
        "-e",
        "trace=rename,renameat,renameat2",
        "-e",
        "inject=rename,renameat,renameat2:signal=SIGKILL:when=" + std::to_string(rename)};
    for (const std::string& a : bench.Argv()) argv.push_back(a);
    Child child(argv, bench.Cwd(), {});
    EXPECT_NE(child.Wait(), 0);
    EXPECT_EQ(bench.Check(-1), rename == 1
                                   ? "old rows (stale) beside the old catalog"
                                   : "old rows (stale) beside the new DTA, old SUM catalog");
  }
  bench.Reset();
  EXPECT_EQ(bench.Start().Wait(), 0);
  EXPECT_EQ(bench.Check(0), "no rows beside the new catalog");
}

// KXE killed at any point while it deletes chosen files inside a FAT image
// of a library: every kill leaves the image byte for byte as the old image
// with some of the chosen files deleted (each deletion whole or not at all)
// and nothing else changed, and fsck.fat finds it clean.
TEST(CrashSafety, KxeKilledWhileDeletingInsideAnImageLeavesTheOldOrTheNewImage) {
  tu::TempDir root;
  for (const char* d : {"db", "db0", "work", "lib"}) std::filesystem::create_directory(root / d);
  fat::testing::ImageContents contents;
  contents.label = "DISK01";
  contents.dirs = {"Old files"};
  for (int i = 0; i < 24; ++i) {
    contents.files.push_back({(i % 3 ? "F" : "Old files/long name ") + std::to_string(i) + ".BAK",
                              std::string(static_cast<size_t>(1 + i % 2) * 700, 'x')});
  }
  const std::string image = root / "lib/disk.img";
  ASSERT_EQ(fat::testing::MakeFatImage(image, contents), "");
  const std::string original = tu::ReadFile(image);
  const std::vector<uint8_t> original_bytes(original.begin(), original.end());
  std::string error;
  const std::optional<fat::FatListing> before = fat::ReadFat(original_bytes, &error);
  ASSERT_TRUE(before) << error;

  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                  {"KXP_DRIVE_A", root / "lib"},
                                                  {"SHLBASE", root / "db"},
                                                  {"TZ", "UTC"}};
  tu::RunOptions opt = tu::ProgramOptions(root / "work", env);
  ASSERT_EQ(tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, opt).exit_code,
            0);
  std::string keys;
  for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root / "db/ARCHIVE.DTA")))
    keys += r.FileSize == 700 ? "Y\n" : "N\n";
  tu::WriteFile(root / "keys", keys + "\n");
  // The index too: each run must find the rows of the catalogue it reads.
  for (const char* ext : {".DTA", ".SUM", ".KXI"})
    std::filesystem::copy_file(root / ("db/ARCHIVE" + std::string(ext)),
                               root / ("db0/ARCHIVE" + std::string(ext)));

  auto reset = [&] {
    for (const auto& e : std::filesystem::directory_iterator(root / "lib"))
      std::filesystem::remove(e.path());
    tu::WriteFile(image, original);
    for (const char* name :
         {"KXE$$$$$.FIL", "KXE$$$$$.VOL", "KXE$$$$$.DTA", "KXE$$$$$.NAM", "KXE$$$$$.JNL"})
      std::filesystem::remove(root / ("work/" + std::string(name)));
    for (const char* ext : {".DTA", ".SUM", ".KXI"})
      std::filesystem::copy_file(root / ("db0/ARCHIVE" + std::string(ext)),
                                 root / ("db/ARCHIVE" + std::string(ext)),
                                 std::filesystem::copy_options::overwrite_existing);
  };
  auto start = [&] {
    return Child({tu::BinPath("kxe"), "*.BAK", "/DRIVE=A"}, root / "work", env, root / "keys",
                 /*own_group=*/true);
  };
  // The image as it is now must be the old one with the files it lacks
  // deleted, and only chosen ones lack.
  std::map<size_t, int> states;
  int journals = 0;
  auto check = [&](int) {
    // Nothing beside the image but, after a kill inside a write, its
    // journal, which the next open by any program of the package replays.
    for (const auto& e : std::filesystem::directory_iterator(root / "lib")) {
      const std::string name = e.path().filename();
      EXPECT_TRUE(name == "disk.img" || name == ".disk.img.kxj") << name;
    }
    journals += std::filesystem::exists(root / "lib/.disk.img.kxj");
    (void)diskette::FatImageDiskette(image)->List();
    EXPECT_FALSE(std::filesystem::exists(root / "lib/.disk.img.kxj"));
    const std::string now = tu::ReadFile(image);
    std::vector<uint8_t> expected = original_bytes;
    const std::optional<fat::FatListing> listing =
        fat::ReadFat(std::vector<uint8_t>(now.begin(), now.end()), &error);
    ASSERT_TRUE(listing) << error;
    size_t gone = 0;
    for (const fat::FatFile& f : before->files) {
      const bool there = std::any_of(listing->files.begin(), listing->files.end(),
                                     [&](const fat::FatFile& g) { return g.path == f.path; });
      if (there) continue;
      EXPECT_EQ(f.size, 700u) << f.path << " was not chosen";
      EXPECT_TRUE(fat::DeleteFatFile(expected, f, &error)) << error;
      ++gone;
    }
    EXPECT_TRUE(now == std::string(expected.begin(), expected.end())) << gone << " files gone";
    EXPECT_EQ(fat::testing::FsckComplaint(image), "");
    ++states[gone];
  };
  const Clock::duration full_run = LongestRun(start, reset);
  check(0);
  EXPECT_EQ(states.rbegin()->first, 12u);  // a whole run deletes every chosen file
  states.clear();
  KillAtPoints(KillPoints(), full_run, start, reset, check);
  std::cout << "KXE killed " << KillPoints() << " times while deleting inside an image of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(full_run).count() << " ms ("
            << journals << " times inside a write); files deleted at the kill:";
  for (const auto& [gone, n] : states) std::cout << " " << gone << " (" << n << "x)";
  std::cout << "\n";
}

// The delete of one file from an image, and of a batch of files in one
// write, killed at each write point of the journalled write (a forked
// driver of the very Remove and RemoveAll KXE calls): after the next open
// of the image by the package it is the old image or the new one (every
// file of the batch gone), byte for byte, and fsck.fat -n finds it clean.
TEST(CrashSafety, FatDeleteKilledAtEveryWritePointLeavesTheOldOrTheNewImage) {
  tu::TempDir root;
  for (const int bits : {12, 16, 32}) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (batch ? " batch" : " one file"));
      fat::testing::ImageContents contents;
      contents.label = "KILLS";
      contents.fat_bits = bits;
      contents.kib = bits == 12 ? 1440 : bits == 16 ? 8192 : 34 * 1024;
      contents.dirs = {"Sub dir"};
      contents.files = {{"Sub dir/a long name to delete.bak", std::string(5000, 'd')},
                        {"Sub dir/ANOTHER.BAK", std::string(9000, 'a')},
                        {"KEEP.TXT", "keep"},
                        {"ROOT.BAK", "r"}};
      const std::string image = root / ("fat" + std::to_string(bits) + ".img");
      ASSERT_EQ(fat::testing::MakeFatImage(image, contents), "");
      const std::string old_bytes = tu::ReadFile(image);
      const diskette::MediumContents listing = diskette::FatImageDiskette(image)->List();
      ASSERT_EQ(listing.files.size(), 4u);
      ASSERT_EQ(listing.files[0].path, "KEEP.TXT");
      ASSERT_EQ(listing.files[2].path, "Sub dir/a long name to delete.bak");
      const std::vector<size_t> chosen =
          batch ? std::vector<size_t>{1, 2, 3} : std::vector<size_t>{2};
      std::vector<diskette::MediumFile> files;
      for (size_t i : chosen) files.push_back(listing.files[i]);
      std::vector<uint8_t> expected(old_bytes.begin(), old_bytes.end());
      std::string error;
      const std::optional<fat::FatListing> fat_listing = fat::ReadFat(expected, &error);
      ASSERT_TRUE(fat_listing) << error;
      for (size_t i : chosen)
        ASSERT_TRUE(fat::DeleteFatFile(expected, fat_listing->files[i], &error)) << error;
      const std::string new_bytes(expected.begin(), expected.end());
      int last_point = -1;
      std::map<std::string, int> outcomes;
      for (int kill_at = 0;; ++kill_at) {
        SCOPED_TRACE(kill_at);
        tu::WriteFile(image, old_bytes);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          const rollback::WritePoint point = [&](int at) {
            if (at == kill_at) _exit(9);
          };
          bool ok = true;
          if (batch) {
            for (const diskette::RemoveResult& r :
                 diskette::RemoveAllFromFatImage(image, files, point))
              ok = ok && r.removed;
          } else {
            std::string why;
            ok = diskette::RemoveFromFatImage(image, files[0], &why, point);
          }
          _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const bool finished = WEXITSTATUS(status) == 0;
        ASSERT_TRUE(finished || WEXITSTATUS(status) == 9);
        const diskette::MediumContents now = diskette::FatImageDiskette(image)->List();
        EXPECT_TRUE(now.errors.empty());
        const std::string bytes = tu::ReadFile(image);
        const bool is_old = bytes == old_bytes;
        EXPECT_TRUE(is_old || bytes == new_bytes);
        EXPECT_EQ(now.files.size(), is_old ? 4u : 4u - chosen.size());
        EXPECT_EQ(fat::testing::FsckComplaint(image), "");
        EXPECT_FALSE(std::filesystem::exists(
            root / ("." + std::string("fat") + std::to_string(bits) + ".img.kxj")));
        ++outcomes[is_old ? "old" : "new"];
        if (finished) {
          EXPECT_FALSE(is_old);
          last_point = kill_at;
          break;
        }
      }
      // Journal (5 points), at least a directory sector and the FATs, the
      // flush, the removal and its flush.
      EXPECT_GE(last_point, 5 + 3 + 3);
      EXPECT_GE(outcomes["old"], 5 + 3 + 1);
      EXPECT_GE(outcomes["new"], 2);
    }
  }
}

// A kill during the checkpoint that copies a commit from the index's log
// into the index file: the file holds any part of the commit's pages, the
// log all of them. Whatever part, a reader sees the whole commit, and a
// writer goes on from it.
TEST(CrashSafety, AKillDuringTheIndexsCheckpointLosesNothing) {
  tu::TempDir dir;
  const std::string index = dir / "MAIN.KXI";
  auto medium = [](const char* label, int32_t stamp, int files, const std::string& dir_name) {
    catalog_index::MediumRows m;
    m.label = Text(label);
    m.catalog_stamp = stamp;
    for (int i = 0; i < files; ++i) {
      catalog_index::FileRow r;
      r.file_name = "F" + std::to_string(i);
      r.dir_name = "\\";
      r.record_size = i;
      r.record_stamp = 1;
      r.path = dir_name + "/a file with a long name " + std::to_string(i) + ".txt";
      r.size = static_cast<uint64_t>(i);
      r.mtime = 1700000000 + i;
      m.files.push_back(r);
    }
    return m;
  };
  ASSERT_EQ(catalog_index::ReplaceMedium(index, medium("OTHER", 1, 2000, "other")), "");
  ASSERT_EQ(catalog_index::ReplaceMedium(index, medium("T1", 1, 2000, "old")), "");
  const std::string before = tu::ReadFile(index);
  // Another program's connection keeps the log from being checkpointed when
  // the writer closes: the commit is in the log alone.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM media", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(catalog_index::ReplaceMedium(index, medium("T1", 2, 3000, "new")), "");
  const std::string log = tu::ReadFile(index + "-wal");
  ASSERT_GT(log.size(), 100000u);
  ASSERT_EQ(tu::ReadFile(index), before);
  sqlite3_close(other);  // the last connection: it checkpoints
  ASSERT_FALSE(tu::Exists(index + "-wal"));
  const std::string after = tu::ReadFile(index);
  ASSERT_NE(after, before);
  const size_t page = 4096;
  const size_t pages = after.size() / page;
  for (const size_t cut : {size_t{0}, size_t{1}, pages / 3, pages / 2, pages - 1, pages}) {
    std::string file = after.substr(0, cut * page);
    if (before.size() > file.size()) file += before.substr(file.size());
    tu::WriteFile(index, file);
    tu::WriteFile(index + "-wal", log);
    std::filesystem::remove(index + "-shm");
    std::string warning;
    std::unique_ptr<catalog_index::IndexReader> reader =
        catalog_index::IndexReader::Open(index, &warning);
    ASSERT_TRUE(reader) << cut << ": " << warning;
    EXPECT_EQ(reader->StampOf("T1"), 2) << cut;
    int rows = 0;
    bool all_new = true;
    EXPECT_TRUE(reader->ForEachRow(
        "T1", 0,
        [&](const catalog_index::FileRow& f) {
          all_new = all_new && f.path.rfind("new/", 0) == 0;
          ++rows;
          return true;
        },
        &warning));
    EXPECT_EQ(rows, 3000) << cut;
    EXPECT_TRUE(all_new) << cut;
    reader.reset();
    EXPECT_TRUE(catalog_index::CheckIndexFile(index).problems.empty()) << cut;
    ASSERT_EQ(catalog_index::ReplaceMedium(index, medium("OTHER", 3, 10, "x")), "") << cut;
    EXPECT_TRUE(catalog_index::CheckIndexFile(index).problems.empty()) << cut;
  }
}

}  // namespace
}  // namespace kxp
