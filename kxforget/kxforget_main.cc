// kxforget [--yes] CATALOG LABEL...
#include <unistd.h>

#include <iostream>

#include "console/program_info.h"
#include "kxforget/kxforget.h"

int main(int argc, char** argv) {
  // With argc 0 the range is empty; skipping a program name there would start it past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // --help is the program's own.
  if (std::optional<int> code = kxp::AnswerInfoRequest("kxforget", args, {}, std::cout)) {
    return *code;
  }
  // Descriptor 0 is the standard input std::cin reads.
  const int code = kxp::kxforget::Run(args, std::cin, ::isatty(0) == 1, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
