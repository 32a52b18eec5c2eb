// The control-file reader: the file read as a text file, then every line
// acted on by KXT's or KXE's reader. A bad line ends the run through
// FatalStop, which is a normal outcome here. Input: one choice byte (bit 0:
// KXE), then the file.
#include <string>

#include "console/console.h"
#include "console/control_file.h"
#include "platform/hostfs.h"
#include "platform/path_setting.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const CtlReader reader = (in.Byte() & 1) ? CtlReader::kKxe : CtlReader::kKxt;
  const std::string path = fuzz::WriteScratch(OwnControlFileName(reader), in.Rest());
  hostfs::TextFileLines text = hostfs::ReadTextFile(path);
  fuzz::Check(text.opened && !text.read_error, "control file not read");

  for (const std::string& line : text.lines) {
    if (auto split = SplitControlLine(reader, line)) {
      for (const Text& word : split->words) fuzz::Check(word.length() <= 127, "word over 127");
    }
  }
  fuzz::FakeConsole console;
  ControlSettings settings;
  try {
    ApplyControlLines(reader, text.lines, settings, CalendarDate{1994, 6, 15});
    settings.read_to_end = true;
    ApplyControlDefaults(reader, settings);
  } catch (const ProgramEnd& end) {
    fuzz::Check(end.exit_code != 0 && !end.message.empty(), "a bad line must say why");
    return 0;
  }
  // Paths are held whole, never past the host's limit.
  for (const std::string* path : {&settings.temp_dir, &settings.swap_dir, &settings.base_location,
                                  &settings.shelver_program, &settings.tape_program})
    fuzz::Check(path->size() <= kHostPathMax, "path length");
  return 0;
}
