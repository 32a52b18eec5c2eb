// The plain driver of a fuzz harness, for builds without libFuzzer: runs
// every file of the directories (or files) given, then a fixed number of
// mutations of them (bytes flipped, inserted, deleted, copied, inputs
// spliced) from a fixed seed, so that `make test` repeats the same short
// run. KXP_FUZZ_REPLAY_RUNS sets the number of mutations (default 2000).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct Rng {
  uint64_t state = 0x9e3779b97f4a7c15u;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
};

void Run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string Mutate(const std::vector<std::string>& corpus, Rng& rng) {
  std::string s = corpus[rng.Below(corpus.size())];
  const int steps = 1 + static_cast<int>(rng.Below(4));
  static const char kInteresting[] = "\0\n\r\x1a :.\\/*?=,-09AZaz\x7f\x80\xff";
  for (int i = 0; i < steps; ++i) {
    const size_t pos = rng.Below(s.size() + 1);
    switch (rng.Below(6)) {
      case 0:
        if (!s.empty()) s[rng.Below(s.size())] ^= static_cast<char>(1u << rng.Below(8));
        break;
      case 1:
        s.insert(pos, 1, kInteresting[rng.Below(sizeof kInteresting - 1)]);
        break;
      case 2:
        if (!s.empty()) s.erase(rng.Below(s.size()), 1 + rng.Below(16));
        break;
      case 3: {  // a run of one byte, as long fields and lines make
        s.insert(pos, 1 + rng.Below(300), kInteresting[rng.Below(sizeof kInteresting - 1)]);
        break;
      }
      case 4:
        if (!s.empty()) {
          const size_t from = rng.Below(s.size());
          s.insert(pos, s.substr(from, 1 + rng.Below(64)));
        }
        break;
      default: {
        const std::string& other = corpus[rng.Below(corpus.size())];
        s = s.substr(0, pos) + other.substr(rng.Below(other.size() + 1));
        break;
      }
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.emplace_back(argv[i]);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 2;
      }
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (corpus.empty()) corpus.emplace_back();
  for (const std::string& input : corpus) Run(input);
  long runs = 2000;
  if (const char* env = std::getenv("KXP_FUZZ_REPLAY_RUNS")) runs = std::atol(env);
  Rng rng;
  for (long i = 0; i < runs; ++i) Run(Mutate(corpus, rng));
  std::printf("%zu inputs and %ld mutations ran\n", corpus.size(), runs);
  return 0;
}
