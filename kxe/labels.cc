#include "kxe/labels.h"

namespace kxp::kxe {

Text ListedLabel(const Text& label) {
  Text out = label;
  ReplaceChar(out, '\0', ' ', 1, 255);
  out.resize(kLabelLength);
  return out;
}

Text NormalizeLabel(const Text& label) {
  Text out = ListedLabel(label);
  UpperCase(out);
  return out;
}

Text MountedLabel(const Text& reported) {
  const uint8_t dot = FindText(".", reported);
  if (dot == 0) return NormalizeLabel(reported);
  Text rebuilt = CopyText(reported, 1, static_cast<int16_t>(dot - 1));
  rebuilt.resize(8);
  rebuilt.append(CopyText(reported, static_cast<int16_t>(dot + 1), 3).view());
  return NormalizeLabel(rebuilt);
}

}  // namespace kxp::kxe
