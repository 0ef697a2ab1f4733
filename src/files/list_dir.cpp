/*
 * Lists a folder named by path, following links on the way to it, by handing the opened descriptor
 * to list_open.
 */
#include <fcntl.h>

#include <cerrno>

#include "common/fd.h"
#include "files/files.h"
#include "files/inner.h"

namespace files {

std::expected<std::vector<DirEntry>, std::error_code> list_dir(const fs::path& folder,
                                                               Links links) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
  return list_open(std::move(fd), folder, links);
}

// A failed listing comes back empty, like an empty folder; list_dir keeps the error.
std::vector<DirEntry> entries(const fs::path& folder, Links links) {
  auto listed = list_dir(folder, links);
  if (!listed) return {};
  return std::move(*listed);
}

}  // namespace files
