#include "kxp_shelver/kxp_shelver.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include "catalog/catalog_files.h"
#include "catalog/index_rows.h"
#include "catalog/medium_label.h"
#include "catalog/record_file.h"
#include "catalog/text.h"
#include "console/control_lines.h"
#include "media/diskette_medium.h"
#include "media/fat_diskette.h"
#include "msort/msort.h"
#include "platform/cp437.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"
#include "platform/shown_text.h"

namespace kxp::kxpshelver {
namespace {

constexpr std::string_view kHelp =
    "Usage: kxp-shelver [/CATALOG] [/NW] [/NP] /X: /FNAME [WORD]...\n"
    "Catalogues the medium in drive X (what $KXP_DRIVE_X names: a directory,\n"
    "a FAT diskette image, an ISO 9660 image of a CD or DVD (its label the\n"
    "volume identifier, its names the Rock Ridge or Joliet ones), or a\n"
    "library of images; its label read as KXE reads it) into the catalog\n"
    "database NAME: the medium's old entries are replaced by one entry per\n"
    "file in every directory and one summary record. A library is a directory of FAT images "
    "without .volume-label:\n"
    "every image in it is catalogued under its own label. This is the\n"
    "cataloguer KXE runs after deleting files from a diskette (as\n"
    "SHELVER.EXE beside it).\n"
    "\n"
    "  /CATALOG    catalogue without asking first\n"
    "  /NW, /NP    accepted; no effect here\n"
    "  /X:         the drive, a letter A to Z\n"
    "  /FNAME      the database's base name (NAME.DTA and NAME.SUM)\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Other words (meant for another cataloguer) are ignored with a note. The\n"
    "database lies in $SHLBASE, else in the control file's KXPSHELVERBASE\n"
    "directory (KXE.CTL or KXP.CTL), else in the current directory; a\n"
    "database that does not exist yet is created. Names are catalogued in\n"
    "upper case, as KXE's masks are; names that are not 8.3 names are\n"
    "shortened (archive.tar.gz as ARCHIV~1.GZ); an image's files keep the\n"
    "8.3 names their entries hold. A FAT medium without a label is\n"
    "catalogued under its volume serial (1A2B-3C4D). Labels are told apart as\n"
    "KXE tells them (11 characters, any case); a medium whose label is cut\n"
    "like that of another medium in the catalog is refused (see kxp-shelver(1)\n"
    "on relabelling it).\n"
    "Exit status: 0 when catalogued (or declined), 1 when the medium (any of\n"
    "its directories, any image of a library) or the catalog could not be\n"
    "read or written, or the medium was refused, 2 on a usage error.\n";

constexpr size_t kBaseNameMax = 8;

std::time_t Now() { return std::time(nullptr); }

// The database directory from the control file: KXE's file, else KXP.CTL,
// its KXPSHELVERBASE line (the last one wins, as the reader takes them).
std::optional<std::string> ControlFileBase() {
  std::optional<std::string> path = FindControlFile(CtlReader::kKxe);
  if (!path) return std::nullopt;
  std::optional<std::vector<std::string>> lines = hostfs::ReadTextLines(*path);
  if (!lines) return std::nullopt;
  std::optional<std::string> base;
  for (const std::string& raw : *lines) {
    std::optional<ControlLine> line = SplitControlLine(CtlReader::kKxe, raw);
    if (line && line->key() == "KXPSHELVERBASE" && !line->words[1].empty()) {
      base = NormalizeDir(line->words[1]).str();
    }
  }
  return base;
}

// Both files of the database with the medium's records replaced: old
// records of other labels and the new ones, sorted by MSort straight into
// the new file.
struct Part {
  CatalogReplacement::Which which;
  std::string path;  // the database file (DOS text)
  size_t size;
  MSortLess less;
};

bool DtaLessImages(const void* a, const void* b) {
  return DtaImageLess(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
}
bool SumLessImages(const void* a, const void* b) {
  return SumImageLess(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
}

// Whether a record image belongs to one of the media, by its label's
// identity ("disk1" is DISK1's record); `identities` sorted.
bool OfMedia(const uint8_t* image, size_t size, const std::vector<std::string>& identities) {
  const std::string_view label = size == kDtaRecordSize
                                     ? FieldText(image + dta::kVolumeLabel, dta::kVolumeLabelMax)
                                     : FieldText(image + sum::kVolumeLabel, sum::kVolumeLabelMax);
  return std::binary_search(identities.begin(), identities.end(),
                            medium_label::LabelIdentity(label));
}

std::string SortPart(CatalogReplacement& replacement, const Part& part,
                     const std::vector<std::string>& labels,
                     const std::vector<const uint8_t*>& fresh, const std::string& run_dir) {
  std::string error;
  CatalogReplacement::Failure failure;
  const bool written = replacement.Write(
      part.which,
      [&](hostfs::File& out) {
        std::optional<RecordReader> old;
        uint64_t count = fresh.size();
        if (hostfs::FileExists(part.path)) {
          old = RecordReader::Open(part.path, part.size);
          std::optional<RecordCount> n = old ? CountRecords(old->file(), part.size) : std::nullopt;
          if (!old || !n || n->partial) {
            error = "cannot read " + part.path;
            return false;
          }
          count += n->records;
        }
        if (count > static_cast<uint64_t>(INT32_MAX)) {
          error = part.path + " is too large";
          return false;
        }
        bool passed = true;
        auto input = [&] {
          if (old) {
            while (const uint8_t* image = old->Next()) {
              if (!OfMedia(image, part.size, labels) && !PassElement(image)) passed = false;
            }
            if (old->error()) passed = false;
          }
          for (const uint8_t* image : fresh) {
            if (!PassElement(image)) passed = false;
          }
        };
        RecordWriter writer(std::move(out), part.size);
        auto output = [&] {
          std::vector<uint8_t> image(part.size);
          while (FetchElement(image.data())) writer.Append(image.data());
        };
        PrepareSortSettings();
        const uint8_t rc = MSort(static_cast<int32_t>(count), static_cast<uint16_t>(part.size),
                                 run_dir, input, part.less, output);
        std::optional<hostfs::File> back = writer.Release();
        if (back) out = std::move(*back);
        if (rc != kMSortOk || !passed) {
          error = "cannot sort " + part.path + " (sort result " + std::to_string(rc) + ")";
          // The run file or directory at fault, and why.
          if (const std::string why = MSortFailureReason(); !why.empty()) error += ": " + why;
          return false;
        }
        return back.has_value();
      },
      failure);
  if (written) return {};
  return error.empty() ? failure.reason : error;
}

std::string Describe(const DtaRecord& r) {
  StampParts p = DecodeStamp(r.FileStamp);
  char buf[160];
  std::snprintf(buf, sizeof buf, "  %-13s %-12s %11d  %04u-%02u-%02u %02u:%02u",
                r.DirName.str().c_str(), r.FileName.str().c_str(), r.FileSize, unsigned{p.year},
                unsigned{p.month}, unsigned{p.day}, unsigned{p.hour}, unsigned{p.minute});
  return Cp437ToUtf8(buf);
}

}  // namespace

std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::string* error) {
  Options o;
  for (const std::string& a : args) {
    const std::string word = UpperCased(a);
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (word == "/CATALOG") {
      o.catalog = true;
    } else if (word == "/NW" || word == "/NP") {
      // Nothing waits or pauses here.
    } else if (word.size() == 3 && word[0] == '/' && word[2] == ':' && word[1] >= 'A' &&
               word[1] <= 'Z') {
      o.drive = word[1];
    } else if (word.size() >= 2 && word.rfind("/F", 0) == 0) {
      o.base_name = word.substr(2);
      if (o.base_name.size() > kBaseNameMax ||
          o.base_name.find_first_of("\\/:.*? ") != std::string::npos) {
        *error = "invalid database name '" + o.base_name + "' (1 to 8 characters)";
        return std::nullopt;
      }
    } else {
      o.ignored.push_back(a);
    }
  }
  if (o.help) return o;
  if (o.drive == 0 || o.base_name.empty()) {
    *error = "the drive (/A:) and the database (/FNAME) are needed";
    return std::nullopt;
  }
  return o;
}

namespace {
std::string Files(size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }
}  // namespace

MediumCatalog CatalogMedium(diskette::DisketteMedium& medium, const std::string& label,
                            int32_t catalog_stamp) {
  MediumCatalog catalog;
  catalog.label = label.substr(0, sum::kVolumeLabelMax);
  diskette::MediumListing listing = medium.List();
  catalog.errors = std::move(listing.errors);
  catalog.files.reserve(listing.files.size());
  catalog.rows.files.reserve(listing.files.size());
  for (const diskette::MediumFile& f : listing.files) {
    DtaRecord r;
    r.FileName = Text(f.file_name);
    r.DirName = Text(f.dir_name);
    r.SetVolumeLabel(catalog.label);
    r.SetArchiveName(kNoArchive);
    r.FileSize = diskette::CatalogSize(f.size);
    r.FileStamp = diskette::FileStampOf(f.mtime);
    r.Attribute = f.attributes;
    r.Description.resize(dta::kDescriptionMax);
    catalog.files.push_back(EncodeDta(r));
    catalog_index::FileRow row = catalog_index::RowOf(r);
    row.path = f.path;
    row.size = f.size;
    row.mtime = f.mtime;
    catalog.rows.files.push_back(std::move(row));
  }
  catalog.rows.label = Text(catalog.label);
  catalog.rows.replaces_identity = true;  // as the records: "disk1" is DISK1
  catalog.rows.catalog_stamp = catalog_stamp;
  SumRecord& s = catalog.summary;
  s.SetVolumeLabel(catalog.label);
  s.CatalogStamp = catalog_stamp;
  if (std::optional<diskette::MediumSpace> space = medium.Space()) {
    s.UsedBytes = diskette::CatalogSize(space->used);
    s.FreeBytes = diskette::CatalogSize(space->free);
    s.TotalBytes = diskette::CatalogSize(space->used + space->free);
  }
  return catalog;
}

namespace {

int Fail(std::ostream& err, const std::string& why) {
  err << "kxp-shelver: " << ShownText(why) << "\n";
  return kExitError;
}

// A medium's labels: the one it is catalogued under, the mounted one as
// KXE reads it ("MYDISK01.234" is MYDISK01234, or the diskette could never
// be mounted for its entries), and the whole one the index keeps.
struct Labels {
  std::string label;
  std::string full;
};

// nullopt with *error when the medium has none.
std::optional<Labels> CatalogLabels(diskette::DisketteMedium& disk, const std::string& drive,
                                    std::string* error) {
  std::optional<std::string> label = disk.Label();
  if (!label) {
    *error = "the medium in " + drive + " has no volume label";
    return std::nullopt;
  }
  return Labels{medium_label::CataloguedLabel(*label), medium_label::FullLabel(*label)};
}

// Where the database lies: its directory (also the sort's run directory)
// and its two files.
struct DatabasePaths {
  std::string base;  // empty: the current directory
  std::string dta;
  std::string sum;
};

// $SHLBASE, else the control file's KXPSHELVERBASE, else the current
// directory.
DatabasePaths DatabaseFiles(const Environment& env, const std::string& base_name) {
  DatabasePaths paths;
  std::string& base = paths.base;
  base = env.shlbase && !env.shlbase->empty() ? NormalizeDir(Text(*env.shlbase)).str()
                                              : ControlFileBase().value_or("");
  // A host path from $SHLBASE goes on with '/', a DOS one with '\'.
  if (!base.empty() && base.back() != '\\' && base.back() != ':' && base.back() != '/') {
    base +=
        base.find('\\') == std::string::npos && base.find('/') != std::string::npos ? '/' : '\\';
  }
  paths.dta = base + base_name + ".DTA";
  paths.sum = SumPathFor(Text(paths.dta)).str();
  return paths;
}

// The index beside the DTA file, as a host path.
std::string IndexPath(const DatabasePaths& paths) {
  return catalog_index::IndexPathFor(hostfs::ToHostPath(paths.dta).value_or(paths.dta));
}

// Shows the files the media hold and asks; true for a yes.
bool Confirmed(const std::vector<MediumCatalog>& media, std::istream& in, std::ostream& out) {
  for (const MediumCatalog& medium : media) {
    for (const DtaImage& image : medium.files) {
      DtaRecord r;
      DecodeDta(image.data(), r);
      out << Describe(r) << "\n";
    }
  }
  out << "Catalogue it (the medium's old entries are replaced)? [y/N] " << std::flush;
  std::string answer;
  std::getline(in, answer);
  return UpperCased(answer) == "Y" || UpperCased(answer) == "YES";
}

// Takes the database lock (also for a database that does not exist yet)
// and begins the replacement of both files; nullopt with *why when either
// fails.
std::optional<CatalogReplacement> LockDatabase(const std::string& dta_path,
                                               filelock::DatabaseLock& lock, std::string* why) {
  if (std::optional<std::string> holder = LockCatalog(dta_path, lock)) {
    *why = std::string(filelock::kDatabaseInUseMessage) + ": " + *holder;
    return std::nullopt;
  }
  CatalogReplacement::Failure failure;
  std::optional<CatalogReplacement> replacement = CatalogReplacement::Begin(dta_path, failure);
  if (!replacement) *why = failure.reason;
  return replacement;
}

// The stored comment of the medium stays (a new database has none). One
// that cannot be read would be lost: the reason then, and nothing is
// written.
std::string KeepStoredComment(const std::string& sum_path, MediumCatalog& medium) {
  Text comment(std::string(sum::kCommentMax, ' '));
  if (hostfs::FileExists(sum_path)) {
    StoredCommentFailure lost;
    const std::optional<Text> stored =
        StoredComment(sum_path, Text(medium.label), lost, LabelMatch::kSameMedium);
    if (!stored) {
      return std::string(lost.opening ? "cannot open " : "cannot read ") + lost.reason +
             " (the medium's stored comment); nothing written";
    }
    if (!stored->empty()) comment = *stored;
  }
  medium.summary.Comment = comment;
  return {};
}

// The index's warnings on standard error, each one once.
class IndexWarnings {
 public:
  explicit IndexWarnings(std::ostream& err) : err_(err) {}
  void operator()(const std::string& warning) {
    if (!warning.empty() && said_.insert(warning).second)
      err_ << "kxp-shelver: warning: " << ShownText(warning) << "\n";
  }

