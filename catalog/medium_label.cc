/*
 * Normalizes medium labels on two separate paths: the identity functions fold bytes 0 and letter
 * case for comparison, while the functions for reported labels rebuild an 8.3 form and keep the
 * case.
 */
#include "catalog/medium_label.h"

#include <algorithm>

#include "catalog/records.h"
#include "catalog/text.h"

namespace kxp::medium_label {
namespace {

// Bytes 0 as blanks, a..z upper case: what every label comparison folds.
std::string Folded(std::string_view label) {
  std::string out(label);
  std::replace(out.begin(), out.end(), '\0', ' ');
  return UpperCased(out);
}

}  // namespace

std::string LabelIdentity(std::string_view label) {
  std::string out = Folded(label.substr(0, std::min(label.size(), kLabelLength)));
  out.resize(kLabelLength, ' ');
  return out;
}

std::string CataloguedLabel(std::string_view reported) {
  std::string label = RebuiltLabel(Text(reported)).str();
  if (label.size() > kLabelLength) label.resize(kLabelLength);
  return label;
}

std::string FullLabel(std::string_view reported) {
  const size_t dot = reported.find('.');
  // "MYDISK01.234" has 12 - 8 - 1 = 3 characters after its dot and is rebuilt; "BACKUP.2023.JAN"
  // has 15 - 6 - 1 = 8 and stays whole.
  if (dot != std::string_view::npos && dot <= 8 && reported.size() - dot - 1 <= 3 &&
      reported.find('.', dot + 1) == std::string_view::npos) {
    return RebuiltLabel(Text(reported)).str();
  }
  return std::string(reported);
}

std::string FullLabelIdentity(std::string_view full_label) {
  return std::string(TrimBlanksRight(Folded(full_label)));
}

}  // namespace kxp::medium_label
