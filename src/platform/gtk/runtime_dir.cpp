/*
 * Picks the per-user folder from the environment, then creates and checks it; each failure is
 * logged and gives none.
 */
#include "platform/gtk/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/diag.h"
#include "config/config.h"

namespace platform::gtk {

namespace fs = std::filesystem;

std::optional<fs::path> private_dir(const fs::path& dir) {
  // A folder that already exists is no failure here, but it must still pass the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    diag::say("runtime folder: cannot create {}: {}", dir.string(), std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  // `lstat` does not follow a symbolic link, so a link to a folder is refused as not a folder.
  if (::lstat(dir.c_str(), &st) != 0) {
    diag::say("runtime folder: cannot look at {}: {}", dir.string(), std::strerror(errno));
    return std::nullopt;
  }
  // The first failing test names the reason. Mode 0750 leaves 050 after the mask and is refused;
  // 0700 leaves 0.
  const char* refused = !S_ISDIR(st.st_mode)      ? "is not a folder"
                        : st.st_uid != ::getuid() ? "belongs to another user"
                        : (st.st_mode & 077) != 0 ? "is open to other users"
                                                  : nullptr;
  if (refused != nullptr) {
    diag::say("runtime folder: {} {}", dir.string(), refused);
    return std::nullopt;
  }
  return dir;
}

std::optional<fs::path> runtime_dir(const files::EnvLookup& env) {
  const std::string id(config::IDENTIFIER);
  // The /tmp path serves only an unset, empty or relative value; a refusal here is final.
  if (auto run = env("XDG_RUNTIME_DIR"); run && !run->empty() && fs::path(*run).is_absolute()) {
    return private_dir(fs::path(*run) / id);
  }
  return private_dir(fs::path("/tmp") / fmt::format("{}-{}", id, ::getuid()));
}

}  // namespace platform::gtk
