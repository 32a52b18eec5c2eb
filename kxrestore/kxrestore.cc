/*
 * Restores the selected catalog entries, medium by medium. Run parses the arguments, scans the
 * catalogs into one result and has MakePlan turn it into a plan per medium; then it either prints
 * shell commands for the plans or mounts each medium and lets ReadMedium feed its files to a new
 * Restorer. A Restorer expects Begin, then the file's data through Take or TakeFrom, then End;
 * Finish afterwards reports the files left without an outcome. The Restorers' counts add up to the
 * closing line and the exit status.
 */
#include "kxrestore/kxrestore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include "catalog/companion_files.h"
#include "catalog/find_filter.h"
#include "catalog/find_found.h"
#include "catalog/find_name_scan.h"
#include "catalog/find_scan.h"
#include "catalog/index_rows.h"
#include "catalog/medium_label.h"
#include "catalog/printout.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "kxrestore/command_line.h"
#include "kxrestore/media.h"
#include "kxrestore/plan.h"
#include "media/tape_archive.h"
#include "media/tape_medium.h"
#include "platform/confined_files.h"
#include "platform/cp437.h"
#include "platform/path_setting.h"
#include "platform/sha256.h"
#include "platform/shown_text.h"

namespace kxp::kxrestore {
namespace {

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\nTry 'kxrestore --help' for more information.\n";
  return kExitUsage;
}

// The first volume entry of each tape label, for the label check.
void ReadFirstVolumes(const Settings& s, std::vector<MediumPlan>& plan, std::ostream& err) {
  // The map points into `plan`, which must not grow or be reordered while the map is in use.
  std::map<std::string, medium_files::WantedMedium*> tapes;
  for (MediumPlan& p : plan) {
    if (p.tape) tapes[p.identity] = &p;
  }
  for (const std::string& name : s.catalogs) {
    medium_files::ReadFirstVolumes(WithExtension(name, "DTA"), tapes, kProgram, err);
  }
}

// "a/b/c.txt" gives "a/b"; a name without a slash gives an empty string.
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// What restores one medium's files, written and reported.
class Restorer : public Receiver {
 public:
  // Only references are kept, so everything passed in must outlive the Restorer. Run makes a new
  // one for each medium, within the lifetime of the plan and the root.
  Restorer(const Settings& s, const confined::Fd& root, const MediumPlan& plan,
           const std::string& tape, std::istream& in, std::ostream& out, std::ostream& err)
      : s_(s),
        root_(root),
        plan_(plan),
        tape_(tape),
        in_(in),
        out_(out),
        err_(err),
        done_(plan.files.size()) {
    // The progress line rewrites itself with control codes, so it is shown only where descriptor 2
    // is a terminal.
    progress_ = ::isatty(2) == 1;
    start_ = std::chrono::steady_clock::now();
  }

  // Decides whether the file is to be written. Each false return has already reported the file as
  // skipped and left file_ empty, so an End that follows does nothing.
  bool Begin(size_t index, uint64_t size, std::optional<std::time_t> mtime) override {
    at_ = index;
    const Wanted& w = plan_.files[index];
    // A file without an index path takes the time found on the medium, if there is one; otherwise
    // the catalogued time holds. The comparison with an existing file and the commit both use this
    // value.
    mtime_ = w.path.empty() && mtime ? *mtime : w.mtime;
    if (size != w.size) {
      Skip(index, "changed on " + Cp437ToUtf8(plan_.label) + " since it was catalogued (" +
                      std::to_string(size) + " bytes there, " + std::to_string(w.size) +
                      " catalogued)");
      return false;
    }
    std::string why;
    file_ = confined::NewFile::Prepare(root_, w.target, &why);
    if (!file_) {
      Skip(index, "refused: " + why);
      return false;
    }
    if (std::optional<confined::Existing> e = file_->existing()) {
      if (s_.replace == Replace::kNever) {
        Skip(index, "exists (--replace=ifnewer or --force replaces it)");
        file_.reset();
        return false;
      }
      // Equal times count as "as new": with --replace=ifnewer an existing file of the very same
      // time stays.
      if (s_.replace == Replace::kIfNewer && e->mtime >= mtime_) {
        Skip(index, "the existing file is as new");
        file_.reset();
        return false;
      }
    }
    // Opened only after the existing file has been judged, so a file that is to stay gets no new
    // one opened beside it.
    if (!file_->Open(&why)) {
      Skip(index, why);
      file_.reset();
      return false;
    }
    if (w.sha256) hash_.emplace();
    return true;
  }

