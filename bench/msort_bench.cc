// MSort against GNU sort and an in-memory std::sort, on DTA files as KXT
// sorts them.
//
//   msort_bench DIR [N ...]        (default N: 1000000 4000000; each N
//                                   random, sorted, reverse, nearly sorted)
//   msort_bench DIR --scan [N]     (KXP_HEAP and KXP_EMS_PAGES figures, one N)
//   msort_bench DIR --one [N]      (one MSort with the environment's settings)
//
// For each N: writes N random 101-byte DtaRecords and the same records as
// text lines (the three keys first, in fixed-width columns); then, each in a
// child process so that its peak resident memory is its own:
//   - MSort file to file with the pool of KXP_HEAP (or the default), paged
//     store off, and again with the paged store of KXP_EMS_PAGES (or the
//     default), exactly as KXT calls it;
//   - LC_ALL=C sort --parallel=1 -S <pool budget> -T DIR, fan-in 16 and 5;
//   - read, std::sort, write: the lower bound without a memory limit.
// Prints wall time, peak RSS and the ratios; checks every output.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "memory/mempool.h"
#include "memory/pagedstore.h"
#include "msort/msort.h"

namespace {

constexpr size_t kRec = kxp::kDtaRecordSize;

struct Measured {
  bool ok = false;
  double seconds = 0;
  double rss_mib = 0;
  uint64_t pages_peak = 0;  // paged-store pages the child used at most
};

// Runs `work` in a child; its result travels back through a pipe.
Measured InChild(const std::function<bool(uint64_t& pages)>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(stdout);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    uint64_t pages = 0;
    uint64_t msg[2] = {work(pages) ? 1u : 0u, pages};
    if (write(fds[1], msg, sizeof msg) != static_cast<ssize_t>(sizeof msg)) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  uint64_t msg[2] = {0, 0};
  ssize_t got = read(fds[0], msg, sizeof msg);
  close(fds[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  auto t1 = std::chrono::steady_clock::now();
  Measured m;
  m.ok = got == static_cast<ssize_t>(sizeof msg) && msg[0] == 1 && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
  m.seconds = std::chrono::duration<double>(t1 - t0).count();
  m.rss_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  m.pages_peak = msg[1];
  return m;
}

// ---- Data ------------------------------------------------------------------------

void PutText(uint8_t* field, const std::string& s, size_t max) {
  size_t n = std::min(s.size(), max);
  field[0] = static_cast<uint8_t>(n);
  std::memcpy(field + 1, s.data(), n);
}

std::string Pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

struct Vocabulary {
  std::vector<std::string> names;   // padded 8.3 forms
  std::vector<std::string> labels;  // tape labels, 11 characters
  std::vector<std::string> dirs;
};

Vocabulary MakeVocabulary() {
  static const char* kStems[] = {"READ",  "SETUP", "CONF", "LETTR", "REPRT", "DATA", "GAME",
                                 "PHOTO", "BACK",  "MAIN", "UTIL",  "NOTE",  "TAX",  "INVOIC",
                                 "PLAN",  "MEMO",  "SCAN", "LOG",   "INDEX", "DRAFT"};
  static const char* kExts[] = {".TXT", ".EXE", ".DOC", ".DAT", ".ZIP", ".C",
                                "",     ".BAT", ".COM", ".WK1", ".DBF", ".PAS"};
  Vocabulary v;
  // 20 stems x 13 numbers x 12 extensions: about 3000 names.
  for (const char* stem : kStems) {
    for (int k = 0; k < 13; ++k) {
      for (const char* ext : kExts) {
        std::string name = Pad(std::string(stem) + std::to_string(k * 7 % 100), 8);
        v.names.push_back(std::string(ext).empty() ? name.substr(0, name.find(' ')) : name + ext);
      }
    }
  }
  for (int t = 0; t < 300; ++t) {
    char label[16];
    std::snprintf(label, sizeof label, "BACKUP%04d", t * 37 % 10000);
    v.labels.push_back(Pad(label, 11));
  }
  v.dirs = {"\\", "\\DOS", "~UTIL", "~LETTERS", "\\GAMES", "~SRC", "~1993", "\\WINDOWS"};
  return v;
}

bool DtaLess(const void* a, const void* b) {
  return kxp::DtaImageLess(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
}

// The order the records arrive in: random; sorted (a catalog kept sorted);
// reverse; nearly sorted (1 % of them moved to random places).
enum class Shape { kRandom, kSorted, kReverse, kNearly };

const char* ShapeName(Shape shape) {
  switch (shape) {
    case Shape::kRandom:
      return "random";
    case Shape::kSorted:
      return "sorted";
    case Shape::kReverse:
      return "reverse";
    case Shape::kNearly:
      return "nearly sorted";
  }
  return "?";
}

// Writes N records to `dta` and the same records as lines to `txt`, in the
// order `shape` says.
bool WriteInputs(const std::string& dta, const std::string& txt, long n,
                 Shape shape = Shape::kRandom) {
  Vocabulary v = MakeVocabulary();
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::vector<uint8_t> recs(static_cast<size_t>(n) * kRec);
  for (long i = 0; i < n; ++i) {
    uint8_t* rec = recs.data() + static_cast<size_t>(i) * kRec;
    std::memset(rec, 0, kRec);
    const std::string& name = v.names[rng() % v.names.size()];
    const std::string& label = v.labels[rng() % v.labels.size()];
    const std::string& dir = v.dirs[rng() % v.dirs.size()];
    int32_t stamp = kxp::EncodeStamp(
        static_cast<uint16_t>(1985 + rng() % 36), static_cast<uint16_t>(1 + rng() % 12),
        static_cast<uint16_t>(1 + rng() % 28), static_cast<uint16_t>(rng() % 24),
        static_cast<uint16_t>(rng() % 60), 0);
    int32_t size = static_cast<int32_t>(rng() % 3000000);
    PutText(rec + kxp::dta::kFileName, name, kxp::dta::kFileNameMax);
    PutText(rec + kxp::dta::kDirName, dir, kxp::dta::kDirNameMax);
    PutText(rec + kxp::dta::kVolumeLabel, label, kxp::dta::kVolumeLabelMax);
    PutText(rec + kxp::dta::kArchiveName, "VOL__001", kxp::dta::kArchiveNameMax);
    std::memcpy(rec + kxp::dta::kFileSize, &size, 4);
    std::memcpy(rec + kxp::dta::kFileStamp, &stamp, 4);
    rec[kxp::dta::kAttribute] = 255;
    PutText(rec + kxp::dta::kDescription, std::string(43, ' '), kxp::dta::kDescriptionMax);
  }
  std::vector<uint32_t> order(static_cast<size_t>(n));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  if (shape != Shape::kRandom) {
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      return DtaLess(recs.data() + size_t{x} * kRec, recs.data() + size_t{y} * kRec);
    });
    if (shape == Shape::kReverse) std::reverse(order.begin(), order.end());
    if (shape == Shape::kNearly && n > 1) {
      for (long k = 0; k < n / 100; ++k) {
        std::swap(order[rng() % static_cast<uint32_t>(n)], order[rng() % static_cast<uint32_t>(n)]);
      }
    }
  }
  std::FILE* fd = std::fopen(dta.c_str(), "wb");
  std::FILE* ft = std::fopen(txt.c_str(), "wb");
  if (!fd || !ft) return false;
  auto text = [](const uint8_t* field) {
    return std::string(reinterpret_cast<const char*>(field + 1), field[0]);
  };
  for (uint32_t i : order) {
    const uint8_t* rec = recs.data() + size_t{i} * kRec;
    if (std::fwrite(rec, kRec, 1, fd) != 1) return false;
    int32_t size, stamp;
    std::memcpy(&size, rec + kxp::dta::kFileSize, 4);
    std::memcpy(&stamp, rec + kxp::dta::kFileStamp, 4);
    // The keys in fixed-width columns (the stamp biased so that text order
    // is signed order), then the other fields.
    std::fprintf(ft, "%s %s %010" PRIu32 " %s %s %010" PRId32 " 255 %s\n",
                 Pad(text(rec + kxp::dta::kFileName), 12).c_str(),
                 text(rec + kxp::dta::kVolumeLabel).c_str(),
                 static_cast<uint32_t>(stamp) ^ 0x80000000u,
                 Pad(text(rec + kxp::dta::kDirName), 13).c_str(), "VOL__001", size,
                 std::string(43, ' ').c_str());
  }
  const bool ok = std::fclose(fd) == 0 && std::fclose(ft) == 0;
  // The children measured next inherit this process: hand the records'
  // memory back, so that their peak resident size is their own.
  std::vector<uint8_t>().swap(recs);
  std::vector<uint32_t>().swap(order);
  malloc_trim(0);
  return ok;
}

// Order-free fingerprint of a record file, and whether it is sorted.
struct Check {
  long records = -1;
  uint64_t sum = 0;
  bool sorted = true;
};

Check CheckDta(const std::string& path) {
  Check c;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return c;
  c.records = 0;
  uint8_t prev[kRec], rec[kRec];
  while (std::fread(rec, kRec, 1, f) == 1) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < kRec; ++i) h = (h ^ rec[i]) * 1099511628211ull;
    c.sum += h;
    if (c.records > 0 && DtaLess(rec, prev)) c.sorted = false;
    std::memcpy(prev, rec, kRec);
    ++c.records;
  }
  std::fclose(f);
  return c;
}

