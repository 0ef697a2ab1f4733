#pragma once
// The addon manager as other modules see it: which of the maker's addons
// are installed in a game client folder, and their versions; the lock that
// every writer into the addon folders takes; and the feature switches the
// maker publishes with the addon manifest.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "addons/catalogue.h"
#include "common/fd.h"
#include "json/json.h"
#include "rt/rt.h"

namespace shell {
class App;
class Registry;
}  // namespace shell

namespace addons {

namespace fs = std::filesystem;

namespace lock {
// Held by whoever writes into the addon folders: each install, each addon
// of an update pass, each recovery, and the writers of the collector's
// Sync.lua files. Waiters go in arrival order, so an install asked for
// during an update pass waits for one addon at most. It is the innermost
// lock: whoever holds it never waits for the manifest cache, the sightings
// run lock or a hand-over. Its holders hand their file work to the blocking
// pool and wait for it, so take it on the calling thread, never inside a
// pool job. Never destroyed: writers may hold it while the process ends.
inline rt::FifoMutex& LOCK = *new rt::FifoMutex();
}  // namespace lock

// What the program around the addon manager supplies.
struct Hooks {
  // Whether a stored game folder is a client folder that exists; nothing is
  // installed or updated anywhere else (a folder on an unplugged drive must
  // not get a fresh Interface/AddOns). Empty: no folder is.
  std::function<bool(const fs::path&)> is_client;
  // Hands the fresh addon folders to the sightings collector, which
  // rewrites its Sync.lua files; runs after every install and update pass.
  // Its failures stay its own. Empty: nothing to hand over.
  std::function<void()> hand_over;
};

// Registers the addon commands and the task that keeps the chosen addons
// current (at start, then every 12 hours).
void install(shell::Registry& registry, Hooks hooks);

struct AddonInfo {
  bool installed = false;
  std::optional<std::string> version;
  friend bool operator==(const AddonInfo&, const AddonInfo&) = default;
};

// Writes {"installed": ..., "version": ...} in that key order.
void write(json::Writer& out, const AddonInfo& info);

// <client>/Interface/AddOns; the folder need not exist.
fs::path addons_dir(const fs::path& client);

// Holds the client's AddOns folder still for as long as it lives: an
// install's swap waits for it, so whatever is read meanwhile is the old or
// the new version of each addon, never neither. Every reader of the addon
// folders takes it (`info` takes it itself); it is shared with the other
// readers, and held only for the reading. Empty when the AddOns folder
// cannot be opened (then there is nothing to swap either).
UniqueFd read_lock(const fs::path& client);

// The addon folder `folder` inside the client's addon folder, read under
// read_lock: the previous or the new version while an install swaps it.
AddonInfo info(const fs::path& client, std::string_view folder);

// Reads an addon folder: its table-of-contents file is the first regular file
// (by name) that begins with the folder name and ends with ".toc"; the version
// is its first "## Version:" line.
AddonInfo folder_info(const fs::path& path, std::string_view folder);
// The same, of an addon folder already open as `dir`: everything is read
// through it, so a reading stays with the folder it began with.
AddonInfo folder_info_at(int dir, std::string_view folder);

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