  bool Take(const void* data, size_t size) override {
    std::string why;
    if (hash_) hash_->Update(data, size);
    if (file_->Write(data, size, &why)) return true;
    // Reported at once, with the reason at hand. Dropping file_ tells End that this file is
    // settled.
    Skip(at_, why);
    file_.reset();
    return false;
  }

  bool TakeFrom(int fd, uint64_t offset, uint64_t size) override {
    std::string why;
    if (file_->CopyFrom(fd, offset, size, &why)) return true;
    Skip(at_, why);
    file_.reset();
    return false;
  }

  void End(const std::string& error) override {
    // Empty after a refusal in Begin or a failed write; the file has its report already.
    if (!file_) return;
    const Wanted& w = plan_.files[at_];
    std::string why = error;
    // Bytes other than those catalogued are not put in place.
    if (why.empty() && hash_ && hash_->Finish() != *w.sha256) {
      why = "not restored: its bytes on " + Cp437ToUtf8(plan_.label) +
            " are not those catalogued (SHA-256 differs)";
    }
    hash_.reset();
    // The commit comes last, because it puts the file in place: a read error or a differing hash
    // has set `why` by now and keeps it from running. The catalogued size goes along to be checked
    // against what was written.
    if (why.empty() && !file_->Commit(w.size, mtime_, &why)) why = "not restored: " + why;
    file_.reset();
    if (!why.empty()) {
      Skip(at_, why);
      return;
    }
    ClearProgress();
    done_[at_] = true;
    out_ << "restored " << ShownText(w.target, ShownAs::kName) << " (" << w.size << " bytes from "
         << Cp437ToUtf8(plan_.label) << ")\n";
    ++restored_;
    bytes_ += w.size;
  }

  void Missing(size_t index, const std::string& why) override { Skip(index, why); }

  void Read(uint64_t bytes) override {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    // At most two lines a second. shown_ starts at the clock's epoch, so the first call normally
    // shows a line at once.
    if (now - shown_ < std::chrono::milliseconds(500)) return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // The rate is the average since the Restorer was made: 52428800 bytes after 10 seconds show as
    // 50.0 MiB and 5.0 MiB/s.
    const double mib = static_cast<double>(bytes) / (1 << 20);
    char line[160];
    std::snprintf(line, sizeof line, "\r%s: %.1f MiB read, %.1f MiB/s, ",
                  Cp437ToUtf8(plan_.label).c_str(), mib, seconds > 0 ? mib / seconds : 0.0);
    // The name is written apart from `line`, whose 160 bytes would cut a long one short. The
    // closing code erases what a longer line before it left behind.
    err_ << line << ShownText(plan_.files[at_].target, ShownAs::kName) << "\033[K" << std::flush;
    shown_line_ = true;
  }

  bool AskNextTape(size_t index, const std::string& name, int64_t at,
                   const std::string& wrong) override {
    ClearProgress();
    if (!wrong.empty()) {
      err_ << kProgram << ": not the tape that continues " << ShownText(name, ShownAs::kName)
           << " (" << ShownText(wrong) << ")\n";
    }
    err_ << kProgram << ": " << ShownText(plan_.files[index].target, ShownAs::kName)
         << " goes on on the set's next tape: mount the tape that continues "
         << ShownText(name, ShownAs::kName) << " (at byte " << at << ") on " << ShownText(tape_)
         << " and press Enter (or type s and Enter to stop): " << std::flush;
    std::string answer;
    // The end of the input counts as a wish to stop, so a run without anyone at the keyboard does
    // not wait for a tape.
    if (!std::getline(in_, answer) || medium_files::IsStopAnswer(answer)) {
      err_ << '\n';
      return false;
    }
    return true;
  }

  // Files no reader spoke of.
  void Finish(const std::string& why) {
    // Run calls this after each medium, whatever came of it, so that no file of the plan goes
    // unreported.
    for (size_t i = 0; i < done_.size(); ++i) {
      if (!done_[i]) Skip(i, why);
    }
    ClearProgress();
  }

