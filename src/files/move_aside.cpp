/*
 * Renames a file to a free ".bad" name beside it, trying numbers in turn; the free function holds
 * the parent folder and leaves the work to the method.
 */
#include <fmt/format.h>

#include "files/files.h"
#include "files/held.h"

namespace files {

namespace {

// <stem>.bad<ext>, then <stem>.bad.1<ext>, <stem>.bad.2<ext>, ...
std::string aside_name(const fs::path& file, unsigned n) {
  // The extension is the last one: a.tar.gz becomes a.tar.bad.gz.
  const std::string stem = file.stem().string();
  const std::string ext = file.extension().string();
  if (n == 0) return stem + ".bad" + ext;
  return fmt::format("{}.bad.{}{}", stem, n, ext);
}

}  // namespace

std::expected<std::optional<fs::path>, AsideFailure> Held::move_aside(std::string_view name) const {
  // The rename itself tests whether a name is free. If a.bad.json exists, a.json gets file_exists
  // for n = 0 and becomes a.bad.1.json.
  for (unsigned n = 0;; ++n) {
    const std::string to = aside_name(fs::path(name), n);
    const auto moved = rename(name, to, false);
    if (moved) return std::optional<fs::path>(path_ / to);
    if (moved.error() == std::errc::file_exists) continue;
    if (moved.error() == std::errc::no_such_file_or_directory) return std::optional<fs::path>();
    return std::unexpected(AsideFailure{path_ / to, moved.error()});
  }
}

std::expected<std::optional<fs::path>, AsideFailure> move_aside(const fs::path& file) {
  auto folder = Held::any(file.parent_path());
  // A missing folder means a missing file: success with no path.
  if (!folder && folder.error() == std::errc::no_such_file_or_directory)
    return std::optional<fs::path>();
  if (!folder)
    return std::unexpected(AsideFailure{file.parent_path() / aside_name(file, 0), folder.error()});
  return folder->move_aside(file.filename().native());
}

}  // namespace files
