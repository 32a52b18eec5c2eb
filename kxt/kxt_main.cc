// KXT, "Catalog tapes".
#include <string>
#include <vector>

#include "common/console.h"
#include "kxt/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kxp::RunConsoleProgram("kxt", [&] { kxp::kxt::RunKxt(args); });
}
