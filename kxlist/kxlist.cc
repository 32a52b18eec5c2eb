/*
 * Turns the command line into Options and carries out the one mode they ask for. Run calls Parse,
 * then hands over to ListTree, CheckCatalog or PutSha256sums, or lists the records itself. In a
 * record listing each record becomes a row of Field values, the index's values are appended, and
 * PutHeader and PutRecord render the row, so table, CSV and JSON share one definition of the
 * columns. Listings go to `out` and notes to `err`; the modes flush and test `out` before they
 * report success, because a failed write may show only then.
 */
#include "kxlist/kxlist.h"

#include <optional>
#include <string_view>

#include "catalog/catalog_index.h"
#include "catalog/companion_files.h"
#include "catalog/index_rows.h"
#include "catalog/mask_match.h"
#include "catalog/medium_label.h"
#include "catalog/medium_tree.h"
#include "catalog/printout.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "kxlist/catalog_check.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"
#include "platform/sha256.h"
#include "platform/shown_text.h"

namespace kxp::kxlist {
namespace {

using printout::Cell;
using printout::CsvField;
using printout::JsonString;
using printout::StampText;

// Printed as it stands. The rules on which options go together are enforced in Parse, so a change
// there has to be repeated here by hand.
constexpr std::string_view kHelp =
    "Usage: kxlist [--csv|--json] [--sum] DATABASE\n"
    "   or: kxlist --check DATABASE\n"
    "   or: kxlist --sha256sums [--label MASK]... DATABASE\n"
    "   or: kxlist --tree [--label MASK]... [--csv|--json] DATABASE\n"
    "Shows the records of a catalog database: the DtaRecords of DATABASE.DTA,\n"
    "or with --sum the SumRecords of DATABASE.SUM. DATABASE may be given with\n"
    "or without its extension.\n"
    "\n"
    "  --csv       comma-separated values with a header line\n"
    "  --json      one JSON object per record and line\n"
    "  --sum       list the SUM file instead of the DTA file\n"
    "  --check     no listing: say whether DATABASE.DTA, .SUM and .KXI agree\n"
    "              (one line per problem, then the verdict; exit 0 or 1)\n"
    "  --sha256sums  no listing: \"HASH  path\" of each hashed file of the\n"
    "              index, for `sha256sum -c` in a restored tree\n"
    "  --tree      per medium, its directories with their files and bytes, own\n"
    "              and with the directories below them, and the totals (with\n"
    "              --json one object per directory)\n"
    "  --label MASK  with --tree or --sha256sums, only the media whose label\n"
    "              matches the DOS mask (without regard to case); may be\n"
    "              repeated\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "With DATABASE.KXI beside it (the index of full names), three fields\n"
    "follow each record: bytes (the exact size), tape_file and path (the full\n"
    "path on the medium, UTF-8), where the index holds a current row for the\n"
    "record; empty (null in JSON) where not. An index that cannot be read is\n"
    "noted on stderr, and the records are listed alone.\n"
    "\n"
    "With --tree a file is placed by its full path and counted with its exact\n"
    "size where the index holds a current row of it, else by the directory\n"
    "its record keeps (its last one, as an 8.3 name) under the medium's root.\n"
    "\n"
    "Timestamps are shown as YYYY-MM-DD HH:MM:SS, strings converted from code\n"
    "page 437 to UTF-8. Exit status: 0 on success, 1 when the file is missing,\n"
    "cannot be read or ends in a partial record, or the listing cannot be\n"
    "written (with --check: the files do not agree), 2 on a usage error.\n";

// Returns the exit code so that a caller can report and set its result in one statement.
int UsageError(std::ostream& err, const std::string& message) {
  err << "kxlist: " << message << "\nTry 'kxlist --help' for more information.\n";
  return kExitUsage;
}

// One record as named values: strings are CP437 texts, numbers are shown as is.
struct Field {
  // Only a pointer is kept, so the name must outlive the field; the builders below pass string
  // literals.
  const char* name;
  std::string value;
  // When false, CSV and JSON write the value without quoting or conversion, so it must then be a
  // plain number.
  bool is_string;
  int width;  // table column width
  bool right;
  bool quoted;
  bool utf8 = false;  // a full path: the medium's bytes, not code page 437
  bool known = true;  // false: null in JSON, empty elsewhere
};

// The order here is the column order in every format, and scripts that read the CSV by position
// depend on it. The description's length is passed in because the header is built from a blank
// record with 0.
std::vector<Field> DtaFields(const DtaRecord& r, int desc_len) {
  return {
      {"FileName", r.FileName.str(), true, 12, false, false},
      {"DirName", r.DirName.str(), true, 13, false, false},
      {"VolumeLabel", r.VolumeLabel.str(), true, 11, false, false},
      {"ArchiveName", r.ArchiveName.str(), true, 11, false, false},
      {"FileSize", std::to_string(r.FileSize), false, 11, true, false},
      {"FileStamp", StampText(r.FileStamp), true, 19, false, false},
      {"Attribute", std::to_string(r.Attribute), false, 9, true, false},
      {"DescLength", std::to_string(desc_len), false, 10, true, false},
      {"Description", r.Description.str(), true, 45, false, true},
  };
}

// What the index adds to a record, after its own fields; `name` is null
// for a record the index has no current row for.
void AddFullName(std::vector<Field>& fields, const index_rows::FullName* name) {
  // The three fields are added even without a row, so that each record keeps as many columns as
  // the header.
  const bool known = name != nullptr;
  // tape_file is known on its own: a current row without one still gives bytes and path, and only
  // tape_file is null.
  const bool tape = known && name->tape_file;
  fields.push_back(
      {"bytes", known ? std::to_string(name->size) : "", false, 12, true, false, false, known});
  fields.push_back({"tape_file", tape ? std::to_string(*name->tape_file) : "", false, 9, true,
                    false, false, tape});
  // Must stay last: the table prints a UTF-8 value after all padded cells, wherever it stands in
  // the list. Its width of 0 goes with that.
  fields.push_back({"path", known ? name->path : "", true, 0, false, false, true, known});
}

// The SUM counterpart of DtaFields. It never gets the index's fields, as Run opens no index for
// --sum.
std::vector<Field> SumFields(const SumRecord& r) {
  return {
      {"VolumeLabel", r.VolumeLabel.str(), true, 11, false, false},
      {"CatalogStamp", StampText(r.CatalogStamp), true, 19, false, false},
      {"TotalBytes", std::to_string(r.TotalBytes), false, 11, true, false},
      {"UsedBytes", std::to_string(r.UsedBytes), false, 11, true, false},
      {"VolumeCount", std::to_string(r.VolumeCount), false, 11, true, false},
      {"FreeBytes", std::to_string(r.FreeBytes), false, 11, true, false},
      {"Comment", r.Comment.str(), true, 42, false, true},
  };
}

// JSON has no header, since each object carries its own names. The values in `fields` are ignored;
// only names, widths and alignment count.
void PutHeader(std::ostream& out, Format format, const std::vector<Field>& fields) {
  if (format == Format::kJson) return;
  std::vector<Cell> cells;
  std::string csv;
  for (const Field& f : fields) {
    cells.push_back(Cell{f.name, f.width, f.right, false});
    if (!csv.empty()) csv += ',';
    csv += f.name;
  }
  if (format == Format::kCsv) {
    out << csv << '\n';
  } else {
    out << printout::TableLine(cells) << '\n';
  }
}

// The table case writes its line and returns; CSV and JSON build theirs and share the write at the
// end.
void PutRecord(std::ostream& out, Format format, const std::vector<Field>& fields) {
  std::string line;
  switch (format) {
    case Format::kTable: {
      // A UTF-8 value is the last column: it needs no padding.
      std::vector<Cell> cells;
      // Holds the UTF-8 path back from the cells, which take code page 437 text.
      std::string tail;
      for (const Field& f : fields) {
        if (f.utf8) {
          tail = ShownText(f.value, ShownAs::kName);
        } else {
          cells.push_back(Cell{f.value, f.width, f.right, f.quoted});
        }
      }
      line = printout::TableLine(cells);
      if (!tail.empty()) line += "  " + tail;
      // Cuts the padding that the last column would leave at the end of the line.
      out << TrimBlanksRight(line) << '\n';
      return;
    }
    case Format::kCsv:
      for (const Field& f : fields) {
        // The first field is told by its address, not by an empty line: a first value that is
        // itself empty must still be followed by its comma.
        if (&f != &fields.front()) line += ',';
        // The comma is already written, so the column stays in place: a record without a current
        // row ends in three commas.
        if (!f.known) continue;
        // A path is UTF-8 already and goes through PathText and CsvQuote; CsvField is for the code
        // page 437 strings.
        line += f.utf8        ? printout::CsvQuote(catalog_index::PathText(f.value))
                : f.is_string ? CsvField(f.value)
                              : f.value;
      }
      break;
    case Format::kJson:
      line = "{";
      for (const Field& f : fields) {
        // The opening brace is already there, so a size above 1 means that a field came before.
        if (line.size() > 1) line += ',';
        line += std::string("\"") + f.name + "\":";
        line += !f.known      ? "null"
                : f.utf8      ? printout::JsonQuote(catalog_index::PathText(f.value))
                : f.is_string ? JsonString(f.value)
                              : f.value;
      }
      line += "}";
      break;
  }
  out << line << '\n';
}

// Gives no value when the arguments are refused, with the message written and `exit_code` set;
// otherwise `exit_code` is left alone. Options may come before or after DATABASE, so conflicts
// between them are checked only after the loop.
std::optional<Options> Parse(const std::vector<std::string>& args, std::ostream& err,
                             int& exit_code) {
  Options o;
  bool csv = false;
  bool json = false;
  bool only_names = false;
  std::vector<std::string> names;
  for (size_t at = 0; at < args.size(); ++at) {
    const std::string& a = args[at];
    if (!only_names && a == "--") {
      // From here on each argument is a name, which lets a database whose name begins with a dash
      // be given.
      only_names = true;
    } else if (!only_names && (a == "--help" || a == "-h")) {
      o.help = true;
    } else if (!only_names && a == "--csv") {
      csv = true;
    } else if (!only_names && a == "--json") {
      json = true;
    } else if (!only_names && a == "--sum") {
      o.sum = true;
    } else if (!only_names && a == "--check") {
      o.check = true;
    } else if (!only_names && a == "--sha256sums") {
      o.sha256sums = true;
    } else if (!only_names && a == "--tree") {
      o.tree = true;
    } else if (!only_names && (a == "--label" || a.rfind("--label=", 0) == 0)) {
      std::string mask;
      if (a == "--label") {
        // The next argument is the mask whatever it looks like: `--label --csv` takes "--csv" as
        // the mask.
        if (++at == args.size()) {
          exit_code = UsageError(err, "option '--label' requires an argument");
          return std::nullopt;
        }
        mask = args[at];
      } else {
        // 8 is the length of "--label=", so "--label=DISK*" leaves "DISK*".
        mask = a.substr(8);
      }
      std::optional<std::string> cp437 = Utf8ToCp437(mask);
      // Labels are matched in code page 437, so a mask with a character that page lacks is
      // refused, as is an empty one.
      if (mask.empty() || !cp437) {
        exit_code = UsageError(err, "invalid mask for --label: '" + ShownText(mask) + "'");
        return std::nullopt;
      }
      // Folds only the letters a to z, as LabelWanted does with the label: "disk*" becomes
      // "DISK*". Other letters must match as given.
      for (char& c : *cp437) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      o.labels.push_back(*cp437);
    } else if (!only_names && a.size() > 1 && a[0] == '-') {
      // A lone "-" does not come here: it is taken as a name.
      exit_code = UsageError(err, "unrecognized option '" + a + "'");
      return std::nullopt;
    } else {
      names.push_back(a);
    }
  }
  // Help wins over conflicting options and a missing DATABASE, but not over an argument already
  // refused in the loop.
  if (o.help) return o;
  // --tree with --sha256sums is refused further down, in the check for --sha256sums.
  if (o.tree && (o.check || o.sum)) {
    exit_code = UsageError(err, "--tree cannot be used with --check or --sum");
    return std::nullopt;
  }
  if (!o.labels.empty() && !o.tree && !o.sha256sums) {
    exit_code = UsageError(err, "--label goes with --tree or --sha256sums");
    return std::nullopt;
  }
  if (o.check && (csv || json || o.sum)) {
    exit_code = UsageError(err, "--check cannot be used with --csv, --json or --sum");
    return std::nullopt;
  }
  if (o.sha256sums && (csv || json || o.sum || o.check || o.tree)) {
    exit_code =
        UsageError(err, "--sha256sums cannot be used with --csv, --json, --sum, --check or --tree");
    return std::nullopt;
  }
  if (csv && json) {
    exit_code = UsageError(err, "--csv and --json cannot be used together");
    return std::nullopt;
  }
  if (names.empty()) {
    exit_code = UsageError(err, "missing DATABASE");
    return std::nullopt;
  }
  if (names.size() > 1) {
    exit_code = UsageError(err, "only one DATABASE may be given");
    return std::nullopt;
  }
  // At most one of the two is set by now; with neither the table is the default.
  o.format = csv ? Format::kCsv : json ? Format::kJson : Format::kTable;
  o.database = names[0];
  return o;
}

// A line `sha256sum -c` reads: a path with a backslash or a line feed is
// escaped as sha256sum writes it, the line then beginning with '\\'.
std::string Sha256sumLine(const std::string& hash, std::string_view path) {
  std::string escaped;
  bool marked = false;
  for (const char c : path) {
    // A carriage return is escaped too, as \r, and marks the line like the other two.
    if (c == '\\' || c == '\n' || c == '\r') {
      marked = true;
      escaped += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\r";
    } else {
      escaped += c;
    }
  }
  // The path a\b gives a line that begins with a backslash, then the hash, two blanks and a\\b. A
  // path with nothing to escape gets no leading mark.
  return (marked ? "\\" : "") + Sha256Hex(hash) + "  " + escaped + "\n";
}

// kxlist --sha256sums: the hashed rows of the current media, in label
// and row order; what is not hashed is counted on `err`.
int PutSha256sums(const Options& o, std::ostream& out, std::ostream& err) {
  const std::string dta = WithExtension(o.database, "DTA");
  std::unique_ptr<catalog_index::IndexReader> index = index_rows::OpenBeside("kxlist", dta, err);
  // Unlike the record listing, which goes on without an index, this mode has no other source of
  // hashes and must fail.
  if (!index) {
    err << "kxlist: " << dta << ": no index of full names beside it, so no hashes\n";
    return kExitError;
  }
  // The labels are gathered first and the rows read afterwards, one medium at a time.
  std::vector<std::string> labels;
  std::string warning;
  bool ok = index_rows::ForEachCurrentMedium(
      *index, index_rows::ReadStamps(WithExtension(o.database, "SUM")),
      [&](const catalog_index::IndexedMedium& m, const std::string& identity) {
        const std::string_view name = TrimBlanksRight(identity);
        // One matching mask is enough, and without masks each current medium is taken.
        if (!o.labels.empty()) {
          bool hit = false;
          for (const std::string& mask : o.labels) hit = hit || MaskMatch(mask, name);
          if (!hit) return;
        }
        labels.push_back(m.label);
      },
      &warning, /*with_paths=*/false);
  for (const std::string& label : labels) {
    // A failure, in listing the media or in reading the rows of one, stops the work but still
    // passes through the flush and the checks below.
    if (!ok) break;
    uint64_t unhashed = 0;
    ok = index->ForEachRow(
        label, 0,
        [&](const catalog_index::FileRow& row) {
          if (row.sha256) {
            out << Sha256sumLine(*row.sha256, row.path);
          } else {
            // Rows without a hash are left out of the listing, where they would make no valid
            // line, and noted once per medium.
            ++unhashed;
          }
          // Passes on whether `out` still accepts writes, so that a closed pipe need not be fed
          // the remaining rows.
          return static_cast<bool>(out);
        },
        &warning);
    if (unhashed > 0) {
      err << "kxlist: " << ShownText(label, ShownAs::kName) << ": " << unhashed
          << (unhashed == 1 ? " file" : " files") << " not hashed\n";
    }
  }
  out.flush();
  // Tested before `ok`, so a failed write is reported as such even where the reading was cut short
  // as well.
  if (!out) {
    err << "kxlist: cannot write the listing\n";
    return kExitError;
  }
  if (!ok) {
    err << "kxlist: " << warning << '\n';
    return kExitError;
  }
  return kExitOk;
}

// The label a --label mask is matched against: upper case, trailing
// blanks cut (MaskMatch cuts it to 12).
bool LabelWanted(const std::vector<std::string>& masks, std::string_view label) {
  // No --label given means that each medium is wanted.
  if (masks.empty()) return true;
  // The masks were folded in Parse, so only the label needs it here.
  std::string folded(label);
  for (char& c : folded) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (const std::string& m : masks) {
    if (MaskMatch(m, folded)) return true;
  }
  return false;
}

// Only 1 takes the singular: "0 files", "1 file", "2 files".
std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Prints each medium's tree as it is delivered, so the listing may already be partly out when a
// later medium fails.
int ListTree(const Options& o, std::ostream& out, std::ostream& err) {
  const std::string dta = WithExtension(o.database, "DTA");
  // Sums over the listed media, shown only in the table's closing line.
  uint64_t media = 0, files = 0, bytes = 0;
  if (o.format == Format::kCsv) {
    // Written before any medium is read, so a listing in which no label matches still has its
    // header.
    out << "VolumeLabel,path,depth,files,bytes,total_files,total_bytes,exact\n";
  }
  auto put = [&](const medium_tree::MediumTree& tree) {
    ++media;
    files += tree.files();
    bytes += tree.bytes();
    // Spelled as a bare word because JSON takes it as a boolean; CSV uses the same text. It is
    // false for a medium placed by its records only.
    const char* exact = tree.indexed ? "true" : "false";
    if (o.format == Format::kTable) {
      out << "Medium " << ShownText(Cp437ToUtf8(tree.label))
          << (tree.indexed ? "" : " (records only)") << ": "
          << Plural(tree.files(), "file", "files") << ", " << Plural(tree.bytes(), "byte", "bytes")
          << "\n";
      // The widths 9, 15, 10 and 15 must equal those of the rows below, or the columns part.
      out << printout::TableLine({Cell{"files", 9, true}, Cell{"bytes", 15, true},
                                  Cell{"all files", 10, true}, Cell{"all bytes", 15, true},
                                  Cell{"directory", 0}})
          << "\n";
    }
    for (const medium_tree::Directory& d : tree.directories) {
      switch (o.format) {
        case Format::kTable:
          // The path is added after the cells, as UTF-8 without padding, and so may have any
          // length.
          out << printout::TableLine({Cell{std::to_string(d.files), 9, true},
                                      Cell{std::to_string(d.bytes), 15, true},
                                      Cell{std::to_string(d.total_files), 10, true},
                                      Cell{std::to_string(d.total_bytes), 15, true}})
              << "  " << ShownText(d.path, ShownAs::kName) << "\n";
          break;
        case Format::kCsv:
          // The label is code page 437 and the path UTF-8, hence the two ways of quoting in one
          // line.
          out << CsvField(tree.label) << ',' << printout::CsvQuote(catalog_index::PathText(d.path))
              << ',' << d.depth << ',' << d.files << ',' << d.bytes << ',' << d.total_files << ','
              << d.total_bytes << ',' << exact << "\n";
          break;
        case Format::kJson:
          out << "{\"VolumeLabel\":" << JsonString(tree.label)
              << ",\"path\":" << printout::JsonQuote(catalog_index::PathText(d.path))
              << ",\"depth\":" << d.depth << ",\"files\":" << d.files << ",\"bytes\":" << d.bytes
              << ",\"total_files\":" << d.total_files << ",\"total_bytes\":" << d.total_bytes
              << ",\"exact\":" << exact << "}\n";
          break;
      }
    }
    if (o.format == Format::kTable) out << "\n";
  };
  std::string why;
  // Two kinds of message come back: warnings, which are noted on `err` as they arrive, and `why`,
  // which explains a false result.
  const bool read = medium_tree::ForEachMediumTree(
      dta, [&](std::string_view label) { return LabelWanted(o.labels, label); }, put,
      [&](const std::string& warning) { err << "kxlist: " << ShownText(warning) << "\n"; }, &why);
  if (!read) {
    // Sends out the media already listed before the error message is written.
    out.flush();
    err << "kxlist: " << ShownText(why) << "\n";
    return kExitError;
  }
  if (o.format == Format::kTable) {
    out << "(" << Plural(media, "medium", "media") << ", " << Plural(files, "file", "files") << ", "
        << Plural(bytes, "byte", "bytes") << ")\n";
  }
  out.flush();
  if (!out) {
    err << "kxlist: cannot write the listing\n";
    return kExitError;
  }
  return kExitOk;
}

}  // namespace

// Parse has ruled out conflicting modes, so the order of the tests below decides nothing between
// them. The record listing is what remains when no mode was asked for.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  int exit_code = kExitOk;
  std::optional<Options> o = Parse(args, err, exit_code);
  if (!o) return exit_code;
  if (o->help) {
    out << kHelp;
    return kExitOk;
  }
  // An empty argument counts as a name in Parse and so has to be refused here.
  if (o->database.empty()) return UsageError(err, "DATABASE is empty");
  if (o->tree) return ListTree(*o, out, err);
  if (o->check) {
    // The check's own code stands only if the verdict could be written: files that agree still
    // give 1 when the output fails.
    const int code = CheckCatalog(o->database, out);
    out.flush();
    if (!out) {
      err << "kxlist: cannot write the listing\n";
      return kExitError;
    }
    return code;
  }

