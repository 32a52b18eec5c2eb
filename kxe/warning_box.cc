/*
 * Draws a box from top to bottom, with each text padded to a fixed width so that the right-hand
 * stars line up under the border.
 */
#include "kxe/warning_box.h"

#include <string>

#include "console/console.h"
#include "ui/screen.h"

namespace kxp::kxe {

Text CentredInBox(const Text& text) {
  if (text.length() >= kBoxTextWidth) return text;
  // A 5-character text gets (74 - 5) / 2 = 34 blanks before it, which leaves 35 columns after it.
  const int before = (kBoxTextWidth - text.length()) / 2;
  Text out(std::string(static_cast<size_t>(before), ' '));
  out.append(text.view());
  out.resize(kBoxTextWidth);
  return out;
}

void ShowWarningBox(uint8_t first_advance, std::initializer_list<Text> texts) {
  const Text stars(std::string(kBoxWidth, '*'));
  WriteAt(NextLine(first_advance), 2, stars, kAttrWhiteOnRed);
  for (const Text& text : texts) {
    Text line("* ");
    line.append(CentredInBox(text).view());
    line.append(" *");
    WriteAt(NextLine(1), 2, line, kAttrWhiteOnRed);
  }
  WriteAt(NextLine(1), 2, stars, kAttrWhiteOnRed);
}

}  // namespace kxp::kxe
