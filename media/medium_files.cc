/*
 * Finds the tape or diskette a caller wants, asks the user to mount it until it is there, and
 * computes SHA-256 hashes of its files. For tapes, ReadFirstVolumes has to run before the search,
 * since the title it puts in each WantedMedium is what a mounted tape is checked against.
 * MountMedium repeats FindMedium, which returns a Location giving the kind of medium and its path.
 * HashEveryFile takes such a Location for a directory, FAT image or ISO image and refuses a tape,
 * whose data goes through HashEntryData one entry at a time.
 */
#include "media/medium_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "catalog/companion_files.h"
#include "catalog/medium_label.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/tape_report.h"
#include "catalog/text.h"
#include "media/diskette_medium.h"
#include "media/drives.h"
#include "media/fat_diskette.h"
#include "media/fat_image.h"
#include "media/image_library.h"
#include "media/iso_image.h"
#include "media/tape_archive.h"
#include "media/tape_medium.h"
#include "platform/cp437.h"
#include "platform/mapped_file.h"
#include "platform/sha256.h"
#include "platform/shown_text.h"

namespace kxp::medium_files {
namespace {

// A label that yields no identity becomes the empty string, which FindMedium reports as "a medium
// without label".
std::string Identity(const std::optional<std::string>& reported) {
  return diskette::ReportedIdentity(reported).value_or("");
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Whether tape `path` is the tape `wanted` names: its first catalogued
// volume's title is the title the tape's volume has now.
bool TapeMatches(const WantedMedium& wanted, const std::string& path, std::string* why) {
  std::string error;
  std::unique_ptr<tape::TapeMedium> t = tape::OpenTape(path, 0, &error);
  if (!t) {
    *why = "tape " + path + ": " + error;
    return false;
  }
  // Without a catalogued title there is nothing to compare, so any tape that opens is accepted.
  if (wanted.first_title.empty()) return true;
  tape::OpenStatus status;
  std::unique_ptr<tape::TapeFile> f = t->Open(wanted.first_volume, &status, &error);
  if (!f) {
    *why = "tape " + path + " has no tape file " + std::to_string(wanted.first_volume);
    return false;
  }
  const tape::VolumeScan scan = tape::FirstEntry(*f);
  // The title falls back from the volume's label to the tape file's name, then to "Volume N".
  std::string title = scan.label ? scan.label->title : f->name();
  if (title.empty()) title = "Volume " + std::to_string(wanted.first_volume);
  const std::string want = Upper(Cp437ToUtf8(TrimBlanksRight(wanted.first_title)));
  const std::string have = Upper(std::string(TrimReportText(title)));
  // A prefix is enough: a catalogued "Backup 1" accepts a tape titled "BACKUP 1 FULL", but not the
  // other way round.
  if (have.rfind(want, 0) == 0) return true;
  *why = "the tape on " + path + " begins with volume '" + title + "', not '" +
         Cp437ToUtf8(TrimBlanksRight(wanted.first_title)) + "'";
  return false;
}

// The default branch would also take kTape, so callers must rule tapes out first: DisketteAt never
// sets that kind and HashEveryFile returns early on it.
std::unique_ptr<diskette::DisketteMedium> MediumAt(const Location& at) {
  switch (at.kind) {
    case MediumKind::kFatImage:
      return diskette::FatImageDiskette(at.path);
    case MediumKind::kIsoImage:
      return diskette::IsoImageDiskette(at.path);
    default:
      return diskette::DirectoryDiskette(at.path);
  }
}

constexpr size_t kChunk = size_t{1} << 20;

}  // namespace

// Fills first_volume and first_title of the wanted tapes, in place through the map's pointers,
// from the volume entries of the DTA file. The map's keys must be in LabelIdentity's form. If the
// file cannot be opened the tapes stay as they were.
void ReadFirstVolumes(const std::string& dta_path,
                      const std::map<std::string, WantedMedium*>& tapes, std::string_view program,
                      std::ostream& err) {
  if (tapes.empty()) return;
  std::optional<RecordReader> reader =
      companion::OpenCatalogFile(program, dta_path, kDtaRecordSize, err);
  if (!reader) return;
  while (const uint8_t* image = reader->Next()) {
    if (!IsVolumeEntryImage(image)) continue;
    DtaRecord r;
    DecodeDta(image, r);
    auto it = tapes.find(medium_label::LabelIdentity(r.VolumeLabel.view()));
    if (it == tapes.end()) continue;
    // The volume number is the three characters from index 5 of the file name: "012" there gives
    // 12, and text that is no number gives 0.
    const int volume = std::atoi(std::string(r.FileName.view().substr(5, 3)).c_str());
    WantedMedium& w = *it->second;
    // Records may come in any order, so the lowest number wins; 0 means that none has been taken
    // yet.
    if (w.first_volume == 0 || volume < w.first_volume) {
      w.first_volume = volume;
      w.first_title = std::string(TrimBlanksRight(r.Description.view()));
    }
  }
}

// Tells the kind of medium from what is at the path, not from its name. *identity is written only
// when a medium is recognised.
std::optional<Location> DisketteAt(const std::string& path, char drive, std::string* identity) {
  Location at{MediumKind::kDirectory, path, drive};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) {
    at.kind = MediumKind::kDirectory;
  } else if (diskette::IsFatImageFile(path)) {
    at.kind = MediumKind::kFatImage;
  } else if (diskette::IsIsoImage(path)) {
    at.kind = MediumKind::kIsoImage;
  } else {
    return std::nullopt;
  }
  *identity = Identity(MediumAt(at)->Label());
  return at;
}

// Looks once, without asking. For diskettes the first matching drive from A to Z wins, and *why
// collects what was found in each mapped drive that did not match. `drive` must be an upper-case
// letter, since it is compared with 'A' to 'Z'.
std::optional<Location> FindMedium(const WantedMedium& wanted, std::optional<char> drive,
                                   const std::string& tape, std::string* why) {
  if (wanted.tape) {
    if (tape.empty()) {
      *why = "no tape: set TAPE or give --tape";
      return std::nullopt;
    }
    if (!TapeMatches(wanted, tape, why)) return std::nullopt;
    return Location{MediumKind::kTape, tape, 0};
  }
  std::vector<std::string> seen;
  for (char c = 'A'; c <= 'Z'; ++c) {
    if (drive && *drive != c) continue;
    const char* env = std::getenv((std::string("KXP_DRIVE_") + c).c_str());
    if (!env || !*env) continue;
    // A drive may stand for a library of images. It is searched by identity, and the Location then
    // names the image inside it, not the drive's own path.
    if (std::optional<diskette::ImageLibrary> library = diskette::HostDrives().Library(c)) {
      const diskette::ImageLibrary::Held held = library->Holding(wanted.identity);
      if (held.image) return Location{MediumKind::kFatImage, held.image->path, c};
      // Several images with the same identity count as not found, because nothing tells which one
      // is meant; the message names them.
      std::string what = "a library without it";
      if (!held.twins.empty()) {
        what = "a library with " + std::to_string(held.twins.size()) +
               " images of it, none taken: " + diskette::ImageNames(held.twins);
      } else if (!held.damaged.empty()) {
        what += " (damaged: " + diskette::ImageNames(held.damaged) + ")";
      }
      seen.push_back(std::string(1, c) + ": " + what);
      continue;
    }
    std::string label;
    std::optional<Location> at = DisketteAt(env, c, &label);
    // Both sides are compared in their padded form, so wanted.identity must not be trimmed.
    if (at && label == wanted.identity) return at;
    // The identity is padded to 11; the user is shown the label.
    const std::string shown(TrimBlanksRight(label));
    seen.push_back(
        std::string(1, c) + ": " +
        (at ? shown.empty() ? "a medium without label" : Cp437ToUtf8(shown) : "no medium"));
  }
  // Joins the reasons, as in "A: no medium; D: a medium without label"; when no drive was looked
  // at, it says that none is mapped.
  why->clear();
  for (const std::string& s : seen) *why += (why->empty() ? "" : "; ") + s;
  if (why->empty())
    *why = drive ? "drive " + std::string(1, *drive) + ": is not mapped"
                 : "no drive is mapped (KXP_DRIVE_A ... KXP_DRIVE_Z)";
  return std::nullopt;
}

// Only the single letters count, so "stop" is no stop answer, while anything that begins with the
// Escape character is. An empty answer, plain Enter, means look again.
bool IsStopAnswer(const std::string& answer) {
  return answer == "s" || answer == "S" || answer == "q" || answer == "Q" ||
         (!answer.empty() && answer[0] == '\033');
}

// The first look is silent, so a medium already in place is returned without a prompt. The reason
// for a failure is shown only after the user has answered once.
std::optional<Location> MountMedium(const WantedMedium& wanted, std::optional<char> drive,
                                    const std::string& tape, const std::string& program,
                                    std::istream& in, std::ostream& ask) {
  bool asked = false;
  for (;;) {
    std::string why;
    if (std::optional<Location> at = FindMedium(wanted, drive, tape, &why)) return at;
    if (asked) {
      ask << program << ": " << Cp437ToUtf8(wanted.label) << " not found (" << ShownText(why)
          << ")\n";
    }
    ask << program << ": mount " << (wanted.tape ? "tape " : "diskette ")
        << Cp437ToUtf8(wanted.label)
        << (wanted.tape ? " on " + (tape.empty() ? std::string("$TAPE") : tape)
            : drive     ? " in drive " + std::string(1, *drive) + ":"
                        : std::string(" in a drive"))
        << " and press Enter (or type s and Enter to skip it): " << std::flush;
    asked = true;
    std::string answer;
    // End of input counts as a stop; otherwise a run without a terminal would prompt for ever.
    if (!std::getline(in, answer) || IsStopAnswer(answer)) {
      ask << '\n';
      return std::nullopt;
    }
  }
}

// Lists the medium, then hashes the files `want` accepts, or all without it. A file that fails
// keeps its reason in its own `error` and the others go on; nullopt is for a tape or an image that
// cannot be opened. A file `want` turns down has neither hash nor error.
std::optional<HashedMedium> HashEveryFile(const Location& at,
                                          const std::function<void(uint64_t)>& read,
                                          std::string* error,
                                          const std::function<bool(const HashedFile&)>& want) {
  if (at.kind == MediumKind::kTape) {
    *error = "a tape is read by its tape files";
    return std::nullopt;
  }
  const diskette::MediumContents contents = MediumAt(at)->List();
  HashedMedium out;
  out.errors = contents.errors;
  // The list is complete before any hashing: the ISO branch keeps pointers into out.files, which
  // must not grow after this.
  for (const diskette::MediumFile& f : contents.files) {
    out.files.push_back({f.path, f.size, f.mtime, std::nullopt, ""});
  }
  uint64_t total = 0;
  // The callback gets the running total, not the step: chunks of 100 and 50 bytes report 100, then
  // 150.
  auto progress = [&](uint64_t n) {
    total += n;
    if (read) read(total);
  };
  switch (at.kind) {
    case MediumKind::kDirectory:
      for (HashedFile& h : out.files) {
        if (want && !want(h)) continue;
        uint64_t bytes = 0;
        h.sha256 = Sha256OfFile(at.path + "/" + h.path, &bytes);
        // errno is read before progress() runs, as the caller's callback could change it.
        if (!h.sha256) h.error = std::strerror(errno);
        progress(bytes);
      }
      break;
    case MediumKind::kFatImage: {
      std::optional<hostfs::MappedFile> map = hostfs::MappedFile::Open(at.path, UINT64_MAX, error);
      if (!map) return std::nullopt;
      std::optional<fat::FatListing> listing = fat::ReadFat(map->bytes(), error);
      if (!listing) {
        *error = at.path + ": " + *error;
        return std::nullopt;
      }
      // A multimap, because damaged or odd directories can give one path twice; each listed file
      // then uses up one FAT entry of that path.
      std::multimap<std::string, const fat::FatFile*> by_path;
      for (const fat::FatFile& f : listing->files) by_path.emplace(f.path, &f);
      for (HashedFile& h : out.files) {
        if (want && !want(h)) continue;
        auto it = by_path.find(h.path);
        if (it == by_path.end()) {
          h.error = "not in the FAT directories";
          continue;
        }
        Sha256 hash;
        std::string why;
        if (fat::ReadFatFileData(
                map->bytes(), *it->second,
                [&](std::span<const uint8_t> chunk) {
                  hash.Update(chunk.data(), chunk.size());
                  progress(chunk.size());
                  return true;
                },
                &why)) {
          h.sha256 = hash.Finish();
        } else {
          h.error = why;
        }
        // Erased whether or not the read succeeded, so a second file of the same path gets the
        // next entry.
        by_path.erase(it);
      }
      break;
    }
    case MediumKind::kIsoImage: {
      // The image is walked once in libarchive's order, and files are matched by path as they come
      // up, instead of searching the image for each.
      std::multimap<std::string, HashedFile*> wanted;
      for (HashedFile& h : out.files) {
        if (!want || want(h)) wanted.emplace(h.path, &h);
      }
      std::vector<unsigned char> buf(kChunk);
      std::string open_error, read_error;
      const bool opened = diskette::ForEachIsoEntry(
          at.path,
          [&](const std::string& path, struct archive* a, struct archive_entry* entry, bool) {
            auto it = wanted.find(path);
            if (it == wanted.end() || archive_entry_filetype(entry) != AE_IFREG) return true;
            HashedFile& h = *it->second;
            // Erased before reading, so a file that fails keeps libarchive's reason and is not
            // marked "not read from the image" below. `h` stays valid, as it refers to out.files.
            wanted.erase(it);
            Sha256 hash;
            for (;;) {
              const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
              if (n < 0) {
                h.error = archive_error_string(a);
                break;
              }
              if (n == 0) {
                h.sha256 = hash.Finish();
                break;
              }
              hash.Update(buf.data(), static_cast<size_t>(n));
              progress(static_cast<uint64_t>(n));
            }
            // Stops the walk as soon as the last wanted file has been dealt with.
            return !wanted.empty();
          },
          &open_error, &read_error);
      if (!opened) {
        *error = at.path + ": " + open_error;
        return std::nullopt;
      }
      // A walk that breaks off keeps the hashes already made; the files it did not reach are
      // marked next.
      if (!read_error.empty()) out.errors.push_back(at.path + ": " + read_error);
      for (auto& [path, h] : wanted) h->error = "not read from the image";
      break;
    }
    case MediumKind::kTape:
      break;
  }
  return out;
}

// Hashes from the entry's current position to its end. An empty buffer is given 256 KiB and can be
// passed again for the next entry; one with a size keeps it. After a failed read *count holds the
// bytes read until then.
std::optional<std::string> HashEntryData(tape::EntryData& data, std::vector<unsigned char>& buffer,
                                         int64_t* count, std::string* error) {
  if (buffer.empty()) buffer.resize(256 * 1024);
  Sha256 hash;
  *count = 0;
  for (;;) {
    const ssize_t n = data.Read(buffer.data(), buffer.size());
    if (n < 0) {
      *error = data.error();
      return std::nullopt;
    }
    if (n == 0) return hash.Finish();
    hash.Update(buffer.data(), static_cast<size_t>(n));
    *count += n;
  }
}

}  // namespace kxp::medium_files
