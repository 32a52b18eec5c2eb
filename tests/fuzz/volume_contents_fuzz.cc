// The tape program's report of one volume's files, read from a file as KXT
// reads it. Input: one byte choosing the volume (1 to 256), then the report.
#include <optional>
#include <string>
#include <vector>

#include "kxt/volume_contents.h"
#include "kxt/volume_list.h"
#include "platform/hostfs.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;
using namespace kxp::kxt;

// Runs the input bytes through ReadTextLines and ReadVolumeContents as a report, with checks
// inside the sink's callbacks as error lines and file entries are handed over. What the callbacks
// counted is then held against the returned contents. Last, the single-line parsers go over the
// same lines directly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int volume = 1 + in.Byte();
  const std::string path = fuzz::WriteScratch("KXT$$$$$.TAP", in.Rest());
  std::optional<std::vector<std::string>> lines = hostfs::ReadTextLines(path);
  fuzz::Check(lines.has_value(), "report not read");

  const Text label("TAPE01     ");
  int files = 0;
  VolumeContentsSink sink{
      [](const Text& line) { fuzz::Check(line.length() <= 70, "error line"); },
      [&](const DtaRecord& entry) {
        ++files;
        fuzz::Check(entry.VolumeLabel == label, "entry label");
        fuzz::Check(entry.FileName.length() <= dta::kFileNameMax, "name");
        fuzz::Check(entry.DirName.length() <= dta::kDirNameMax, "dir");
        // What KXT writes must read back as it was.
        DtaRecord back;
        // The round trip covers the five fields compared below; the label was checked above.
        DecodeDta(EncodeDta(entry).data(), back);
        fuzz::Check(back.FileName == entry.FileName && back.DirName == entry.DirName &&
                        back.ArchiveName == entry.ArchiveName && back.FileSize == entry.FileSize &&
                        back.FileStamp == entry.FileStamp,
                    "file entry does not read back");
        (void)FoundFileInfo(entry);
      }};
  VolumeContents contents = ReadVolumeContents(*lines, volume, label, sink);
  // The callback counts through a reference, so a file counted but not delivered, or delivered
  // twice, shows here.
  fuzz::Check(contents.file_count == files, "file count");
  fuzz::Check(contents.volume_entry.FileName == CleanVolumeEntry(volume, label).FileName,
              "volume entry name");
  for (const std::string& line : *lines) {
    Text t(line);
    // FileEntry gets only lines that IsFileLine accepts; the two calls after it take every line,
    // whatever it holds.
    if (IsFileLine(t)) (void)FileEntry(t, label, Text("VOL__001"));
    (void)VolumeTitle(t);
    (void)CreationStamp(t);
  }
  return 0;
}