  if (o->sha256sums) return PutSha256sums(*o, out, err);

  const std::string path = WithExtension(o->database, o->sum ? "SUM" : "DTA");
  // The size must belong to the file chosen above, since the reader cuts the file by it and the
  // decoders below expect a whole record of that kind.
  const size_t size = o->sum ? kSumRecordSize : kDtaRecordSize;
  std::optional<RecordReader> reader = companion::OpenCatalogFile("kxlist", path, size, err);
  if (!reader) return kExitError;
  // The index's rows, when it has some; a damaged one only leaves them out.
  std::unique_ptr<catalog_index::IndexReader> index;
  index_rows::CatalogRows rows;
  // The index describes files, not SUM records; with --sum it stays null, which turns off the
  // block reading below.
  if (!o->sum) index = index_rows::OpenBeside("kxlist", path, err);
  if (index) {
    std::string warning;
    if (!rows.Load(*index, index_rows::ReadStamps(WithExtension(o->database, "SUM")), &warning)) {
      // Only a note: `index` stays set, so the three extra columns remain in the listing.
      err << "kxlist: " << warning << '\n';
    }
  }
  DtaRecord dta;
  SumRecord sum;
  // Built from blank records, for the names and widths alone.
  std::vector<Field> header = o->sum ? SumFields(sum) : DtaFields(dta, 0);
  // Must be decided by the same test as the call in the loop, or header and records would differ
  // in their columns.
  if (index) AddFullName(header, nullptr);
  PutHeader(out, o->format, header);
  uint64_t count = 0;
  // With rows: records taken in blocks, their rows read in the index's order.
  constexpr size_t kBlock = 65536;
  // Holds copies of at most 65536 records, which bounds the memory a large catalogue needs.
  std::vector<uint8_t> block;
  // One entry for each record in `block`, null where there is no current row; `next` indexes both.
  std::vector<const index_rows::FullName*> names;
  size_t next = 0;
  for (;;) {
    const uint8_t* image = nullptr;
    const index_rows::FullName* name = nullptr;
    if (index) {
      // Both are 0 at the start, so the first pass fills a block too.
      if (next == names.size()) {
        block.clear();
        while (block.size() < kBlock * kDtaRecordSize) {
          const uint8_t* r = reader->Next();
          if (!r) break;
          block.insert(block.end(), r, r + kDtaRecordSize);
        }
        std::string warning;
        rows.TakeBlock(block.data(), block.size() / kDtaRecordSize, names, &warning);
        if (!warning.empty()) err << "kxlist: " << warning << '\n';
        next = 0;
        // A short block does not end the listing. Its records are shown first, and the next
        // refill, which finds none, stops the loop.
        if (names.empty()) break;
      }
      image = &block[next * kDtaRecordSize];
      name = names[next++];
    } else {
      image = reader->Next();
      if (!image) break;
    }
    std::vector<Field> fields;
    if (o->sum) {
      DecodeSum(image, sum);
      fields = SumFields(sum);
    } else {
      DecodeDta(image, dta);
      fields = DtaFields(dta, dta.Description.length());
      if (index) AddFullName(fields, name);
    }
    PutRecord(out, o->format, fields);
    ++count;
  }
  // The loop ends the same way on a damaged file as at its end. The records before the damage are
  // listed by then, and are flushed ahead of the message.
  if (reader->error()) {
    out.flush();
    companion::ReportReadError("kxlist", path, *reader, err);
    return kExitError;
  }
  // The count goes with the table only, so that CSV and JSON hold nothing but records.
  if (o->format == Format::kTable) {
    out << "(" << count << (count == 1 ? " record" : " records") << ")\n";
  }
  // A printout that did not reach its reader (disk full, closed pipe) is no success.
  out.flush();
  if (!out) {
    err << "kxlist: cannot write the listing\n";
    return kExitError;
  }
  return kExitOk;
}

}  // namespace kxp::kxlist
