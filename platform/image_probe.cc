#include "platform/image_probe.h"

#include <blkid.h>
#include <sys/stat.h>

#include <string_view>

namespace kxp::image_probe {
namespace {

std::optional<std::string> Value(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  size_t len = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &len) != 0 || data == nullptr) {
    return std::nullopt;
  }
  // libblkid's length counts the terminating NUL: "vfat" arrives as 5 bytes and leaves as 4.
  std::string value(data, len);
  while (!value.empty() && value.back() == '\0') value.pop_back();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// libblkid takes the boot sector's "NO NAME" for none, not a root
// directory entry holding it (mlabel writes one).
bool IsNoFatLabel(std::string_view label) {
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  return label.empty() || label == "NO NAME";
}

std::optional<ImageProbe> ProbeImageFile(const std::string& path) {
  // A FIFO or a device is never opened here.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ProbePath(path);
}

std::optional<ImageProbe> ProbePath(const std::string& path) {
  blkid_probe probe = blkid_new_probe_from_filename(path.c_str());
  if (probe == nullptr) return std::nullopt;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe,
                                    BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID);
  std::optional<ImageProbe> found;
  if (blkid_do_safeprobe(probe) == 0) {
    if (std::optional<std::string> type = Value(probe, "TYPE")) {
      found = ImageProbe{*type, Value(probe, "LABEL")};
      // With no label entry in the root, libblkid gives the boot sector's
      // apart (LABEL_FATBOOT); DOS's "NO NAME" there is none either.
      if (*type == "vfat" && !found->label) found->label = Value(probe, "LABEL_FATBOOT");
      if (*type == "vfat" && (!found->label || IsNoFatLabel(*found->label))) {
        found->label = Value(probe, "UUID");
      }
    }
  }
  blkid_free_probe(probe);
  return found;
}

}  // namespace kxp::image_probe
