/*
 * Carries one cataloguing run from the command line to the exit status. Each source the drive
 * yields is walked into a MediumCatalog before the database lock is taken, so slow reading and the
 * user's answer do not hold it. Those read whole are then stamped, checked against the index,
 * merged and indexed under the lock, in that order. Trouble with one medium is collected and turns
 * the status to 1 while the others go on; a failed lock, stored comment or merge ends the run
 * through Fail.
 */
#include "kxp_shelver/kxp_shelver.h"

#include <cstdio>
#include <ctime>

#include "catalog/catalog_files.h"
#include "catalog/catalog_index.h"
#include "catalog/medium_label.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "kxp_shelver/database.h"
#include "kxp_shelver/hashes.h"
#include "kxp_shelver/index_checks.h"
#include "kxp_shelver/medium_catalog.h"
#include "kxp_shelver/merge.h"
#include "kxp_shelver/options.h"
#include "kxp_shelver/sources.h"
#include "platform/cp437.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"
#include "platform/shown_text.h"

namespace kxp::kxpshelver {
namespace {

std::time_t Now() { return std::time(nullptr); }

std::string Files(size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// One line of the question's listing. The columns are padded while the names are still CP437, one
// byte to a character, and converted afterwards: padding UTF-8 would count bytes and shift the
// columns after an accented name.
std::string Describe(const DtaRecord& r) {
  StampParts p = DecodeStamp(r.FileStamp);
  char buf[160];
  std::snprintf(buf, sizeof buf, "  %-13s %-12s %11d  %04u-%02u-%02u %02u:%02u",
                r.DirName.str().c_str(), r.FileName.str().c_str(), r.FileSize, unsigned{p.year},
                unsigned{p.month}, unsigned{p.day}, unsigned{p.hour}, unsigned{p.minute});
  return Cp437ToUtf8(buf);
}

// Hands back the exit status so that a caller can report and leave in one statement.
int Fail(std::ostream& err, const std::string& why) {
  err << "kxp-shelver: " << ShownText(why) << "\n";
  return kExitError;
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
  // Flushed because the prompt ends without a newline and could otherwise stay in the buffer while
  // getline waits.
  out << "Catalogue it (the medium's old entries are replaced)? [y/N] " << std::flush;
  std::string answer;
  // End of input leaves the answer empty, which counts as a no.
  std::getline(in, answer);
  return UpperCased(answer) == "Y" || UpperCased(answer) == "YES";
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
    out << HelpText();
    // The flush brings out a failed write, such as to a full disk, which would otherwise end as
    // success.
    return out.flush() ? kExitOk : kExitError;
  }
  for (const std::string& w : o->ignored) err << "kxp-shelver: ignoring '" << ShownText(w) << "'\n";

  const std::string drive = std::string(1, o->drive) + ":";
  const std::optional<DatabasePaths> database = DatabaseFiles(env.shlbase, o->base_name, &error);
  if (!database) return Fail(err, error);
  const DatabasePaths& paths = *database;
  // Collected rather than returned at once, so that one bad image does not keep the rest of a
  // library out.
  std::vector<std::string> errors;
  std::vector<Source> sources = DriveSources(*env.drives, o->drive, errors);
  const std::string index = IndexPath(paths);
  std::vector<MediumCatalog> media;
  // Either setting is enough; the control file is not asked when the option is given.
  const bool hash = o->hash || HashByControlFile();
  for (Source& source : sources) {
    const std::optional<Labels> labels = CatalogLabels(*source.medium, source.where, &error);
    if (!labels) {
      errors.push_back(error);
      continue;
    }
    // Made distinct from the index's under the database lock, below.
    MediumCatalog medium =
        CatalogMedium(*source.medium, labels->label, diskette::FileStampOf(Now()));
    // CatalogMedium is given only the cut label, so the whole one is set here, both on the medium
    // and on the rows the index stores.
    medium.full_label = labels->full;
    medium.rows.full_label = labels->full;
    medium.where = source.where;
    medium.in_library = source.in_library;
    const HashesAdded hashes =
        AddHashes(medium.rows, index, hostfs::ToHostPath(paths.sum).value_or(paths.sum),
                  *source.medium, hash);
    // A file that could not be hashed is only reported: it neither drops the medium nor changes
    // the exit status.
    for (const std::string& e : hashes.errors) {
      err << "kxp-shelver: not hashed: " << ShownText(e) << "\n";
    }
    for (const std::string& e : medium.errors) err << "kxp-shelver: " << ShownText(e) << "\n";
    for (const std::string& w : medium.warnings)
      err << "kxp-shelver: warning: " << ShownText(w) << "\n";
    // A part of the medium that cannot be read would leave the catalog as
    // if its files were gone.
    if (!medium.errors.empty()) {
      errors.push_back("the medium in " + source.where + " could not be read whole; " +
                       (source.in_library ? "not catalogued" : "nothing written"));
      continue;
    }
    out << "kxp-shelver: drive " << drive << " (" << ShownText(source.medium->Where())
        << "), label " << Cp437ToUtf8(medium.label);
    // Compared by identity, so a label that differs from the stored one only in ways the identity
    // ignores is not announced as cut.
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
    // Said only when no error above has already explained the empty list.
    if (errors.empty()) err << "kxp-shelver: drive " << drive << " holds no medium\n";
    return kExitError;
  }
  if (!o->catalog && !Confirmed(media, in, out)) {
    out << "kxp-shelver: nothing changed\n";
    // A no keeps the status: 0 normally, but 1 if another medium of the drive had already failed.
    return status;
  }

  // Declared before the replacement, hence destroyed after it.
  filelock::DatabaseLock lock;
  std::optional<CatalogReplacement> replacement = LockAndBegin(paths.dta, lock, &error);
  if (!replacement) return Fail(err, error);
  // The database lock first, then the index: no other writer's catalogue
  // of the medium can take the same stamp in between.
  for (MediumCatalog& medium : media) {
    // Both copies must get the same stamp: index rows count as current only while theirs equals
    // the SumRecord's.
    medium.rows.catalog_stamp = medium.summary.CatalogStamp =
        catalog_index::DistinctStamp(index, Text(medium.label), medium.summary.CatalogStamp);
  }
  // Takes the refused media out of the list, so what follows sees only those that may be written.
  std::vector<std::string> refused = RefuseCutTwins(media, paths, index);
  if (!refused.empty()) {
    for (const std::string& e : refused) err << "kxp-shelver: " << ShownText(e) << "\n";
    if (media.empty()) return kExitError;
    status = kExitError;
  }
  for (MediumCatalog& medium : media) {
    // Has to come before Merge, which replaces the SUM records the comments are read from.
    if (std::string why = KeepStoredComment(paths.sum, medium); !why.empty()) return Fail(err, why);
  }
  // One object serves both the merge and the rows below, so a warning met in both is printed once.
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
