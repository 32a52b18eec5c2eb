// The tape program's report of one volume's files
// ("SEARCH \*.* /P /S /V=n"): one file entry per file line, and the volume
// entry, which the caller writes after the volume's files.
//
// Pure like the volume list reader (kxt/volume_list.h): lines in, records
// and "Error" lines out through callbacks in report order.
#ifndef KXP_KXT_VOLUME_CONTENTS_H_
#define KXP_KXT_VOLUME_CONTENTS_H_

#include <functional>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "catalog/text.h"

namespace kxp::kxt {

struct VolumeContentsSink {
  // An "Error" line of the tape program, cut to 70 characters: shown as an
  // error line (with the low beep); reading goes on.
  std::function<void(const Text& line)> error_line;
  // A file entry, to append to the temporary DTA file (then the
  // FoundFileInfo line).
  std::function<void(const DtaRecord& entry)> file_entry;
};

struct VolumeContents {
  // Written after the file entries. It starts as CleanVolumeEntry(v), and
  // each line of the report sets only its own fields: the creation line the
  // stamp, the title line the description, the data-size line the size.
  DtaRecord volume_entry;
  int file_count = 0;
  int error_count = 0;  // "Error" lines
};

// A volume whose report has an error line and not one file line: the tape
// program could not read it, and cataloguing it would replace the tape's
// records with nearly none.
bool VolumeUnreadable(const VolumeContents& contents);

// Reads the report of volume `volume` (1 to 999) one line at a time, as the
// caller reads the file. `tape_label` is the label filled to 11.
class VolumeContentsReader {
 public:
  VolumeContentsReader(int volume, const Text& tape_label, VolumeContentsSink sink);
  void Line(const Text& line);
  // What the lines so far have given.
  const VolumeContents& result() const { return result_; }

 private:
  int volume_;
  Text tape_label_;
  VolumeContentsSink sink_;
  VolumeContents result_;
  Text archive_name_;  // empty until the title line
};

// The whole report at once (the lines fed to a VolumeContentsReader).
VolumeContents ReadVolumeContents(const std::vector<std::string>& lines, int volume,
                                  const Text& tape_label, const VolumeContentsSink& sink);

// The file entry of a file line (columns 46-49 " AM " or " PM ", no
// "<DIR>"); `archive_name` is the volume's name without ".TAP", or empty
// while no title line has come.
DtaRecord FileEntry(const Text& line, const Text& tape_label, const Text& archive_name);
// Whether a report line is a file line.
bool IsFileLine(const Text& line);

// "Obtaining volume-contense of volume " + v
Text VolumeContentsInfo(int volume);
// "Found file " + FileName filled to 12 + " in " + DirName filled to 9
Text FoundFileInfo(const DtaRecord& file_entry);

}  // namespace kxp::kxt

#endif  // KXP_KXT_VOLUME_CONTENTS_H_
