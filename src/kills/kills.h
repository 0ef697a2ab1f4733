#pragma once
// Kill counts found in other addons' saved data. Addons keep their tallies
// of slain creatures in tables of their own design; the scan recognises such
// tables by their shape and by the words on the way to them, without
// knowing any addon. Also the writer of Lua string literals used by the
// files handed to our own addons.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/files.h"
#include "json/json.h"

namespace kills {

namespace fs = std::filesystem;

// Creature ids are positive 32-bit signed values in the game.
inline constexpr uint32_t MAX_ID = 2'147'483'647;

// Counts for one file or one account. Adding keeps the larger count: the
// same kill is often recorded by several addons or characters, so sums
// would overcount.
struct Kills {
  struct Creature {
    uint64_t count = 0;
    std::optional<std::string> name;  // the first name recorded for the id
    friend bool operator==(const Creature&, const Creature&) = default;
  };
  std::map<uint32_t, Creature> ids;
  std::map<std::string, uint64_t, std::less<>> names;

  void add_id(uint32_t id, uint64_t count, std::optional<std::string> name);
  void add_name(std::string_view name, uint64_t count);
  void merge(const Kills& other);
  bool empty() const { return ids.empty() && names.empty(); }
  friend bool operator==(const Kills&, const Kills&) = default;
};

// One file of the kill cache: its stamp (files::Stamp) when it was
// scanned, and what it held (possibly nothing).
struct CacheEntry {
  // Moved on, under the cache's lock, once the bytes kept under an
  // unsettled stamp were found the same (files::still_same).
  mutable files::Stamp stamp;
  Kills kills;
  std::optional<uint64_t> hash;  // of the bytes counted, under an unsettled stamp
};

// The process-wide cache of kill counts per scanned file.
struct KillCache {
  std::mutex mu;
  std::map<fs::path, std::shared_ptr<const CacheEntry>> entries;
};

// Words that make a path name a kill topic, and words of every other topic
// an addon may keep counts about.
inline constexpr std::array<std::string_view, 8> KILL_WORDS{"kill",     "mob", "slain",   "slay",
                                                            "creature", "npc", "bestiar", "victim"};
inline constexpr std::array<std::string_view, 42> OTHER_WORDS{
    "loot",    "item",   "drop",     "price",    "auction", "quest", "reward",  "rep",    "skill",
    "spell",   "achiev", "currency", "gold",     "money",   "xp",    "exp",     "zone",   "map",
    "bag",     "bank",   "mail",     "vendor",   "recipe",  "craft", "setting", "option", "config",
    "profile", "pos",    "point",    "frame",    "minimap", "chat",  "friend",  "guild",  "player",
    "talent",  "aura",   "buff",     "cooldown", "damage",  "heal"};

// Field names of a record, lower-case, in order of preference.
inline constexpr std::array<std::string_view, 10> COUNT_FIELDS{
    "kills",  "killcount", "kill_count", "numkills", "timeskilled",
    "killed", "count",     "n",          "total",    "amount"};
inline constexpr std::array<std::string_view, 7> ID_FIELDS{
    "npcid", "npc_id", "creatureid", "creature_id", "mobid", "mob_id", "npc"};
inline constexpr std::array<std::string_view, 6> NAME_FIELDS{"name",    "mobname",  "mob_name",
                                                             "npcname", "npc_name", "creaturename"};

// Work limits per file.
inline constexpr uint64_t MAX_FILE_BYTES = uint64_t{32} << 20;
inline constexpr uint64_t MAX_TABLES = 400'000;
inline constexpr int MAX_DEPTH = 8;

// Kill counts per account folder of the game folder; only accounts with a
// count appear. The caller holds the cache's lock for the whole scan (`held`
// is that lock), so two scans never run at once. Unchanged files are taken
// from the cache; the entries of files that are gone are dropped. Never
// fails; a lock that is not the cache's held lock scans nothing.
std::map<std::string, Kills> scan(const fs::path& folder, KillCache& cache,
                                  const std::unique_lock<std::mutex>& held);

// ---- the tests the scan is made of ----

// A whole number from 1 to 10,000,000 (3.0 counts as 3).
std::optional<uint64_t> count_of(const json::Value& v);
// A creature id in a table key: decimal digits (an optional "+"), or the
// creature id part of a unit identifier ("Creature-0-1-2-3-1137-...").
std::optional<uint32_t> key_id(std::string_view key);
// The first key of `object` whose lower-cased form equals a name of the
// list, trying the names in order: (the list's name, the value).
std::optional<std::pair<std::string_view, const json::Value*>> field(
    const json::Value& object, std::span<const std::string_view> names);
// 2 to 80 characters, at least one letter, and not a number.
bool plausible_name(std::string_view text);
// Some segment holds one of OTHER_WORDS.
bool path_names_other(std::span<const std::string> path);

// Walks one value of a file, adding the accepted tables' counts to `found`.
// `path` holds the lower-cased segments leading to it; `budget` is the
// file's table budget, taken from as tables are visited.
void walk(const json::Value& value, std::vector<std::string>& path, int depth, uint64_t& budget,
          Kills& found);

// The text as a double-quoted Lua string literal.
std::string lua_string(std::string_view text);

}  // namespace kills
