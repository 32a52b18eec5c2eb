/*
 * Reads the wanted files off one medium (a directory, a FAT or ISO image, or a tape) and hands
 * their bytes to a Receiver. ReadMedium picks the reader by the location's kind; for the kinds
 * other than tape it first looks up missing paths in the medium's own listing, keeping paths[i] in
 * step with plan.files[i]. The readers address the receiver by that index: Missing for a file they
 * cannot deliver, otherwise Begin, then Read with Take or TakeFrom, then End. A Begin that returns
 * false gets no End. A tape member may run on over tape files and tapes, and its End then waits
 * for its last part.
 */
#include "kxrestore/media.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <utility>

#include "catalog/find_fields.h"
#include "catalog/index_rows.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "media/diskette_medium.h"
#include "media/dos_names.h"
#include "media/fat_diskette.h"
#include "media/fat_image.h"
#include "media/iso_image.h"
#include "media/medium_files.h"
#include "media/tape_archive.h"
#include "media/tape_medium.h"
#include "platform/confined_files.h"
#include "platform/cp437.h"

namespace kxp::kxrestore {
namespace {

// 1 MiB, the most that one read fetches before the receiver sees it. A file of 2.5 MiB takes at
// least three reads that return data and one that returns 0.
constexpr size_t kChunk = size_t{1} << 20;

// A read buffer left uninitialised: a small file touches only its pages.
struct Chunk {
  std::unique_ptr<unsigned char[]> bytes = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
  unsigned char* data() { return bytes.get(); }
  size_t size() const { return kChunk; }
};

// The medium's own listing, for files the index has no row of: their
// paths by the records' fields.
void ResolveByRecords(const MediumPlan& plan, const Location& at, std::vector<std::string>& paths) {
  // An empty path marks a file without index row. The medium is listed only if there is one, so a
  // plan with all its paths known costs no walk over the medium.
  bool any = false;
  for (const std::string& p : paths) any = any || p.empty();
  if (!any) return;
  std::unique_ptr<diskette::DisketteMedium> d =
      at.kind == MediumKind::kFatImage   ? diskette::FatImageDiskette(at.path)
      : at.kind == MediumKind::kIsoImage ? diskette::IsoImageDiskette(at.path)
                                         : diskette::DirectoryDiskette(at.path);
  const diskette::MediumContents listing = d->List();
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!paths[i].empty()) continue;
    // Name and directory are compared without trailing blanks, the size and time in the form the
    // catalog records them. All four must agree, and the first match wins. A file that matches
    // nothing keeps its empty path, which the readers take as "not on the medium".
    const DtaRecord& r = plan.files[i].record;
    for (const diskette::MediumFile& f : listing.files) {
      if (TrimBlanksRight(f.file_name) == TrimBlanksRight(r.FileName.view()) &&
          TrimBlanksRight(f.dir_name) == TrimBlanksRight(r.DirName.view()) &&
          diskette::CatalogSize(f.size) == r.FileSize &&
          diskette::FileStampOf(f.mtime) == r.FileStamp) {
        paths[i] = f.path;
        break;
      }
    }
  }
}

// Failures here belong to single files and go to `rx`, so the result is true even if no file could
// be read.
bool ReadDirectory(const MediumPlan& plan, const Location& at,
                   const std::vector<std::string>& paths, Receiver& rx) {
  Chunk buf;
  uint64_t total = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty()) {
      rx.Missing(i, "not on " + plan.label + " as catalogued");
      continue;
    }
    const std::string source = at.path + "/" + paths[i];
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. The type and
    // size are then taken from the open descriptor, not from the path, so they describe the very
    // file that is read.
    confined::Fd fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      rx.Missing(i, fd ? "not a regular file on " + plan.label
                       : "cannot read " + source + ": " + std::strerror(errno));
      continue;
    }
    if (!rx.Begin(i, static_cast<uint64_t>(st.st_size), std::nullopt)) continue;
    std::string error;
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n < 0) {
        error = "cannot read " + source + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      rx.Read(total);
      // A false Take ends this file with `error` still empty: the receiver stopped it and needs no
      // reason from here. Only a failed read passes a text to End.
      if (!rx.Take(buf.data(), static_cast<size_t>(n))) break;
    }
    rx.End(error);
  }
  return true;
}

