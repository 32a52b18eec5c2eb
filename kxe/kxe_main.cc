// KXE, "REMOVE files".
#include <iostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/program_info.h"
#include "kxe/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A request answered here ends the program with its own code, before RunKxe does anything with
  // the arguments.
  if (std::optional<int> code =
          kxp::AnswerInfoRequest("kxe", args, kxp::kxe::KxeUsageText(), std::cout))
    return *code;
  return kxp::RunConsoleProgram("kxe", [&] { kxp::kxe::RunKxe(args); });
}