 private:
  std::ostream& err_;
  std::set<std::string> said_;
};

// Both files rewritten with the media's records replaced, then put in
// place together under `lock`, the media's rows in `index` marked as being
// replaced right before (a warning through `warn` when that fails); the reason
// when any of it fails.
std::string Merge(const std::vector<MediumCatalog>& media, const DatabasePaths& paths,
                  const std::string& index, CatalogReplacement& replacement,
                  filelock::DatabaseLock& lock, IndexWarnings& warn) {
  std::vector<const uint8_t*> dta_images, sum_images;
  std::vector<SumImage> sums;
  sums.reserve(media.size());
  std::vector<std::string> labels;  // the media's identities
  for (const MediumCatalog& medium : media) {
    for (const DtaImage& image : medium.files) dta_images.push_back(image.data());
    sums.push_back(EncodeSum(medium.summary));
    sum_images.push_back(sums.back().data());
    labels.push_back(medium_label::LabelIdentity(medium.label));
  }
  std::sort(labels.begin(), labels.end());
  std::string why = SortPart(
      replacement, {CatalogReplacement::Which::kDta, paths.dta, kDtaRecordSize, DtaLessImages},
      labels, dta_images, paths.base);
  if (why.empty()) {
    why = SortPart(replacement,
                   {CatalogReplacement::Which::kSum, paths.sum, kSumRecordSize, SumLessImages},
                   labels, sum_images, paths.base);
  }
  if (!why.empty()) return why;
  CatalogReplacement::Failure failure;
  // Marked by label; readers take a mark for every spelling of its identity.
  std::vector<Text> mark;
  for (const MediumCatalog& medium : media) mark.emplace_back(medium.label);
  std::vector<Text> marked;
  if (!replacement.Commit(&lock, failure,
                          [&] { warn(catalog_index::MarkReplacing(index, mark, &marked)); })) {
    // Nothing renamed: the old rows are the catalog's still.
    if (!replacement.dta_placed()) warn(catalog_index::ClearReplacing(index, marked));
    return failure.reason;
  }
  return {};
}

// The media of `media` whose label is cut to one that a medium of another
// whole label holds in the catalog ("BACKUP 2023 FEB" and "BACKUP 2023
// JAN" are both BACKUP 2023: catalogued, the second would replace the
// first one's records) are left out of it, each with its reason. The
// whole labels are the index's, of the media whose rows are current; one
// it keeps none of (catalogued by KXT, or before it kept them) is taken
// for the medium now catalogued. Called under the database lock.
std::vector<std::string> RefuseCutTwins(std::vector<MediumCatalog>& media,
                                        const DatabasePaths& paths, const std::string& index) {
  std::vector<std::string> refused;
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(index, &warning);
  if (!reader) return refused;              // the index's own warning comes with its rows
  std::map<std::string, std::string> held;  // whole label by identity
  index_rows::ForEachCurrentMedium(
      *reader, index_rows::ReadStamps(paths.sum),
      [&](const catalog_index::IndexedMedium& m, const std::string& identity) {
        if (m.full_label) held[identity] = Utf8ToCp437(*m.full_label).value_or(*m.full_label);
      },
      &warning, /*with_paths=*/false);
  std::erase_if(media, [&](const MediumCatalog& m) {
    auto it = held.find(medium_label::LabelIdentity(m.label));
    if (it == held.end() || medium_label::FullLabelIdentity(it->second) ==
                                medium_label::FullLabelIdentity(m.full_label)) {
      return false;
    }
    refused.push_back("the medium in " + m.where + " is labelled '" + Cp437ToUtf8(m.full_label) +
                      "', catalogued as '" + Cp437ToUtf8(m.label) + "' like '" +
                      Cp437ToUtf8(it->second) + "' in the catalog; " +
                      (m.in_library ? "not catalogued" : "nothing replaced") +
                      ": relabel one of them so that their first 11 characters differ "
                      "(kxp-shelver(1))");
    return true;
  });
  return refused;
}

// One medium to catalogue: the diskette, or one image of a library.
struct Source {
  std::unique_ptr<diskette::DisketteMedium> medium;
  std::string where;  // for messages: "drive A:" or the image's path
  bool in_library = false;
};

// The media of drive `drive`: the one diskette, or every image of a
// library by its label. An image without a label, or two with one label
// (both named), is an error and not catalogued; the others still are.
std::vector<Source> DriveSources(char drive, std::vector<std::string>& errors) {
  std::vector<Source> sources;
  const std::string name = std::string(1, drive) + ":";
  std::optional<std::string> library = diskette::DriveLibrary(drive);
  if (!library) {
    std::string error;
    std::unique_ptr<diskette::DisketteMedium> disk = diskette::OpenDiskette(drive, &error);
    if (!disk) {
      errors.push_back(error);
    } else {
      sources.push_back({std::move(disk), "drive " + name});
    }
    return sources;
  }
  const std::vector<diskette::LibraryImage> images = diskette::LibraryImages(*library);
  // By identity: "disk1" and "DISK1" are one medium to KXE, which could
  // never tell which image to load.
  auto identity = [](const diskette::LibraryImage& image) {
    return medium_label::LabelIdentity(medium_label::CataloguedLabel(*image.label));
  };
  std::map<std::string, std::vector<const diskette::LibraryImage*>> by_label;
  for (const diskette::LibraryImage& image : images) {
    if (image.label) by_label[identity(image)].push_back(&image);
  }
  for (const diskette::LibraryImage& image : images) {
    if (!image.label) {
      errors.push_back(image.path + " has no volume label; not catalogued");
      continue;
    }
    const std::vector<const diskette::LibraryImage*>& same = by_label[identity(image)];
    if (same.size() > 1) {
      if (same.front() == &image) {
        std::string names;
        for (const diskette::LibraryImage* i : same) {
          names += (names.empty() ? "" : ", ") + i->path + " (" + Cp437ToUtf8(*i->label) + ")";
        }
        errors.push_back("images with one label " +
                         Cp437ToUtf8(medium_label::CataloguedLabel(*image.label)) + ": " + names +
                         "; none of them catalogued");
      }
      continue;
    }
    sources.push_back({diskette::FatImageDiskette(image.path), image.path, true});
  }
  return sources;
}

}  // namespace

int Run(const std::vector<std::string>& args, const Environment& env, std::istream& in,
        std::ostream& out, std::ostream& err) {
  std::string error;
  std::optional<Options> o = ParseArgs(args, &error);
  if (!o) {
    err << "kxp-shelver: " << error << "\nTry 'kxp-shelver --help' for more information.\n";
    return kExitUsage;
  }
  if (o->help) {
    out << kHelp;
    return out.flush() ? kExitOk : kExitError;
  }
  for (const std::string& w : o->ignored) err << "kxp-shelver: ignoring '" << ShownText(w) << "'\n";

  const std::string drive = std::string(1, o->drive) + ":";
  std::vector<std::string> errors;
  std::vector<Source> sources = DriveSources(o->drive, errors);
  const DatabasePaths paths = DatabaseFiles(env, o->base_name);
  const std::string index = IndexPath(paths);
  std::vector<MediumCatalog> media;
  for (Source& source : sources) {
    const std::optional<Labels> labels = CatalogLabels(*source.medium, source.where, &error);
    if (!labels) {
      errors.push_back(error);
      continue;
    }
    const int32_t stamp =
        catalog_index::DistinctStamp(index, Text(labels->label), diskette::FileStampOf(Now()));
    MediumCatalog medium = CatalogMedium(*source.medium, labels->label, stamp);
    medium.full_label = labels->full;
    medium.rows.full_label = labels->full;
    medium.where = source.where;
    medium.in_library = source.in_library;
    for (const std::string& e : medium.errors) err << "kxp-shelver: " << ShownText(e) << "\n";
    // A part of the medium that cannot be read would leave the catalog as
    // if its files were gone.
    if (!medium.errors.empty()) {
      errors.push_back("the medium in " + source.where + " could not be read whole; " +
                       (source.in_library ? "not catalogued" : "nothing written"));
      continue;
    }
    out << "kxp-shelver: drive " << drive << " (" << ShownText(source.medium->Where())
        << "), label " << Cp437ToUtf8(medium.label);
    if (medium_label::FullLabelIdentity(medium.full_label) !=
        medium_label::FullLabelIdentity(medium.label)) {
      out << " (cut from '" << Cp437ToUtf8(medium.full_label) << "')";
    }
    out << ": " << Files(medium.files.size()) << ", into " << ShownText(paths.dta) << "\n";
    media.push_back(std::move(medium));
  }
  for (const std::string& e : errors) err << "kxp-shelver: " << ShownText(e) << "\n";
  int status = errors.empty() ? kExitOk : kExitError;
  if (media.empty()) {
    if (errors.empty()) err << "kxp-shelver: drive " << drive << " holds no medium\n";
    return kExitError;
  }
  if (!o->catalog && !Confirmed(media, in, out)) {
    out << "kxp-shelver: nothing changed\n";
    return status;
  }

  filelock::DatabaseLock lock;
  std::optional<CatalogReplacement> replacement = LockDatabase(paths.dta, lock, &error);
  if (!replacement) return Fail(err, error);
  std::vector<std::string> refused = RefuseCutTwins(media, paths, index);
  if (!refused.empty()) {
    for (const std::string& e : refused) err << "kxp-shelver: " << ShownText(e) << "\n";
    if (media.empty()) return kExitError;
    status = kExitError;
  }
  for (MediumCatalog& medium : media) {
    if (std::string why = KeepStoredComment(paths.sum, medium); !why.empty()) return Fail(err, why);
  }
  IndexWarnings warn(err);
  if (std::string why = Merge(media, paths, index, *replacement, lock, warn); !why.empty()) {
    return Fail(err, why);
  }
  // The catalog is in place; the index only adds to it.
  for (const MediumCatalog& medium : media) warn(catalog_index::ReplaceMedium(index, medium.rows));
  for (const MediumCatalog& medium : media) {
    out << "kxp-shelver: catalogued " << Files(medium.files.size()) << " of "
        << Cp437ToUtf8(medium.label) << "\n";
  }
  return out.flush() ? status : kExitError;
}

}  // namespace kxp::kxpshelver
