/*
 * Checks the files on each medium against the rows the index of full names holds for it. Run
 * parses the arguments, gathers the media with current rows, picks those asked for and passes them
 * one at a time to VerifyMedium. That loads the rows, has the medium mounted, reads it through
 * ReadDiskette or ReadTape into Found entries keyed by path, and lets each row claim one entry;
 * entries left unclaimed are new. Results are counted in a Tally made afresh for each medium.
 * Hashes to be added are collected in the rows and written after the comparison, by AddHashes.
 */
#include "kxverify/kxverify.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "catalog/catalog_files.h"
#include "catalog/catalog_index.h"
#include "catalog/index_rows.h"
#include "catalog/medium_label.h"
#include "catalog/text.h"
#include "media/medium_files.h"
#include "media/tape_archive.h"
#include "media/tape_medium.h"
#include "platform/cp437.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"
#include "platform/shown_text.h"

namespace kxp::kxverify {
namespace {

constexpr std::string_view kProgram = "kxverify";

constexpr std::string_view kHelp =
    "Usage: kxverify [OPTION]... CATALOG [LABEL]...\n"
    "Reads each medium of CATALOG named by a LABEL (none: every medium the\n"
    "index of full names CATALOG.KXI holds) and compares its files with the\n"
    "catalog: each file is ok, missing, changed (its size, time or SHA-256:\n"
    "which), unreadable (the system's reason), new on the medium, or not\n"
    "hashed (its row has no SHA-256: compared by size and time only). A\n"
    "summary follows each medium. A medium no drive holds is asked for, as\n"
    "kxrestore asks. Media are opened read-only; nothing is written to them.\n"
    "\n"
    "      --drive X      look for diskettes only in drive X ($KXP_DRIVE_X)\n"
    "      --tape DEV     look for tapes only on DEV (default: $TAPE)\n"
    "      --hash-missing add the SHA-256 read to the rows that had none (the\n"
    "                     file's size and time as catalogued), under the\n"
    "                     database lock\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 when every catalogued file of the media is there and\n"
    "intact, 1 when one is missing, changed or unreadable or a medium was not\n"
    "read, 2 on a usage error or a catalog that cannot be read.\n";

// An unset drive or tape means the option was not given; Run then falls back to $TAPE for the
// tape. Empty labels stand for every medium that has current rows.
struct Options {
  bool help = false;
  bool hash_missing = false;
  std::optional<char> drive;
  std::optional<std::string> tape;
  std::string catalog;
  std::vector<std::string> labels;
};

struct UsageFault {
  std::string message;
};

// Throws UsageFault on the first bad argument, which Run turns into the usage exit status. Options
// and names may be mixed; when an option is repeated, the last value holds.
Options Parse(const std::vector<std::string>& args) {
  Options o;
  bool only_names = false;
  std::vector<std::string> names;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Accepts both "--drive A" and "--drive=A". In the first form it advances i, so that the loop
    // does not take the argument for a name as well; nullopt means that a is some other option.
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (a == name) {
        if (i + 1 == args.size()) throw UsageFault{"option '" + name + "' requires an argument"};
        return args[++i];
      }
      if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
      return std::nullopt;
    };
    // A lone "-" and an empty string count as names, as does everything after "--", so a label
    // beginning with a dash can be given.
    if (only_names || a.empty() || a[0] != '-' || a == "-") {
      names.push_back(a);
    } else if (a == "--") {
      only_names = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--hash-missing") {
      o.hash_missing = true;
    } else if (std::optional<std::string> d = value("--drive")) {
      std::string letter = *d;
      // One trailing colon is allowed: "b:" becomes "b" and is stored as 'B', while "bc" and "1"
      // are refused.
      if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
      if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
        throw UsageFault{"invalid drive '" + *d + "' (A to Z)"};
      }
      o.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    } else if (std::optional<std::string> t = value("--tape")) {
      if (t->empty()) throw UsageFault{"the tape may not be empty"};
      o.tape = *t;
    } else {
      throw UsageFault{"unrecognized option '" + a + "'"};
    }
  }
  // Help needs no CATALOG, so it returns before the names are checked; a bad option anywhere on
  // the line has already thrown by now.
  if (o.help) return o;
  if (names.empty()) throw UsageFault{"missing CATALOG"};
  o.catalog = names[0];
  if (o.catalog.empty()) throw UsageFault{"CATALOG is empty"};
  o.labels.assign(names.begin() + 1, names.end());
  return o;
}

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\nTry 'kxverify --help' for more information.\n";
  return kExitUsage;
}

