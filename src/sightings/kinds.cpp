/*
 * Holds the fixed table of row kinds and answers two questions for the rest of the collector:
 * which fields identify a row of a given kind, and which grid cell a position falls in. `row_key`
 * in due.cpp looks up the kind with `spec`, walks its key fields in order, and calls `cell` for
 * the grid ones. The table and its index by name length are built at compile time and never
 * change, so lookups share no mutable state.
 */
#include "sightings/kinds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace sightings {

namespace {

using Fields = std::string_view[];

// Field order here is the order of the parts in the row key, so reordering or adding a field gives
// every row of that kind a new key, which earlier checkpoints do not match. `cx` and `cy` are
// computed from the row's `x` and `y`: npc 5 on map 1 at 0.29, 1.0 becomes "npc|5|1|28|99".
constexpr Fields kNpcCell = {"npc", "map", "cx", "cy"};
constexpr Fields kNpc = {"npc"};
constexpr Fields kNpcItem = {"npc", "item"};
constexpr Fields kQuestById = {"quest", "by", "id"};
constexpr Fields kEncounter = {"encounter", "difficulty"};
constexpr Fields kKillsWipes = {"kills", "wipes"};
constexpr Fields kEncounterItem = {"encounter", "item"};
constexpr Fields kN = {"n"};
constexpr Fields kQuest = {"quest"};
constexpr Fields kFromIdItem = {"from", "id", "item"};
constexpr Fields kFromId = {"from", "id"};
constexpr Fields kOpensItems = {"opens", "items"};
constexpr Fields kNodeCell = {"kind", "map", "cx", "cy"};
// `cx2` and `cy2` use a 50-step grid instead of 100, so x = 0.29 falls in cell 14.
constexpr Fields kArea = {"map", "cx2", "cy2", "name"};
constexpr Fields kItem = {"item"};
constexpr Fields kQuestLevel = {"quest", "level"};
constexpr Fields kQuestSpot = {"quest", "i", "map", "cx", "cy"};
constexpr Fields kQuestPlace = {"quest", "role", "map", "cx", "cy"};
constexpr Fields kQuestAfter = {"quest", "after"};
constexpr Fields kNode = {"node"};
// Two kinds can share a field list without their keys colliding, because each key starts with the
// kind.
constexpr Fields kFromTo = {"from", "to"};
constexpr Fields kItemSuffix = {"item", "suffix"};
constexpr Fields kService = {"npc", "service"};
constexpr Fields kTrainer = {"npc", "spell", "name", "rank"};
constexpr Fields kAuction = {"ruleset", "faction", "item"};
constexpr Fields kKillXp = {"npc", "level", "plevel"};
constexpr Fields kXpN = {"xp", "n"};
constexpr Fields kEntrance = {"instance", "map", "cx", "cy"};
constexpr Fields kRecipe = {"recipe"};
constexpr Fields kQuestAccept = {"quest", "class", "race", "level"};
constexpr Fields kQuestItem = {"quest", "item"};

constexpr std::span<const std::string_view> none() {
  return {};
}

constexpr KindSpec kind(std::string_view name, std::span<const std::string_view> keys,
                        std::span<const std::string_view> counters = none(),
                        bool discovery = false) {
  return {name, keys, counters, discovery};
}

// Sorted by the length of the name, so that a lookup compares only the
// names of the right length.
constexpr std::array kTable = {
    kind("npc", kNpcCell, none(), true),
    kind("item", kItem, none(), true),
    kind("drop", kFromIdItem, none(), true),
    kind("loot", kFromId, kOpensItems),
    kind("node", kNodeCell),
    kind("area", kArea),
    kind("vendor", kNpcItem),
    kind("trainer", kTrainer),
    kind("service", kService),
    kind("auction", kAuction),
    kind("kill_xp", kKillXp, kXpN),
    kind("entrance", kEntrance),
    kind("quest_end", kQuestById),
    kind("encounter", kEncounter, kKillsWipes),
    kind("boss_loot", kEncounterItem, kN),
    kind("quest_done", kQuestLevel),
    kind("quest_spot", kQuestSpot),
    kind("quest_start", kQuestById),
    kind("quest_place", kQuestPlace),
    kind("quest_after", kQuestAfter),
    kind("flight_node", kNode),
    kind("flight_cost", kFromTo),
    kind("flight_time", kFromTo),
    kind("item_suffix", kItemSuffix),
    kind("quest_accept", kQuestAccept),
    kind("quest_reward", kQuestItem),
    kind("recipe_source", kRecipe),
    kind("trophy_pending", kNpc, none(), true),
    kind("quest_objectives", kQuest),
};
static_assert(kTable.size() == 29);

// Length of "quest_objectives"; a longer name needs this raised, or building the index fails to
// compile.
constexpr size_t kLongest = 16;

// For each name length, the range of the table holding names of that
// length.
struct Range {
  // Half-open; a length no name has stays 0, 0 and is searched as empty. Length 4 gives 1 to 6.
  uint8_t begin = 0, end = 0;
};
constexpr auto kByLength = [] {
  std::array<Range, kLongest + 1> ranges{};
  for (size_t i = 0; i < kTable.size(); ++i) {
    const size_t len = kTable[i].name.size();
    // Evaluated at compile time, so reaching this throw stops the build.
    if (i > 0 && kTable[i - 1].name.size() > len) throw "the table must be sorted by length";
    // An `end` of 0 means the length was not met yet, since a stored end is at least 1.
    if (ranges[len].end == 0) ranges[len].begin = static_cast<uint8_t>(i);
    ranges[len].end = static_cast<uint8_t>(i + 1);
  }
  return ranges;
}();

}  // namespace

const KindSpec* spec(std::string_view kind) noexcept {
  // Must come before the index, which has slots only up to kLongest.
  if (kind.size() > kLongest) return nullptr;
  const Range r = kByLength[kind.size()];
  for (size_t i = r.begin; i < r.end; ++i) {
    if (kTable[i].name == kind) return &kTable[i];
  }
  return nullptr;
}

std::span<const KindSpec> kinds() noexcept {
  return kTable;
}

std::optional<std::string> cell(const json::Value& v, int size) {
  const std::optional<double> x = v.as_number();
  // Written as a negated range so that NaN is refused too; `row_key` then gives no key.
  if (!x || !(*x >= 0.0 && *x <= 1.0) || size <= 0) return std::nullopt;
  // In floating point, as the cells are defined: 0.29 * 100 is just below 29.
  const double scaled = std::floor(*x * static_cast<double>(size));
  // Exactly 1.0 would scale to 100 on a grid of 100; the cap puts it in the last cell, 99.
  const auto c = std::min(static_cast<int64_t>(scaled), static_cast<int64_t>(size) - 1);
  return std::to_string(c);
}

}  // namespace sightings
