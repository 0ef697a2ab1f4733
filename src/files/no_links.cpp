#include <sys/stat.h>

#include "files/files.h"

namespace files {

std::optional<fs::path> linked_step(const fs::path& top, const fs::path& path) {
  // Only what lies below `top` is looked at: the top itself may well be
  // reached through a link, as a home folder often is.
  const fs::path rel = path.lexically_relative(top);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  fs::path at = top;
  for (const fs::path& part : rel) {
    if (part == ".") continue;
    at /= part;
    struct stat st {};
    // A missing step ends the walk: what is made there is made as a real
    // folder or file.
    if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return at;
  }
  return std::nullopt;
}

}  // namespace files