// An image file mapped read-only: only the pages touched are read.
class Mapping {
 public:
  bool Open(const std::string& path, std::string* error) {
    fd_ = confined::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file counts as opened and bytes() gives an empty
    // span, which is left to the caller to judge.
    if (size_ == 0) return true;
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    // MAP_FAILED is not a null pointer; without the reset the destructor would pass it to munmap.
    if (data_ == MAP_FAILED) {
      data_ = nullptr;
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  ~Mapping() {
    if (data_) ::munmap(data_, size_);
  }
  std::span<const uint8_t> bytes() const {
    return {static_cast<const uint8_t*>(data_), data_ ? size_ : 0};
  }
  // Stays open as long as the mapping, because ReadFatImage lets the receiver take data through it
  // by offset.
  int fd() const { return fd_.get(); }

 private:
  confined::Fd fd_;
  void* data_ = nullptr;
  size_t size_ = 0;
};

// False means the image could not be mapped or its file system not parsed, and then no file has
// been reported to `rx`. After that point every failure concerns one file and the result is true.
bool ReadFatImage(const MediumPlan& plan, const Location& at, const std::vector<std::string>& paths,
                  Receiver& rx, std::string* error) {
  Mapping map;
  if (!map.Open(at.path, error)) return false;
  std::optional<fat::FatListing> listing = fat::ReadFat(map.bytes(), error);
  if (!listing) {
    *error = at.path + ": " + *error;
    return false;
  }
  // The map points into listing->files, so the listing must stay unchanged while the loop runs. If
  // a path is listed twice, emplace keeps the first.
  std::map<std::string, const fat::FatFile*> by_path;
  for (const fat::FatFile& f : listing->files) by_path.emplace(f.path, &f);
  uint64_t total = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto it = paths[i].empty() ? by_path.end() : by_path.find(paths[i]);
    if (it == by_path.end()) {
      rx.Missing(i, "not on " + plan.label + " as catalogued");
      continue;
    }
    if (!rx.Begin(i, it->second->size, std::nullopt)) continue;
    std::string why;
    bool stopped = false;
    const bool ok = fat::ReadFatFileData(
        map.bytes(), *it->second,
        [&](std::span<const uint8_t> chunk) {
          // Each chunk has to be a view into the mapping, not a copy: its distance from the start
          // of the mapping is used as the offset in the image file. A chunk that starts 16896
          // bytes into the mapping is taken from offset 16896 of the descriptor.
          total += chunk.size();
          rx.Read(total);
          // A run of clusters copied from the image file: its pages are
          // not faulted in through the mapping.
          stopped = !rx.TakeFrom(map.fd(), static_cast<uint64_t>(chunk.data() - map.bytes().data()),
                                 chunk.size());
          return !stopped;
        },
        &why);
    // A stop asked for by the receiver also cuts the read short, so `stopped` keeps it from being
    // reported as a fault of the image.
    rx.End(ok || stopped ? "" : why);
  }
  return true;
}

// Goes through the image once, in the image's order and not the plan's, and looks up each entry
// among the files still wanted. The callback returns false once none is left, which ends the pass
// early. `error` must be empty on entry, since the result is read from it at the end.
bool ReadIsoImage(const MediumPlan& plan, const Location& at, const std::vector<std::string>& paths,
                  Receiver& rx, std::string* error) {
  std::multimap<std::string, size_t> wanted;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty()) {
      rx.Missing(i, "not on " + plan.label + " as catalogued");
    } else {
      wanted.emplace(paths[i], i);
    }
  }
  Chunk buf;
  std::string open_error, read_error;
  const bool opened = diskette::ForEachIsoEntry(
      at.path,
      [&](const std::string& path, struct archive* a, struct archive_entry* entry, bool) {
        auto it = wanted.find(path);
        if (it == wanted.end()) return true;
        const size_t i = it->second;
        // Erased before the outcome is known: the entry is now answered by Missing or by Begin,
        // and the loop at the end must not report it again.
        wanted.erase(it);
        if (archive_entry_filetype(entry) != AE_IFREG) {
          rx.Missing(i, "not a regular file on " + plan.label);
          return !wanted.empty();
        }
        if (!rx.Begin(i, static_cast<uint64_t>(archive_entry_size(entry)), std::nullopt)) {
          return !wanted.empty();
        }
        std::string why;
        for (;;) {
          const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
          if (n < 0) {
            why = archive_error_string(a);
            break;
          }
          if (n == 0) break;
          // Counts the bytes libarchive has consumed from the image itself, so skipped entries
          // count too. The directory and FAT readers add up only the data of the files they
          // deliver.
          rx.Read(static_cast<uint64_t>(archive_filter_bytes(a, -1)));
          if (!rx.Take(buf.data(), static_cast<size_t>(n))) break;
        }
        rx.End(why);
        return !wanted.empty();
      },
      &open_error, &read_error);
  if (!opened) {
    *error = at.path + ": " + open_error;
    return false;
  }
  // What is still in `wanted` was not met. If the pass broke off, those files get the read error
  // as their reason, because they may lie behind the damage; after a full pass they are not on the
  // medium.
  if (!read_error.empty()) *error = at.path + ": " + read_error;
  for (const auto& [path, i] : wanted) {
    rx.Missing(i, error->empty() ? "not on " + plan.label + " as catalogued" : *error);
  }
  return error->empty();
}

