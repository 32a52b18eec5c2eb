// The rollback journal's decoding and its replay, over a journal from
// outside. Input: the journal's bytes. A journal that decodes is replayed
// onto a file of its size (made its own by its identity): the file must
// then hold the journal's old bytes and nothing else changed, and the
// journal be gone; one that does not is discarded, the file untouched.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/rollback_journal.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

namespace {
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  std::string why;
  std::optional<rollback::Journal> journal = rollback::DecodeJournal(bytes, &why);
  const std::string file = fuzz::WriteScratch("disk.img", std::string(4096, 'f'));
  const std::string journal_path = rollback::JournalPathFor(file);
  if (!journal) {
    fuzz::Check(!why.empty(), "a journal refused gives its reason");
    fuzz::WriteScratch(".disk.img.kxj", std::string(bytes.begin(), bytes.end()));
    std::string error;
    fuzz::Check(rollback::RecoverFile(file, &error) == rollback::Recovery::kDiscarded,
                "a torn journal is discarded");
    fuzz::Check(ReadAll(file) == std::string(4096, 'f'), "and writes nothing");
    fuzz::Check(!std::filesystem::exists(journal_path), "the journal is gone");
    return 0;
  }
  const std::string again = rollback::EncodeJournal(*journal);
  fuzz::Check(again == std::string(bytes.begin(), bytes.end()), "a journal encodes as it was");
  if (journal->file_size > (1u << 20)) return 0;
  const std::string old(journal->file_size, 'f');
  fuzz::WriteScratch("disk.img", old);
  struct stat st;
  fuzz::Check(stat(file.c_str(), &st) == 0, "the file is there");
  journal->device = st.st_dev;
  journal->inode = st.st_ino;
  fuzz::WriteScratch(".disk.img.kxj", rollback::EncodeJournal(*journal));
  std::string error;
  fuzz::Check(rollback::RecoverFile(file, &error) == rollback::Recovery::kRolledBack,
              "a whole journal of the file is replayed");
  std::string expected = old;
  for (const rollback::Patch& p : journal->old)
    std::copy(p.bytes.begin(), p.bytes.end(), expected.begin() + static_cast<ptrdiff_t>(p.offset));
  fuzz::Check(ReadAll(file) == expected, "the file holds the old bytes");
  fuzz::Check(!std::filesystem::exists(journal_path), "the journal is gone");
  return 0;
}
