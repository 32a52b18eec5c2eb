// The bundled sample database in record format 2.01
// (tests/fixtures/sample201.dta), built deterministically here so that a
// test can check the committed file and rewrite it when it changes.
#ifndef KXP_TOOLS_SAMPLE201_H_
#define KXP_TOOLS_SAMPLE201_H_

#include <string>

namespace kxp {

// The bytes of the sample .DTA file: a few diskettes' and a tape's entries
// with short descriptions of varied lengths (as a 2.01 writer left them).
std::string Sample201Bytes();

}  // namespace kxp

#endif  // KXP_TOOLS_SAMPLE201_H_
