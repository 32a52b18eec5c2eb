#include "childrun/console_handover.h"

#include <string>
#include <utility>

#include "childrun/childrun.h"
#include "common/console.h"

namespace kxp::childrun {

void HandOverTerminalToChildren() {
  ChildTerminalHooks hooks;
  hooks.before_child = [] { SuspendConsole(); };
  hooks.after_child = [] { ResumeConsole(); };
  hooks.take_type_ahead = [] {
    std::string bytes;
    for (const KeyStroke& k : TakeTypeAhead()) bytes.push_back(static_cast<char>(k.code));
    return bytes;
  };
  SetChildTerminalHooks(std::move(hooks));
}

}  // namespace kxp::childrun
