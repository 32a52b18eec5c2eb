// What kxfind's tests share: catalogs written as the cataloguers write
// them, a run of kxfind in the test's process, and its CSV and JSON output
// read back. Included by tests only.
#ifndef KXP_KXFIND_KXFIND_TESTING_H_
#define KXP_KXFIND_KXFIND_TESTING_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "kxfind/kxfind.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxfind {

// What one run left behind: its exit code and the full text of both streams.
struct Output {
  int code;
  std::string out, err;
};

// Takes the arguments as Run does, without the program name.
inline Output Find(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = Run(args, out, err);
  return {code, out.str(), err.str()};
}

// One entry as the catalogue writers build it.
struct Entry {
  // The defaults let a test name only what matters to it. Two entries that differ just in label
  // agree in name, directory, size and date, which makes them copies of one file.
  Entry(std::string name, std::string label, std::string dir = "\\", int32_t size = 100,
        int32_t stamp = EncodeStamp(1993, 6, 15, 10, 30, 0),
        std::string archive = std::string(kNoArchive), std::string description = "")
      : name(std::move(name)),
        label(std::move(label)),
        dir(std::move(dir)),
        size(size),
        stamp(stamp),
        archive(std::move(archive)),
        description(std::move(description)) {}
  std::string name;  // as typed: "README.TXT"
  std::string label;
  std::string dir;
  int32_t size;
  int32_t stamp;
  std::string archive;
  std::string description;
  // Not a constructor argument: code that needs another value sets it afterwards, as VolumeEntry
  // does.
  uint8_t attribute = 255;  // KXT's file entries
};

// A tape's volume entry as KXT writes it.
inline Entry VolumeEntry(int volume, std::string label) {
  // Volume 7 gives VOL__007.TAP, 12 characters, which fits with its closing zero.
  char name[16];
  std::snprintf(name, sizeof name, "VOL__%03d.TAP", volume);
  Entry e(name, std::move(label), "\\", 1024, EncodeStamp(1993, 6, 15, 22, 30, 0));
  e.attribute = 0;
  return e;
}

// The ASSERT macros need a function returning void, and they leave only this function: the calling
// test runs on after a failure here.
inline void WriteDtaFile(const std::string& path, const std::vector<Entry>& entries) {
  std::optional<RecordWriter> w = RecordWriter::CreateShared(path, kDtaRecordSize);
  ASSERT_TRUE(w);
  for (const Entry& e : entries) {
    std::string desc = e.description;
    // Pads with blanks to the fixed length, and cuts a longer text to it.
    desc.resize(dta::kDescriptionMax, ' ');
    const DtaRecord r = testing::Dta(PaddedFileName(e.name).view(), e.label,
                                     {.dir = e.dir,
                                      .size = e.size,
                                      .stamp = e.stamp,
                                      .description = desc,
                                      .archive = e.archive,
                                      .attribute = e.attribute});
    ASSERT_TRUE(w->Append(EncodeDta(r).data()));
  }
  ASSERT_TRUE(w->Close());
}

struct MediumSum {
  std::string label;
  std::string comment;
  int32_t stamp;
};

// An empty list still creates the file but appends no record, which gives a catalog whose media
// have no SUM entry.
inline void WriteSumFile(const std::string& path, const std::vector<MediumSum>& media) {
  std::optional<RecordWriter> w = RecordWriter::CreateShared(path, kSumRecordSize);
  ASSERT_TRUE(w);
  for (const MediumSum& m : media) {
    std::string comment = m.comment;
    comment.resize(sum::kCommentMax, ' ');
    ASSERT_TRUE(w->Append(EncodeSum(testing::Sum(m.label, comment, m.stamp)).data()));
  }
  ASSERT_TRUE(w->Close());
}

