// kxbrowse CATALOG...
#include <iostream>

#include "console/console.h"
#include "console/program_info.h"
#include "kxbrowse/browser.h"
#include "ui/terminal.h"

int main(int argc, char** argv) {
  // With argc 0 the range is empty instead of starting past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (std::optional<int> code = kxp::AnswerInfoRequest("kxbrowse", args, {}, std::cout))
    return *code;
  // Help has a pass of its own, so it wins over an unknown option typed before it.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      std::cout << kxp::browse::HelpText();
      return 0;
    }
  }
  std::vector<std::string> names;
  bool operands = false;
  for (const std::string& a : args) {
    // Only the first "--" is dropped; after it a word such as `-A` is a catalog name. A lone "-"
    // is a name anywhere.
    if (!operands && a == "--") {
      operands = true;
    } else if (!operands && a.size() > 1 && a[0] == '-') {
      std::cerr << "kxbrowse: unknown option " << a
                << "\nTry 'kxbrowse --help' for more information.\n";
      return kxp::browse::kExitUsage;
    } else {
      names.push_back(a);
    }
  }
  if (names.empty()) {
    std::cerr << "kxbrowse: no catalog given\nTry 'kxbrowse --help' for more information.\n";
    return kxp::browse::kExitUsage;
  }
  // Asked after the arguments are checked, so usage errors are told even when output is
  // redirected.
  if (!kxp::WantFullScreen()) {
    std::cerr << "kxbrowse: needs a terminal (standard input and output) and TERM\n";
    return kxp::browse::kExitUsage;
  }
  return kxp::RunConsoleProgram("kxbrowse", [&] { kxp::browse::Browse(names); });
}
