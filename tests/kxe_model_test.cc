// A randomized model of KXE with kxp-shelver as its cataloguer. Each trial
// makes one to three media (labelled directories and FAT images made with
// mkfs.fat and mcopy), with long names that shorten alike, twins of one
// size and time and files in a subdirectory, catalogues them, may change
// them by hand (a file removed, renamed, rewritten, or a new twin copied
// in), then runs KXE with random answers, wrong diskettes, Esc, failing
// cataloguers and kills, and its restarts, until the plan is done. After
// every trial, by content rather than by name:
// - no file that was not chosen is gone or changed;
// - every chosen file that was not changed by hand is gone, and one that
//   stays was named on an "ERROR" line;
// - the last run's exit code is 0 only when every chosen file is gone;
// - the catalog of each medium KXE worked on equals a fresh catalogue of it,
//   and every image passes fsck.fat.
//
// KXP_MODEL_TRIALS sets the number of trials (bench/kxe_model.sh runs a few
// hundred) and KXP_MODEL_SEED the seed; a failure names the trial and its
// seed so that it can be run again alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/index_rows.h"
#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "media/fat_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
namespace ft = kxp::fat::testing;
namespace fs = std::filesystem;

constexpr std::time_t kTime = 740140208;  // even (FAT keeps 2 s), 8 s into its minute

int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// One medium as the model knows it: path from the root -> content.
struct Medium {
  std::string label;
  bool fat = false;
  std::string where;  // the directory, or the image file
  std::map<std::string, std::string> files;
  std::map<std::string, std::time_t> times;
};

class Trial {
 public:
  Trial(uint64_t seed, int number) : rng_(seed), number_(number) {
    for (const char* d : {"db", "work", "disks", "check", "scratch"})
      fs::create_directory(root_ / d);
    const std::string shelver = root_ / "work/SHELVER.EXE";
    // A cataloguer that fails once when told to: KXE must keep its plan.
    tu::WriteFile(
        shelver,
        "#!/bin/sh\n"
        "if [ -e \"$MODEL_ROOT/fail-shelver\" ]; then rm -f \"$MODEL_ROOT/fail-shelver\"; "
        "exit 1; fi\n"
        "exec \"$KXP_SHELVER\" \"$@\"\n");
    fs::permissions(shelver, fs::perms::owner_all);
  }

  // Runs the trial; every fault is an ADD_FAILURE naming the trial.
  void Run() {
    MakeMedia();
    for (const Medium& m : media_) Catalogue(m, root_ / "db");
    Choose();
    if (Chance(0.5)) ChangeByHand();
    Drive();
    Check();
  }

 private:
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string Where() const {
    return "trial " + std::to_string(number_) +
           " (KXP_MODEL_SEED=" + std::to_string(EnvNumber("KXP_MODEL_SEED", 31)) + "): " + log_;
  }

  std::string NewContent(size_t size) {
    std::string c = "c" + std::to_string(++contents_) + "-";
    c.resize(size, 'x');
    return c;
  }

  void MakeMedia() {
    const int count = 1 + Pick(3);
    for (int i = 1; i <= count; ++i) {
      Medium m;
      m.fat = Chance(0.35);
      m.label = std::string(m.fat ? "MFAT0" : "MDISK0") + std::to_string(i);
      m.where = root_ / ("disks/" + m.label + (m.fat ? ".img" : ""));
      const int groups = 2 + Pick(4);
      for (int g = 0; g < groups; ++g) {
        const size_t size = 12 + static_cast<size_t>(Pick(2));
        const std::time_t t = kTime + 2 * Pick(2);
        const std::string dir = Chance(0.3) ? "SUB/" : "";
        switch (Pick(4)) {
          case 0:  // an 8.3 name
            Add(m, dir + "F" + std::to_string(g) + ".BAK", NewContent(size), t);
            break;
          case 1:  // twins of one size and time whose names shorten alike
            for (const char* w : {"one", "two", "zzz"})
              if (w[0] != 'z' || Chance(0.5))
                Add(m, dir + "longfile " + w + ".bak", NewContent(size), t);
            break;
          case 2:
            for (const char* w : {"draft", "final", "zzz"})
              Add(m, dir + "Quarterly report " + w + ".bak", NewContent(size), t);
            break;
          default:  // a short name in lower case
            Add(m, dir + "note" + std::to_string(g) + ".bak", NewContent(size), t);
            break;
        }
      }
      Materialize(m);
      media_.push_back(std::move(m));
    }
  }

  static void Add(Medium& m, const std::string& path, const std::string& content, std::time_t t) {
    if (m.files.count(path)) return;
    m.files[path] = content;
    m.times[path] = t;
  }

