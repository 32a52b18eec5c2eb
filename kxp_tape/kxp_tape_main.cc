// kxp-tape: the tape program KXT runs (see kxp_tape/kxp_tape.h).
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "console/program_info.h"
#include "kxp_tape/kxp_tape.h"

namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  // Archive names are converted from the user's character set.
  std::setlocale(LC_CTYPE, "");
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // --help is the program's own.
  if (std::optional<int> code = kxp::AnswerInfoRequest("kxp-tape", args, {}, std::cout))
    return *code;
  kxp::kxptape::Environment env{Env("TAPE"), Env("KXP_TAPE_AVAILABLE_KB"), Env("KXP_FULL_LISTING"),
                                Env("KXP_TAPE_HASHES")};
  return kxp::kxptape::Run(args, env, std::cout, std::cerr);
}
