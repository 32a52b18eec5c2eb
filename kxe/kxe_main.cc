// KXE, "REMOVE files".
#include <string>
#include <vector>

#include "common/console.h"
#include "kxe/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kxp::RunConsoleProgram("kxe", [&] { kxp::kxe::RunKxe(args); });
}
