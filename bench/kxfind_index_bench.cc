// Writes a catalog with its index of full names for timing kxfind's
// long-name search:
//   kxfind_index_bench BASE [MEDIA [FILES]]   (default 100 media of 10,000 files)
// BASE.DTA and BASE.SUM as KXT writes them, BASE.KXI with a row of every
// record (through ReplaceMedium, as a cataloguer writes it), and
// BASE.paths: the same full paths, one a line, for grep. Paths look like a
// home directory's ("home/ann/Documents/Client work 17/invoice 4821
// final.pdf"); exactly ten files are named "quarterly tax summary.ods",
// and no other path holds that text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_catalog.h"
#include "catalog/catalog_index.h"
#include "catalog/record_file.h"
#include "catalog/records.h"

namespace {

// The draws in main use these tables' lengths as literal moduli (5, 5, 6, 8 and 7), so a table and
// its modulus must change together: a shorter table would be read past its end, and an added entry
// would never be drawn.
constexpr const char* kUsers[] = {"ann", "bob", "carol", "dave", "erin"};
constexpr const char* kFolders[] = {"Documents", "Pictures", "Music", "Projects", "Downloads"};
constexpr const char* kSubs[] = {"Tax returns", "Holiday",       "Client work",
                                 "Old stuff",   "Band sessions", "Thesis drafts"};
constexpr const char* kWords[] = {"letter", "invoice", "photo", "track",
                                  "draft",  "notes",   "scan",  "budget"};
constexpr const char* kExts[] = {"txt", "pdf", "jpg", "mp3", "odt", "ods", "png"};
constexpr const char* kTarget = "quarterly tax summary.ods";

int Fail(const std::string& what) {
  std::fprintf(stderr, "kxfind_index_bench: %s\n", what.c_str());
  return 1;
}

// Takes the first n characters that are not spaces, with ASCII letters raised: "Client work 17"
// with n = 6 gives "CLIENT". Shorter text comes back whole, without padding.
std::string Upper(std::string s, size_t n) {
  std::string out;
  for (char c : s) {
    if (out.size() == n) break;
    if (c == ' ') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kxfind_index_bench BASE [MEDIA [FILES]]\n");
    return 2;
  }
  const std::string base = argv[1];
  const int media = argc > 2 ? std::atoi(argv[2]) : 100;
  const int files = argc > 3 ? std::atoi(argv[3]) : 10000;
  uint32_t seed = 4242;
  auto next = [&seed] {
    // Unsigned arithmetic wraps modulo 2^32. The low bits of such a generator repeat after short
    // periods, so the shift drops eight of them, leaving 0 to 16777215. The fixed seed gives every
    // run the same sequence.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // The index and the SUM records below both take this one stamp, so they agree for each medium.
  const int32_t catalog_stamp = kxp::EncodeStamp(2026, 12, 1, 12, 0, 0);

  std::vector<kxp::DtaImage> images;
  images.reserve(static_cast<size_t>(media) * static_cast<size_t>(files));
  std::ofstream paths(base + ".paths", std::ios::binary);
  const std::string index = base + ".KXI";
  // Media are replaced one by one, so rows of an earlier, larger run could otherwise stay behind.
  // A file that does not exist is no error here.
  std::remove(index.c_str());
  int targets = 0;
  for (int m = 0; m < media; ++m) {
    char label[16];
    std::snprintf(label, sizeof label, "TAPE_%03d", m);
    kxp::catalog_index::MediumRows rows;
    rows.label = kxp::Text(label);
    rows.catalog_stamp = catalog_stamp;
    for (int f = 0; f < files; ++f) {
      const char* sub = kSubs[next() % 6];
      const unsigned sub_no = next() % 40;
      std::string name;
      std::string ext;
      // At most one target a medium, on every (media / 10)th. With the defaults the step is 10:
      // media 0, 10, ... 90 hold it at files 0, 370, ... 3330. With 25 media the step is 2, and
      // the count stops it after medium 18. Below 10 media the step is held at 1 to avoid a modulo
      // by zero.
      if (targets < 10 && f == (m * 37) % files && m % (media / 10 > 0 ? media / 10 : 1) == 0) {
        name = kTarget;
        ext = "ods";
        ++targets;
      } else {
        ext = kExts[next() % 7];
        name = std::string(kWords[next() % 8]) + " " + std::to_string(next() % 10000) +
               (next() % 3 == 0 ? " final." : ".") + ext;
      }
      const std::string dir = std::string(sub) + " " + std::to_string(sub_no);
      const std::string path = std::string("home/") + kUsers[next() % 5] + "/" +
                               kFolders[next() % 5] + "/" + dir + "/" + name;
      kxp::DtaRecord rec;
      rec.SetDescription(std::string(43, ' '));
      rec.Attribute = 255;
      rec.FileName = kxp::PaddedFileName(Upper(name, 6) + "~1." + Upper(ext, 3));
      // Six letters end before the number in each of kSubs, so "Client work 3" and "Client work
      // 17" both become "~CLIENT~1"; only the full path tells them apart.
      rec.SetDirName("~" + Upper(dir, 6) + "~1");
      std::string padded = label;
      padded.resize(11, ' ');
      rec.SetVolumeLabel(padded);
      char volume[16];
      const int tape_file = 1 + static_cast<int>(next() % 5);
      std::snprintf(volume, sizeof volume, "VOL__%03d", tape_file);
      rec.SetArchiveName(volume);
      rec.FileSize = static_cast<int32_t>(next() % 5000000);
      rec.FileStamp = kxp::EncodeStamp(static_cast<uint16_t>(1995 + next() % 30),
                                       static_cast<uint16_t>(1 + next() % 12),
                                       static_cast<uint16_t>(1 + next() % 28), 12, 0, 0);
      images.push_back(kxp::EncodeDta(rec));
      kxp::catalog_index::FileRow row;
      // Read back from the record, not built again, so that row and record hold the same text.
      row.file_name = rec.FileName.str();
      row.dir_name = rec.DirName.str();
      row.archive_name = rec.ArchiveName.str();
      row.record_size = rec.FileSize;
      row.record_stamp = rec.FileStamp;
      row.path = path;
      row.size = static_cast<uint64_t>(rec.FileSize);
      row.mtime = 1700000000;
      row.tape_file = tape_file;
      rows.files.push_back(std::move(row));
      paths << path << '\n';
    }
    // Replaces the unpadded label with the form the records carry: "TAPE_007" and three spaces
    // make 11 characters.
    rows.label = kxp::Text(std::string(label) + "   ");
    const std::string warning = kxp::catalog_index::ReplaceMedium(index, rows);
    if (!warning.empty()) return Fail(warning);
  }
  // Comes after the loop, so the index and the paths are already on disk when this fails.
  if (targets != 10) return Fail("not ten targets; give at least 10 media");
  paths.close();
  // Stream errors stick, so this one test after the close covers the open, every write and the
  // final flush.
  if (!paths) return Fail("cannot write the paths file");
  // Sorts the images in place, mixing the media; the index rows and paths keep the order they were
  // generated in.
  if (const std::string why = kxp::bench::WriteSortedDta(base + ".DTA", images); !why.empty()) {
    return Fail(why.c_str());
  }
  std::optional<kxp::RecordWriter> sum =
      kxp::RecordWriter::CreateShared(base + ".SUM", kxp::kSumRecordSize);
  if (!sum) return Fail("cannot create the SUM file");
  for (int m = 0; m < media; ++m) {
    char label[16];
    std::snprintf(label, sizeof label, "TAPE_%03d", m);
    kxp::SumRecord s;
    std::string padded = label;
    padded.resize(11, ' ');
    s.SetVolumeLabel(padded);
    s.CatalogStamp = catalog_stamp;
    s.SetComment("Weekly backup");
    sum->Append(kxp::EncodeSum(s).data());
  }
  if (!sum->Close()) return Fail("cannot write the SUM file");
  return 0;
}
