// KXT, "Catalog tapes".
#include <iostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/program_info.h"
#include "kxt/startup.h"

int main(int argc, char** argv) {
  // Skips the program name, which ReadCommandLine would refuse as an invalid parameter.
  std::vector<std::string> args(argv + 1, argv + argc);
  // An answered information request returns here, before RunConsoleProgram is called.
  if (std::optional<int> code =
          kxp::AnswerInfoRequest("kxt", args, kxp::kxt::KxtUsageText(), std::cout))
    return *code;
  return kxp::RunConsoleProgram("kxt", [&] { kxp::kxt::RunKxt(args); });
}
