// kxlist [--csv|--json] [--sum] DATABASE
#include <iostream>

#include "console/program_info.h"
#include "kxlist/kxlist.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // --help is the program's own.
  if (std::optional<int> code = kxp::AnswerInfoRequest("kxlist", args, {}, std::cout)) return *code;
  int code = kxp::kxlist::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
