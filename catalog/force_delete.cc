#include "catalog/force_delete.h"

#include <optional>

#include "platform/hostfs.h"

namespace kxp {

bool ForceDelete(std::string_view p) {
  if (!hostfs::FileExists(p)) return false;
  {
    std::optional<hostfs::File> f = hostfs::File::Open(p, hostfs::OpenMode::kRead);
    if (!f) return false;
    f->Close();
  }
  hostfs::SetReadOnly(p, false);  // a failure here shows in the delete
  return hostfs::RemoveFile(p);
}

}  // namespace kxp
