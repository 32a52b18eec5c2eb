#include "kxfind/kxfind.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "common/record_file.h"
#include "common/records.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxfind {
namespace {

using kxp::testing::SplitLines;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

struct Output {
  int code;
  std::string out, err;
};

Output Find(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = Run(args, out, err);
  return {code, out.str(), err.str()};
}

// One entry as the catalogue writers build it.
struct Entry {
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
  uint8_t attribute = 255;  // KXT's file entries
};

// A tape's volume entry as KXT writes it.
Entry VolumeEntry(int volume, std::string label) {
  char name[16];
  std::snprintf(name, sizeof name, "VOL__%03d.TAP", volume);
  Entry e(name, std::move(label), "\\", 1024, EncodeStamp(1993, 6, 15, 22, 30, 0));
  e.attribute = 0;
  return e;
}

void WriteDtaFile(const std::string& path, const std::vector<Entry>& entries) {
  std::optional<RecordWriter> w = RecordWriter::CreateShared(path, kDtaRecordSize);
  ASSERT_TRUE(w);
  for (const Entry& e : entries) {
    DtaRecord r;
    r.FileName = PaddedFileName(e.name);
    r.SetDirName(e.dir);
    r.SetVolumeLabel(e.label);
    r.SetArchiveName(e.archive);
    r.FileSize = e.size;
    r.FileStamp = e.stamp;
    r.Attribute = e.attribute;
    std::string desc = e.description;
    desc.resize(dta::kDescriptionMax, ' ');
    r.SetDescription(desc);
    ASSERT_TRUE(w->Append(EncodeDta(r).data()));
  }
  ASSERT_TRUE(w->Close());
}

struct Medium {
  std::string label;
  std::string comment;
  int32_t stamp;
};

void WriteSumFile(const std::string& path, const std::vector<Medium>& media) {
  std::optional<RecordWriter> w = RecordWriter::CreateShared(path, kSumRecordSize);
  ASSERT_TRUE(w);
  for (const Medium& m : media) {
    SumRecord r;
    r.SetVolumeLabel(m.label);
    r.CatalogStamp = m.stamp;
    std::string comment = m.comment;
    comment.resize(sum::kCommentMax, ' ');
    r.SetComment(comment);
    ASSERT_TRUE(w->Append(EncodeSum(r).data()));
  }
  ASSERT_TRUE(w->Close());
}

// A CSV line split into its fields ("" doubled inside quotes).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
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
std::vector<std::map<std::string, std::string>> CsvRows(const std::string& text) {
  std::vector<std::string> lines = SplitLines(text);
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> header = CsvFields(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> f = CsvFields(lines[i]);
    EXPECT_EQ(f.size(), header.size()) << lines[i];
    std::map<std::string, std::string> row;
    for (size_t k = 0; k < header.size() && k < f.size(); ++k) row[header[k]] = f[k];
    rows.push_back(row);
  }
  return rows;
}

// One flat JSON object (strings, integers, null) as name -> value; null
// gives "<null>".
std::map<std::string, std::string> JsonObject(const std::string& line) {
  std::map<std::string, std::string> obj;
  size_t i = 0;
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
      size_t end = line.find_first_of(",}", i);
      std::string raw = line.substr(i, end - i);
      obj[key] = raw == "null" ? "<null>" : raw;
      i = end;
    }
    if (line[i] == ',') ++i;
  }
  return obj;
}

std::multiset<std::string> Column(const Output& o, const std::string& name) {
  std::multiset<std::string> values;
  for (const auto& row : CsvRows(o.out)) values.insert(row.at(name));
  return values;
}

class KxfindTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_ / name; }
  TempDir dir_;
};

