/*
 * Brings diskette labels to one 11-character form, each function building on another, so that
 * plain text comparison can match and order them.
 */
#include "kxe/labels.h"

#include "common/records.h"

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

Text MountedLabel(const Text& reported) { return NormalizeLabel(RebuiltLabel(reported)); }

}  // namespace kxp::kxe