// Blanks are dropped everywhere, not just at the end, so a name padded to fixed columns and an
// unpadded one compare equal; FoldName evens out the letters.
std::string Folded(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    if (c != ' ') out += find::FoldName(c);
  }
  return out;
}

// Whether tape member `path` (with `size` and `mtime`) is what `r`, a
// record without index row, names: kxp-tape's report line of it has r's
// directory and name (a name without its 8.3 form has its numbered short
// form, told only by the basis: there the size and the time to the
// minute must agree too).
bool NamesMember(const DtaRecord& r, const std::string& path, int64_t size,
                 std::optional<std::time_t> mtime) {
  std::optional<DosPath> dos = SplitArchivePath(path);
  if (!dos) return false;
  Text dir;
  dir.assign(dos->dir);
  // The member's directory goes through the same normalising and storing steps as a catalogued one
  // before the comparison, so that both sides have the same form.
  if (Folded(StoredDirName(NormalizeDir(dir).view()).view()) != Folded(r.DirName.view())) {
    return false;
  }
  const std::string name = Folded(r.FileName.view());
  bool lossy = false;
  DosComponent(dos->host_name, &lossy);
  const std::string kept = DosName(dos->name);
  // The member's own name already is a plain 8.3 name, so the name decides alone and size and time
  // are not consulted.
  if (!lossy && kept == dos->name) return Folded(PaddedFileName(kept).view()) == name;
  // "LONGFI~12.TXT" of "longfilename.txt": the basis cut to fit the tail.
  const std::string basis = Folded(kept);  // "LONGFI~1.TXT"
  // The number after the tilde is not compared, as it depends on the other names in the directory.
  // For a record "LONGF~12.TXT" and a basis "LONGFI~1.TXT" the tilde is at 5, "LONGF" equals the
  // first five characters of the basis, and both extensions are ".TXT", so the names agree.
  const size_t tilde = name.find('~'), basis_tilde = basis.find('~');
  if (tilde == std::string::npos || basis_tilde == std::string::npos) return false;
  const size_t dot = name.find('.', tilde), basis_dot = basis.find('.', basis_tilde);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  const std::string basis_ext = basis_dot == std::string::npos ? "" : basis.substr(basis_dot);
  if (ext != basis_ext || basis.compare(0, tilde, name, 0, tilde) != 0) return false;
  // Several long names can share such a basis, so the name alone proves too little. A member
  // without a time is refused. The seconds are set to 0: a member of 14:35:48 is compared as
  // 14:35:00.
  if (size != r.FileSize || !mtime) return false;
  const StampParts p = CatalogTime(*mtime);
  return EncodeStamp(p.year, p.month, p.day, p.hour, p.minute, 0) == r.FileStamp;
}

