#pragma once
// The per-user private folder for what the running program keeps outside
// its data folder: the single-instance socket and the tray's icon file.
#include <filesystem>
#include <optional>

#include "files/files.h"

namespace platform::gtk {

// $XDG_RUNTIME_DIR/<identifier> when XDG_RUNTIME_DIR is an absolute folder,
// else /tmp/<identifier>-<uid>. Created with mode 0700 and refused unless it
// is a real folder owned by this user that nobody else may enter; the
// reason goes to the diagnostic line.
std::optional<std::filesystem::path> runtime_dir(const files::EnvLookup& env);
// The same check for a given folder, creating it (not its parents) when
// missing.
std::optional<std::filesystem::path> private_dir(const std::filesystem::path& dir);

}  // namespace platform::gtk
