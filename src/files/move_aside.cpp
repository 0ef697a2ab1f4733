#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>

#include <cerrno>

#include "files/files.h"

namespace files {

namespace {

// <stem>.bad<ext>, then <stem>.bad.1<ext>, <stem>.bad.2<ext>, ...
fs::path aside_name(const fs::path& file, unsigned n) {
  const std::string stem = file.stem().string();
  const std::string ext = file.extension().string();
  if (n == 0) return file.parent_path() / (stem + ".bad" + ext);
  return file.parent_path() / fmt::format("{}.bad.{}{}", stem, n, ext);
}

// Renames `from` to `to` unless `to` exists; 0 or the errno value (EEXIST
// when the name is taken).
int rename_unless_taken(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system that cannot refuse to replace (some network ones): look
  // first, then rename.
  std::error_code ec;
  if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::expected<std::optional<fs::path>, AsideFailure> move_aside(const fs::path& file) {
  for (unsigned n = 0;; ++n) {
    const fs::path to = aside_name(file, n);
    const int err = rename_unless_taken(file, to);
    if (err == EEXIST) continue;
    if (err == 0) return std::optional<fs::path>(to);
    if (err == ENOENT) return std::optional<fs::path>();
    return std::unexpected(AsideFailure{to, std::error_code(err, std::generic_category())});
  }
}

}  // namespace files
