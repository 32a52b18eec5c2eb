// The tape program's volume list report, read from a file as KXT reads it.
// Input: one choice byte (bit 0: /NOFILES), then the report.
#include <optional>
#include <string>
#include <vector>

#include "kxt/volume_list.h"
#include "platform/hostfs.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;
using namespace kxp::kxt;

// Passes the input bytes to ReadVolumeList as a report and counts the entries its sink receives.
// That count is then checked against the returned status, volume count and the /NOFILES choice,
// and a SUM record is built from the list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool volumes_only = (in.Byte() & 1) != 0;
  const std::string path = fuzz::WriteScratch("KXT$$$$$.TAP", in.Rest());
  std::optional<std::vector<std::string>> lines = hostfs::ReadTextLines(path);
  fuzz::Check(lines.has_value(), "report not read");
  for (const std::string& line : *lines) fuzz::Check(line.size() <= 255, "line over 255");

  const Text label("TAPE01     ");
  int entries = 0;
  VolumeListSink sink{[](const Text& line) { fuzz::Check(line.length() <= 70, "error line"); },
                      [&](const DtaRecord& entry) {
                        ++entries;
                        fuzz::Check(entry.VolumeLabel == label, "entry label");
                        (void)TapeFileInfo(entry, label);
                      }};
  VolumeList list = ReadVolumeList(*lines, label, volumes_only, sink);
  fuzz::Check(list.volume_count >= 0, "negative volume count");
  // A report with too many volumes must be refused before the first entry reaches the sink, not
  // partway through.
  if (list.status == VolumeListStatus::kTooManyVolumes) fuzz::Check(entries == 0, "entries");
  if (list.status == VolumeListStatus::kOk) {
    fuzz::Check(list.volume_count <= kMaxTapeVolumes, "too many volumes accepted");
    // With /NOFILES, a list of 3 volumes must have given 3 entries.
    fuzz::Check(!volumes_only || entries == list.volume_count, "one entry per volume");
  }
  // Holds for every status, not only kOk.
  if (!volumes_only) fuzz::Check(entries == 0, "entries without /NOFILES");
  // Also built from a refused list, so TapeSumRecord must cope with every status.
  SumRecord sum = TapeSumRecord(list, label, Text("comment"), 0);
  fuzz::Check(sum.VolumeLabel == label, "sum label");
  (void)VolumesFoundInfo(list.volume_count);
  return 0;
}
