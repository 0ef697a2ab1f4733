/*
 * Opens a file by path, relative ones starting at the working directory, and reads it whole, with
 * one size cap passed to both steps.
 */
#include <fcntl.h>

#include "files/files.h"
#include "files/inner.h"

namespace files {

std::expected<OpenedFile, std::error_code> open_to_read(const fs::path& path, size_t cap) {
  return open_to_read_at(AT_FDCWD, path.c_str(), 0, cap);
}

std::expected<std::string, std::error_code> read_all(const fs::path& path, size_t cap) {
  auto file = open_to_read(path, cap);
  if (!file) return std::unexpected(file.error());
  return read_opened(std::move(*file), cap);
}

}  // namespace files
