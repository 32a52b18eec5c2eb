// UPGRADE [database]: converts the database's .DTA file to record format 2.10.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "console/program_info.h"
#include "upgrade/upgrade.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A code here means the request has been answered, so main ends before Upgrade takes the lock or
  // opens a file.
  if (std::optional<int> code =
          kxp::AnswerInfoRequest("upgrade", args, {std::string(kxp::upgrade::kUsage)}, std::cout))
    return *code;
  kxp::upgrade::Outcome outcome = kxp::upgrade::Upgrade(argc > 1 ? argv[1] : "");
  if (!outcome.message.empty()) std::printf("%s\n", outcome.message.c_str());
  // Kept off standard output, which then holds the message line alone, as the tests compare it.
  if (!outcome.reason.empty()) std::fprintf(stderr, "upgrade: %s\n", outcome.reason.c_str());
  return outcome.exit_code;
}
