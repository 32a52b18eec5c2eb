// Text from names (file names, labels, comments, host paths) made safe to
// show: a control character never reaches the reader's terminal as itself,
// where it would move the cursor, recolour the screen or set the title.
// Escapes are those of GNU ls -b: "\n", "\t", ... for the C escapes and
// "\xNN" for any other control byte. The one rule of every text output of
// the package; CSV keeps its quotes' own line breaks (kCsvField).
#ifndef KXP_PLATFORM_SHOWN_TEXT_H_
#define KXP_PLATFORM_SHOWN_TEXT_H_

#include <string>
#include <string_view>

namespace kxp {

enum class ShownAs {
  // A line of a message: a '\' stays as it is (DOS paths are made of it).
  kMessage,
  // A name where "\x1b" must mean ESC alone (a medium's full path in a
  // table): a '\' is written "\\" too.
  kName,
  // Inside a CSV field's quotes, which carry line breaks: LF, CR and TAB
  // stay, every other control character is escaped, a '\' stays.
  kCsvField,
};

// `text` (UTF-8, or any bytes) as it is to be shown: the C0 controls
// (0x00..0x1F) as "\a" "\b" "\t" "\n" "\v" "\f" "\r" or "\xNN", DEL as
// "\x7f", a C1 control (U+0080..U+009F, which terminals also obey) as the
// two bytes of its UTF-8 form ("\xc2\x9b"), a byte that is not part of
// well-formed UTF-8 as "\xNN". Hex digits are lower case. Everything else,
// and all of `text` when it holds none of these, is kept as it is.
std::string ShownText(std::string_view text, ShownAs as = ShownAs::kMessage);

}  // namespace kxp

#endif  // KXP_PLATFORM_SHOWN_TEXT_H_
