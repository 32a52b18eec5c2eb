/*
 * Brings diskette labels into the forms KXE lists and compares. MountedLabel ends in
 * NormalizeLabel, so a mounted label and a recorded one compare byte for byte.
 */
#include "kxe/labels.h"

#include "catalog/medium_label.h"

namespace kxp::kxe {

Text ListedLabel(const Text& label) {
  Text out = label;
  ReplaceChar(out, '\0', ' ', 1, 255);
  out.resize(kLabelLength);
  return out;
}

Text NormalizeLabel(const Text& label) { return Text(medium_label::LabelIdentity(label.view())); }

Text MountedLabel(const Text& reported) {
  return NormalizeLabel(Text(medium_label::CataloguedLabel(reported.view())));
}

}  // namespace kxp::kxe