// Visits the wanted tape files in rising order, so the tape runs forward, and scans each until
// nothing is wanted of it. A member cut off by the end of a tape file is carried in `pending` to
// the next file or tape. False means only that the tape could not be opened; later failures go to
// `rx` per file.
bool ReadTape(const MediumPlan& plan, const Location& at, Receiver& rx, std::string* error) {
  std::unique_ptr<tape::TapeMedium> t = tape::OpenTape(at.path, 0, error);
  if (!t) return false;
  // The wanted files by tape file: by path, and those without index row.
  struct TapeFileWanted {
    std::multimap<std::string, size_t> by_path;
    std::vector<size_t> by_record;
    bool empty() const { return by_path.empty() && by_record.empty(); }
  };
  std::map<int, TapeFileWanted> by_file;
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const Wanted& w = plan.files[i];
    if (!w.tape_file) {
      rx.Missing(i, "the catalog names no tape file of it");
      continue;
    }
    if (w.path.empty()) {
      by_file[*w.tape_file].by_record.push_back(i);
    } else {
      by_file[*w.tape_file].by_path.emplace(w.path, i);
    }
  }
  Chunk buf;
  uint64_t total = 0;
  // The member a tape file ended in, to be continued at the start of the
  // next one (a GNU tar multi-volume set): its receiver stays open.
  struct Pending {
    // Place of the member in plan.files, by which the receiver knows it.
    size_t index = 0;
    tape::MemberPart part;  // the part read last; `held` its bytes read
    // Counts over all parts, while part.held counts the last part alone. A member of 1000 bytes
    // with 600 in file 3 and 300 in file 4 then has got = 900, part.offset = 600, part.rest = 400
    // and part.held = 300.
    int64_t got = 0;        // bytes taken so far
    int number = 0;         // the tape file that part was in
  };
  std::optional<Pending> pending;
  // Reads the entry's data to `rx`; nullopt when it ended, else why not.
  auto take = [&](tape::EntryData& data, int64_t& got) -> std::optional<std::string> {
    // An empty string as the result means that the receiver stopped, a filled one that the tape
    // failed. Callers must tell them apart: only a tape failure can mean that the member goes on
    // elsewhere. `got` is kept up to date in each case.
    for (;;) {
      const ssize_t n = data.Read(buf.data(), buf.size());
      if (n < 0) return data.error();
      if (n == 0) return std::nullopt;
      got += n;
      total += static_cast<uint64_t>(n);
      rx.Read(total);
      if (!rx.Take(buf.data(), static_cast<size_t>(n))) return std::string();
    }
  };
  // The tape read now: plan's, or after its end one that continues the
  // member it ended in, where nothing else is wanted.
  std::string tape_name = plan.label;
  bool continuing = false;
  auto spans = [&](const Pending& p, const std::string& why) {
    rx.End("spans volumes: tape file " + std::to_string(p.number) + " of " + tape_name +
           " ends after " + std::to_string(p.got) + " of its bytes; " + why);
  };
  // An unfinished member goes first, even into a tape file from which nothing else is wanted. On a
  // continuation tape there is nothing to do once the member is finished, so 0 ends the loop.
  // Otherwise the next wanted number follows.
  auto next_number = [&](int after) {
    if (pending) return pending->number + 1;
    if (continuing) return 0;
    auto it = by_file.upper_bound(after);
    return it == by_file.end() ? 0 : it->first;
  };
  // Asks for the tape that continues `p` until one that does is mounted;
  // nullptr when the user stops.
  auto next_tape = [&](const Pending& p) -> std::unique_ptr<tape::TapeMedium> {
    // Empty at the first question, afterwards the reason why the last tape was refused. A refused
    // tape is closed at the end of its round, before the question is put again, so the drive is
    // free for the next one.
    std::string wrong;
    while (rx.AskNextTape(p.index, p.part.name, p.got, wrong)) {
      std::string why;
      std::unique_ptr<tape::TapeMedium> next = tape::OpenTape(at.path, 0, &why);
      if (!next) {
        wrong = "tape " + at.path + ": " + why;
        continue;
      }
      tape::OpenStatus status;
      // The rest of a member can only stand at the start of tape file 1, so that file alone
      // decides. The main loop opens it again to read the data.
      std::unique_ptr<tape::TapeFile> first = next->Open(1, &status, &why);
      std::optional<tape::MemberPart> c;
      if (first) c = tape::ReadContinuation(*first);
      if (c && tape::Continues(p.part, *c)) return next;
      wrong = !first ? "the tape on " + at.path + " has no tape file 1" +
                           (why.empty() ? std::string() : ": " + why)
              : !c ? "the tape on " + at.path + " does not begin with the rest of a member"
                   : "the tape on " + at.path + " continues " + c->name + " at byte " +
                         std::to_string(c->offset) + ", not " + p.part.name + " at byte " +
                         std::to_string(p.got);
    }
    return nullptr;
  };
  TapeFileWanted none;
  for (int number = by_file.empty() ? 0 : by_file.begin()->first; number > 0;
       number = next_number(number)) {
    // The numbers in by_file belong to the plan's tape and mean nothing on a continuation tape,
    // hence `none` there. Otherwise the lookup may add an empty entry, for a file visited only
    // because of `pending`.
    TapeFileWanted& wanted = continuing ? none : by_file[number];
    // Works on what is left in `wanted` at the time of the call. Files already met have been
    // erased and are not reported twice.
    auto missing = [&](const std::string& why) {
      for (const auto& [path, i] : wanted.by_path) rx.Missing(i, why);
      for (size_t i : wanted.by_record) rx.Missing(i, why);
    };
    tape::OpenStatus status;
    std::string why;
    std::unique_ptr<tape::TapeFile> f = t->Open(number, &status, &why);
    if (!f) {
      if (pending && status == tape::OpenStatus::kNoSuchFile) {
        // The rest is on the set's next tape. This one is let go first: a
        // drive is opened by one reader at a time. It has no later files.
        t.reset();
        if (std::unique_ptr<tape::TapeMedium> next = next_tape(*pending)) {
          t = std::move(next);
          tape_name = "the next tape";
          continuing = true;
          // Makes next_number give 1, the first file of the new tape.
          pending->number = 0;
          continue;
        }
        spans(*pending, "the tape that continues it was not mounted");
        pending.reset();
        missing("tape file " + std::to_string(number) + ": " + why);
        break;
      } else if (pending) {
        spans(*pending, "tape file " + std::to_string(number) + ": " + why);
        pending.reset();
      }
      missing("tape file " + std::to_string(number) + ": " + why);
      continue;
    }
    // The member this file ends in: its receiver is left open for the
    // next file, where the rest goes on.
    std::optional<Pending> cut;
    bool first = true;
    const tape::VolumeScan scan = tape::ExtractVolume(
        *f,
        [&](const tape::ArchiveEntry& e, const tape::VolumeScan& so_far, tape::EntryData& data) {
          const bool at_start = first;
          first = false;
          if (pending && (!at_start || !e.continued)) {
            spans(*pending, "tape file " + std::to_string(number) + " does not go on with it");
            pending.reset();
          }
          if (e.continued) {
            // The tail of a member whose beginning nobody waits for: it cannot be restored from
            // here and is passed over.
            if (!pending) return !wanted.empty();
            // `pending` is emptied before the data is read, so the check after the scan does not
            // take a member continued here for one that was not.
            Pending p = *std::exchange(pending, std::nullopt);
            if (!so_far.continued || !tape::Continues(p.part, *so_far.continued)) {
              spans(p, "tape file " + std::to_string(number) + " does not go on with it at byte " +
                           std::to_string(p.got));
              return !wanted.empty();
            }
            p.part = *so_far.continued;
            // take adds to the running total, so the difference gives the bytes held by this part
            // alone.
            const int64_t before = p.got;
            std::optional<std::string> failed = take(data, p.got);
            // Offset plus rest is the member's full size. A read error short of it may mean one
            // more cut, so the receiver stays open; an error after the last byte, or a stop by the
            // receiver, ends the member now.
            if (failed && !failed->empty() && p.got < p.part.offset + p.part.rest) {
              p.part.held = p.got - before;
              p.number = number;
              cut = p;
              return true;
            }
            rx.End(failed.value_or(""));
            return !wanted.empty();
          }
          // The index path is tried first because it is exact. Records without one are compared
          // one by one, and the first that names the member takes it.
          std::optional<size_t> index;
          if (auto it = wanted.by_path.find(e.path); it != wanted.by_path.end()) {
            index = it->second;
            wanted.by_path.erase(it);
          } else {
            for (auto r = wanted.by_record.begin(); r != wanted.by_record.end(); ++r) {
              if (NamesMember(plan.files[*r].record, e.path, e.size, e.mtime)) {
                index = *r;
                wanted.by_record.erase(r);
                break;
              }
            }
          }
          if (!index) return true;
          const size_t i = *index;
          if (!e.is_file) {
            rx.Missing(i, "not a regular file on " + plan.label);
          } else if (rx.Begin(i, static_cast<uint64_t>(e.size), e.mtime)) {
            int64_t got = 0;
            std::optional<std::string> failed = take(data, got);
            // The part begins at offset 0 with the whole size as its rest: 600 bytes read of 1000
            // give {path, 0, 1000, 600}. Returning true lets the scan run to its end, which is
            // needed to learn where the file broke off.
            if (failed && !failed->empty() && got < e.size) {
              // Cut here or damaged: the scan's end tells which.
              cut = Pending{i, tape::MemberPart{e.path, 0, e.size, got}, got, number};
              return true;
            }
            rx.End(failed.value_or(""));
          }
          return !wanted.empty();
        });
    if (pending) {
      // The file began with no continuation of it.
      spans(*pending, "tape file " + std::to_string(number) + " does not go on with it");
      pending.reset();
    }
    // The scan's own cut must have the same offset and held count as ours. After damage in this
    // member the scan may go on and break off in a later one, and that cut must not be mistaken
    // for this member's.
    if (cut) {
      // The file ended inside the member's data: the rest is in the next
      // tape file. Else the data was damaged.
      if (scan.cut && scan.cut->offset == cut->part.offset && scan.cut->held == cut->part.held) {
        pending = cut;
      } else {
        rx.End("tape file " + std::to_string(number) + ": " + scan.error);
      }
    }
    // Names the files never met in this tape file, with the scan's error as the reason if it had
    // one.
    missing(scan.error.empty() ? "not in tape file " + std::to_string(number) + " of " + plan.label
                               : "tape file " + std::to_string(number) + ": " + scan.error);
  }
  return true;
}

}  // namespace

std::optional<Location> FindMedium(const MediumPlan& plan, std::optional<char> drive,
                                   const std::string& tape, std::string* why) {
  return medium_files::FindMedium(plan, drive, tape, why);
}

// Reads the plan's files from a medium already found. False concerns the medium as a whole, with
// the reason in `error`; a single file that fails is told to `rx` and leaves the result true.
bool ReadMedium(const MediumPlan& plan, const Location& at, Receiver& rx, std::string* error) {
  // Tape goes before the path lookup: its files without index row are matched by NamesMember while
  // the tape is read, so no listing has to be made first.
  if (at.kind == MediumKind::kTape) return ReadTape(plan, at, rx, error);
  std::vector<std::string> paths;
  for (const Wanted& w : plan.files) paths.push_back(w.path);
  ResolveByRecords(plan, at, paths);
  switch (at.kind) {
    case MediumKind::kFatImage:
      return ReadFatImage(plan, at, paths, rx, error);
    case MediumKind::kIsoImage:
      return ReadIsoImage(plan, at, paths, rx, error);
    default:
      return ReadDirectory(plan, at, paths, rx);
  }
}

}  // namespace kxp::kxrestore