long CheckText(const std::string& path, bool& sorted) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  long lines = 0;
  std::string prev, cur;
  sorted = true;
  int ch;
  while ((ch = getc_unlocked(f)) != EOF) {
    if (ch != '\n') {
      cur.push_back(static_cast<char>(ch));
      continue;
    }
    if (lines > 0 && cur < prev) sorted = false;
    prev.swap(cur);
    cur.clear();
    ++lines;
  }
  std::fclose(f);
  return lines;
}

// ---- The contenders ------------------------------------------------------------------

// KXT's way: an input procedure that reads the file in blocks and passes
// each record, an output procedure that fetches into blocks and writes
// them, MSortMemLimit = largest block - 5000, paged store allowed.
bool RunMSort(const std::string& in, const std::string& out, const std::string& dir, long n,
              bool pages_on, uint64_t& pages_peak) {
  constexpr size_t kBlock = 4096;
  kxp::mempool::ResetFromEnv();
  if (pages_on) {
    kxp::pagedstore::ResetFromEnv();
  } else {
    kxp::pagedstore::Reset(0);
  }
  std::FILE* fin = std::fopen(in.c_str(), "rb");
  std::FILE* fout = std::fopen(out.c_str(), "wb");
  if (!fin || !fout) return false;
  std::setvbuf(fin, nullptr, _IONBF, 0);
  std::setvbuf(fout, nullptr, _IONBF, 0);
  kxp::MSortMemLimit = static_cast<int32_t>(kxp::mempool::LargestFree()) - 5000;
  kxp::MSortUseEMS = true;
  bool io_ok = true;
  std::vector<uint8_t> buf(kRec * kBlock);
  uint8_t rc = kxp::MSort(
      static_cast<int32_t>(n), static_cast<uint16_t>(kRec), dir + "/",
      [&] {
        size_t got;
        while ((got = std::fread(buf.data(), kRec, kBlock, fin)) > 0) {
          for (size_t i = 0; i < got; ++i) {
            if (!kxp::PassElement(buf.data() + i * kRec)) io_ok = false;
          }
        }
      },
      DtaLess,
      [&] {
        for (;;) {
          size_t k = 0;
          while (k < kBlock && kxp::FetchElement(buf.data() + k * kRec)) ++k;
          if (k > 0 && std::fwrite(buf.data(), kRec, k, fout) != k) io_ok = false;
          if (k < kBlock) break;
        }
      });
  std::fclose(fin);
  if (std::fclose(fout) != 0) io_ok = false;
  pages_peak = kxp::pagedstore::PeakPagesUsed();
  if (rc != 0) std::fprintf(stderr, "MSort result %u\n", rc);
  return rc == 0 && io_ok;
}

