#pragma once
// The per-character digest shown on the home view, on sheets, by the
// assistant views and the item search. The game data reader builds it from
// the tracker addon's character table and the roster sync from its own data;
// both write it with the one writer here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "sheet/readers.h"

namespace sheet {

struct QuestDigest {
  std::string title;
  bool complete = false;
  friend bool operator==(const QuestDigest&, const QuestDigest&) = default;
};

struct BagSlots {
  int64_t used = 0;   // item entries the bags listed
  int64_t total = 0;  // sum of the bags' sizes
  friend bool operator==(const BagSlots&, const BagSlots&) = default;
};

// Fields in the order of the JSON keys; absent values are written as null.
struct CharacterSummary {
  std::string key;
  std::string name;
  std::optional<int64_t> level;
  std::optional<std::string> class_;  // "class"
  std::optional<std::string> race;
  std::optional<int64_t> sex;
  std::optional<std::string> faction;
  std::optional<std::string> guild;
  std::optional<std::string> zone;
  std::optional<std::string> subzone;
  std::optional<int64_t> money;
  std::optional<int64_t> xp;
  std::optional<int64_t> xp_max;  // "xpMax"
  std::optional<double> rested;
  bool hardcore = false;
  std::optional<int64_t> played;
  uint64_t saved_at = 0;  // "savedAt"
  std::vector<std::string> sections;
  std::optional<double> item_level;  // "itemLevel"
  std::vector<Skill> professions;
  std::vector<QuestDigest> quests;
  std::optional<BagSlots> bag_slots;  // "bagSlots"
  friend bool operator==(const CharacterSummary&, const CharacterSummary&) = default;
};

// Writes the summary as a JSON object with its keys in field order.
void write(json::Writer& out, const CharacterSummary& s);

}  // namespace sheet
