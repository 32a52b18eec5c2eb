// The starred boxes KXE writes into the message area in white on red: the
// restart box before a resumed diskette pass and the warning that the work
// file is left on disk.
#ifndef KXP_KXE_WARNING_BOX_H_
#define KXP_KXE_WARNING_BOX_H_

#include <cstdint>
#include <initializer_list>

#include "catalog/text.h"

namespace kxp::kxe {

inline constexpr int kBoxWidth = 78;
inline constexpr int kBoxTextWidth = 74;

// `text` centred in 74 columns: (74 - length) div 2 blanks before it, the
// rest of the 74 columns after it. A longer text is not cut.
Text CentredInBox(const Text& text);

// At column 2 in attribute 79: 78 "*" on NextLine(first_advance), then
// "* " + each text centred + " *" on a line of its own, then 78 "*".
void ShowWarningBox(uint8_t first_advance, std::initializer_list<Text> texts);

}  // namespace kxp::kxe

#endif  // KXP_KXE_WARNING_BOX_H_