TEST_F(KxfindTest, MaskForms) {
  WriteDtaFile(Path("CAT.DTA"), {{"README.TXT", "D1"},
                                 {"REPORT1.TXT", "D1"},
                                 {"REPORT12.TXT", "D1"},
                                 {"TAXES93.DOC", "D1"},
                                 {"MYTAX.XLS", "D1"},
                                 {"MAKEFILE", "D1"},
                                 {"lower.txt", "D1"}});
  WriteSumFile(Path("CAT.SUM"), {});
  using Names = std::multiset<std::string>;
  struct Case {
    std::vector<std::string> masks;
    Names names;
  } cases[] = {
      {{"*.TXT"}, {"README.TXT", "REPORT1.TXT", "REPORT12.TXT", "lower.txt"}},
      {{"report?.txt"}, {"REPORT1.TXT"}},
      {{"=TAX"}, {"TAXES93.DOC", "MYTAX.XLS"}},
      {{"=tax"}, {"TAXES93.DOC", "MYTAX.XLS"}},
      {{"*.*"},
       {"README.TXT", "REPORT1.TXT", "REPORT12.TXT", "TAXES93.DOC", "MYTAX.XLS", "MAKEFILE",
        "lower.txt"}},
      {{"MAKEFILE"}, {"MAKEFILE"}},
      {{"*"}, {"MAKEFILE"}},
      {{"README"}, {}},  // README.* and README do not match README.TXT
      {{"*.DOC", "*.XLS", "=DOC"}, {"TAXES93.DOC", "MYTAX.XLS"}},  // each entry once
      {{"REPORT*.TXT"}, {"REPORT1.TXT", "REPORT12.TXT"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--csv", Path("CAT"), "--"};
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    Output o = Find(args);
    EXPECT_EQ(o.code, c.names.empty() ? kExitNothing : kExitFound) << c.masks[0] << o.err;
    EXPECT_EQ(Column(o, "FileName"), c.names) << c.masks[0];
  }
}

TEST_F(KxfindTest, Filters) {
  WriteDtaFile(Path("CAT.DTA"),
               {{"A.TXT", "TAPE_1", "\\", 10, EncodeStamp(1990, 1, 1, 0, 0, 0)},
                {"B.TXT", "TAPE_1", "~UTIL", 2048, EncodeStamp(1995, 3, 31, 12, 0, 0)},
                {"C.TXT", "TAPE_2", "\\DOS", 4096, EncodeStamp(2030, 7, 4, 8, 15, 0)},
                {"D.TXT", "DISK01", "~SRC", 1 << 20, EncodeStamp(2065, 12, 31, 23, 59, 59)}});
  using Names = std::multiset<std::string>;
  struct Case {
    std::vector<std::string> options;
    Names names;
  } cases[] = {
      {{"--dir", "~*"}, {"B.TXT", "D.TXT"}},
      {{"--dir=\\dos"}, {"C.TXT"}},
      {{"--dir", "\\", "--dir", "=SRC"}, {"A.TXT", "D.TXT"}},
      {{"--label", "TAPE*"}, {"A.TXT", "B.TXT", "C.TXT"}},
      {{"--label", "=K0"}, {"D.TXT"}},
      {{"--older", "1995-03-31 12:00"}, {"A.TXT"}},
      {{"--older", "1995-03-31T12:00:01"}, {"A.TXT", "B.TXT"}},
      // Dates after 2022 are stored as negative int32 and still compare right.
      {{"--newer", "2023-01-01"}, {"C.TXT", "D.TXT"}},
      {{"--newer", "2030-07-04 08:15:00", "--older", "2065-12-31"}, {}},
      {{"--newer", "1990-01-01", "--older", "2031-01-01"}, {"B.TXT", "C.TXT"}},
      {{"--min-size", "2K"}, {"B.TXT", "C.TXT", "D.TXT"}},
      {{"--max-size", "2048"}, {"A.TXT", "B.TXT"}},
      {{"--min-size", "2049", "--max-size", "1m"}, {"C.TXT", "D.TXT"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--csv", Path("CAT")});
    Output o = Find(args);
    EXPECT_EQ(o.code, c.names.empty() ? kExitNothing : kExitFound) << c.options[1] << o.err;
    EXPECT_EQ(Column(o, "FileName"), c.names) << c.options[1];
  }
}

TEST_F(KxfindTest, HitsGroupedByMediumInLabelOrder) {
  WriteDtaFile(Path("CAT.DTA"),
               {{"SETUP.EXE", "WEEKLY_2   ", "\\", 5000, EncodeStamp(1994, 2, 3, 4, 5, 6),
                 "VOL__001", "Installer"},
                {"REPORT.TXT", "DISK1", "~DOCS", 1234},
                {"ZED.TXT", "WEEKLY_2   ", "\\", 7, EncodeStamp(1994, 2, 3, 4, 5, 6), "VOL__002"},
                {"ABC.TXT", "WEEKLY_2   ", "\\", 8, EncodeStamp(1994, 2, 3, 4, 5, 6), "VOL__002"},
                {"OTHER.DOC", "DISK1"}});
  WriteSumFile(Path("CAT.SUM"),
               {{"DISK1", "Letters \x82t\x82", EncodeStamp(2026, 12, 20, 14, 5, 9)},
                {"WEEKLY_2   ", "Second backup", 670737800}});
  Output o = Find({Path("CAT"), "*.TXT", "SETUP.EXE"});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "DISK1        Letters \u00e9t\u00e9                               catalogued "
            "2026-12-20 14:05:09\n"
            "  ~DOCS          REPORT.TXT                     1234  1993-06-15 10:30:00\n"
            "\n"
            "WEEKLY_2     Second backup                             catalogued 1993-06-15 "
            "10:30:00\n"
            "  \\              ABC.TXT       VOL__002            8  1994-02-03 04:05:06\n"
            "  \\              SETUP.EXE     VOL__001         5000  1994-02-03 04:05:06  "
            "Installer\n"
            "  \\              ZED.TXT       VOL__002            7  1994-02-03 04:05:06\n"
            "(4 hits on 2 media)\n");
}

TEST_F(KxfindTest, SeveralCatalogsAreSearchedAsOneAndEachHitNamesItsCatalog) {
  WriteDtaFile(Path("A.DTA"), {{"X.TXT", "ZZ"}, {"Y.TXT", "MM"}});
  WriteDtaFile(Path("B.DTA"), {{"X.TXT", "MM"}});
  WriteSumFile(Path("A.SUM"), {});
  WriteSumFile(Path("B.SUM"), {});
  Output o = Find({Path("A"), Path("B.DTA"), "X.TXT"});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  std::vector<std::string> lines = SplitLines(o.out);
  ASSERT_EQ(lines.size(), 6u) << o.out;
  EXPECT_EQ(lines[0], "MM  in " + Path("B.DTA"));
  EXPECT_EQ(lines[3], "ZZ  in " + Path("A.DTA"));

  Output csv = Find({"--csv", Path("A"), Path("B"), "--"});
  std::vector<std::map<std::string, std::string>> rows = CsvRows(csv.out);
  ASSERT_EQ(rows.size(), 3u);
  // Label order first, then the catalogs in the order given.
  EXPECT_EQ(rows[0].at("Catalog"), Path("A.DTA"));
  EXPECT_EQ(rows[0].at("FileName"), "Y.TXT");
  EXPECT_EQ(rows[1].at("Catalog"), Path("B.DTA"));
  EXPECT_EQ(rows[2].at("VolumeLabel"), "ZZ");

  // --media: the Catalog column lines up under its heading, whatever the
  // comment's length (and with no SUM record at all).
  WriteSumFile(Path("B.SUM"), {{"MM", "Monday", 0}});
  Output media = Find({"--media", Path("A"), Path("B"), "--"});
  lines = SplitLines(media.out);
  ASSERT_EQ(lines.size(), 5u) << media.out;
  const size_t column = lines[0].find("Catalog", lines[0].find("Comment"));
  ASSERT_NE(column, std::string::npos);
  EXPECT_EQ(lines[1].find(Path("A.DTA")), column) << media.out;
  EXPECT_EQ(lines[2].find(Path("B.DTA")), column) << media.out;
  EXPECT_EQ(lines[3].find(Path("A.DTA")), column) << media.out;
}

TEST_F(KxfindTest, MediaToFetch) {
  WriteDtaFile(Path("CAT.DTA"), {{"A.DOC", "TAPE_B", "\\", 100},
                                 {"B.DOC", "TAPE_A", "\\", 20},
                                 {"C.DOC", "TAPE_B", "\\", 3},
                                 {"D.TXT", "TAPE_C", "\\", 1}});
  WriteSumFile(Path("CAT.SUM"),
               {{"TAPE_A", "Monday", EncodeStamp(2001, 2, 3, 4, 5, 6)}, {"TAPE_C", "x", 0}});
  Output o = Find({"--media", Path("CAT"), "*.DOC"});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_EQ(o.out,
            "Label            Hits           Bytes  Catalogued           Comment\n"
            "TAPE_A              1              20  2001-02-03 04:05:06  Monday\n"
            "TAPE_B              2             103\n"
            "(3 hits on 2 media)\n");

  Output json = Find({"--media", "--json", Path("CAT"), "*.DOC"});
  std::vector<std::string> lines = SplitLines(json.out);
  ASSERT_EQ(lines.size(), 2u);
  std::map<std::string, std::string> a = JsonObject(lines[0]);
  EXPECT_EQ(a["VolumeLabel"], "TAPE_A");
  EXPECT_EQ(a["Comment"], "Monday");
  EXPECT_EQ(a["Hits"], "1");
  EXPECT_EQ(a["Bytes"], "20");
  std::map<std::string, std::string> b = JsonObject(lines[1]);
  EXPECT_EQ(b["Comment"], "<null>");
  EXPECT_EQ(b["CatalogStamp"], "<null>");
  EXPECT_EQ(b["Bytes"], "103");
}

TEST_F(KxfindTest, CopiesBelow) {
  const int32_t day = EncodeStamp(1999, 9, 9, 9, 9, 0);
  WriteDtaFile(Path("A.DTA"), {
                                  {"ONE.TXT", "T1", "\\", 10, day},
                                  {"TWO.TXT", "T1", "\\", 20, day, "VOL__001"},
                                  {"TWO.TXT", "T2", "\\", 20, day, "VOL__003"},
                                  {"THREE.TXT", "T1", "\\", 30, day},
                                  {"THREE.TXT", "T2", "\\", 30, day},
                                  {"THREE.TXT", "T3", "\\", 30, day},
                                  // Not the same file: another directory, size or date.
                                  {"SAME.TXT", "T1", "\\", 40, day},
                                  {"SAME.TXT", "T2", "~X", 40, day},
                                  {"SAME.TXT", "T3", "\\", 41, day},
                                  {"SAME.TXT", "T4", "\\", 40, day + 1},
                                  // Twice on one medium is one copy.
                                  {"TWICE.TXT", "T1", "\\", 50, day, "VOL__001"},
                                  {"TWICE.TXT", "T1", "\\", 50, day, "VOL__002"},
                              });
  // The same tape catalogued in another database is the same medium.
  WriteDtaFile(Path("B.DTA"), {{"ONE.TXT", "T1 ", "\\", 10, day}, {"BONLY.TXT", "T9"}});
  WriteSumFile(Path("A.SUM"), {});
  WriteSumFile(Path("B.SUM"), {});

  Output o = Find({"--copies-below", "2", Path("A"), Path("B")});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_EQ(o.out,
            "\\              BONLY.TXT             100  1993-06-15 10:30:00  on 1 medium: T9\n"
            "\\              ONE.TXT                10  1999-09-09 09:09:00  on 1 medium: T1\n"
            "\\              SAME.TXT               40  1999-09-09 09:09:00  on 1 medium: T1\n"
            "\\              SAME.TXT               41  1999-09-09 09:09:00  on 1 medium: T3\n"
            "\\              SAME.TXT               40  1999-09-09 09:09:01  on 1 medium: T4\n"
            "\\              TWICE.TXT              50  1999-09-09 09:09:00  on 1 medium: T1\n"
            "~X             SAME.TXT               40  1999-09-09 09:09:00  on 1 medium: T2\n"
            "(7 files on fewer than 2 media)\n");

  Output three = Find({"--copies-below=3", "--csv", Path("A"), "T*.TXT"});
  EXPECT_EQ(three.code, kExitFound);
  std::vector<std::map<std::string, std::string>> rows = CsvRows(three.out);
  ASSERT_EQ(rows.size(), 4u) << three.out;  // TWO twice, TWICE twice; THREE has three
  EXPECT_EQ(rows[0].at("FileName"), "TWICE.TXT");
  EXPECT_EQ(rows[0].at("Copies"), "1");
  EXPECT_EQ(rows[0].at("ArchiveName"), "VOL__001");
  EXPECT_EQ(rows[2].at("FileName"), "TWO.TXT");
  EXPECT_EQ(rows[2].at("VolumeLabel"), "T1");
  EXPECT_EQ(rows[3].at("VolumeLabel"), "T2");
  EXPECT_EQ(rows[3].at("Copies"), "2");

  Output media = Find({"--copies-below", "3", "--media", Path("A"), "T*.TXT"});
  EXPECT_EQ(SplitLines(media.out).back(), "(4 hits on 2 media)");

  EXPECT_EQ(Find({"--copies-below", "4", Path("A"), "THREE.TXT"}).code, kExitFound);
  EXPECT_EQ(Find({"--copies-below", "3", Path("A"), "THREE.TXT"}).code, kExitNothing);
}

// A tape's volume entries are the tape's own records, not files: they are
// neither counted nor listed by --copies-below (a search finds them).
TEST_F(KxfindTest, CopiesBelowCountsOnlyFiles) {
  Entry diskette_file("VOL__001.TAP", "DISK1");
  diskette_file.attribute = 0x20;
  WriteDtaFile(Path("T.DTA"), {{"A.TXT", "T1"},
                               {"A.TXT", "T2"},
                               {"B.TXT", "T1"},
                               VolumeEntry(1, "T1"),
                               VolumeEntry(1, "T2"),
                               VolumeEntry(2, "T1"),
                               diskette_file});
  WriteSumFile(Path("T.SUM"), {});
  Output o = Find({"--copies-below", "2", Path("T")});
  EXPECT_EQ(o.code, kExitFound) << o.err;
  EXPECT_EQ(o.out,
            "\\              B.TXT                 100  1993-06-15 10:30:00  on 1 medium: T1\n"
            "\\              VOL__001.TAP          100  1993-06-15 10:30:00  on 1 medium: DISK1\n"
            "(2 files on fewer than 2 media)\n");
  EXPECT_EQ(Find({"--copies-below", "2", Path("T"), "VOL__002.TAP"}).code, kExitNothing);
  EXPECT_EQ(
      Column(Find({"--csv", Path("T"), "*.TAP"}), "FileName"),
      (std::multiset<std::string>{"VOL__001.TAP", "VOL__001.TAP", "VOL__001.TAP", "VOL__002.TAP"}));
}

// A DOS mask without '.' matches only names without an extension ('big*'
// misses BIG.IMG, 'letter*' the shortened LETTER~1.TXT): where such a mask
// finds nothing, kxfind says how to write it.
TEST_F(KxfindTest, MaskWithoutADotThatFindsNothingSaysHowToMatchExtensions) {
  WriteDtaFile(Path("C.DTA"), {{"BIG.IMG", "D1"}, {"LETTER~1.TXT", "D1"}, {"MAKEFILE", "D1"}});
  WriteSumFile(Path("C.SUM"), {});
  auto note = [](const std::string& mask) {
    return "kxfind: '" + mask +
           "' found nothing: a DOS mask without '.' matches only names without an extension; '" +
           mask + ".*' matches names with one too\n";
  };
  struct Case {
    std::vector<std::string> masks;
    int code;
    std::string err;
  } cases[] = {
      {{"big*"}, kExitNothing, note("big*")},
      {{"letter*"}, kExitNothing, note("letter*")},
      {{"big*.*"}, kExitFound, ""},
      {{"make*"}, kExitFound, ""},
      {{"big*", "make*"}, kExitFound, note("big*")},
      {{"=NONE"}, kExitNothing, ""},
      {{"*.DOC"}, kExitNothing, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {Path("C"), "--"};
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    Output o = Find(args);
    EXPECT_EQ(o.code, c.code) << c.masks[0];
    EXPECT_EQ(o.err, c.err) << c.masks[0];
  }
  // Every match kept out by another filter: the mask found nothing either.
  Output labelled = Find({"--label", "D2", Path("C"), "make*"});
  EXPECT_EQ(labelled.err, note("make*"));
}

TEST_F(KxfindTest, CopiesOfAFileOutOfNameOrderAreCountedTogether) {
  // X is settled with two media in its first run and comes again after Y.
  WriteDtaFile(Path("U.DTA"), {{"X.TXT", "T1"}, {"X.TXT", "T2"}, {"Y.TXT", "T1"}, {"X.TXT", "T3"}});
  WriteSumFile(Path("U.SUM"), {});
  Output two = Find({"--copies-below", "2", "--csv", Path("U")});
  EXPECT_EQ(Column(two, "FileName"), std::multiset<std::string>{"Y.TXT"});
  Output four = Find({"--copies-below", "4", Path("U"), "X.TXT"});
  EXPECT_EQ(
      SplitLines(four.out).at(0),
      "\\              X.TXT                 100  1993-06-15 10:30:00  on 3 media: T1, T2, T3");
}

TEST_F(KxfindTest, CopiesOfAFileAcrossReadBlocks) {
  // The two copies of X lie on both sides of the reader's first block.
  std::vector<Entry> entries;
  for (size_t i = 0; i + 1 < kRecordBlock; ++i) entries.push_back({"A.TXT", "T1", "\\", 1});
  entries.push_back({"X.TXT", "T1"});
  entries.push_back({"X.TXT", "T2"});
  entries.push_back({"Z.TXT", "T2"});
  // The second block overwrites the first in the reader's buffer.
  for (size_t i = 0; i < kRecordBlock; ++i) entries.push_back({"ZZ.TXT", "T3", "\\", 2});
  WriteDtaFile(Path("B.DTA"), entries);
  WriteSumFile(Path("B.SUM"), {});
  Output o = Find({"--copies-below", "2", "--csv", Path("B"), "--", "X.TXT", "Z.TXT"});
  EXPECT_EQ(Column(o, "FileName"), std::multiset<std::string>{"Z.TXT"});
  Output three = Find({"--copies-below", "3", "--csv", Path("B"), "X.TXT"});
  EXPECT_EQ(Column(three, "VolumeLabel"), (std::multiset<std::string>{"T1", "T2"}));
}

TEST_F(KxfindTest, CsvAndJsonParseBack) {
  WriteDtaFile(Path("CAT.DTA"),
               {{"CAF\x82.TXT", "DISK\"1", "\\DOS", -5, EncodeStamp(2040, 2, 29, 1, 2, 3),
                 "VOL__007", "say \"hi\", back\\slash"}});
  WriteSumFile(Path("CAT.SUM"), {{"DISK\"1", "comma, quote \"", 670737800}});
  const std::map<std::string, std::string> want = {
      {"Catalog", Path("CAT.DTA")},
      {"VolumeLabel", "DISK\"1"},
      {"Comment", "comma, quote \""},
      {"CatalogStamp", "1993-06-15 10:30:00"},
      {"DirName", "\\DOS"},
      {"FileName", "CAF\u00e9.TXT"},
      {"ArchiveName", "VOL__007"},
      {"FileSize", "-5"},
      {"FileStamp", "2040-02-29 01:02:03"},
      {"Description", "say \"hi\", back\\slash"},
  };
  Output csv = Find({"--csv", Path("CAT"), "caf\u00e9.*"});
  EXPECT_EQ(csv.code, kExitFound) << csv.err;
  std::vector<std::map<std::string, std::string>> rows = CsvRows(csv.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], want);

  Output json = Find({"--json", Path("CAT"), "CAF\u00e9.TXT"});
  EXPECT_EQ(json.code, kExitFound) << json.err;
  std::vector<std::string> lines = SplitLines(json.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(JsonObject(lines[0]), want);
}

TEST_F(KxfindTest, MissingSumOnlyDropsTheComments) {
  WriteDtaFile(Path("CAT.DTA"), {{"A.TXT", "DISK1"}});
  Output o = Find({Path("CAT"), "A.TXT"});
  EXPECT_EQ(o.code, kExitFound);
  EXPECT_EQ(o.err, "kxfind: " + Path("CAT.SUM") +
                       ": no such file; media shown without comment and date\n");
  EXPECT_EQ(SplitLines(o.out)[0], "DISK1");
  Output csv = Find({"--csv", Path("CAT"), "A.TXT"});
  EXPECT_EQ(CsvRows(csv.out).at(0).at("Comment"), "");
}

TEST_F(KxfindTest, ExitCodesAndUsage) {
  WriteDtaFile(Path("CAT.DTA"), {{"A.TXT", "DISK1"}});
  WriteSumFile(Path("CAT.SUM"), {});
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_part;
  } cases[] = {
      {{Path("CAT"), "A.TXT"}, kExitFound, ""},
      {{Path("CAT")}, kExitFound, ""},  // no mask: every entry
      {{Path("CAT"), Path("CAT"), "--"}, kExitFound, ""},
      {{Path("CAT"), "B.TXT"}, kExitNothing, ""},
      {{"--csv", Path("CAT"), "B.TXT"}, kExitNothing, ""},
      {{Path("MISSING"), "*.*"}, kExitTrouble, "MISSING.DTA: no such database file"},
      {{dir_.path(), "*.*"}, kExitTrouble, ": is a directory, not a database"},
      {{}, kExitTrouble, "missing CATALOG"},
      {{"*.TXT"}, kExitTrouble, "missing CATALOG"},
      {{"--", "*.TXT"}, kExitTrouble, "missing CATALOG"},
      {{"--xml", Path("CAT")}, kExitTrouble, "unrecognized option '--xml'"},
      {{"--csv", "--json", Path("CAT")}, kExitTrouble, "cannot be used together"},
      {{Path("CAT"), "--dir"}, kExitTrouble, "option '--dir' requires an argument"},
      {{"--older", "1993-02-30", Path("CAT")}, kExitTrouble, "invalid date for --older"},
      {{"--newer", "2066-01-01", Path("CAT")}, kExitTrouble, "invalid date for --newer"},
      {{"--newer", "1993-1-1", Path("CAT")}, kExitTrouble, "invalid date"},
      {{"--min-size", "12Q", Path("CAT")}, kExitTrouble, "invalid size for --min-size"},
      {{"--max-size", "-1", Path("CAT")}, kExitTrouble, "invalid size"},
      {{"--copies-below", "0", Path("CAT")}, kExitTrouble, "invalid count"},
      {{Path("CAT"), "--", ""}, kExitTrouble, "a mask may not be empty"},
      {{Path("CAT"), "\u20ac.TXT"}, kExitTrouble, "code page 437 lacks"},
  };
  for (const Case& c : cases) {
    Output o = Find(c.args);
    EXPECT_EQ(o.code, c.code) << (c.args.empty() ? "" : c.args[0]) << " " << o.err;
    EXPECT_NE(o.err.find(c.err_part), std::string::npos) << o.err;
    if (c.code == kExitTrouble) {
      EXPECT_EQ(o.out, "");
    }
  }
}

TEST_F(KxfindTest, OperandsSplitIntoCatalogsAndMasks) {
  WriteDtaFile(Path("A.DTA"), {{"A.TXT", "LA"}});
  WriteDtaFile(Path("B.DTA"), {{"B.TXT", "LB"}});
  WriteSumFile(Path("A.SUM"), {});
  WriteSumFile(Path("B.SUM"), {});
  using Names = std::multiset<std::string>;
  struct Case {
    std::vector<std::string> operands;
    Names names;
  } cases[] = {
      {{Path("A"), Path("B"), "*.TXT"}, {"A.TXT", "B.TXT"}},
      {{Path("A"), Path("B"), "B.TXT"}, {"B.TXT"}},  // the last one is the mask
      {{Path("A"), "=A", "B.TXT"}, {"A.TXT"}},       // masks from the first mask on
      {{Path("A"), Path("B"), "--", "B.TXT", "A.TXT"}, {"A.TXT", "B.TXT"}},
      {{Path("B")}, {"B.TXT"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--csv"};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    EXPECT_EQ(Column(Find(args), "FileName"), c.names) << c.operands.back();
  }
}

TEST_F(KxfindTest, OutputThatCannotBeWrittenIsAnError) {
  WriteDtaFile(Path("CAT.DTA"), {{"A.TXT", "DISK1"}});
  WriteSumFile(Path("CAT.SUM"), {});
  std::ostream out(nullptr);
  std::ostringstream err;
  EXPECT_EQ(kxfind::Run({Path("CAT")}, out, err), kExitTrouble);
  EXPECT_EQ(err.str(), "kxfind: cannot write the output\n");
}

TEST_F(KxfindTest, Help) {
  Output o = Find({"--help"});
  EXPECT_EQ(o.code, kExitFound);
  EXPECT_EQ(o.out.rfind("Usage: kxfind [OPTION]... CATALOG... [--] [MASK]...\n", 0), 0u);
}

}  // namespace
}  // namespace kxp::kxfind
