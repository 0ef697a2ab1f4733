#pragma once
// The status list the page shows: one row per catalogue addon, in
// catalogue order.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "addons/passes.h"

namespace addons {

struct AddonStatus {
  bool update_failed = false;  // installed, and its last update in this folder failed
  std::string id;
  std::string name;
  bool available = false;
  bool installed = false;
  std::optional<std::string> version;
  friend bool operator==(const AddonStatus&, const AddonStatus&) = default;
};

// The addon's folder information (`info`): the previous or the new version
// while an install swaps the folder, never a missing addon that was there
// before and after.
AddonInfo installed_info(const fs::path& game, const KnownAddon& row);

// The rows for a game folder (none: nothing is installed anywhere). Reads
// the addon folders: run it on the blocking pool.
std::vector<AddonStatus> status_list(const std::optional<fs::path>& game,
                                     const UpdateFailures& failures = update_failures());

// A compact JSON array of objects with the keys updateFailed, id, name,
// available, installed, version, in that order.
std::string to_json(const std::vector<AddonStatus>& list);

}  // namespace addons
