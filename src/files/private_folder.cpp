// The program's own folders: the data folder and the folders it makes in
// it hold credentials, so nobody else may list, enter or write them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/files.h"

namespace files {

namespace {

std::error_code errno_code() {
  return {errno, std::generic_category()};
}

}  // namespace

IoResult make_folders(const fs::path& dir, Access access) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (access == Access::Shared) {
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec);
    return {};
  }
  // Each missing folder is made owner-only from the start, so that it is
  // never open to others for a moment, whatever the umask.
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) {
      if (auto made = make_folders(parent, access); !made) return made;
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_code());
  return {};
}

}  // namespace files