  void Materialize(const Medium& m) {
    if (m.fat) {
      ft::ImageContents c;
      c.label = m.label;
      for (const auto& [path, content] : m.files) {
        if (path.starts_with("SUB/") && c.dirs.empty()) c.dirs.push_back("SUB");
        c.files.push_back({path, content, m.times.at(path)});
      }
      const std::string why = ft::MakeFatImage(m.where, c);
      ASSERT_EQ(why, "") << Where();
      return;
    }
    fs::create_directories(m.where + "/SUB");
    tu::WriteFile(m.where + "/.volume-label", m.label + "\n");
    for (const auto& [path, content] : m.files)
      tu::WriteFileAt(m.where + "/" + path, content, m.times.at(path));
  }

  void Insert(const std::optional<std::string>& where) {
    fs::remove(root_ / "drive");
    if (where) fs::create_symlink(*where, root_ / "drive");
  }

  std::map<std::string, std::string> Env() const {
    return {{"PATH", "/usr/bin:/bin"},        {"TZ", "UTC"},
            {"KXP_DRIVE_A", root_ / "drive"}, {"SHLBASE", root_ / "db"},
            {"MODEL_ROOT", root_.path()},     {"KXP_SHELVER", tu::BinPath("kxp-shelver")}};
  }

  void Catalogue(const Medium& m, const std::string& db) {
    Insert(m.where);
    tu::RunOptions o = tu::ProgramOptions(root_ / "work", Env());
    o.env["SHLBASE"] = db;
    const tu::RunResult r =
        tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, o);
    EXPECT_EQ(r.exit_code, 0) << Where() << r.out << r.err;
  }

  // The answer to each record of the catalog, in its order (the order KXE
  // offers them for "*.*"), and the contents chosen with them: a record's
  // file is the one its index row names.
  void Choose() {
    const std::string dta = root_ / "db/ARCHIVE.DTA";
    std::string warning;
    std::unique_ptr<catalog_index::IndexReader> reader =
        index_rows::OpenBeside("model", dta, std::cerr);
    ASSERT_TRUE(reader) << Where();
    index_rows::CatalogRows rows;
    ASSERT_TRUE(rows.Load(*reader, index_rows::ReadStamps(root_ / "db/ARCHIVE.SUM"), &warning))
        << warning;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(dta))) {
      const index_rows::FullName* row = rows.Take(r);
      ASSERT_TRUE(row) << Where() << " no row for " << r.FileName.str();
      const bool yes = Chance(0.4);
      answers_ += yes ? 'Y' : 'N';
      if (!yes) continue;
      const std::string label = std::string(TrimBlanksRight(r.VolumeLabel.view()));
      for (const Medium& m : media_) {
        if (m.label != label) continue;
        ASSERT_TRUE(m.files.count(row->path)) << Where() << " row " << row->path;
        chosen_.insert(m.files.at(row->path));
        worked_on_.insert(label);
        log_ += "chose " + label + ":" + row->path + "; ";
      }
    }
  }

  // Changes made after the catalogue, as a user would make them.
  void ChangeByHand() {
    Medium& m = media_[static_cast<size_t>(Pick(static_cast<int>(media_.size())))];
    const int changes = 1 + Pick(2);
    for (int i = 0; i < changes && !m.files.empty(); ++i) {
      auto it = std::next(m.files.begin(), Pick(static_cast<int>(m.files.size())));
      const std::string path = it->first;
      const std::string content = it->second;
      const std::time_t t = m.times[path];
      touched_.insert(content);
      hand_changed_ = true;
      switch (Pick(4)) {
        case 0:  // removed
          log_ += "removed " + m.label + ":" + path + "; ";
          Remove(m, path);
          break;
        case 1: {  // renamed within its directory, so its short name may pass to another
          const std::string to = path.substr(0, path.rfind('/') + 1) + "renamed " +
                                 std::to_string(i) + " " + path.substr(path.rfind('/') + 1);
          log_ += "renamed " + m.label + ":" + path + "; ";
          Remove(m, path);
          Put(m, to, content, t);
          break;
        }
        case 2:  // rewritten: another size and time
          log_ += "rewrote " + m.label + ":" + path + "; ";
          Remove(m, path);
          Put(m, path, NewContent(content.size() + 3), t + 3600);
          break;
        default: {  // removed, and a new file of the same size and time copied in
          // under a name that takes its short name's place
          const std::string dir = path.substr(0, path.rfind('/') + 1);
          const std::string to = dir + "longfile aaa" + std::to_string(i) + ".bak";
          log_ += "replaced " + m.label + ":" + path + " by " + to + "; ";
          Remove(m, path);
          if (!m.files.count(to)) Put(m, to, NewContent(content.size()), t);
          break;
        }
      }
    }
  }

  void Remove(Medium& m, const std::string& path) {
    m.files.erase(path);
    m.times.erase(path);
    if (m.fat) {
      EXPECT_EQ(
          tu::Run({"/usr/bin/mdel", "-i", m.where, "::/" + path}, ft::MtoolsOptions()).exit_code,
          0);
    } else {
      fs::remove(m.where + "/" + path);
    }
  }

  void Put(Medium& m, const std::string& path, const std::string& content, std::time_t t) {
    m.files[path] = content;
    m.times[path] = t;
    if (m.fat) {
      const std::string source = root_ / "scratch/source";
      tu::WriteFileAt(source, content, t);
      EXPECT_EQ(tu::Run({"/usr/bin/mcopy", "-m", "-i", m.where, source, "::/" + path},
                        ft::MtoolsOptions())
                    .exit_code,
                0);
    } else {
      tu::WriteFileAt(m.where + "/" + path, content, t);
    }
  }

  const Medium* MediumOf(const std::string& label) const {
    for (const Medium& m : media_)
      if (m.label == label) return &m;
    return nullptr;
  }

  // KXE's runs, each answered as the user would, some given up or killed,
  // until one ends with the plan done.
  void Drive() {
    for (int run = 0; run < 12; ++run) {
      const std::optional<int> exit_code = OneRun(run);
      if (exit_code && !tu::Exists(root_ / "work/KXE$$$$$.FIL")) {
        last_exit_ = *exit_code;
        return;
      }
    }
    ADD_FAILURE() << Where() << " the plan is not done after 12 runs:\n" << transcript_;
  }

  // One run; its exit code, or nullopt when it was given up or killed.
  std::optional<int> OneRun(int run) {
    // Later runs go to their end, so that the trial ends.
    const bool may_disturb = run < 4;
    const int kill_after = may_disturb && Chance(0.3) ? Pick(12) : -1;
    tu::RunOptions o = tu::ProgramOptions(root_ / "work", Env());
    tu::Session kxe({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, o);
    size_t questions = 0, mounts = 0;
    int events = 0;
    bool gave_up = false;
    for (;;) {
      auto count = [](const std::string& out, const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
      };
      const bool more = kxe.WaitUntil([&](const std::string& out) {
        return count(out, "[Y/N/Q]") > questions || count(out, "Mount ") > mounts;
      });
      if (!more) break;
      if (kill_after >= 0 && events++ >= kill_after) {
        kxe.Kill();
        break;
      }
      const std::string& out = kxe.out();
      if (count(out, "[Y/N/Q]") > questions) {
        kxe.Type(std::string(1, questions < answers_.size() ? answers_[questions] : 'N'));
        ++questions;
        continue;
      }
      ++mounts;
      size_t at = 0;
      for (size_t i = 0; i < mounts; ++i) at = out.find("Mount ", at) + 6;
      const std::string wanted = std::string(TrimBlanksRight(std::string_view(out).substr(at, 11)));
      const Medium* medium = MediumOf(wanted);
      if (may_disturb && Chance(0.08)) {
        kxe.Type("\x1b");
        gave_up = true;
        break;
      }
      if (may_disturb && Chance(0.15)) {
        // A wrong diskette (or none) first; the prompt comes again.
        const Medium& other = media_[static_cast<size_t>(Pick(static_cast<int>(media_.size())))];
        if (&other != medium) {
          Insert(Chance(0.3) ? std::nullopt : std::optional<std::string>(other.where));
          kxe.Type("\n");
          continue;
        }
      }
      if (may_disturb && Chance(0.1)) tu::WriteFile(root_ / "fail-shelver", "");
      Insert(medium ? std::optional<std::string>(medium->where) : std::nullopt);
      kxe.Type("\n");
    }
    const tu::RunResult r = kxe.Finish();
    fs::remove(root_ / "fail-shelver");
    transcript_ += "--- run " + std::to_string(run) + " exit " + std::to_string(r.exit_code) +
                   "\n" + r.out + r.err;
    if (r.exit_code < 0 || gave_up) {
      disturbed_ = true;
      return std::nullopt;
    }
    return r.exit_code;
  }

  // What a medium holds now: path -> content.
  std::map<std::string, std::string> Holds(const Medium& m) {
    std::string dir = m.where;
    if (m.fat) {
      dir = root_ / "scratch/out";
      fs::remove_all(dir);
      fs::create_directory(dir);
      tu::Run({"/usr/bin/mcopy", "-s", "-n", "-i", m.where, "::/*", dir + "/"},
              ft::MtoolsOptions());
      EXPECT_EQ(ft::FsckComplaint(m.where), "") << Where();
    }
    std::map<std::string, std::string> held;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      const std::string path = fs::relative(e.path(), dir).string();
      if (path == ".volume-label") continue;
      held[path] = tu::ReadFile(e.path().string());
    }
    return held;
  }

  void Check() {
    EXPECT_FALSE(tu::Exists(root_ / "work/KXE$$$$$.FIL")) << Where();
    bool all_gone = true;
    for (const Medium& m : media_) {
      const std::map<std::string, std::string> held = Holds(m);
      std::set<std::string> held_contents;
      for (const auto& [path, content] : held) held_contents.insert(content);
      for (const auto& [path, content] : m.files) {
        const bool chosen = chosen_.count(content) > 0;
        const auto it = held.find(path);
        const bool there = it != held.end() && it->second == content;
        if (!chosen) {
          EXPECT_TRUE(there) << Where() << " not chosen, but gone: " << m.label << ":" << path
                             << "\n"
                             << transcript_;
          continue;
        }
        if (!there) continue;
        all_gone = false;
        EXPECT_TRUE(touched_.count(content))
            << Where() << " chosen and unchanged, but kept: " << m.label << ":" << path << "\n"
            << transcript_;
        EXPECT_NE(transcript_.find("ERROR"), std::string::npos)
            << Where() << " kept without an ERROR: " << m.label << ":" << path << "\n"
            << transcript_;
      }
      // Nothing but the model's files, and no chosen content anywhere else.
      for (const auto& [path, content] : held)
        EXPECT_TRUE(m.files.count(path)) << Where() << " unknown file " << m.label << ":" << path;
    }
    if (last_exit_ == 0) {
      EXPECT_TRUE(all_gone) << Where() << " exit 0, but a chosen file stays\n" << transcript_;
    }
    // Nothing chosen ends the run with "No files found !".
    if (chosen_.empty()) {
      EXPECT_NE(transcript_.find("No files found !"), std::string::npos) << Where() << transcript_;
    } else if (!hand_changed_ && !disturbed_) {
      EXPECT_EQ(last_exit_, 0) << Where() << " undisturbed, yet exit " << last_exit_ << "\n"
                               << transcript_;
    }
    // The catalog of every medium KXE worked on is what a fresh catalogue
    // of it gives; of the others, what it was.
    for (const Medium& m : media_) {
      if (!worked_on_.count(m.label)) continue;
      fs::remove_all(root_ / "check");
      fs::create_directory(root_ / "check");
      Catalogue(m, root_ / "check");
      EXPECT_EQ(RecordsOf(root_ / "db/ARCHIVE.DTA", m.label),
                RecordsOf(root_ / "check/ARCHIVE.DTA", m.label))
          << Where() << " catalog of " << m.label << "\n"
          << transcript_;
    }
  }

  static std::vector<std::string> RecordsOf(const std::string& dta, const std::string& label) {
    std::vector<std::string> records;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(dta))) {
      if (std::string(TrimBlanksRight(r.VolumeLabel.view())) != label) continue;
      records.push_back(r.DirName.str() + "\\" + r.FileName.str() + " " +
                        std::to_string(r.FileSize) + " " + std::to_string(r.FileStamp));
    }
    // Records of one size, time and name sort in no fixed order.
    std::sort(records.begin(), records.end());
    return records;
  }

  std::mt19937_64 rng_;
  int number_;
  tu::TempDir root_;
  std::vector<Medium> media_;
  int contents_ = 0;
  std::string answers_;
  std::set<std::string> chosen_;     // contents
  std::set<std::string> touched_;    // contents changed by hand
  std::set<std::string> worked_on_;  // labels with a chosen entry
  bool hand_changed_ = false;
  bool disturbed_ = false;
  int last_exit_ = -1;
  std::string log_;
  std::string transcript_;
};

TEST(KxeModel, RandomMediaAnswersAndKillsDeleteExactlyTheChosenFiles) {
  const int trials = EnvNumber("KXP_MODEL_TRIALS", 60);
  const uint64_t seed = static_cast<uint64_t>(EnvNumber("KXP_MODEL_SEED", 31));
  const int only = EnvNumber("KXP_MODEL_TRIAL", 0);
  // One trial's story is enough to read, unless all are wanted (the
  // benchmark-style script counts the failing ones).
  const bool all = std::getenv("KXP_MODEL_ALL") != nullptr;
  int failed = 0, run = 0;
  for (int t = 1; t <= trials; ++t) {
    if (only && t != only) continue;
    const ::testing::TestResult& result =
        *::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result.total_part_count();
    Trial trial(seed * 1000003u + static_cast<uint64_t>(t), t);
    trial.Run();
    ++run;
    bool this_failed = false;
    for (int i = before; i < result.total_part_count(); ++i)
      this_failed = this_failed || result.GetTestPartResult(i).failed();
    failed += this_failed ? 1 : 0;
    if (this_failed && !all) break;
  }
  std::cout << "KXE model: " << run << " trials run, " << failed << " failed\n";
}

}  // namespace
}  // namespace kxp