// A CSV line split into its fields ("" doubled inside quotes).
inline std::vector<std::string> CsvFields(const std::string& line) {
  // Starts with one field, so a line with n commas outside quotes gives n + 1 fields and an empty
  // line gives one empty field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // The doubled quote must be tested before the single one, which would otherwise close the
    // field. The field "a ""b"", c" comes out as a "b", c, its comma kept because quoted is still
    // true there.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// CSV output as rows of column name -> value.
inline std::vector<std::map<std::string, std::string>> CsvRows(const std::string& text) {
  // Lines are split before quotes are looked at, so a value may not hold a line break.
  std::vector<std::string> lines = kxp::testing::SplitLines(text);
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> header = CsvFields(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> f = CsvFields(lines[i]);
    // A wrong field count is recorded but does not stop the run; the loop below therefore ends at
    // the shorter of the two.
    EXPECT_EQ(f.size(), header.size()) << lines[i];
    std::map<std::string, std::string> row;
    for (size_t k = 0; k < header.size() && k < f.size(); ++k) row[header[k]] = f[k];
    rows.push_back(row);
  }
  return rows;
}

// One flat JSON object (strings, integers, null) as name -> value; null
// gives "<null>".
inline std::map<std::string, std::string> JsonObject(const std::string& line) {
  std::map<std::string, std::string> obj;
  size_t i = 0;
  // Reads a string with i on its opening quote and leaves i just past the closing one; the loop
  // below relies on that to find the colon or comma.
  auto str = [&]() {
    std::string s;
    EXPECT_EQ(line[i], '"') << line;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\') {
        ++i;
        if (line[i] == 'u') {
          s += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
          i += 4;
        } else {
          s += line[i];
        }
      } else {
        s += line[i];
      }
    }
    ++i;
    return s;
  };
  EXPECT_EQ(line.front(), '{');
  EXPECT_EQ(line.back(), '}');
  i = 1;
  while (i < line.size() && line[i] != '}') {
    std::string key = str();
    EXPECT_EQ(line[i], ':') << line;
    ++i;
    if (line[i] == '"') {
      obj[key] = str();
    } else {
      // A bare number or null runs up to the next comma or brace. i stays on that character, so a
      // comma is skipped below and a brace ends the loop.
      size_t end = line.find_first_of(",}", i);
      std::string raw = line.substr(i, end - i);
      obj[key] = raw == "null" ? "<null>" : raw;
      i = end;
    }
    if (line[i] == ',') ++i;
  }
  return obj;
}

// For --csv output only. A multiset keeps duplicates but not the order of rows, and at() throws
// when the column does not exist.
inline std::multiset<std::string> Column(const Output& o, const std::string& name) {
  std::multiset<std::string> values;
  for (const auto& row : CsvRows(o.out)) values.insert(row.at(name));
  return values;
}

// A file as the index holds it: the record it belongs to and its full name.
struct IndexedFile {
  Entry entry;
  std::string path;
  // The exact size, kept apart from entry.size, so that a test can let the index and the record
  // differ.
  uint64_t size;
  std::optional<int> tape_file = std::nullopt;
  int64_t mtime = 1700000000;
};

// The rows of one medium, written into the index at `path` with `stamp`.
inline void WriteIndexRows(const std::string& path, const std::string& label, int32_t stamp,
                           const std::vector<IndexedFile>& files) {
  catalog_index::MediumRows rows;
  rows.label = Text(label);
  rows.catalog_stamp = stamp;
  for (const IndexedFile& f : files) {
    catalog_index::FileRow r;
    // Padded the same way as in WriteDtaFile, so that row and record carry the same name.
    r.file_name = PaddedFileName(f.entry.name).str();
    r.dir_name = f.entry.dir;
    r.archive_name = f.entry.archive;
    r.record_size = f.entry.size;
    r.record_stamp = f.entry.stamp;
    r.path = f.path;
    r.size = f.size;
    r.mtime = f.mtime;
    r.tape_file = f.tape_file;
    rows.files.push_back(r);
  }
  // An empty string means success; any other text is shown by the failed assertion.
  ASSERT_EQ(catalog_index::ReplaceMedium(path, rows), "");
}

class KxfindTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_ / name; }
  // GoogleTest builds a new fixture for each test, so each has a directory of its own.
  kxp::testing::TempDir dir_;
};

}  // namespace kxp::kxfind

#endif  // KXP_KXFIND_KXFIND_TESTING_H_