bool RunInMemory(const std::string& in, const std::string& out) {
  std::FILE* fin = std::fopen(in.c_str(), "rb");
  if (!fin) return false;
  std::vector<uint8_t> data;
  uint8_t buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, fin)) > 0) data.insert(data.end(), buf, buf + got);
  std::fclose(fin);
  size_t n = data.size() / kRec;
  std::vector<const uint8_t*> ptr(n);
  for (size_t i = 0; i < n; ++i) ptr[i] = data.data() + i * kRec;
  std::sort(ptr.begin(), ptr.end(),
            [](const uint8_t* a, const uint8_t* b) { return DtaLess(a, b); });
  std::FILE* fout = std::fopen(out.c_str(), "wb");
  if (!fout) return false;
  for (const uint8_t* p : ptr) std::fwrite(p, kRec, 1, fout);
  return std::fclose(fout) == 0;
}

bool RunGnuSort(const std::string& in, const std::string& out, const std::string& dir,
                size_t budget, int batch) {
  std::string s = "-S" + std::to_string(budget) + "b";
  std::string t = "-T" + dir;
  std::string o = "-o" + out;
  std::string b = "--batch-size=" + std::to_string(batch);
  std::vector<const char*> argv = {"sort", "--parallel=1", s.c_str(), t.c_str(), o.c_str()};
  if (batch != 16) argv.push_back(b.c_str());
  argv.push_back(in.c_str());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("LC_ALL", "C", 1);
    execvp("sort", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int Rounds() {
  const char* v = std::getenv("KXP_BENCH_ROUNDS");
  int n = v ? std::atoi(v) : 7;
  return n < 1 ? 1 : n;
}

double Mib(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void Row(const char* what, const Measured& m, const char* note = "") {
  std::printf("  %-36s %8.2f s %9.1f MiB %s%s\n", what, m.seconds, m.rss_mib, m.ok ? "" : "FAILED ",
              note);
}

// Median time of a contender's rounds, the largest peak RSS of any.
struct Series {
  std::vector<double> seconds;
  Measured last;
  double rss_mib = 0;
  uint64_t pages_peak = 0;
  bool ok = true;
  void Add(const Measured& m) {
    seconds.push_back(m.seconds);
    rss_mib = std::max(rss_mib, m.rss_mib);
    pages_peak = std::max(pages_peak, m.pages_peak);
    ok = ok && m.ok;
  }
  Measured Median() const {
    Measured m;
    std::vector<double> v = seconds;
    std::sort(v.begin(), v.end());
    m.seconds = v.empty() ? 0 : v[v.size() / 2];
    m.rss_mib = rss_mib;
    m.pages_peak = pages_peak;
    m.ok = ok && !v.empty();
    return m;
  }
};

// One N and one input shape. Random input meets every contender; the other
// shapes MSort as KXT calls it and GNU sort --batch-size=5.
int Compare(const std::string& dir, long n, Shape shape) {
  const std::string in = dir + "/IN.DTA", txt = dir + "/IN.TXT";
  const std::string out = dir + "/OUT.DTA", out_txt = dir + "/OUT.TXT";
  if (!WriteInputs(in, txt, n, shape)) {
    std::fprintf(stderr, "msort_bench: cannot write the inputs in %s\n", dir.c_str());
    return 1;
  }
  const bool all = shape == Shape::kRandom;
  const Check want = CheckDta(in);
  kxp::mempool::ResetFromEnv();
  kxp::pagedstore::ResetFromEnv();
  const size_t budget = kxp::mempool::Budget();
  const uint16_t pages = kxp::pagedstore::TotalPages();
  std::printf("N = %ld records (%.1f MiB), %s, pool %.1f MiB, paged store %u pages (%.1f MiB)\n", n,
              Mib(static_cast<uint64_t>(n) * kRec), ShapeName(shape), Mib(budget), pages,
              Mib(uint64_t{pages} * kxp::pagedstore::kPageBytes));
  bool all_ok = true;
  auto check_dta = [&](Measured& m) {
    Check got = CheckDta(out);
    if (got.records != want.records || got.sum != want.sum || !got.sorted) m.ok = false;
    all_ok = all_ok && m.ok;
    std::remove(out.c_str());
  };
  auto gnu = [&](int batch) {
    Measured m = InChild([&](uint64_t&) { return RunGnuSort(txt, out_txt, dir, budget, batch); });
    bool sorted = false;
    if (CheckText(out_txt, sorted) != n || !sorted) m.ok = false;
    all_ok = all_ok && m.ok;
    std::remove(out_txt.c_str());
    return m;
  };
  // The contenders interleaved, each after a sync so that none pays for
  // another's write-back; medians of the rounds.
  Series off, on, mem, g16, g5;
  for (int round = 0; round < Rounds(); ++round) {
    Measured m;
    if (all) {
      sync();
      m = InChild([&](uint64_t& p) { return RunMSort(in, out, dir, n, false, p); });
      check_dta(m);
      off.Add(m);
    }
    sync();
    m = InChild([&](uint64_t& p) { return RunMSort(in, out, dir, n, true, p); });
    check_dta(m);
    on.Add(m);
    if (all) {
      sync();
      g16.Add(gnu(16));
    }
    sync();
    g5.Add(gnu(5));
    if (all) {
      sync();
      m = InChild([&](uint64_t&) { return RunInMemory(in, out); });
      check_dta(m);
      mem.Add(m);
    }
  }
  std::printf("  (medians of %d rounds; peak RSS the largest of any round)\n", Rounds());

  const Measured mon = on.Median(), m5 = g5.Median();
  char note[96];
  std::snprintf(note, sizeof note, "(paged store peak %.1f MiB)",
                Mib(mon.pages_peak * kxp::pagedstore::kPageBytes));
  if (all) Row("MSort, paged store off", off.Median());
  Row("MSort, paged store default", mon, note);
  if (all) Row("GNU sort -S pool, fan-in 16", g16.Median());
  Row("GNU sort -S pool, --batch-size=5", m5);
  if (all) Row("read + std::sort + write", mem.Median());
  auto ratios = [&](const char* what, const Measured& m, uint64_t pages_bytes) {
    double limit = Mib(budget) + Mib(pages_bytes) + 8.0;
    std::printf("  %-28s / GNU 5 %.2f (goal <= 0.7)", what, m.seconds / m5.seconds);
    if (all) {
      std::printf("  / GNU 16 %.2f (goal <= 1.0)  / in-memory %.2f (goal <= 3)",
                  m.seconds / g16.Median().seconds, m.seconds / mem.Median().seconds);
    }
    std::printf("  RSS %.1f < %.1f MiB %s\n", m.rss_mib, limit, m.rss_mib < limit ? "yes" : "NO");
  };
  if (all) ratios("MSort, paged store off", off.Median(), 0);
  ratios("MSort, paged store default", mon, uint64_t{pages} * kxp::pagedstore::kPageBytes);
  std::remove(in.c_str());
  std::remove(txt.c_str());
  return all_ok ? 0 : 1;
}

// The fastest of Rounds() runs, each after a sync.
Measured BestOf(const std::function<bool(uint64_t& pages)>& work) {
  Measured best;
  for (int round = 0; round < Rounds(); ++round) {
    sync();
    Measured m = InChild(work);
    if (round == 0 || m.seconds < best.seconds) best = m;
  }
  return best;
}

// MSort alone over several pool budgets and page counts.
int Scan(const std::string& dir, long n) {
  const std::string in = dir + "/IN.DTA", txt = dir + "/IN.TXT", out = dir + "/OUT.DTA";
  if (!WriteInputs(in, txt, n)) return 1;
  std::remove(txt.c_str());
  std::printf("N = %ld records (best of %d rounds)\n", n, Rounds());
  for (const char* heap : {"1M", "2M", "4M", "8M", "16M", "64M"}) {
    setenv("KXP_HEAP", heap, 1);
    Measured m = BestOf([&](uint64_t& p) { return RunMSort(in, out, dir, n, false, p); });
    std::printf("  KXP_HEAP=%-4s KXP_EMS_PAGES=0      %8.2f s %9.1f MiB%s\n", heap, m.seconds,
                m.rss_mib, m.ok ? "" : " FAILED");
  }
  unsetenv("KXP_HEAP");
  for (const char* pages : {"0", "512", "2048", "8192", "32768"}) {
    setenv("KXP_EMS_PAGES", pages, 1);
    Measured m = BestOf([&](uint64_t& p) { return RunMSort(in, out, dir, n, true, p); });
    std::printf("  KXP_HEAP=dflt KXP_EMS_PAGES=%-6s %8.2f s %9.1f MiB (store peak %.1f MiB)%s\n",
                pages, m.seconds, m.rss_mib, Mib(m.pages_peak * kxp::pagedstore::kPageBytes),
                m.ok ? "" : " FAILED");
  }
  unsetenv("KXP_EMS_PAGES");
  std::remove(in.c_str());
  std::remove(out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: msort_bench DIR [N ...] | DIR --scan [N]\n");
    return 2;
  }
  std::string dir = argv[1];
  if (argc > 2 && std::strcmp(argv[2], "--one") == 0) {
    // One MSort with the environment's settings, for a profiler.
    long n = argc > 3 ? std::atol(argv[3]) : 1000000;
    const std::string in = dir + "/IN.DTA", txt = dir + "/IN.TXT", out = dir + "/OUT.DTA";
    // KXP_BENCH_KEEP=1: keep the input for the next run (and reuse it).
    const bool keep = std::getenv("KXP_BENCH_KEEP") != nullptr;
    struct stat st {};
    bool have = keep && stat(in.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(n * kRec);
    if (!have && !WriteInputs(in, txt, n)) return 1;
    uint64_t pages = 0;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = RunMSort(in, out, dir, n, true, pages);
    auto t1 = std::chrono::steady_clock::now();
    std::printf("%s %.2f s\n", ok ? "ok" : "FAILED",
                std::chrono::duration<double>(t1 - t0).count());
    std::remove(out.c_str());
    if (!keep) {
      std::remove(in.c_str());
      std::remove(txt.c_str());
    }
    return ok ? 0 : 1;
  }
  if (argc > 2 && std::strcmp(argv[2], "--scan") == 0) {
    return Scan(dir, argc > 3 ? std::atol(argv[3]) : 1000000);
  }
  std::vector<long> ns;
  for (int i = 2; i < argc; ++i) ns.push_back(std::atol(argv[i]));
  if (ns.empty()) ns = {1000000, 4000000};
  int rc = 0;
  for (long n : ns) {
    for (Shape shape : {Shape::kRandom, Shape::kSorted, Shape::kReverse, Shape::kNearly}) {
      rc |= Compare(dir, n, shape);
    }
  }
  return rc;
}
