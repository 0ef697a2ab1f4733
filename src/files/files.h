#pragma once
// The application's data folder, whole-file atomic replacement, and turning
// names from game data into single file-name components.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace files {

namespace fs = std::filesystem;

// Reads one environment variable; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
std::optional<std::string> process_env(std::string_view name);

// The per-user folder for the application's state:
// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>. Only the
// environment is read. When neither gives an absolute folder, a private
// temporary folder is used instead (see data_dir.cpp). Never fails; every
// call resolves again.
fs::path data_dir(const EnvLookup& env = process_env);

// The per-user data folder as the environment names it, without the
// temporary fallback; none when there is no usable home folder.
std::optional<fs::path> home_data_dir(const EnvLookup& env = process_env);

enum class Access { Shared, Private };  // 0644 or owner-only 0600

using IoResult = std::expected<void, std::error_code>;

// Replaces `target` whole: a reader sees the old or the new content, never a
// mix, and a crash never leaves a half-written target.
IoResult write_atomic(const fs::path& target, std::string_view bytes, Access access);

// The sibling temporary file a write of `target` goes through.
fs::path temp_path(const fs::path& target);

// Makes a name from game data usable as one file-name component.
std::string safe_name(std::string_view name);

}  // namespace files

namespace files {

// Whole-file reads are capped so that a huge or endless file (a link to
// /dev/zero) cannot exhaust memory; a larger file reads as an error.
inline constexpr size_t READ_CAP = size_t{512} << 20;

// Reads a whole file (symbolic links followed) of at most `cap` bytes. A
// file over the cap gives std::errc::file_too_large.
std::expected<std::string, std::error_code> read_all(const fs::path& path, size_t cap = READ_CAP);

}  // namespace files
