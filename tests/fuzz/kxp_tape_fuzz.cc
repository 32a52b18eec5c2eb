// kxp-tape's archive reading (libarchive) on any bytes as the one file of
// a tape image, and its reports read back by KXT's readers: a differential
// check that every file line kxp-tape writes becomes one of KXT's file
// entries, and that its volume list counts the one volume. Input: the
// tape file's bytes (a tar, cpio, ... archive or anything else). The
// reading has kxp-tape's own bounds (tape::ReadBounds): an input that
// runs past libFuzzer's -timeout is a finding.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kxp_tape/kxp_tape.h"
#include "kxt/volume_contents.h"
#include "kxt/volume_list.h"
#include "media/tape_medium.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line.substr(0, 255));
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = fuzz::ScratchDir() + "image";
  std::filesystem::create_directories(dir);
  fuzz::WriteScratch("image/VOL1.TAR", std::string_view(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<tape::TapeMedium> medium = tape::ImageTape(dir);
  fuzz::Check(medium != nullptr, "no tape image");
  const Text label("TAPE01     ");

  std::ostringstream list_out;
  kxptape::WriteVolumeList(*medium, "TAPE01", list_out);
  kxt::VolumeListSink list_sink{[](const Text&) {}, [](const DtaRecord&) {}};
  kxt::VolumeList list = kxt::ReadVolumeList(Lines(list_out.str()), label, false, list_sink);
  fuzz::Check(list.volume_count <= 1, "one tape file, more volumes");

  std::ostringstream contents_out;
  kxptape::WriteVolumeContents(*medium, "TAPE01", 1, contents_out);
  const std::vector<std::string> lines = Lines(contents_out.str());
  int file_lines = 0;
  for (const std::string& line : lines) file_lines += kxt::IsFileLine(Text(line));
  int entries = 0;
  kxt::VolumeContentsSink sink{[](const Text&) {}, [&](const DtaRecord&) { ++entries; }};
  kxt::VolumeContents contents = kxt::ReadVolumeContents(lines, 1, label, sink);
  fuzz::Check(entries == file_lines && contents.file_count == file_lines,
              "a file line of kxp-tape's report did not become a record");
  return 0;
}