// A medium of the index with current rows.
struct IndexMedium {
  std::string label;  // UTF-8, as the index spells it
  // What a LABEL argument is matched by, once it has been put through LabelIdentity.
  std::string identity;
  std::optional<std::string> full_label;
  // The catalog stamp of the rows at the time they were listed; AddHashes compares it again before
  // it writes.
  int32_t stamp = 0;
};

// What the medium holds of one file now.
struct Found {
  uint64_t size = 0;
  int64_t mtime = 0;
  // Unset when no whole file was hashed: a hard link, a member cut at the end of a tape, or data
  // that could not be read.
  std::optional<std::string> sha256;
  std::string error;   // unreadable: why
  bool taken = false;  // a row has claimed it
};

// Each row adds to exactly one of ok, not_hashed, changed, missing and unreadable, so these five
// sum to the number of catalogued files. fresh counts entries that no row claimed.
struct Tally {
  uint64_t ok = 0, not_hashed = 0, changed = 0, missing = 0, unreadable = 0, fresh = 0;
  uint64_t hashes_added = 0;
  // Files that are new or not hashed do not spoil the result: with 3 ok, 1 not hashed and 2 new
  // the medium is still intact.
  bool Intact() const { return changed == 0 && missing == 0 && unreadable == 0; }
};

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The progress line on a terminal: the bytes read of the medium so far.
class Progress {
 public:
  // Tests descriptor 2 itself, whatever stream err is, so redirected standard error gets no
  // progress line or escape codes.
  Progress(std::ostream& err, std::string label)
      : err_(err), label_(std::move(label)), on_(::isatty(2) == 1) {
    start_ = std::chrono::steady_clock::now();
  }
  ~Progress() { Clear(); }
  // bytes is the running total for the medium, not an increment. With 10 MiB read after 4 seconds
  // the line shows 2.5 MiB/s.
  void Read(uint64_t bytes) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most twice a second, however often the hashing code calls.
    if (now - shown_ < std::chrono::milliseconds(500)) return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mib = static_cast<double>(bytes) / (1 << 20);
    char line[160];
    // The carriage return rewrites the line in place and the escape sequence erases what a longer
    // earlier line left behind; snprintf cuts a very long label to the buffer.
    std::snprintf(line, sizeof line, "\r%s: %.1f MiB read, %.1f MiB/s\033[K", label_.c_str(), mib,
                  seconds > 0 ? mib / seconds : 0.0);
    err_ << line << std::flush;
    shown_line_ = true;
  }
  void Clear() {
    // Writes nothing unless a line is showing, so calling it again, as the destructor does, has no
    // effect.
    if (!shown_line_) return;
    err_ << "\r\033[K" << std::flush;
    shown_line_ = false;
  }

 private:
  std::ostream& err_;
  std::string label_;
  bool on_;
  bool shown_line_ = false;
  std::chrono::steady_clock::time_point start_, shown_{};
};

using FoundFiles = std::multimap<std::string, Found>;

// Every file of a diskette-like medium as it is now.
bool ReadDiskette(const medium_files::Location& at, Progress& progress, FoundFiles& found,
                  std::vector<std::string>& errors) {
  std::string error;
  std::optional<medium_files::HashedMedium> hashed = medium_files::HashEveryFile(
      at, [&](uint64_t bytes) { progress.Read(bytes); }, &error);
  // No result at all means the medium as a whole could not be read. Errors on single files come
  // back inside the result and leave the read successful.
  if (!hashed) {
    errors.push_back(error);
    return false;
  }
  for (medium_files::HashedFile& f : hashed->files) {
    found.emplace(std::move(f.path),
                  Found{f.size, static_cast<int64_t>(f.mtime), std::move(f.sha256), f.error});
  }
  errors.insert(errors.end(), hashed->errors.begin(), hashed->errors.end());
  return true;
}

