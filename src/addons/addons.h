#pragma once
// The addon manager as other modules see it: which of the maker's addons
// are installed in a game client folder, and their versions; and the
// feature switches the maker publishes with the addon manifest.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "addons/catalogue.h"
#include "json/json.h"

namespace shell {
class Registry;
}

namespace addons {

namespace fs = std::filesystem;

// Registers the addon commands.
void install(shell::Registry& registry);

struct AddonInfo {
  bool installed = false;
  std::optional<std::string> version;
  friend bool operator==(const AddonInfo&, const AddonInfo&) = default;
};

// Writes {"installed": ..., "version": ...} in that key order.
void write(json::Writer& out, const AddonInfo& info);

// <client>/Interface/AddOns; the folder need not exist.
fs::path addons_dir(const fs::path& client);

// The addon folder `folder` inside the client's addon folder.
AddonInfo info(const fs::path& client, std::string_view folder);

// Reads an addon folder: its table-of-contents file is the first regular file
// (by name) that begins with the folder name and ends with ".toc"; the version
// is its first "## Version:" line.
AddonInfo folder_info(const fs::path& path, std::string_view folder);

// Switches the addon manifest carries for the roster and upload tasks.
struct Features {
  bool archive_uploads = false;
  bool guild_roster = false;
  friend bool operator==(const Features&, const Features&) = default;
};

// The manifest's switches, from the cached manifest when it is fresh; both
// off when the manifest cannot be had (after one diagnostic line). Sends a
// request: call it from a task thread.
Features features();

}  // namespace addons
