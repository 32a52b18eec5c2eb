// kxforget: drops media from a catalog (a medium thrown away or
// overwritten): every DtaRecord, the SumRecord and the index rows of each
// medium named (catalog/forget_media.h does the work). It shows what each
// name selects and asks first, unless told --yes.
#ifndef KXP_KXFORGET_KXFORGET_H_
#define KXP_KXFORGET_KXFORGET_H_

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace kxp::kxforget {

inline constexpr int kExitOk = 0;
// An unknown label, a refusal, a catalog that cannot be read or written.
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// Runs kxforget with `args` (without the program name). The answer to the
// question is read from `in`, which is only asked when `in_is_terminal`.
// Returns the exit code.
int Run(const std::vector<std::string>& args, std::istream& in, bool in_is_terminal,
        std::ostream& out, std::ostream& err);

}  // namespace kxp::kxforget

#endif  // KXP_KXFORGET_KXFORGET_H_
