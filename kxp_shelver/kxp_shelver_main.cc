// kxp-shelver: the cataloguer KXE runs (see kxp_shelver/kxp_shelver.h).
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "console/program_info.h"
#include "kxp_shelver/kxp_shelver.h"

int main(int argc, char** argv) {
  // Host names are converted from the user's character set.
  std::setlocale(LC_CTYPE, "");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // --help is the program's own.
  if (std::optional<int> code = kxp::AnswerInfoRequest("kxp-shelver", args, {}, std::cout))
    return *code;
  kxp::kxpshelver::Environment env;
  if (const char* base = std::getenv("SHLBASE")) env.shlbase = base;
  int code = kxp::kxpshelver::Run(args, env, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
