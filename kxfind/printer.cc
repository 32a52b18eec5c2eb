/*
 * Turns the hits, media and copy counts of a finished search into lines on the output stream.
 * Grouped, MediaList and Copies are the entry points. For CSV and JSON, Grouped and Copies pass
 * each hit to HitRecord, while their tables are built from the cells that TextOf and HitCells
 * prepare. Everything is read from the shared found_ by index, and nothing in it is changed. Text
 * from the records is in code page 437 and catalog paths are UTF-8, so the two go through
 * different output calls.
 */
#include "kxfind/printer.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "catalog/catalog_index.h"
#include "catalog/find_fields.h"
#include "catalog/find_selection.h"
#include "catalog/printout.h"
#include "catalog/records.h"
#include "platform/cp437.h"
#include "platform/shown_text.h"

namespace kxp::kxfind {

using namespace ::kxp::find;  // the shared selection kxfind is built on
namespace {

using printout::Cell;

// Text fields of one hit (CP437), trailing blanks dropped.
struct HitText {
  std::string dir, name, archive, description;
  // Both are the record's signed 32-bit values: a size can be negative, and one past 2 GiB does
  // not fit, which is why the index's size is preferred where there is one.
  int32_t size, stamp;
};
HitText TextOf(const uint8_t* image) {
  HitText t;
  t.dir = std::string(TrimBlanksRight(Field(image, dta::kDirName, dta::kDirNameMax)));
  std::string_view stored = Field(image, dta::kFileName, dta::kFileNameMax);
  // Blanks are dropped throughout the name, not just at its end: a stored "AB  .TXT" becomes
  // "AB.TXT".
  for (char c : stored) {
    if (c != ' ') t.name += c;
  }
  // The marker for no archive is compared with the field before trimming; a match leaves t.archive
  // empty, which prints as a blank column.
  std::string_view archive = Field(image, dta::kArchiveName, dta::kArchiveNameMax);
  if (archive != kNoArchive) t.archive = std::string(TrimBlanksRight(archive));
  t.description =
      std::string(TrimBlanksRight(Field(image, dta::kDescription, dta::kDescriptionMax)));
  t.size = LoadI32(image + dta::kFileSize);
  t.stamp = LoadI32(image + dta::kFileStamp);
  return t;
}

// The size column: the exact size where the index knows it.
std::vector<Cell> HitCells(const HitText& t, const index_rows::FullName* name = nullptr) {
  // The order of the cells matters: Copies removes the archive by its position, 2. For a file of
  // 5368709120 bytes whose record says 2147483647, the former is shown if `name` is given.
  return {Cell{t.dir, 13}, Cell{t.name, 12}, Cell{t.archive, 8},
          Cell{name ? std::to_string(name->size) : std::to_string(t.size), 11, true},
          Cell{printout::StampText(t.stamp), 19}};
}

// The line under a hit with its full path, and its tape file on a tape.
std::string PathLine(const index_rows::FullName& name) {
  std::string line = "    " + ShownText(name.path, ShownAs::kName);
  if (name.tape_file) line += "  (tape file " + std::to_string(*name.tape_file) + ")";
  return line;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<uint32_t> Printer::MediaInOrder(const std::vector<bool>& used) const {
  std::vector<uint32_t> order;
  for (uint32_t m = 0; m < found_.media.size(); ++m) {
    if (used[m]) order.push_back(m);
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Medium& x = found_.media[a];
    const Medium& y = found_.media[b];
    // Labels compare as unsigned bytes, so upper case sorts before lower case and bytes from 0x80
    // up come after ASCII. The catalog decides between equal labels, which two catalogs can both
    // hold.
    if (x.label != y.label) return std::string_view(x.label) < std::string_view(y.label);
    return x.catalog < y.catalog;
  });
  return order;
}

// The columns must follow the order of the put calls in HitRecord, and `copies` must be true
// exactly when HitRecord gets a count other than 0; otherwise values land under the wrong heading.
void Printer::HitHeader(bool copies) {
  if (format_ != Format::kCsv) return;
  out_ << "Catalog,VolumeLabel,Comment,CatalogStamp,DirName,FileName,ArchiveName,FileSize,"
          "FileStamp,Description"
       << (copies ? ",Copies" : "") << (found_.indexed ? ",bytes,tape_file,path" : "") << '\n';
}

// A negative index marks a hit without a row in the index. The pointer goes into found_.names and
// is valid only while that vector is unchanged.
const index_rows::FullName* Printer::NameOf(const Hit& hit) const {
  return hit.name < 0 ? nullptr : &found_.names[static_cast<size_t>(hit.name)];
}

std::string Printer::RestoreCommand(uint32_t m) const {
  const Medium& medium = found_.media[m];
  if (printout::LabelText(medium.label).empty()) return "";
  std::vector<std::string> words{"kxrestore"};
  // The selection is narrowed to this one catalog and label, giving for example: kxrestore --label
  // DISK1 CAT.DTA -- '*.TXT' SETUP.EXE. The label is converted because the words of the command
  // are UTF-8.
  for (std::string& a : SelectionArgs(selection_, {found_.catalogs[medium.catalog].path},
                                      {Cp437ToUtf8(printout::LabelText(medium.label))})) {
    words.push_back(std::move(a));
  }
  return printout::ShellLine(words);
}

void Printer::HitRecord(const Hit& hit, uint32_t copies) {
  const Medium& m = found_.media[hit.medium];
  const HitText t = TextOf(hit.image);
  const bool json = format_ == Format::kJson;
  std::string line;
  bool first = true;
  // An empty value (no SUM record) is null in JSON and an empty CSV field.
  auto put = [&](const char* name, const std::string& value) {
    if (!first) line += ',';
    first = false;
    if (json) line += std::string("\"") + name + "\":";
    // Text comes in already quoted, so an empty string in JSON is still a pair of quotes and only
    // a value missing altogether turns into null. CSV ignores `name`, so there the order of the
    // calls alone ties a value to its column.
    line += json && value.empty() ? "null" : value;
  };
  const std::string catalog = found_.catalogs[m.catalog].path;
  put("Catalog", json ? printout::JsonQuote(catalog) : printout::CsvQuote(catalog));
  // For code page 437 text. The catalog path and the full path are UTF-8 already and go through
  // JsonQuote or CsvQuote; converting them again would garble characters outside ASCII.
  auto text = [&](std::string_view cp437) {
    return json ? printout::JsonString(cp437) : printout::CsvField(cp437);
  };
  put("VolumeLabel", text(printout::LabelText(m.label)));
  put("Comment", m.sum ? text(std::string(TrimBlanksRight(m.sum->Comment.view()))) : "");
  put("CatalogStamp", m.sum ? text(printout::StampText(m.sum->CatalogStamp)) : "");
  put("DirName", text(t.dir));
  put("FileName", text(t.name));
  put("ArchiveName", text(t.archive));
  put("FileSize", std::to_string(t.size));
  put("FileStamp", text(printout::StampText(t.stamp)));
  put("Description", text(t.description));
  if (copies) put("Copies", std::to_string(copies));
  // Tied to found_.indexed and not to this hit: a hit without a row still fills its three columns
  // with empty values, so the CSV line keeps the header's width.
  if (found_.indexed) {
    const index_rows::FullName* name = NameOf(hit);
    put("bytes", name ? std::to_string(name->size) : "");
    put("tape_file", name && name->tape_file ? std::to_string(*name->tape_file) : "");
    const std::string path = name ? catalog_index::PathText(name->path) : "";
    put("path", name ? (json ? printout::JsonQuote(path) : printout::CsvQuote(path)) : "");
  }
  // CSV keeps its columns; a CSV reader has the catalog and label to hand.
  if (json) {
    const std::string restore = RestoreCommand(hit.medium);
    put("restore", restore.empty() ? "" : printout::JsonQuote(restore));
  }
  out_ << (json ? "{" + line + "}" : line) << '\n';
}

void Printer::Grouped(const std::vector<uint32_t>& hits) {
  if (format_ != Format::kTable) {
    HitHeader(false);
    for (uint32_t h : hits) HitRecord(found_.hits[h], 0);
    return;
  }
  std::vector<bool> used(found_.media.size());
  for (uint32_t h : hits) used[found_.hits[h].medium] = true;
  uint32_t shown = 0;
  // `h` moves through the hits once, across all media. This works only because the hits come in
  // the order of MediaInOrder; a hit out of order would end its group early, and hits could be
  // missing from the table yet still be counted below.
  size_t h = 0;
  for (uint32_t m : MediaInOrder(used)) {
    const Medium& medium = found_.media[m];
    if (shown++) out_ << '\n';
    std::vector<Cell> head{Cell{std::string(printout::LabelText(medium.label)), 11}};
    if (medium.sum) {
      head.push_back(Cell{std::string(TrimBlanksRight(medium.sum->Comment.view())), 40});
      head.push_back(Cell{"catalogued " + printout::StampText(medium.sum->CatalogStamp), 0});
    }
    std::string line = printout::TableLine(head);
    if (several_) line += "  in " + ShownText(found_.catalogs[medium.catalog].path);
    out_ << TrimBlanksRight(line) << '\n';
    for (; h < hits.size() && found_.hits[hits[h]].medium == m; ++h) {
      const Hit& hit = found_.hits[hits[h]];
      const HitText t = TextOf(hit.image);
      const index_rows::FullName* name = NameOf(hit);
      std::vector<Cell> cells = HitCells(t, name);
      cells.push_back(Cell{t.description, 0});
      out_ << TrimBlanksRight("  " + printout::TableLine(cells)) << '\n';
      if (name) out_ << PathLine(*name) << '\n';
    }
    if (const std::string restore = RestoreCommand(m); !restore.empty()) {
      out_ << "  restore: " << ShownText(restore) << '\n';
    }
  }
  out_ << "(" << Count(hits.size(), "hit", "hits") << " on " << Count(shown, "medium", "media")
       << ")\n";
}

void Printer::MediaList(const std::vector<uint32_t>& hits) {
  std::vector<bool> used(found_.media.size());
  std::vector<uint64_t> count(found_.media.size());
  std::vector<int64_t> bytes(found_.media.size());
  for (uint32_t h : hits) {
    const Hit& hit = found_.hits[h];
    used[hit.medium] = true;
    ++count[hit.medium];
    const index_rows::FullName* name = NameOf(hit);
    // Summed in 64 bits, as one 5 GiB file already exceeds the record's field. Unlike in Grouped,
    // the hits may come in any order, since the totals are kept per medium number.
    bytes[hit.medium] +=
        name ? static_cast<int64_t>(name->size) : LoadI32(hit.image + dta::kFileSize);
  }
  const std::vector<uint32_t> order = MediaInOrder(used);
  if (format_ == Format::kCsv) out_ << "Catalog,VolumeLabel,Comment,CatalogStamp,Hits,Bytes\n";
  if (format_ == Format::kTable) {
    std::vector<Cell> head{Cell{"Label", 11}, Cell{"Hits", 8, true}, Cell{"Bytes", 14, true},
                           Cell{"Catalogued", 19}, Cell{"Comment", several_ ? 40 : 0}};
    // A cell of its own, so the comment before it is padded to its column.
    if (several_) head.push_back(Cell{"Catalog", 0});
    out_ << printout::TableLine(head) << '\n';
  }
  for (uint32_t m : order) {
    const Medium& medium = found_.media[m];
    const std::string comment =
        medium.sum ? std::string(TrimBlanksRight(medium.sum->Comment.view())) : "";
    const std::string stamp = medium.sum ? printout::StampText(medium.sum->CatalogStamp) : "";
    const std::string& catalog = found_.catalogs[medium.catalog].path;
    const std::string label(printout::LabelText(medium.label));
    if (format_ == Format::kTable) {
      std::vector<Cell> row{Cell{label, 11}, Cell{std::to_string(count[m]), 8, true},
                            Cell{std::to_string(bytes[m]), 14, true}, Cell{stamp, 19},
                            Cell{comment, several_ ? 40 : 0}};
      // The catalog's path is the host's UTF-8, not code page 437.
      if (several_) row.push_back(Cell{"", 0});
      // With a single catalog, trimming removes the padding of the stamp and comment that a medium
      // without a SUM record leaves empty, so its line ends after the bytes.
      out_ << TrimBlanksRight(printout::TableLine(row) + (several_ ? ShownText(catalog) : ""))
           << '\n';
    } else if (format_ == Format::kCsv) {
      out_ << printout::CsvQuote(catalog) << ',' << printout::CsvField(label) << ','
           << (medium.sum ? printout::CsvField(comment) : "") << ','
           << (medium.sum ? printout::CsvField(stamp) : "") << ',' << count[m] << ',' << bytes[m]
           << '\n';
    } else {
      out_ << "{\"Catalog\":" << printout::JsonQuote(catalog)
           << ",\"VolumeLabel\":" << printout::JsonString(label)
           << ",\"Comment\":" << (medium.sum ? printout::JsonString(comment) : "null")
           << ",\"CatalogStamp\":" << (medium.sum ? printout::JsonString(stamp) : "null")
           << ",\"Hits\":" << count[m] << ",\"Bytes\":" << bytes[m] << ",\"restore\":";
      const std::string restore = RestoreCommand(m);
      out_ << (restore.empty() ? "null" : printout::JsonQuote(restore)) << "}\n";
    }
  }
  if (format_ == Format::kTable) {
    out_ << "(" << Count(hits.size(), "hit", "hits") << " on "
         << Count(order.size(), "medium", "media") << ")\n";
  }
}

void Printer::Copies(const std::vector<FileCopies>& files, CopyBound bound) {
  if (format_ != Format::kTable) {
    HitHeader(true);
    for (const FileCopies& f : files) {
      for (uint32_t h : f.hits) HitRecord(found_.hits[h], f.media);
    }
    return;
  }
  for (const FileCopies& f : files) {
    std::vector<std::string> labels;
    std::vector<uint32_t> shelves;
    for (uint32_t h : f.hits) {
      const Medium& m = found_.media[found_.hits[h].medium];
      // Several hits can lie on one medium, catalogued twice or with its label padded differently;
      // they share a shelf. Only the first is listed, so the labels agree with f.media: hits on
      // disk1, DISK1 and DISK2 give "on 2 media: DISK2, disk1".
      if (std::find(shelves.begin(), shelves.end(), m.shelf) != shelves.end()) continue;
      shelves.push_back(m.shelf);
      labels.emplace_back(printout::LabelText(m.label));
    }
    std::sort(labels.begin(), labels.end());
    std::string on = "on " + Count(f.media, "medium", "media") + ":";
    for (size_t i = 0; i < labels.size(); ++i) on += (i ? ", " : " ") + labels[i];
    // The file as its first copy with a full name shows it, else as its
    // first copy.
    uint32_t shown = f.hits[0];
    const index_rows::FullName* name = nullptr;
    for (uint32_t h : f.hits) {
      // Stays null when no hit has a full name; then the first hit is shown and no path line
      // follows. f.hits must not be empty.
      name = NameOf(found_.hits[h]);
      if (name) {
        shown = h;
        break;
      }
    }
    std::vector<Cell> cells = HitCells(TextOf(found_.hits[shown].image), name);
    cells.erase(cells.begin() + 2);  // the tape volume differs between copies
    cells.push_back(Cell{on, 0});
    out_ << printout::TableLine(cells) << '\n';
    if (name) out_ << PathLine(*name) << '\n';
  }
  out_ << "(" << Count(files.size(), "file", "files")
       << (bound.above ? " on more than " : " on fewer than ")
       << Count(bound.count, "medium", "media") << ")\n";
}

}  // namespace kxp::kxfind
