/*
 * Lends the terminal to a child program through three hooks given to the child runner, and keeps a
 * saved copy of the screen to put back once the child is done.
 */
#include "childrun/console_handover.h"

#include <string>
#include <utility>

#include "childrun/childrun.h"
#include "console/console.h"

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

ScreenAroundChild::ScreenAroundChild(std::optional<uint8_t> text_attr)
    : saved_(Screen().SaveAll()), text_attr_(text_attr) {
  if (!text_attr_) return;
  Screen().ShowCursor();
  Screen().SetTextAttr(*text_attr_);
}

void ScreenAroundChild::Restore() {
  // The destructor calls this too; the flag keeps a second call from painting the old screen over
  // newer output.
  if (restored_) return;
  restored_ = true;
  DiscardKeys();
  if (text_attr_) Screen().SetTextAttr(*text_attr_);
  Screen().HideCursor();
  Screen().Restore(saved_);
  RefreshScreen();
}

}  // namespace kxp::childrun
