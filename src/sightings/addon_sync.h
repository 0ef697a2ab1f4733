#pragma once
// The two Sync.lua files through which the collector and search addons learn,
// inside the game, what the maker's web service already has and which items
// it wants. The collector's file also carries the kill counts that other
// addons recorded, so that the addon can show them.
//
// A file is written only into an addon folder that is installed, and only
// when its content changed or its stamp is a week old: the game reads these
// files, and a rewrite on every pass would be noise.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kills/kills.h"
#include "sightings/state.h"

namespace sightings {

namespace fs = std::filesystem;

// Collector install id -> the kill counts found for its account.
using Imports = std::map<std::string, kills::Kills, std::less<>>;

// The file and the two addon folders it goes into.
inline constexpr std::string_view SYNC_FILE = "Sync.lua";
inline constexpr std::string_view COLLECTOR_FOLDER = "WowQuillory";
inline constexpr std::string_view SEARCH_FOLDER = "QuillorySearch";

// At most this many creature ids, and names, across all installs together:
// the game's older Lua reads at most 262,143 constants in one file, and
// these, the wanted ids (at most MAX_SYNC_WANTED) and their counts must fit.
inline constexpr size_t MAX_IMPORTED = 20'000;
inline constexpr size_t MAX_SYNC_WANTED = 100'000;
// An unchanged file keeps its stamp for less than this many seconds.
inline constexpr uint64_t STAMP_KEPT = 604'800;

// The collector's file with the stamp: what the service has from this game
// folder (`synced`), the items it wants (ids from 1 only) and the kill
// counts of each install (lowest ids and first names in byte order, up to
// MAX_IMPORTED of each across the installs, taken in install id order).
std::string sync_text(const fs::path& game, const State& state, const Imports& imports,
                      uint64_t stamp);
// The search addon's file with the stamp and the sharing switch.
std::string search_sync_text(const fs::path& game, const State& state, bool sharing,
                             uint64_t stamp);

// The stamp of an existing file: the word after the first "app = { at = ",
// when a space ends it and it is a decimal number (digits, one optional
// leading "+") that fits 64 bits.
std::optional<uint64_t> stamp_of(std::string_view text);

// The keep rule: the text to write, or none when the existing text (none:
// missing, unreadable or not UTF-8) stays. A stamp less than STAMP_KEPT old
// is kept as long as nothing else changed; otherwise the file gets `now`.
std::optional<std::string> next_text(const std::optional<std::string>& existing, uint64_t now,
                                     const std::function<std::string(uint64_t)>& render);

// The writers. Each takes the addon install lock around its "installed?"
// check and its write, so it never writes between the two renames of an
// addon swap, and never creates the addon folder. Both take the lock on the
// calling thread and wait there while the blocking pool does the file work:
// call them from a task, never from a job of the pool. Failures are printed,
// never returned. Without `now`, the system clock.
void write_sync(const fs::path& game, const State& state, const Imports& imports,
                std::optional<uint64_t> now = std::nullopt);
void write_search_sync(const fs::path& game, const State& state, bool sharing,
                       std::optional<uint64_t> now = std::nullopt);

}  // namespace sightings
