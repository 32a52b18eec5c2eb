/*
 * Finds a drive's label by trying several sources in turn, each giving nullopt to let the next one
 * try. DriveLabel maps the letter to a directory; DirectoryLabel resolves that path and looks it
 * up in the mount table for a device number. With a device in hand it asks the by-label links,
 * then libblkid. The label file in the directory comes last, whether or not the directory is a
 * mount root.
 */
#include "platform/volume_label.h"

#include <blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/hostfs.h"
#include "platform/image_probe.h"

namespace kxp::volume_label {
namespace {

// Reads `fd` in pieces of up to `piece` bytes until its end or until
// `enough(text)`; nullopt on a read error. Closes `fd` either way.
template <typename Enough>
std::optional<std::string> ReadAndClose(int fd, size_t piece, Enough enough) {
  std::string out;
  std::vector<char> buf(piece);
  // Tested before each read, so the text can run past the caller's limit by less than one piece.
  while (!enough(out)) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// Reads a whole (possibly /proc) file; nullopt when it cannot be read.
std::optional<std::string> ReadWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Never enough, so it reads to the end; /proc files report a size of 0, which makes the size
  // useless for this.
  return ReadAndClose(fd, 8192, [](const std::string&) { return false; });
}

// The words are views into `line` and must not outlive its text. Runs of blanks give no empty
// words.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Resolved(const std::string& dir) {
  char buf[PATH_MAX];
  // The mount table lists real paths, so a directory reached through a symbolic link would match
  // no line unless resolved first.
  if (realpath(dir.c_str(), buf) == nullptr) return std::nullopt;
  struct stat st;
  if (stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::string(buf);
}

}  // namespace

namespace detail {

std::string DecodeMountPath(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A first digit of at most 3 keeps the value in one byte: "\377" is 3 * 64 + 7 * 8 + 7 = 255.
    // "\040" gives 4 * 8 = 32, a blank. An incomplete or malformed escape is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      // With the loop's own step this passes all four characters, so a decoded '\' is not taken as
      // the start of another escape.
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string DecodeLabelLinkName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        HexDigit(name[i + 2]) >= 0 && HexDigit(name[i + 3]) >= 0) {
      // "\x20" gives 2 * 16 + 0 = 32, a blank.
      out += static_cast<char>(HexDigit(name[i + 2]) * 16 + HexDigit(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::optional<DeviceNumber> MountedDevice(std::string_view mountinfo,
                                          std::string_view mount_point) {
  std::optional<DeviceNumber> found;
  size_t pos = 0;
  while (pos < mountinfo.size()) {
    size_t end = mountinfo.find('\n', pos);
    if (end == std::string_view::npos) end = mountinfo.size();
    std::vector<std::string_view> w = SplitBlanks(mountinfo.substr(pos, end - pos));
    pos = end + 1;
    // id parent major:minor root mount-point ...
    if (w.size() < 5) continue;
    // A root other than "/" is a bind mount of a subdirectory, whose device's label does not
    // describe this directory.
    if (w[3] != "/" || DecodeMountPath(w[4]) != mount_point) continue;
    std::string dev(w[2]);
    size_t colon = dev.find(':');
    // Both sides of the colon must hold something: "8:17" passes, ":17" and "8:" do not.
    if (colon == std::string::npos || colon == 0 || colon + 1 == dev.size()) continue;
    char* stop = nullptr;
    unsigned long major = std::strtoul(dev.c_str(), &stop, 10);
    // The number must end exactly at the colon, so "8x:17" is passed over.
    if (stop != dev.c_str() + colon) continue;
    unsigned long minor = std::strtoul(dev.c_str() + colon + 1, &stop, 10);
    if (*stop != '\0') continue;
    // No break here: a later line for the same mount point has to replace this one.
    found = DeviceNumber{static_cast<unsigned>(major), static_cast<unsigned>(minor)};
  }
  return found;
}

std::optional<std::string> LabelFromLinks(const std::string& by_label_dir, DeviceNumber device) {
  DIR* d = opendir(by_label_dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> label;
  const dev_t wanted = makedev(device.major, device.minor);
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    // Passes over "." and ".." along with hidden names.
    if (name.empty() || name[0] == '.') continue;
    struct stat st;
    // stat of a device node does not open the device: no access needed.
    if (stat((by_label_dir + "/" + std::string(name)).c_str(), &st) != 0) continue;
    if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) continue;
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    if (st.st_rdev != wanted) continue;
    std::string decoded = DecodeLabelLinkName(name);
    if (!decoded.empty()) {
      label = decoded;
      break;
    }
  }
  closedir(d);
  return label;
}

std::optional<std::string> LabelFromBlkid(DeviceNumber device) {
  // libblkid hands over a malloc'd string, which the unique_ptr frees on each way out.
  std::unique_ptr<char, decltype(&std::free)> devname(
      blkid_devno_to_devname(makedev(device.major, device.minor)), &std::free);
  if (!devname) return std::nullopt;
  std::optional<image_probe::ImageProbe> found = image_probe::ProbePath(devname.get());
  if (!found) return std::nullopt;
  return found->label;
}

std::optional<std::string> LabelFromFile(const std::string& dir) {
  std::string path = dir + "/" + kLabelFileName;
  // Non-blocking open: a FIFO planted under the name cannot hold the run up.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Checked on the open descriptor, so the file tested is the very one read below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  // One line is wanted, so reading stops at the first LF, or at 4096 bytes or a little more when
  // there is none.
  std::optional<std::string> first = ReadAndClose(fd, 256, [](const std::string& text) {
    return text.size() >= 4096 || text.find('\n') != std::string::npos;
  });
  if (!first) return std::nullopt;
  const std::string& head = *first;
  // The first line, ending at LF (CR LF) or the Ctrl-Z that ends a text file.
  size_t end = head.find_first_of("\n\x1a");
  // With neither mark found, `end` is npos and substr takes the whole text.
  std::string line = head.substr(0, end);
  // A CR goes only as part of CR LF: "AB\r\n" gives "AB", while a CR before Ctrl-Z or at the end
  // of the file stays.
  if (!line.empty() && line.back() == '\r' && end != std::string::npos && head[end] == '\n') {
    line.pop_back();
  }
  // The limit counts bytes, after the line ending is gone.
  if (line.size() > kLabelFileMax) line.resize(kLabelFileMax);
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<std::string> DirectoryLabel(const std::string& dir, const LabelSources& sources) {
  std::optional<std::string> real = Resolved(dir);
  if (!real) return std::nullopt;
  // An unreadable mount table is no error; the label file is still tried.
  if (std::optional<std::string> info = ReadWhole(sources.mountinfo)) {
    if (std::optional<DeviceNumber> device = MountedDevice(*info, *real)) {
      // A FAT diskette's "NO NAME" is no label: its serial, from libblkid.
      if (auto label = LabelFromLinks(sources.by_label, *device);
          label && !image_probe::IsNoFatLabel(*label)) {
        return label;
      }
      // Reached when no link leads to the device and also when the link says "NO NAME".
      if (sources.use_blkid) {
        if (auto label = LabelFromBlkid(*device)) return label;
      }
    }
  }
  return LabelFromFile(*real);
}

}  // namespace detail

// A letter without a drive directory ends here; otherwise the default sources, the system's own
// paths, are used.
std::optional<std::string> DriveLabel(char letter) {
  std::optional<std::string> root = hostfs::DriveRoot(letter);
  if (!root) return std::nullopt;
  return detail::DirectoryLabel(*root, detail::LabelSources{});
}

}  // namespace kxp::volume_label
