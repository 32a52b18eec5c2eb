// MaskMatch. Input: the mask, a LF, the name.
#include <string_view>

#include "catalog/mask_match.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string_view mask = in.Until('\n');
  const std::string_view name = in.Rest();
  const bool match = MaskMatch(mask, name);
  // Only the first 12 characters of either count.
  fuzz::Check(match == MaskMatch(mask.substr(0, kMaskMatchWidth), name.substr(0, kMaskMatchWidth)),
              "more than 12 characters counted");
  fuzz::Check(MaskMatch("*.*", name), "*.* must match every name");
  // A name, used as its own mask, matches itself (letters, '?', '*' and
  // '=' alike).
  fuzz::Check(MaskMatch(name, name), "a name must match itself");
  return 0;
}
