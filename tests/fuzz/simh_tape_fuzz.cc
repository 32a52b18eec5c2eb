// kxp-tape's SIMH tape-image reader on any bytes: each tape file read
// through SimhTape (in chunks, with skips, as the input's first bytes
// choose) must give what a plain record-by-record reading of the image
// gives, and kxp-tape's reports of the image must come to an end. Input:
// two choice bytes, then the image.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kxp_tape/kxp_tape.h"
#include "media/tape_medium.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

namespace {

struct ModelFile {
  std::string data;  // the bytes before the first bad or damaged record
  bool failed = false;
};

struct Model {
  std::vector<ModelFile> files;
  bool damaged = false;  // the walk ended on damage: no file after the last
};

uint32_t Le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

// The image read one record at a time, in the simplest way.
Model Reference(std::string_view image) {
  Model m;
  ModelFile cur;
  bool started = false;  // cur holds a record
  size_t pos = 0;
  for (;;) {
    if (pos >= image.size()) break;
    if (image.size() - pos < 4) {
      m.damaged = true;
      break;
    }
    const uint32_t v = Le32(image, pos);
    if (v == 0xFFFFFFFEu) {
      pos += 4;
      continue;
    }
    if (v == 0xFFFFFFFFu) break;
    if (v == 0) {
      if (!started) return m;  // an empty file ends the data
      m.files.push_back(cur);
      cur = ModelFile();
      started = false;
      pos += 4;
      continue;
    }
    const uint64_t len = v & 0x7FFFFFFFu;
    const uint64_t padded = len + (len & 1);
    if (padded + 8 > image.size() - pos || Le32(image, pos + 4 + padded) != v) {
      m.damaged = true;
      break;
    }
    if (v & 0x80000000u) cur.failed = true;
    if (!cur.failed) cur.data.append(image.substr(pos + 4, len));
    started = true;
    pos += 8 + padded;
  }
  if (m.damaged) {
    // Damage in a file's first record leaves a file that cannot be read.
    cur.failed = true;
    m.files.push_back(cur);
  } else if (started) {
    m.files.push_back(cur);
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t chunk = 1 + in.Byte() * 97u;
  const uint8_t skips = in.Byte();
  const std::string_view image = in.Rest();
  const std::string path = fuzz::WriteScratch("tape.tap", image);
  const Model model = Reference(image);

  std::unique_ptr<tape::TapeMedium> tape = tape::SimhTape(path);
  std::vector<unsigned char> buf(chunk);
  size_t index = 0;
  for (; index < model.files.size() + 1; ++index) {
    tape::OpenStatus status;
    std::string error;
    std::unique_ptr<tape::TapeFile> file = tape->Open(static_cast<int>(index + 1), &status, &error);
    if (index == model.files.size()) {
      fuzz::Check(
          status == (model.damaged ? tape::OpenStatus::kError : tape::OpenStatus::kNoSuchFile),
          "a file after the last one");
      break;
    }
    const ModelFile& want = model.files[index];
    if (status != tape::OpenStatus::kOk) {
      // Damage in the file's first record.
      fuzz::Check(want.failed && want.data.empty() && !error.empty(), "a file not opened");
      fuzz::Check(file == nullptr, "a file for an error");
      if (status == tape::OpenStatus::kError) break;
      continue;
    }
    const std::optional<uint64_t> size_first = (skips & 1) ? file->size() : std::nullopt;
    std::string got;
    bool failed = false;
    for (int turn = 0;; ++turn) {
      if ((skips >> (turn % 7 + 1)) & 1) {
        const uint64_t n = file->Skip(chunk / 2 + 1);
        fuzz::Check(got.size() + n <= want.data.size(), "a skip past the end");
        got.append(want.data.substr(std::min(got.size(), want.data.size()), n));
        if (n > 0) continue;
      }
      const ssize_t n = file->Read(buf.data(), buf.size());
      if (n < 0) {
        failed = true;
        fuzz::Check(!file->error().empty(), "a read error without a reason");
        break;
      }
      if (n == 0) break;
      got.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    }
    fuzz::Check(failed == want.failed, "a read error where the image has none, or none told");
    fuzz::Check(got == want.data, "other bytes than the image's records");
    if (size_first && !want.failed) fuzz::Check(*size_first == want.data.size(), "a wrong size");
    if (!want.failed) fuzz::Check(file->size() == want.data.size(), "a wrong size at the end");
  }

  // The reports end, whatever the image holds.
  std::ostringstream out;
  kxptape::WriteVolumeList(*tape, "TAPE01", out);
  for (int v = 1; v <= 3; ++v) kxptape::WriteVolumeContents(*tape, "TAPE01", v, out);
  return 0;
}
