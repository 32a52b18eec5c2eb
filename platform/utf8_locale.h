// The thread's character set as UTF-8 for the length of a scope, for the
// readers that let libarchive convert names (kxp-tape's tape archives, ISO
// 9660 images): libarchive converts a name into the locale's character
// set, and the C locale a program may be started in (a bare environment)
// cannot hold the names that are not ASCII, which it then drops. Only the
// thread's LC_CTYPE changes (uselocale); without a UTF-8 locale on the
// system the thread keeps its own.
#ifndef KXP_PLATFORM_UTF8_LOCALE_H_
#define KXP_PLATFORM_UTF8_LOCALE_H_

#include <locale.h>

namespace kxp {

class ScopedUtf8Names {
 public:
  ScopedUtf8Names() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (utf8_) previous_ = uselocale(utf8_);
  }
  ~ScopedUtf8Names() {
    if (!utf8_) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  ScopedUtf8Names(const ScopedUtf8Names&) = delete;
  ScopedUtf8Names& operator=(const ScopedUtf8Names&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = nullptr;
};

}  // namespace kxp

#endif  // KXP_PLATFORM_UTF8_LOCALE_H_
