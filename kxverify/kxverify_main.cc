// kxverify [OPTION]... CATALOG [LABEL]...
#include <iostream>

#include "console/program_info.h"
#include "kxverify/kxverify.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // --help is the program's own.
  if (std::optional<int> code = kxp::AnswerInfoRequest("kxverify", args, {}, std::cout)) {
    return *code;
  }
  int code = kxp::kxverify::Run(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
