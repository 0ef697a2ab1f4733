#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.h"
#include "files/files.h"
#include "files/held.h"

namespace files {

IoResult write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

fs::path temp_path(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  // A target that itself ends in ".tmp" must not be its own temporary file:
  // the stale-file clean-up would delete the live target.
  if (tmp == target) tmp += ".tmp";
  return tmp;
}

IoResult write_atomic(const fs::path& target, std::string_view bytes, Access access,
                      Folders folders) {
  // Without the folder the temporary file fails to open, and nothing is
  // made.
  auto folder =
      Held::any(target.parent_path(), folders == Folders::Create ? Make::Yes : Make::No, access);
  if (!folder) return std::unexpected(folder.error());
  return folder->write(target.filename().native(), bytes, access);
}

}  // namespace files
