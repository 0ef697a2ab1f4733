#pragma once
// One collection pass over a game folder: the sources of every account's
// collector, search and tracker addon data, the collector's install ids by
// account and the trophy cabinets. It reads files and writes none; odd data
// only ever contributes nothing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collection/collection.h"
#include "json/json.h"
#include "kills/kills.h"
#include "sightings/addon_sync.h"
#include "sightings/kept.h"
#include "sightings/source.h"
#include "wow/wow.h"

namespace sightings {

namespace fs = std::filesystem;

// The SavedVariables files and globals of the collector and search addons.
inline constexpr std::string_view COLLECTOR_FILE = "WowQuillory.lua";
inline constexpr std::string_view COLLECTOR_GLOBAL = "WowQuillorySightings";
inline constexpr std::string_view COLLECTOR_DB = "WowQuilloryDB";
inline constexpr std::string_view SEARCH_FILE = "QuillorySearch.lua";
inline constexpr std::string_view SEARCH_GLOBAL = "QuillorySearchSightings";

// A cabinet keeps at most this many trophies and characters.
inline constexpr size_t MAX_TROPHIES = 20'000;
inline constexpr size_t MAX_CABINET_CHARACTERS = 50;

// The trophy cabinet of one collector addon copy: its characters highest
// level first, then by key; its trophies ascending, without repeats.
using Cabinet = collection::Cabinet;

// One account's loaded tracker data: the account folder's name and its
// `TalvonDB` value.
struct TrackerFile {
  std::string account;
  json::Value data;
  std::optional<Origin> origin = std::nullopt;  // the file, when the caller marked it
};

struct Collection {
  // Discovery sources first; within each group: the trophy sources, the
  // collector sources (older entries first), the search sources, the
  // tracker sources.
  std::vector<Source> sources;
  std::map<std::string, std::string> installs;  // account -> collector install id
  std::vector<Cabinet> cabinets;
};

// Collects the sources of a game folder. `trackers` are the loaded tracker
// files, `secret` the delivery state's secret (it makes the tracker install
// ids), `share` whether sightings are shared: without it only the trophy
// sources, the installs and the cabinets are collected. A collector or
// search file that cannot be read or parsed prints one "sightings" line.
Collection collect_for_run(const fs::path& game, std::span<const TrackerFile> trackers,
                           std::string_view secret, bool share);

// The tracker files of the game folder through the load cache, each with
// its file's mark taken before loading and the digest of its bytes; files
// that fail to load are left out, and so are those `clean` holds with their
// current mark or bytes (they have nothing to deliver). A file found clean
// by its bytes gets its new mark in `clean`.
std::vector<TrackerFile> load_trackers(const fs::path& game, wow::LoadCache& cache,
                                       CleanMarks& clean);

// The kill counts of each account that has a collector install, under that
// install id, in account order. The counts are taken out of `counts`.
std::vector<std::pair<std::string, kills::Kills>> pair_imports(
    const std::map<std::string, std::string>& installs,
    std::map<std::string, kills::Kills>&& counts);

// The kill counts other addons keep in the game folder, scanned through the
// cache under its lock, as the collector's Sync.lua hands them on: under
// the install id of each account in `installs` (account -> install id).
Imports kill_imports(const fs::path& game, const std::map<std::string, std::string>& installs,
                     kills::KillCache& cache);

}  // namespace sightings
