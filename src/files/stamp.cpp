#include <sys/stat.h>

#include <cerrno>

#include "files/files.h"

namespace files {

std::expected<Stamp, std::error_code> stamp(const fs::path& path, Links links) {
  struct stat st {};
  const int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return Stamp::of(st);
}

}  // namespace files
