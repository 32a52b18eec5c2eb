// The reading of an index of full names (catalog/catalog_index.h) by kxfind
// and kxlist, over damaged index files beside a sound catalog. Input: one
// byte choosing where to cut the file (0: not cut, else at that many
// 256ths of it), then the index file's bytes. Whatever the index holds,
// neither program crashes, each says at most one thing on stderr (the
// index and its reason), finds the records its catalog holds on their own
// names, and lists every record; kxlist --check gives its verdict.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/record_file.h"
#include "catalog/records.h"
#include "kxfind/kxfind.h"
#include "kxlist/kxlist.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

namespace {

constexpr int32_t kTapeStamp = 670737800;
constexpr int32_t kDiskStamp = 670737900;

// The records the corpus's index has rows of (corpus/index_file/*).
std::string Catalog() {
  static const std::string base = [] {
    const std::string dir = fuzz::ScratchDir();
    std::optional<RecordWriter> dta = RecordWriter::CreateShared(dir + "CAT.DTA", kDtaRecordSize);
    auto add = [&](const char* name, const char* label, const char* dir_name, int32_t size,
                   const char* archive) {
      DtaRecord r;
      r.FileName = PaddedFileName(name);
      r.SetDirName(dir_name);
      r.SetVolumeLabel(label);
      r.SetArchiveName(archive);
      r.FileSize = size;
      r.FileStamp = kTapeStamp;
      r.SetDescription(std::string(43, ' '));
      dta->Append(EncodeDta(r).data());
    };
    add("LETTERTO.TXT", "TAPE1", "~DOCS", 120, "VOL__001");
    add("DISK.IMG", "TAPE1", "~IMAGES", 2147483647, "VOL__002");
    add("___.TXT", "DISK1", "\\", 10, "........");
    add("___.TXT", "DISK1", "\\", 10, "........");
    add("README.TXT", "DISK1", "\\", 50, "........");
    dta->Close();
    std::optional<RecordWriter> sum = RecordWriter::CreateShared(dir + "CAT.SUM", kSumRecordSize);
    SumRecord s;
    s.SetVolumeLabel("TAPE1");
    s.CatalogStamp = kTapeStamp;
    sum->Append(EncodeSum(s).data());
    s.SetVolumeLabel("DISK1");
    s.CatalogStamp = kDiskStamp;
    sum->Append(EncodeSum(s).data());
    sum->Close();
    return dir + "CAT";
  }();
  return base;
}

// Every line of `err` is a warning about the index, and there is at most one.
void CheckWarnings(const std::string& err, const std::string& program) {
  size_t lines = 0;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line); ++lines) {
    fuzz::Check(line.rfind(program + ": index ", 0) == 0, "a message other than the index's");
  }
  fuzz::Check(lines <= 1, "more than one warning");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t cut = in.Byte();
  std::string index(in.Rest());
  if (cut != 0) index.resize(index.size() * cut / 256);
  const std::string base = Catalog();
  const std::string index_path = fuzz::WriteScratch("CAT.KXI", index);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{base, "README.TXT"},
        std::vector<std::string>{"--csv", base, "--", "letter to bob.txt", "___.TXT"},
        std::vector<std::string>{"--json", "--path", "*/*", base},
        std::vector<std::string>{"--media", "--min-size", "2G", base}}) {
    std::ostringstream out, err;
    const int code = kxfind::Run(args, out, err);
    CheckWarnings(err.str(), "kxfind");
    if (args.size() == 2) fuzz::Check(code == kxfind::kExitFound, "README.TXT not found");
    fuzz::Check(code == kxfind::kExitFound || code == kxfind::kExitNothing, "kxfind's trouble");
  }
  std::ostringstream out, err;
  const int code = kxlist::Run({"--json", base}, out, err);
  CheckWarnings(err.str(), "kxlist");
  fuzz::Check(code == kxlist::kExitOk, "kxlist failed");
  const std::string listing = out.str();
  fuzz::Check(std::count(listing.begin(), listing.end(), '\n') == 5, "not every record listed");
  // The check answers 0 or 1 and ends with its verdict, and writes nothing.
  std::ostringstream checked;
  const int verdict = kxlist::Run({"--check", base}, checked, err);
  fuzz::Check(verdict == kxlist::kExitOk || verdict == kxlist::kExitError, "--check's trouble");
  const std::string report = checked.str();
  fuzz::Check(report.find(verdict == 0 ? " agree\n" : " do not agree\n") != std::string::npos,
              "no verdict");
  std::ifstream kept(index_path, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  fuzz::Check(after == index, "--check wrote the index");
  return 0;
}