  uint64_t restored() const { return restored_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t skipped() const { return skipped_; }

 private:
  void Skip(size_t index, const std::string& why) {
    // The first outcome stands: a later reason for the same file is dropped, and skipped_ counts
    // the file once.
    if (done_[index]) return;
    // Both streams may lead to one terminal, where the report would otherwise be written into the
    // progress line.
    ClearProgress();
    done_[index] = true;
    ++skipped_;
    out_ << "skipped " << ShownText(plan_.files[index].target, ShownAs::kName) << ": "
         << ShownText(why) << '\n';
  }
  void ClearProgress() {
    if (!shown_line_) return;
    err_ << "\r\033[K" << std::flush;
    shown_line_ = false;
  }

  const Settings& s_;
  const confined::Fd& root_;
  const MediumPlan& plan_;
  const std::string& tape_;
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  // One flag for each file of the plan, set when it is restored as well as when it is skipped.
  std::vector<bool> done_;
  size_t at_ = 0;
  std::time_t mtime_ = 0;  // of the file at hand
  // Held from a Begin that returned true until End, or until a write fails.
  std::optional<confined::NewFile> file_;
  std::optional<Sha256> hash_;  // of the file at hand, when the index has its hash
  uint64_t restored_ = 0, bytes_ = 0, skipped_ = 0;
  bool progress_ = false, shown_line_ = false;
  std::chrono::steady_clock::time_point start_, shown_{};
};

// The standard commands that restore one medium's files.
void PrintCommands(const Settings& s, const MediumPlan& p, const std::optional<Location>& at,
                   const std::string& tape, std::ostream& out) {
  // A medium that was not found still gets its commands, with a general name in place of its path.
  const std::string where = at ? at->path : p.tape ? (tape.empty() ? "$TAPE" : tape) : "MEDIUM";
  out << "# " << Cp437ToUtf8(p.label) << ": " << ShownText(where) << '\n';
  std::vector<const Wanted*> files;
  for (const Wanted& w : p.files) {
    if (std::string why = confined::RefusedName(w.target); !why.empty()) {
      // A comment line: a newline of a name would end it and make the rest a command.
      out << "# refused: " << ShownText(w.target, ShownAs::kName) << ": " << ShownText(why) << '\n';
    } else if (w.path.empty()) {
      // Without an index path there is no name by which to ask the medium for the file.
      out << "# not in the index: " << ShownText(w.target, ShownAs::kName) << '\n';
    } else {
      files.push_back(&w);
    }
  }
  if (files.empty()) return;
  auto target = [&](const Wanted& w) { return printout::ShellWord(s.to + "/" + w.target); };
  auto mkdir = [&](const Wanted& w) {
    return "mkdir -p " + printout::ShellWord(s.to + "/" + Parent(w.target)) + " && ";
  };
  if (p.tape) {
    struct stat st;
    // A tape's place is a directory of tape files, a regular file (an image in one piece) or,
    // failing both, taken for a drive; each is handled differently below.
    const bool image_dir = ::stat(where.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const bool simh = ::stat(where.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::map<int, std::vector<const Wanted*>> by_file;
    // Sorted by tape file number, which the grouping below relies on. Each file of a tape's plan
    // that gets here must have its number set.
    for (const Wanted* w : files) by_file[*w->tape_file].push_back(w);
    if (simh) {
      for (const auto& [number, ws] : by_file) {
        out << "# tape file " << number << " of the SIMH image " << ShownText(where)
            << ": no standard command reads it\n";
      }
      return;
    }
    // The tape image is read here for how a multi-volume set runs over its
    // files (their first bytes; a drive is not read).
    std::unique_ptr<tape::TapeMedium> image;
    if (image_dir) image = tape::ImageTape(where);
    // Gives nothing when there is no image. For a drive `continues` is then false throughout, and
    // each tape file forms a group of its own.
    auto open = [&](int number, tape::OpenStatus* status) -> std::unique_ptr<tape::TapeFile> {
      std::string error;
      *status = tape::OpenStatus::kNoSuchFile;
      return image && number > 0 ? image->Open(number, status, &error) : nullptr;
    };
    // Whether tape file `number` goes on with a member of the one before.
    auto continues = [&](int number) {
      tape::OpenStatus status;
      std::unique_ptr<tape::TapeFile> f = open(number, &status);
      return f && tape::ReadContinuation(*f).has_value();
    };
    auto file_name = [&](int number) {
      tape::OpenStatus status;
      std::unique_ptr<tape::TapeFile> f = open(number, &status);
      return printout::ShellWord(where + "/" + (f ? f->name() : "?"));
    };
    // Each turn prints one command for a run of tape files. If file 2 is wanted and files 2 and 3
    // each go on with the one before, `first` falls to 1 and `last` rises to 3.
    for (auto it = by_file.begin(); it != by_file.end();) {
      // The volumes tar reads: from the one where the set's member that
      // the first file goes on with begins, to the last one a member goes
      // on in (tar cannot begin inside a member).
      int first = it->first, last = it->first;
      while (first > 1 && continues(first)) --first;
      while (continues(last + 1)) ++last;
      // All wanted files up to `last` join this command, and `it` moves past them, so that the
      // same set is not read again by a second tar.
      std::vector<const Wanted*> ws;
      for (const auto end = by_file.upper_bound(last); it != end; ++it) {
        ws.insert(ws.end(), it->second.begin(), it->second.end());
      }
      // The member the tape's last file ends in goes on on the set's next tape.
      std::optional<tape::MemberPart> cut;
      tape::OpenStatus status;
      // Looked into only when the tape ends right after `last`. A next file that is there but
      // cannot be opened is not taken for the end.
      if (image && !open(last + 1, &status) && status == tape::OpenStatus::kNoSuchFile) {
        if (std::unique_ptr<tape::TapeFile> f = open(last, &status)) {
          // The callback looks at no entry and writes nothing; the volume is gone through for its
          // `cut` alone.
          cut = tape::ExtractVolume(*f, [](const tape::ArchiveEntry&, const tape::VolumeScan&,
                                           tape::EntryData&) {
                  return true;
                }).cut;
        }
      }
      // The directory tar extracts into: the files' targets without
      // their medium paths.
      const std::string& t = ws[0]->target;
      // With the target "LABEL/a/b.txt" and the path "a/b.txt", 13 - 7 - 1 leaves 5 characters,
      // "LABEL", and tar extracts into DIR/LABEL. Where the two are equally long it extracts into
      // DIR itself. The first file speaks for the whole group.
      const std::string base = s.to + (t.size() > ws[0]->path.size()
                                           ? "/" + t.substr(0, t.size() - ws[0]->path.size() - 1)
                                           : "");
      std::string members;
      for (const Wanted* w : ws) members += " " + printout::ShellWord(w->path);
      if (!image_dir) {
        out << "# tar asks for each next volume of a multi-volume set: press Enter for the "
               "next tape file, or where the set goes on on its next tape, mount that first\n";
      } else if (cut) {
        // The volumes from `first` to `last` are given on the command line, so tar asks for the
        // one after them: with files 1 to 3 that is 3 - 1 + 2, volume 4.
        out << "# " << ShownText(cut->name, ShownAs::kName)
            << " goes on on the set's next tape: at tar's prompt for volume #" << last - first + 2
            << " type n, a blank and the file of that tape's first volume, then Enter\n";
      }
      out << "mkdir -p " << printout::ShellWord(base) << " && ";
      // One complete tape file needs no multi-volume mode. A member cut off at the end does, even
      // with a single file, since only then does tar ask for the next volume.
      if (image_dir && first == last && !cut) {
        out << "tar -xf " << file_name(first) << " -C " << printout::ShellWord(base) << " --"
            << members << '\n';
      } else if (image_dir) {
        out << "tar -x -M";
        for (int n = first; n <= last; ++n) out << " -f " << file_name(n);
        out << " -C " << printout::ShellWord(base) << " --" << members << '\n';
      } else {
        // Spacing counts from the rewound tape: tape file 3 needs "fsf 2", tape file 1 "fsf 0".
        out << "mt -f " << printout::ShellWord(where) << " rewind && mt -f "
            << printout::ShellWord(where) << " fsf " << first - 1 << " && tar -x -M -f "
            << printout::ShellWord(where) << " -C " << printout::ShellWord(base) << " --" << members
            << '\n';
      }
    }
    return;
  }
  for (const Wanted* w : files) {
    // With no location known the medium is treated as a mounted directory, which gives a plain cp.
    const MediumKind kind = at ? at->kind : MediumKind::kDirectory;
    if (kind == MediumKind::kFatImage) {
      // "::" stands for the image named by -i, and -m keeps the modification time.
      out << mkdir(*w) << "mcopy -n -m -i " << printout::ShellWord(where) << ' '
          << printout::ShellWord("::/" + w->path) << ' ' << target(*w) << '\n';
    } else if (kind == MediumKind::kIsoImage) {
      // -osirrox on allows xorriso to write files to disk. It has to come before -extract, because
      // xorriso carries out its arguments in order.
      out << mkdir(*w) << "xorriso -osirrox on -indev " << printout::ShellWord(where)
          << " -extract " << printout::ShellWord("/" + w->path) << ' ' << target(*w) << '\n';
    } else {
      out << mkdir(*w) << "cp -p " << printout::ShellWord(where + "/" + w->path) << ' '
          << target(*w) << '\n';
    }
  }
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err) {
  Settings s;
  try {
    s = Parse(args);
  } catch (const find::UsageFault& f) {
    return UsageError(err, f.message);
  }
  if (s.help) {
    out << HelpText();
    return kExitRestored;
  }

  // One filter serves all catalogs, and it is asked once more below for the note on masks when
  // nothing was selected.
  find::Filter filter(s);
  const find::NameScan scan(s);
  find::Found found;
  found.catalogs.reserve(s.catalogs.size());  // media point at their SUM records
  for (const std::string& name : s.catalogs) {
    if (!find::Scan(filter, scan, name, found, nullptr, err)) return kExitUsage;
  }
  // Planned only after all catalogs are scanned, so that versions and copies from different
  // catalogs are weighed together.
  std::vector<MediumPlan> plan = MakePlan(found, s);
  if (plan.empty()) {
    err << kProgram << ": nothing selected\n";
    find::NoteMasksWithoutDot(s, filter, err);
    // An empty selection is not a usage error: it ends with the status for files not restored.
    return kExitNotAll;
  }
  // Done ahead of both branches below, as printing and restoring both look for the media.
  ReadFirstVolumes(s, plan, err);
  std::string tape = s.tape.value_or("");
  if (!s.tape) {
    // $TAPE is read only without --tape; when neither is given `tape` stays empty.
    if (const char* t = std::getenv("TAPE")) tape = t;
  }
  // The message names the setting the value came from. This runs before --print too, so a bad path
  // does not reach the printed commands.
  for (const std::string& problem :
       {PathSettingProblem(s.tape ? "--tape" : "TAPE", tape), PathSettingProblem("--to", s.to)}) {
    if (problem.empty()) continue;
    err << kProgram << ": " << problem << "\n";
    return kExitUsage;
  }

  if (s.print) {
    for (const MediumPlan& p : plan) {
      std::string why;
      PrintCommands(s, p, FindMedium(p, s.drive, tape, &why), tape, out);
    }
    // Flushed before the stream is tested, because a failure to write buffered text shows only
    // then.
    out.flush();
    return out ? kExitRestored : kExitUsage;
  }

  std::string error;
  // Opened once and shared by all Restorers, so every target is resolved under the same directory
  // even if the path is changed meanwhile.
  std::optional<confined::Fd> root = confined::OpenRoot(s.to, &error);
  if (!root) {
    err << kProgram << ": cannot write under " << error << '\n';
    return kExitUsage;
  }
  uint64_t restored = 0, bytes = 0, skipped = 0, media = 0;
  for (const MediumPlan& p : plan) {
    // Made before the medium is mounted, so that the files of a medium nobody mounts are still
    // reported and counted through it.
    Restorer rx(s, *root, p, tape, in, out, err);
    const std::optional<Location> at =
        medium_files::MountMedium(p, s.drive, tape, std::string(kProgram), in, err);
    if (!at) {
      rx.Finish(Cp437ToUtf8(p.label) + " was not mounted");
    } else {
      // Counts mounted media, including one whose reading then fails.
      ++media;
      if (!ReadMedium(p, *at, rx, &error)) {
        rx.Finish("cannot read " + Cp437ToUtf8(p.label) + ": " + error);
      } else {
        // Reading went well as a whole, so this reason reaches only the files that got no outcome
        // of their own.
        rx.Finish("not read from " + Cp437ToUtf8(p.label));
      }
    }
    restored += rx.restored();
    bytes += rx.bytes();
    skipped += rx.skipped();
  }
  out << "(" << Plural(restored, "file", "files") << " restored, " << Plural(bytes, "byte", "bytes")
      << ", from " << Plural(media, "medium", "media");
  if (skipped) out << "; " << skipped << " not restored";
  out << ")\n";
  out.flush();
  // A failed output outranks the result of the restore: the status is then kExitUsage even if
  // every file was restored.
  if (!out) {
    err << kProgram << ": cannot write the output\n";
    return kExitUsage;
  }
  return skipped ? kExitNotAll : kExitRestored;
}

}  // namespace kxp::kxrestore
