#include "kxe/diskette_pass.h"

namespace kxp::kxe {

bool SafeDisketteName(const Text& file_name) {
  if (file_name.view().find_first_of("\\/:") != std::string_view::npos) return false;
  return file_name != "..";
}

}  // namespace kxp::kxe
