/*
 * Reports on a tape either as a list of its volumes or as the contents of one volume, in fixed
 * columns that another program reads. Run parses the arguments, opens the tape and hands it to
 * WriteVolumeList or WriteVolumeContents, which write through a small Report helper. Trouble with
 * the tape becomes "Error" lines in the report, while a false result from the writers means the
 * output stream failed. Text from outside goes through ReportText, and in a contents report other
 * lines are kept from looking like file lines.
 */
#include "kxp_tape/kxp_tape.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "catalog/full_listing.h"
#include "catalog/records.h"
#include "catalog/tape_report.h"
#include "catalog/text.h"
#include "media/dos_names.h"
#include "media/medium_files.h"
#include "media/tape_archive.h"
#include "platform/cp437.h"
#include "platform/path_setting.h"

namespace kxp::kxptape {
namespace {

constexpr std::string_view kHelp =
    "Usage: kxp-tape [-t TAPE] [-v N] [--available=KBYTES]\n"
    "       kxp-tape SEARCH /P /S\n"
    "       kxp-tape SEARCH *.* /P /S /V=N\n"
    "Reports what a tape holds, as the tape program KXT runs: without a volume\n"
    "the list of the tape's volumes (one per tape file), with one the files of\n"
    "that volume. Each tape file is an archive libarchive reads (tar, cpio,\n"
    "zip, ..., also compressed); a GNU tar volume label gives a volume its\n"
    "title and creation time, else the first entry's time is taken and the\n"
    "title is the image file's name or \"Volume N\".\n"
    "\n"
    "  -t, --tape=TAPE        the tape (default: $TAPE, else /dev/nst0): a tape\n"
    "                         drive (the no-rewind device, e.g. /dev/nst0) or\n"
    "                         a tape image, a directory whose files in\n"
    "                         natural name order (2.tar before 10.tar) are\n"
    "                         the tape files (names beginning with '.' left\n"
    "                         out), or a SIMH tape image (one regular file)\n"
    "  -v, --volume=N         the contents of volume N (1 to 999)\n"
    "      --available=KBYTES free kilobytes a drive's tape reports (default:\n"
    "                         $KXP_TAPE_AVAILABLE_KB, else 0); an image reports\n"
    "                         its file system's free space\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "The second and third forms are KXT's command lines (any case; the mask\n"
    "may be written \\*.*). A tape that cannot be read gives \"Error\" lines in\n"
    "the report. With $KXP_FULL_LISTING naming a file, a volume's contents\n"
    "also go there, one line per file: exact size, time and the whole path,\n"
    "and the SHA-256 of each file read whole ($KXP_TAPE_HASHES=off: none).\n"
    "Exit status: 0 when the report was written, 1 when it could\n"
    "not be written, 2 on a usage error.\n";

constexpr std::string_view kDosMarks[] = {"/P", "/S"};

// A decimal number in [1, max] without sign or blanks.
std::optional<uint64_t> Number(std::string_view s, uint64_t max) {
  // UINT64_MAX has 20 digits, so a longer string is refused unread, even if it begins with zeros.
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests for overflow before multiplying. With max 999, v = 99 and the digit 9 pass, as (999 -
    // 9) / 10 is 99; v = 100 and the digit 0 fail, as 999 / 10 is 99. `max` must be at least 9, or
    // the subtraction could wrap.
    if (v > (max - static_cast<uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::optional<int> VolumeNumber(std::string_view s) {
  std::optional<uint64_t> v = Number(s, kMaxVolumes);
  // Zero is refused because a volume of 0 in Options means that none was asked for.
  if (!v || *v == 0) return std::nullopt;
  return static_cast<int>(*v);
}

// Starts after the word SEARCH, with the environment's settings already in `o`. Each word is taken
// once; a second "/P" or "/V=N" falls through to the error at the end.
std::optional<Options> ParseDos(const std::vector<std::string>& args, Options o,
                                std::string* error) {
  bool p = false, s = false, mask = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string word = UpperCased(args[i]);
    if (word == kDosMarks[0] && !p) {
      p = true;
    } else if (word == kDosMarks[1] && !s) {
      s = true;
    } else if ((word == "*.*" || word == "\\*.*") && !mask) {
      mask = true;
    } else if (word.rfind("/V=", 0) == 0 && o.volume == 0) {
      std::optional<int> v = VolumeNumber(std::string_view(word).substr(3));
      if (!v) {
        *error = "invalid volume '" + args[i] + "' (1 to 999)";
        return std::nullopt;
      }
      o.volume = *v;
    } else {
      *error = "unexpected word '" + args[i] + "' after SEARCH";
      return std::nullopt;
    }
  }
  // The mask and a volume must come together or not at all: both "SEARCH *.* /P /S" and "SEARCH /P
  // /S /V=3" are refused.
  if (!p || !s || mask != (o.volume != 0)) {
    *error = "the SEARCH forms are 'SEARCH /P /S' and 'SEARCH *.* /P /S /V=N'";
    return std::nullopt;
  }
  return o;
}

std::optional<Options> ParseGnu(const std::vector<std::string>& args, Options o,
                                std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "--name=value", "--name value", "-x value" and "-xvalue".
    auto value_of = [&](std::string_view long_name, char short_name,
                        std::optional<std::string>* value) -> bool {
      std::string prefix = "--" + std::string(long_name);
      // The next argument is the value whatever it looks like, so "-t -v" names a tape "-v"; `i`
      // moves on so that the loop does not read it again.
      if (a == prefix || (short_name && a == std::string{'-', short_name})) {
        // Answers true with `value` left unset: the option was recognised, and the caller's test
        // of `value` makes it a usage error.
        if (i + 1 >= args.size()) {
          *error = "option '" + a + "' requires an argument";
          return true;
        }
        *value = args[++i];
        return true;
      }
      // "--tape=" gives an empty value rather than none; the callers refuse it with their own
      // messages.
      if (a.rfind(prefix + "=", 0) == 0) {
        *value = a.substr(prefix.size() + 1);
        return true;
      }
      // Takes "-v12" as 12. An equals sign here is part of the value, so "-v=3" gives "=3" and is
      // refused as a number.
      if (short_name && a.size() > 2 && a[0] == '-' && a[1] == short_name) {
        *value = a.substr(2);
        return true;
      }
      return false;
    };
    std::optional<std::string> value;
    if (a == "-h" || a == "--help") {
      // Later arguments are still checked, so a wrong one after the help option remains an error.
      o.help = true;
    } else if (value_of("tape", 't', &value)) {
      if (!value) return std::nullopt;
      if (value->empty()) {
        *error = "the tape may not be empty";
        return std::nullopt;
      }
      o.tape = *value;
    } else if (value_of("volume", 'v', &value)) {
      if (!value) return std::nullopt;
      std::optional<int> v = VolumeNumber(*value);
      if (!v) {
        *error = "invalid volume '" + *value + "' (1 to 999)";
        return std::nullopt;
      }
      o.volume = *v;
    } else if (value_of("available", 0, &value)) {
      if (!value) return std::nullopt;
      std::optional<uint64_t> kb = Number(*value, UINT64_MAX);
      if (!kb) {
        *error = "invalid number of kilobytes '" + *value + "'";
        return std::nullopt;
      }
      o.available_kbytes = *kb;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unrecognized option '" + a + "'";
      return std::nullopt;
    } else {
      *error = "unexpected argument '" + a + "'";
      // A lone "-" ends here as well, since an option needs at least two characters.
      return std::nullopt;
    }
  }
  return o;
}

// ---- Report text -------------------------------------------------------------------

void DefuseMarkers(std::string& text) {
  // Lowers one letter in every occurrence of a marker, so text from the tape cannot be read as a
  // line of the report itself. The length does not change, which keeps the columns in place. The
  // search goes on one character later to find overlapping markers too.
  for (const tape_report::Marker& m : tape_report::kMarkers) {
    for (size_t at = text.find(m.text); at != std::string::npos; at = text.find(m.text, at + 1)) {
      char& c = text[at + m.letter];
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
}

std::string Trimmed(std::string_view s) { return std::string(TrimReportText(s)); }

// A line of a volume's contents that is not a file line must not look like
// one: " AM " or " PM " in columns 46-49 is moved on by blanks put in at
// `at` (the start of the line, or after "Error").
std::string OffFileColumns(std::string line, size_t at = 0) {
  auto marked = [&line] {
    // Columns 46 to 49 are offsets 45 to 48, so a shorter line cannot hold the mark. One inserted
    // blank is enough: the mark's own leading blank then stands where the A or P was.
    if (line.size() < 49) return false;
    std::string_view m = std::string_view(line).substr(45, 4);
    return m == " AM " || m == " PM ";
  };
  while (marked()) line.insert(at, 1, ' ');
  return line;
}

std::string TimeColumns(const ReportTime& t) {
  // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 01 PM.
  int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d:%02d %s", hour12, t.minute, t.hour < 12 ? "AM" : "PM");
  return buf;
}

std::string DateColumns(const ReportTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
  return buf;
}

// Falls back step by step to stay within 14 columns: 10,000,000,000 just fits, 100,000,000,000
// would need 15 and is written without commas, and a number of more than 14 digits becomes 14
// nines.
std::string SizeColumns(uint64_t size) {
  constexpr size_t kWidth = 14;
  std::string text = Thousands(size);
  if (text.size() > kWidth) text = std::to_string(size);
  if (text.size() > kWidth) text = std::string(kWidth, '9');  // still more than KXT keeps
  return text;
}

// Fills fixed columns: name in 1 to 12, size in 13 to 26, date in 29 to 38, time in 41 to 48 and a
// blank in 49, with the directory after that. The AM or PM with its blanks thus lies in columns 46
// to 49, the place OffFileColumns keeps free in other lines.
std::string ListingLine(std::string_view name, const std::string& size, const ReportTime& t,
                        std::string_view dir) {
  std::string shown(name);
  // A line beginning with "Error" would also be read as an error line: a
  // blank goes first, or where the name fills its columns the upper case a
  // DOS listing would show.
  if (shown.rfind("Error", 0) == 0) {
    // A name of up to 11 characters has room for the blank; a longer one would lose its last
    // character to the 12-column limit.
    if (shown.size() < 12) {
      shown.insert(0, 1, ' ');
    } else {
      shown.replace(0, 5, "ERROR");
    }
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, "%-12.12s%14s  %s  %s ", shown.c_str(), size.c_str(),
                DateColumns(t).c_str(), TimeColumns(t).c_str());
  // The directory is appended outside the buffer, so a long path is not cut.
  return std::string(buf) + std::string(dir);
}

// ---- Reports -----------------------------------------------------------------------

struct Report {
  std::ostream& out;
  bool contents;  // a volume's contents: no line but file lines may look like one

  // Writes the line as it is and reports the state of the stream. File lines must go through here,
  // as Line could shift their columns.
  bool Put(const std::string& line) {
    out << line << '\n';
    return static_cast<bool>(out);
  }
  bool Line(const std::string& line) { return Put(contents ? OffFileColumns(line) : line); }
  bool Error(const std::string& message) {
    std::string line = "Error: " + ReportText(message);
    // The blanks go in after the five letters of "Error", so the line still begins with the word
    // that marks it.
    return Put(contents ? OffFileColumns(line, 5) : line);
  }
};

// What the report says about one volume whatever is in it.
struct VolumeFacts {
  std::string title;
  ReportTime created;
};

// Takes the first source that has an answer. The time comes from the label, the first entry, the
// tape file and at last time 0; the title from the label, the file's name and at last "Volume N".
// `file` may be null.
VolumeFacts Facts(const tape::VolumeScan& scan, const tape::TapeFile* file, int volume) {
  VolumeFacts f;
  std::optional<std::time_t> when;
  if (scan.label) {
    f.title = Trimmed(ReportText(scan.label->title));
    when = scan.label->created;
  }
  if (!when) when = scan.first_entry_time;
  if (!when && file) when = file->mtime();
  f.created = ToReportTime(when.value_or(0));
  if (f.title.empty() && file) f.title = Trimmed(ReportText(file->name()));
  if (f.title.empty()) f.title = "Volume " + std::to_string(volume);
  return f;
}

std::string Heading(const std::string& tape_name) {
  return "KXP-TAPE  Tape report of " + ReportText(tape_name);
}

}  // namespace

// Reads the environment first and lets the arguments override it. A bad number of kilobytes in the
// environment is an error even when the command line gives its own.
std::optional<Options> ParseArgs(const std::vector<std::string>& args, const Environment& env,
                                 std::string* error) {
  Options o;
  // An empty variable counts as unset and leaves the default tape.
  if (env.tape && !env.tape->empty()) o.tape = *env.tape;
  if (env.available && !env.available->empty()) {
    std::optional<uint64_t> kb = Number(*env.available, UINT64_MAX);
    if (!kb) {
      *error = "KXP_TAPE_AVAILABLE_KB is not a number of kilobytes: '" + *env.available + "'";
      return std::nullopt;
    }
    o.available_kbytes = *kb;
  }
  // Both parsers get a copy of `o`, which keeps the tape from before the arguments. Comparing it
  // with the parsed one tells whether a bad path is blamed on TAPE or on --tape.
  std::optional<Options> parsed = !args.empty() && UpperCased(args[0]) == "SEARCH"
                                      ? ParseDos(args, o, error)
                                      : ParseGnu(args, o, error);
  // Paths are used whole or not at all.
  if (parsed) {
    *error = PathSettingProblem(o.tape == parsed->tape ? "TAPE" : "--tape", parsed->tape);
    if (error->empty() && env.full_listing)
      *error = PathSettingProblem("KXP_FULL_LISTING", *env.full_listing);
    if (!error->empty()) return std::nullopt;
  }
  return parsed;
}

ReportTime ToReportTime(std::time_t t) {
  const StampParts p = CatalogTime(t);
  return ReportTime{p.year, p.month, p.day, p.hour, p.minute};
}

std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
    // with 6 left and one with 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Rounds up: 0 stays 0, 1024 gives 1 and 1025 gives 2. Dividing first avoids the overflow that
// adding 1023 to a huge count would cause.
uint64_t Kilobytes(uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0); }

std::string CreationLine(const ReportTime& t) {
  return "Created on " + DateColumns(t) + " at " + TimeColumns(t);
}

std::string FileLine(std::string_view name, uint64_t size, const ReportTime& t,
                     std::string_view dir) {
  return ListingLine(name, SizeColumns(size), t, dir);
}

std::string DirLine(std::string_view name, const ReportTime& t, std::string_view dir) {
  return ListingLine(name, "<DIR>", t, dir);
}

std::string ReportText(std::string_view utf8) {
  // Converted first, because the markers are looked for in the text as it will be written.
  std::string text = Utf8NameToCp437(utf8);
  DefuseMarkers(text);
  return text;
}

// Walks the volumes from 1 until the tape has no further file, then writes the totals. Returns
// false only when `out` fails; an error from the tape becomes a line in the report.
bool WriteVolumeList(tape::TapeMedium& tape, const std::string& tape_name, std::ostream& out) {
  Report r{out, /*contents=*/false};
  if (!r.Put(Heading(tape_name)) || !r.Put("")) return false;
  uint64_t used_kbytes = 0;
  for (int volume = 1; volume <= kMaxVolumes; ++volume) {
    tape::OpenStatus status;
    std::string error;
    std::unique_ptr<tape::TapeFile> file = tape.Open(volume, &status, &error);
    if (status == tape::OpenStatus::kNoSuchFile) break;
    if (status == tape::OpenStatus::kError) {
      // Ends the list but not the report: the totals of the volumes read so far still follow.
      if (!r.Error(error)) return false;
      break;
    }
    tape::VolumeScan scan;
    // A volume that gives no file is still listed, from an empty scan: its title is "Volume N" and
    // its creation time is time 0.
    if (file) scan = tape::ScanVolume(*file, /*all_entries=*/false, nullptr);
    const VolumeFacts facts = Facts(scan, file.get(), volume);
    const uint64_t kbytes = Kilobytes(scan.bytes);
    // Adds the rounded figures, so the total agrees with the lines above it: two volumes of 100
    // bytes count as 2 kilobytes.
    used_kbytes += kbytes;
    char head[128];
    std::snprintf(head, sizeof head, "Volume #%3d%27sVolume size: %10s", volume, "",
                  Thousands(kbytes).c_str());
    if (!r.Put(head) || !r.Put(CreationLine(facts.created)) ||
        !r.Put("Volume title: " + facts.title)) {
      return false;
    }
    // A volume's own errors are told once, by its contents report.
    if (!r.Put("")) return false;
  }
  char line[128];
  std::snprintf(line, sizeof line, "Tape Kbytes available: %14s",
                Thousands(tape.AvailableKbytes()).c_str());
  if (!r.Put(line)) return false;
  std::snprintf(line, sizeof line, "Tape Kbytes used:      %14s", Thousands(used_kbytes).c_str());
  return r.Put(line);
}

// Scans the whole volume first, holding its entries in memory, then gives them short names and
// writes their lines, the errors and the totals. `listing` may be null; hashes are computed only
// with a listing. As in the volume list, false means that `out` failed.
bool WriteVolumeContents(tape::TapeMedium& tape, const std::string& tape_name, int volume,
                         std::ostream& out, FullListingWriter* listing, bool hashes) {
  Report r{out, /*contents=*/true};
  if (!r.Line(Heading(tape_name)) || !r.Line("Reading volume " + std::to_string(volume) + " ...")) {
    return false;
  }
  tape::OpenStatus status;
  std::string error;
  std::unique_ptr<tape::TapeFile> file = tape.Open(volume, &status, &error);
  if (status == tape::OpenStatus::kNoSuchFile) {
    // A missing volume is an answer, not a failure: the result is true if the line could be
    // written.
    return r.Error("no volume " + std::to_string(volume) + " on the tape");
  }
  if (status == tape::OpenStatus::kError) return r.Error(error);

  // Cleared when the heading cannot be written, to tell a failed output from a scan that ended for
  // reasons of the tape.
  bool ok = true;
  bool headed = false;
  // The creation and title lines come before the first file line, which
  // needs the title for its archive name.
  auto head = [&](const tape::VolumeScan& scan) {
    headed = true;
    const VolumeFacts facts = Facts(scan, file.get(), volume);
    return r.Line(CreationLine(facts.created)) && r.Line("Volume title: " + facts.title) &&
           r.Line("");
  };
  // The lines wait for the whole volume: a short name is numbered over
  // all entries of its directory.
  // A volume of many entries is held compactly: each directory once.
  struct Listed {
    size_t dir;             // into dirs
    std::string host_name;  // becomes the short name
    bool is_dir;
    uint64_t size;
    ReportTime time;
    std::string path;  // the archive's path, for the full listing only
    std::time_t mtime;
    int entry;  // its number in the scan
    std::optional<std::string> sha256;
  };
  std::vector<Listed> listed;
  std::vector<std::string> dirs;
  std::map<std::string, size_t> dir_index;
  std::vector<std::string> name_errors;
  tape::VolumeScan scan;
  std::vector<unsigned char> buffer;
  // The hash of a regular file's data, read to its end: nullopt when a read
  // error or the tape file's end cut it. A size that follows the data is
  // the count read.
  auto hash_data = [&](tape::ArchiveEntry& entry,
                       tape::EntryData& data) -> std::optional<std::string> {
    int64_t count = 0;
    std::string error;
    std::optional<std::string> digest = medium_files::HashEntryData(data, buffer, &count, &error);
    // Set before the comparison below, so an entry of this kind agrees with its own count. One
    // with a recorded size of 500 of which 300 bytes were read gets no hash.
    if (entry.size_after_data) {
      entry.size = count;
      entry.size_after_data = false;
    }
    if (count != entry.size) return std::nullopt;
    return digest;
  };
  auto on_entry = [&](tape::ArchiveEntry& entry, const tape::VolumeScan& so_far,
                      tape::EntryData* data) {
    // The assignment is also the answer to the scan: the failure is noted and false is returned in
    // one step.
    if (!headed && !head(so_far)) return ok = false;
    // The rest of a member begun on an earlier tape file gets no line here, though the heading has
    // been written by now.
    if (entry.continued) return true;
    if (!entry.name_error.empty()) {
      // Held back so that these errors come after the file lines.
      name_errors.push_back("volume " + std::to_string(volume) +
                            ": a member's name cannot be read: " + entry.name_error);
      return true;
    }
    std::optional<DosPath> path = SplitArchivePath(entry.path);
    if (!path) return true;
    // The size of `dirs` is the new directory's index, used only if the key was not there yet; the
    // push below keeps map and vector in step. Directories are thus numbered in the order they
    // first appear.
    auto [at, added] = dir_index.try_emplace(path->dir, dirs.size());
    if (added) dirs.push_back(path->dir);
    std::optional<std::string> sha256;
    // Must come before the entry is stored, as hash_data may fill in the size. A hard link is left
    // without a hash.
    if (data && entry.is_file && !entry.hard_link) sha256 = hash_data(entry, *data);
    // An unknown, negative size is listed as 0, since the cast would make it a huge number. The
    // full path is kept only where the full listing will use it, to save memory.
    listed.push_back({at->second, std::move(path->host_name), entry.is_dir,
                      static_cast<uint64_t>(entry.size < 0 ? 0 : entry.size),
                      ToReportTime(entry.mtime.value_or(0)),
                      listing && !entry.is_dir ? entry.path : std::string(),
                      entry.mtime.value_or(0), so_far.entries, std::move(sha256)});
    return true;
  };
  // The data is read only when a full listing wants hashes; otherwise the entries alone are
  // scanned.
  if (file && listing && hashes) {
    scan = tape::ScanVolumeData(*file, [&](const tape::ArchiveEntry& entry,
                                           const tape::VolumeScan& so_far, tape::EntryData& data) {
      // The scan's entry is const, but on_entry may change its size, so it works on a copy.
      tape::ArchiveEntry e = entry;
      return on_entry(e, so_far, &data);
    });
  } else if (file) {
    scan = tape::ScanVolume(*file, /*all_entries=*/true,
                            [&](const tape::ArchiveEntry& entry, const tape::VolumeScan& so_far) {
                              tape::ArchiveEntry e = entry;
                              return on_entry(e, so_far, nullptr);
                            });
  }
  if (!ok) return false;
  // A volume without entries never called on_entry, so its heading is written from the finished
  // scan.
  if (!headed && !head(scan)) return false;
  // Expected at the end of a multi-volume set's part: the next tape file
  // goes on with the member.
  if (scan.cut && volume < kMaxVolumes) {
    // The current file is let go before the next one is opened. The heading reads `file`, so it
    // has to be written by this point.
    file.reset();
    tape::OpenStatus next_status;
    std::string next_error;
    std::unique_ptr<tape::TapeFile> next = tape.Open(volume + 1, &next_status, &next_error);
    std::optional<tape::MemberPart> continuation;
    if (next) continuation = tape::ReadContinuation(*next);
    // Only the error of the cut is dropped, and only if the next file really continues the same
    // member; other damage is still reported below.
    if (continuation && tape::Continues(*scan.cut, *continuation)) scan.error.clear();
  }

  // A member whose data a read error cut is not listed: only whole ones.
  std::erase_if(listed, [&scan](const Listed& l) {
    return std::find(scan.broken.begin(), scan.broken.end(), l.entry) != scan.broken.end();
  });
  // Grouped after the broken members were removed, so that they take no number among the short
  // names of their directory.
  std::vector<std::vector<size_t>> by_dir(dirs.size());
  for (size_t i = 0; i < listed.size(); ++i) by_dir[listed[i].dir].push_back(i);
  for (const std::vector<size_t>& members : by_dir) {
    std::vector<std::string> host_names;
    // The names are moved out and the short ones put back by position, so DosNames must return one
    // name for each, in the same order.
    for (size_t i : members) host_names.push_back(std::move(listed[i].host_name));
    std::vector<std::string> short_names = DosNames(host_names);
    for (size_t k = 0; k < members.size(); ++k) {
      listed[members[k]].host_name = std::move(short_names[k]);
    }
  }
  // Counts file lines only; directories are listed but left out of the figure.
  int files = 0;
  for (const Listed& l : listed) {
    const std::string& name = l.host_name;  // the short name by now
    if (l.is_dir) {
      if (!r.Put(DirLine(name, l.time, dirs[l.dir]))) return false;
      continue;
    }
    ++files;
    // A listing that failed stays short; its reader then uses none of it.
    if (listing) listing->Put({l.path, l.size, l.mtime, l.sha256});
    if (!r.Put(FileLine(name, l.size, l.time, dirs[l.dir]))) return false;
  }
  for (const std::string& e : name_errors) {
    if (!r.Error(e)) return false;
  }
  // Such a volume was opened with a reason in `error`, which is told here after the heading and
  // any lines that could be made.
  if (status == tape::OpenStatus::kUnreadable && !r.Error(error)) return false;
  for (const std::string& d : scan.damage) {
    if (!r.Error("volume " + std::to_string(volume) + ": " + d)) return false;
  }
  if (!scan.error.empty() && !r.Error("volume " + std::to_string(volume) + ": " + scan.error)) {
    return false;
  }
  return r.Line("") && r.Line(std::to_string(files) + " files") &&
         r.Line("Volume Data Kbytes: " + Thousands(Kilobytes(scan.bytes)));
}

// Returns the exit status. A tape that cannot be opened still gives success, as the report was
// written with the reason in it.
int Run(const std::vector<std::string>& args, const Environment& env, std::ostream& out,
        std::ostream& err) {
  std::string error;
  std::optional<Options> o = ParseArgs(args, env, &error);
  if (!o) {
    err << "kxp-tape: " << error << "\nTry 'kxp-tape --help' for more information.\n";
    return kExitUsage;
  }
  if (o->help) {
    out << kHelp;
    // Flushed before the stream is tested, so that a failure to write buffered text shows in the
    // exit status.
    out.flush();
    return out ? kExitOk : kExitWrite;
  }
  std::unique_ptr<tape::TapeMedium> medium = tape::OpenTape(o->tape, o->available_kbytes, &error);
  bool written;
  if (!medium) {
    // The report still comes, with the reason in it.
    Report r{out, o->volume != 0};
    written = r.Line(Heading(o->tape)) && r.Error(error);
  } else if (o->volume == 0) {
    written = WriteVolumeList(*medium, o->tape, out);
  } else {
    // The full listing only adds to the report: one that cannot be written
    // is left short, and KXT then uses none of it.
    std::optional<FullListingWriter> listing;
    // Reads env.full_listing without a test, so it may be called only where that is known to be
    // set, as both calls below ensure.
    auto failed = [&] {
      err << "kxp-tape: cannot write the full listing " << *env.full_listing << ": "
          << std::strerror(errno) << "\n";
    };
    if (env.full_listing && !env.full_listing->empty()) {
      listing = FullListingWriter::Create(*env.full_listing);
      if (!listing) failed();
    }
    // Hashing is on unless the variable says "off" in any case; an empty or unknown value leaves
    // it on.
    const bool hashes = !env.hashes || UpperCased(*env.hashes) != "OFF";
    written = WriteVolumeContents(*medium, o->tape, o->volume, out, listing ? &*listing : nullptr,
                                  hashes);
    // Closing can fail too; that is told on `err` but does not change the exit status.
    if (listing && !listing->Close()) failed();
  }
  out.flush();
  // The stream is tested again after the flush, since the last lines may fail only there.
  if (!written || !out) {
    err << "kxp-tape: cannot write the report\n";
    return kExitWrite;
  }
  return kExitOk;
}

}  // namespace kxp::kxptape