// The files of the tape files `numbers` of the tape at `at`, by tape file.
bool ReadTape(const medium_files::Location& at, const std::set<int>& numbers, Progress& progress,
              std::map<int, FoundFiles>& found, std::map<int, std::string>& file_errors,
              std::vector<std::string>& errors) {
  std::string error;
  std::unique_ptr<tape::TapeMedium> medium = tape::OpenTape(at.path, 0, &error);
  if (!medium) {
    errors.push_back("tape " + at.path + ": " + error);
    return false;
  }
  std::vector<unsigned char> buffer;
  uint64_t total = 0;
  // A std::set runs in ascending order, so the tape files are visited from the front of the tape
  // to the back.
  for (const int number : numbers) {
    tape::OpenStatus status;
    std::unique_ptr<tape::TapeFile> file = medium->Open(number, &status, &error);
    // Made before the open is checked, so a tape file that does not open has an empty map; its
    // rows are then explained by file_errors.
    FoundFiles& files = found[number];
    if (!file) {
      file_errors[number] = "tape file " + std::to_string(number) + ": " + error;
      continue;
    }
    const tape::VolumeScan scan = tape::ScanVolumeData(
        *file, [&](const tape::ArchiveEntry& e, const tape::VolumeScan&, tape::EntryData& data) {
          if (e.continued || e.is_dir || !e.name_error.empty()) return true;
          // A negative size is held at 0, since the cast to unsigned would make it enormous. An
          // entry without a time gets 0.
          Found f{static_cast<uint64_t>(e.size < 0 ? 0 : e.size), e.mtime.value_or(0), {}, ""};
          // Hard links and entries that are not plain files get no hash, so they are compared by
          // size and time.
          if (e.is_file && !e.hard_link) {
            int64_t count = 0;
            std::string why;
            f.sha256 = medium_files::HashEntryData(data, buffer, &count, &why);
            // For such an entry the size comes from the bytes counted while hashing, not from the
            // entry's size field.
            if (e.size_after_data) f.size = static_cast<uint64_t>(count);
            if (!f.sha256) f.error = why.empty() ? "its data ends early" : why;
            total += static_cast<uint64_t>(count);
            progress.Read(total);
          }
          files.emplace(e.path, std::move(f));
          return true;
        });
    // A member a multi-volume set goes on with in the next tape file is cut
    // here, not damaged: compared by size and time (no hash of a part).
    if (scan.cut && !scan.error.empty()) {
      // The current tape file is released before the next is opened, as both are read through the
      // same drive.
      file.reset();
      // A failure here is not reported: continuation stays empty and the scan error of the current
      // tape file is recorded below instead.
      std::unique_ptr<tape::TapeFile> next = medium->Open(number + 1, &status, &error);
      std::optional<tape::MemberPart> continuation;
      if (next) continuation = tape::ReadContinuation(*next);
      if (continuation && tape::Continues(*scan.cut, *continuation)) {
        auto [first, last] = files.equal_range(scan.cut->name);
        for (auto it = first; it != last; ++it) {
          // With neither error nor hash, VerifyMedium goes by the member's size and time and does
          // not call it unreadable.
          it->second.error.clear();
          it->second.sha256.reset();
        }
        continue;
      }
    }
    // Members read before the error stay in files and are compared as usual; the error serves rows
    // of this tape file that find no entry.
    if (!scan.error.empty()) {
      file_errors[number] = "tape file " + std::to_string(number) + ": " + scan.error;
    }
    for (const std::string& d : scan.damage) {
      errors.push_back("tape file " + std::to_string(number) + ": " + d);
    }
  }
  return true;
}

// Adds the hashes read to the medium's rows in the index, under the
// database lock, while its rows are still the ones compared.
std::string AddHashes(const std::string& dta, const IndexMedium& m,
                      const std::vector<catalog_index::FileRow>& rows) {
  filelock::DatabaseLock lock;
  if (std::optional<std::string> holder = LockCatalog(dta, lock)) {
    return std::string(filelock::kDatabaseInUseMessage) + ": " + *holder;
  }
  const std::string index_path = catalog_index::IndexPathFor(dta);
  std::string warning;
  // Opens the index anew under the lock, because the reader Run holds was opened before the medium
  // was read and the index may have been replaced since.
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(index_path, &warning);
  if (!reader) return warning.empty() ? "the index is gone" : warning;
  // Reading a medium can take long. If it was catalogued again in that time, writing these rows
  // would put old ones over the newer.
  if (reader->StampOf(m.label) != m.stamp) return "the medium was catalogued again meanwhile";
  // Closed before ReplaceMedium works on the same index file.
  reader.reset();
  catalog_index::MediumRows medium;
  // The index spells labels in UTF-8 while MediumRows takes code page 437; a label that does not
  // convert is passed as it stands.
  medium.label = Text(Utf8ToCp437(m.label).value_or(m.label));
  if (m.full_label) medium.full_label = Utf8ToCp437(*m.full_label).value_or(*m.full_label);
  medium.replaces_identity = false;
  medium.catalog_stamp = m.stamp;
  // The full set of rows goes in, not just those given a hash, since the call replaces the
  // medium's rows.
  medium.files = rows;
  return catalog_index::ReplaceMedium(index_path, medium);
}

