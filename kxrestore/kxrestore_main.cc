// kxrestore [OPTION]... CATALOG... [--] [MASK]...
#include <iostream>

#include "console/program_info.h"
#include "kxrestore/kxrestore.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // --help is the program's own.
  if (std::optional<int> code = kxp::AnswerInfoRequest("kxrestore", args, {}, std::cout)) {
    return *code;
  }
  int code = kxp::kxrestore::Run(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
