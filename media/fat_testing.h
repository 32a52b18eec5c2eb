// FAT images for tests, made on the spot with the real tools: mkfs.fat and
// fsck.fat (dosfstools), mmd, mcopy and mdir (mtools, run with no
// configuration file of the user's and no geometry check).
#ifndef KXP_MEDIA_FAT_TESTING_H_
#define KXP_MEDIA_FAT_TESTING_H_

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp::fat::testing {

struct ImageFile {
  std::string path;  // on the image, '/'-separated, long names allowed
  std::string content;
  std::time_t mtime = 1262347200;  // 2010-01-01 12:00 UTC
};

struct ImageContents {
  std::string label;   // empty: none
  std::string serial;  // 8 hex digits (mkfs.fat -i); empty: mkfs.fat's choice
  // A boot sector as DOS before 4.0 wrote it: no extended boot signature,
  // so no serial and no label in it.
  bool no_serial = false;
  int kib = 1440;                 // the size
  int fat_bits = 0;               // 12, 16 or 32; 0: mkfs.fat's choice
  std::vector<std::string> dirs;  // made in order
  std::vector<ImageFile> files;
  // The time zone the files' times are written in (FAT holds local time);
  // empty: this process's own, as the reader converts them back.
  std::string tz = "UTC";
};

inline kxp::testing::RunOptions MtoolsOptions(const std::string& tz = "UTC") {
  kxp::testing::RunOptions options;
  options.env = {{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLSRC", "/dev/null"}};
  if (!tz.empty()) options.env["TZ"] = tz;
  return options;
}

// Makes the image at `image`; the tools' complaint when one fails, else "".
inline std::string MakeFatImage(const std::string& image, const ImageContents& contents) {
  namespace tu = kxp::testing;
  std::filesystem::remove(image);
  std::vector<std::string> mkfs = {"/usr/sbin/mkfs.fat", "-C"};
  if (!contents.label.empty()) mkfs.insert(mkfs.end(), {"-n", contents.label});
  if (!contents.serial.empty()) mkfs.insert(mkfs.end(), {"-i", contents.serial});
  if (contents.fat_bits != 0) mkfs.insert(mkfs.end(), {"-F", std::to_string(contents.fat_bits)});
  // Small clusters, so that a small image has the clusters its FAT type needs.
  if (contents.fat_bits == 16) mkfs.insert(mkfs.end(), {"-s", "2"});
  if (contents.fat_bits == 32) mkfs.insert(mkfs.end(), {"-s", "1"});
  mkfs.insert(mkfs.end(), {image, std::to_string(contents.kib)});
  tu::RunResult r = tu::Run(mkfs);
  if (r.exit_code != 0) return "mkfs.fat: " + r.err;
  if (contents.no_serial) {
    // The signature 0x29 at 38 (FAT12/16) or 66 (FAT32) cleared.
    std::string bytes = tu::ReadFile(image);
    const size_t at = bytes[38] == '\x29' ? 38 : 66;
    if (bytes.size() < 512 || bytes[at] != '\x29') return "no extended boot signature to clear";
    bytes[at] = '\0';
    tu::WriteFile(image, bytes);
  }
  for (const std::string& dir : contents.dirs) {
    r = tu::Run({"/usr/bin/mmd", "-i", image, "::/" + dir}, MtoolsOptions());
    if (r.exit_code != 0) return "mmd " + dir + ": " + r.err;
  }
  const std::string source = image + ".source";
  for (const ImageFile& f : contents.files) {
    tu::WriteFileAt(source, f.content, f.mtime);
    r = tu::Run({"/usr/bin/mcopy", "-m", "-i", image, source, "::/" + f.path},
                MtoolsOptions(contents.tz));
    std::filesystem::remove(source);
    if (r.exit_code != 0) return "mcopy " + f.path + ": " + r.err;
  }
  return {};
}

// fsck.fat -n's verdict: "" when it finds the image clean, else its words.
inline std::string FsckComplaint(const std::string& image) {
  const kxp::testing::RunResult r = kxp::testing::Run({"/usr/sbin/fsck.fat", "-n", image});
  if (r.exit_code == 0) return {};
  return "fsck.fat exit " + std::to_string(r.exit_code) + ": " + r.out + r.err;
}

// mdir -b's bare listing of the whole image (one path per line).
inline std::string BareListing(const std::string& image) {
  return kxp::testing::Run({"/usr/bin/mdir", "-/", "-b", "-i", image, "::/"}, MtoolsOptions()).out;
}

}  // namespace kxp::fat::testing

#endif  // KXP_MEDIA_FAT_TESTING_H_