// Verifies one medium; false when it could not be verified at all.
bool VerifyMedium(const Options& o, const std::string& dta, catalog_index::IndexReader& index,
                  const IndexMedium& m, const std::string& tape, std::istream& in,
                  std::ostream& out, std::ostream& err, Tally& tally) {
  std::vector<catalog_index::FileRow> rows;
  std::string warning;
  if (!index.ForEachRow(
          m.label, 0,
          [&](const catalog_index::FileRow& r) {
            rows.push_back(r);
            return true;
          },
          &warning)) {
    err << kProgram << ": " << warning << '\n';
    return false;
  }
  const std::string shown_label = ShownText(m.label);
  std::set<int> tape_files;
  // Rows that name a tape file make the medium a tape. Rows in tape files 1, 1 and 3 give the set
  // 1, 3, so tape file 2 is not scanned.
  for (const catalog_index::FileRow& r : rows) {
    if (r.tape_file) tape_files.insert(*r.tape_file);
  }
  const bool is_tape = !tape_files.empty();
  medium_files::WantedMedium wanted{
      std::string(TrimBlanksRight(Utf8ToCp437(m.label).value_or(m.label))), m.identity, is_tape, "",
      0};
  // The tape on the drive must begin with the catalogued first volume.
  if (is_tape) medium_files::ReadFirstVolumes(dta, {{m.identity, &wanted}}, kProgram, err);
  const std::optional<medium_files::Location> at =
      medium_files::MountMedium(wanted, o.drive, tape, std::string(kProgram), in, err);
  if (!at) {
    out << shown_label << ": not verified (not mounted)\n";
    return false;
  }
  out << shown_label << ": " << ShownText(at->path) << '\n';
  // Created after the mount, so time spent waiting for the medium does not lower the rate shown.
  Progress progress(err, m.label);
  std::vector<std::string> errors;
  std::map<int, FoundFiles> found;  // by tape file; 0 for a diskette
  std::map<int, std::string> file_errors;
  const bool read = is_tape ? ReadTape(*at, tape_files, progress, found, file_errors, errors)
                            : ReadDiskette(*at, progress, found[0], errors);
  // Erases the progress line before results go to out, which may be the same terminal.
  progress.Clear();
  for (const std::string& e : errors) out << shown_label << ": " << ShownText(e) << '\n';
  if (!read) {
    out << shown_label << ": not verified (the medium cannot be read)\n";
    return false;
  }
  auto line = [&](const std::string& status, const std::string& path) {
    out << "  " << status << ": " << ShownText(path, ShownAs::kName) << '\n';
  };
  // The rows are taken by non-const reference because a hash that was read may be filled in below.
  for (catalog_index::FileRow& r : rows) {
    const int number = r.tape_file.value_or(0);
    FoundFiles& files = found[number];
    // A path can occur more than once in a tape file. Rows claim equal paths in the order they
    // were read: with two rows and three such entries, the third is left over and shown as new.
    auto [first, last] = files.equal_range(r.path);
    Found* f = nullptr;
    for (auto it = first; it != last; ++it) {
      if (!it->second.taken) {
        f = &it->second;
        break;
      }
    }
    if (!f) {
      // A row without an entry is missing only if its tape file was read without error; otherwise
      // the file may lie past the point of failure.
      const auto e = file_errors.find(number);
      if (e != file_errors.end()) {
        ++tally.unreadable;
        line("unreadable (" + e->second + ")", r.path);
      } else {
        ++tally.missing;
        line("missing", r.path);
      }
      continue;
    }
    // Claimed before the error is looked at, so that an unreadable file is not listed again as
    // new.
    f->taken = true;
    if (!f->error.empty()) {
      ++tally.unreadable;
      line("unreadable (" + f->error + ")", r.path);
      continue;
    }
    std::vector<std::string> what;
    if (f->size != r.size) what.push_back("size");
    if (f->mtime != r.mtime) what.push_back("time");
    // Hashes count only when both sides have one. A catalogued hash with none read leaves the
    // verdict to size and time.
    if (r.sha256 && f->sha256 && *r.sha256 != *f->sha256) what.push_back("hash");
    if (!what.empty()) {
      std::string list;
      for (const std::string& w : what) list += (list.empty() ? "" : ", ") + w;
      ++tally.changed;
      line("changed (" + list + ")", r.path);
    } else if (!r.sha256) {
      ++tally.not_hashed;
      line("not hashed", r.path);
      // Reached only when size and time agree with the row, so the hash of a changed file is never
      // taken over.
      if (o.hash_missing && f->sha256) {
        r.sha256 = f->sha256;
        ++tally.hashes_added;
      }
    } else {
      ++tally.ok;
      line("ok", r.path);
    }
  }
  // Holds the files of the tape files scanned, or of the whole diskette; what no row claimed is
  // new.
  for (const auto& [number, files] : found) {
    for (const auto& [path, f] : files) {
      if (f.taken) continue;
      ++tally.fresh;
      line("new", path);
    }
  }
  const uint64_t catalogued = rows.size();
  out << shown_label << ": " << Plural(catalogued, "file", "files") << " catalogued: " << tally.ok
      << " ok, " << tally.not_hashed << " not hashed (size and time agree), " << tally.changed
      << " changed, " << tally.missing << " missing, " << tally.unreadable << " unreadable; "
      << tally.fresh << " new on the medium\n";
  if (tally.hashes_added > 0) {
    // A failure to add hashes is reported but does not alter the verdict on the medium.
    const std::string why = AddHashes(dta, m, rows);
    if (why.empty()) {
      out << shown_label << ": " << Plural(tally.hashes_added, "hash", "hashes")
          << " added to the index\n";
    } else {
      err << kProgram << ": " << shown_label << ": no hashes added: " << ShownText(why) << '\n';
    }
  }
  return true;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err) {
  Options o;
  try {
    o = Parse(args);
  } catch (const UsageFault& f) {
    return UsageError(err, f.message);
  }
  if (o.help) {
    out << kHelp;
    out.flush();
    return out ? kExitIntact : kExitNotIntact;
  }
  const std::string dta = WithExtension(o.catalog, "DTA");
  // Opened just to see that the catalog can be read; the handle is dropped at once.
  if (!hostfs::File::OpenHost(dta)) {
    err << kProgram << ": cannot open " << ShownText(dta) << ": " << std::strerror(errno) << '\n';
    return kExitUsage;
  }
  std::unique_ptr<catalog_index::IndexReader> index = index_rows::OpenBeside(kProgram, dta, err);
  if (!index) {
    err << kProgram << ": " << ShownText(dta)
        << ": no index of full names beside it, nothing to compare with\n";
    return kExitUsage;
  }
  std::vector<IndexMedium> media;
  std::string warning;
  if (!index_rows::ForEachCurrentMedium(
          *index, index_rows::ReadStamps(WithExtension(o.catalog, "SUM")),
          [&](const catalog_index::IndexedMedium& m, const std::string& identity) {
            media.push_back({m.label, identity, m.full_label, m.catalog_stamp});
          },
          &warning, /*with_paths=*/false)) {
    err << kProgram << ": " << warning << '\n';
    return kExitUsage;
  }
  bool intact = true;
  // Points into media, which must not grow from here on, as a reallocation would leave the
  // pointers dangling.
  std::vector<const IndexMedium*> chosen;
  if (o.labels.empty()) {
    for (const IndexMedium& m : media) chosen.push_back(&m);
  }
  for (const std::string& label : o.labels) {
    // Compared by identity rather than spelling, after the same conversion to code page 437 that
    // is used elsewhere.
    const std::string identity = medium_label::LabelIdentity(Utf8ToCp437(label).value_or(label));
    const IndexMedium* hit = nullptr;
    for (const IndexMedium& m : media) {
      if (m.identity == identity) hit = &m;
    }
    if (!hit) {
      err << kProgram << ": " << ShownText(label)
          << ": no medium of that label with current rows in the index\n";
      // An unknown label makes the exit status 1, yet the other labels are still verified.
      intact = false;
      continue;
    }
    chosen.push_back(hit);
  }
  std::string tape = o.tape.value_or("");
  if (!o.tape) {
    // getenv gives null for an unset variable, from which no string may be built; tape then stays
    // empty.
    if (const char* t = std::getenv("TAPE")) tape = t;
  }
  for (const IndexMedium* m : chosen) {
    Tally tally;
    // The loop goes on after a failure, so every chosen medium gets its report.
    if (!VerifyMedium(o, dta, *index, *m, tape, in, out, err, tally) || !tally.Intact()) {
      intact = false;
    }
  }
  out.flush();
  // Lost output outranks the verdict: a report that was not written in full must not end in status
  // 0.
  if (!out) {
    err << kProgram << ": cannot write the output\n";
    return kExitUsage;
  }
  return intact ? kExitIntact : kExitNotIntact;
}

}  // namespace kxp::kxverify
