#include "catalog/full_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hostfs_faults.h"
#include "platform/sha256.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

TEST(FullListing, LinesReadBackAsWritten) {
  const FullListingEntry cases[] = {
      {"Documents/Tax returns/2023/return.pdf", 5368709120ull, 1700000000},
      {"back\\slash\nand line feed", 0, -86400},
      {"caf\xe9/\xc3\xa9t\xc3\xa9", 1, 0},
  };
  for (const FullListingEntry& e : cases) {
    std::string line = FullListingLine(e);
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const std::optional<FullListingEntry> back = ParseFullListingLine(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->path, e.path);
    EXPECT_EQ(back->size, e.size);
    EXPECT_EQ(back->mtime, e.mtime);
  }
}

// A hashed file's line has its hash first; a line without one (an older
// tape program's) still reads, and so does a path that looks like a hash.
TEST(FullListing, HashesReadBackAndLinesWithoutThem) {
  const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  FullListingEntry e{"dir/a.txt", 3, 1700000000, Sha256FromHex(hex)};
  std::string line = FullListingLine(e);
  EXPECT_EQ(line, hex + " 3 1700000000 dir/a.txt\n");
  line.pop_back();
  std::optional<FullListingEntry> back = ParseFullListingLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sha256, e.sha256);
  EXPECT_EQ(back->path, "dir/a.txt");
  EXPECT_EQ(back->size, 3u);

  back = ParseFullListingLine("3 1700000000 " + hex + " x");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sha256, std::nullopt);
  EXPECT_EQ(back->path, hex + " x");
  // Not hex where a hash goes: no line.
  EXPECT_FALSE(ParseFullListingLine(std::string(63, 'a') + "z 3 1700000000 a"));
  EXPECT_FALSE(ParseFullListingLine(hex + " "));
}

TEST(FullListing, WhatIsNoLine) {
  for (const char* line : {"", "12", "12 34", "12 34 ", "-1 0 a", "x 0 a", "1 y a", "1 2 a\\",
                           "1 2 a\\t", "99999999999999999999999 0 a"}) {
    EXPECT_FALSE(ParseFullListingLine(line)) << line;
  }
}

}  // namespace
}  // namespace kxp

namespace kxp {
namespace {

// The listing goes through the host file layer: written a block at a
// time, read back whole, a cut last line no line; the fault seam reaches
// its writes.
TEST(FullListingFile, WrittenAndReadThroughTheHostFileLayer) {
  testing::TempDir dir;
  const std::string path = dir / "KXT$$$$$.KXN";
  std::optional<FullListingWriter> w = FullListingWriter::Create(path);
  ASSERT_TRUE(w);
  std::vector<FullListingEntry> written;
  for (int i = 0; i < 3000; ++i) {
    written.push_back({"dir/file " + std::to_string(i) + "\n\\" + std::string(40, 'x'),
                       static_cast<uint64_t>(i) << 20, -i});
    ASSERT_TRUE(w->Put(written.back()));
  }
  ASSERT_TRUE(w->Close());
  std::optional<std::vector<FullListingEntry>> read = ReadFullListing(path);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), written.size());
  EXPECT_EQ((*read)[2999].path, written[2999].path);
  EXPECT_EQ((*read)[2999].mtime, -2999);
  std::string bytes = testing::ReadFile(path);
  testing::WriteFile(path, bytes.substr(0, bytes.size() - 1));
  EXPECT_FALSE(ReadFullListing(path));
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  hostfs::ScopedFaults faults({{hostfs::FaultOp::kWrite, "*.KXN", 1, false}});
  w = FullListingWriter::Create(path);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->Put(written[0]));  // pending, not yet written
  EXPECT_FALSE(w->Close());
  EXPECT_EQ(faults.Fired(0), 1);
  EXPECT_FALSE(w->Put(written[1]));
}

// The reader hands the entries out one by one across its 64 KiB reads
// (lines cut by a read's end joined), then the end; a line that is no
// listing line is the end of what it hands out, for good.
TEST(FullListingFile, ReadEntryByEntry) {
  testing::TempDir dir;
  const std::string path = dir / "KXT$$$$$.KXN";
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text += FullListingLine(
        {"dir/" + std::string(static_cast<size_t>(i % 97), 'p') + "\\" + std::to_string(i),
         static_cast<uint64_t>(i), i});
  }
  testing::WriteFile(path, text + "12 34 a\\t\n" + FullListingLine({"after", 1, 1}));
  std::optional<FullListingReader> reader = FullListingReader::Open(path);
  ASSERT_TRUE(reader);
  FullListingEntry e;
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(reader->Next(e), FullListingReader::Result::kEntry) << i;
    ASSERT_EQ(e.path,
              "dir/" + std::string(static_cast<size_t>(i % 97), 'p') + "\\" + std::to_string(i));
    ASSERT_EQ(e.size, static_cast<uint64_t>(i));
  }
  EXPECT_EQ(reader->Next(e), FullListingReader::Result::kBad);
  EXPECT_EQ(reader->Next(e), FullListingReader::Result::kBad);

  testing::WriteFile(path, FullListingLine({"one", 1, 1}));
  reader = FullListingReader::Open(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Next(e), FullListingReader::Result::kEntry);
  EXPECT_EQ(reader->Next(e), FullListingReader::Result::kEnd);
  EXPECT_EQ(reader->Next(e), FullListingReader::Result::kEnd);
  EXPECT_FALSE(FullListingReader::Open(dir / "none"));
}

}  // namespace
}  // namespace kxp
