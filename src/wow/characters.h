#pragma once
// The per-character digest shown on the home view, sheets, the assistant
// views and the item search; the character list of every tracker file of the
// game folder; the command that returns it; and the check the roster sync
// makes before it relies on the tracker addon's characters.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/addons.h"
#include "json/json.h"
#include "sheet/readers.h"
#include "shell/state.h"
#include "wow/load.h"

namespace shell {
class CommandTable;
}

namespace wow {

using shell::LoadCache;

// Members of a character table that are never listed as sections (nor shown
// by the assistant views).
inline constexpr std::array<std::string_view, 8> HIDDEN_KEYS = {
    "battleTag", "guid", "seen", "checked", "cleared", "bankCapture", "icon", "marketKey"};
bool is_hidden_key(std::string_view key);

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
// The roster sync builds these without the readers.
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
  std::vector<sheet::Skill> professions;
  std::vector<QuestDigest> quests;
  std::optional<BagSlots> bag_slots;  // "bagSlots"
  friend bool operator==(const CharacterSummary&, const CharacterSummary&) = default;
};

// Writes the summary as a JSON object with its keys in field order.
void write(json::Writer& out, const CharacterSummary& s);

// The digest of one entry of TalvonDB's "characters" table. `mtime` is the
// tracker file's modification time, the fallback for "savedAt".
CharacterSummary summary(std::string_view key, const json::Value& table, uint64_t mtime);

struct CharactersPayload {
  std::optional<std::string> folder;
  uint64_t files = 0;                        // tracker files that loaded
  std::vector<CharacterSummary> characters;  // newest first, then by name
  std::optional<std::string> problem;        // the last load failure
  bool sample = false;                       // any file holds made-up sample data
  std::optional<addons::AddonInfo> addon;    // the tracker addon; none without a folder
};

// {"folder","files","characters","problem","sample","addon"}.
void write(json::Writer& out, const CharactersPayload& p);
std::string to_json(const CharactersPayload& p);

// The character list of a game folder (none, or an empty text: no folder).
// Blocks on file input. A folder other than the chosen game folder (one the
// user is only inspecting) is read with Archive::Skip.
CharactersPayload characters(LoadCache& cache, const std::optional<std::string>& folder,
                             Archive archive = Archive::Snapshot);

// Whether the tracker addon is chosen ("talvon" in `addons`), installed in
// the folder, and its saved data lists at least one character. Blocks.
bool talvon_shows_characters(LoadCache& cache, const std::optional<std::string>& folder,
                             const std::vector<std::string>& addons);
// The same for the settings' folder and addon list, run on the blocking pool
// and waited for; false when the pool job fails.
bool talvon_shows_characters(const shell::AppState& state);

// Registers `wow_characters`.
void register_character_commands(shell::CommandTable& table);

}  // namespace wow
