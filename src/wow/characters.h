#pragma once
// The character digests of a game folder: the summary of one character
// table, the character list of every tracker file of the game folder, and the
// check the roster sync makes before it relies on the tracker addon's
// characters.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/addons.h"
#include "json/json.h"
#include "sheet/sheet.h"
#include "shell/state.h"
#include "wow/load.h"

namespace wow {

// Members of a character table that are never listed as sections (nor shown
// by the assistant views).
inline constexpr std::array<std::string_view, 8> HIDDEN_KEYS = {
    "battleTag", "guid", "seen", "checked", "cleared", "bankCapture", "icon", "marketKey"};
bool is_hidden_key(std::string_view key);

// The digest record is the sheet module's, so that the roster sync can build
// and write it without the game data reader.
using sheet::BagSlots;
using sheet::CharacterSummary;
using sheet::QuestDigest;
using sheet::write;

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

inline constexpr std::string_view NO_SAVED_DATA = "That character has no saved data.";

// The sheet of the character with that key in the tracker files of a game
// folder, loaded through the cache. Blocks on file input.
Result<sheet::CharacterSheet> character_sheet(LoadCache& cache, const std::string& folder,
                                              std::string_view key);

// Whether the tracker addon is chosen ("talvon" in `addons`), installed in
// the folder, and its saved data lists at least one character. Blocks.
bool talvon_shows_characters(LoadCache& cache, const std::optional<std::string>& folder,
                             const std::vector<std::string>& addons);
// The same for the settings' folder and addon list, run on the blocking pool
// and waited for; false when the pool job fails.
bool talvon_shows_characters(LoadCache& cache, const shell::AppState& state);

}  // namespace wow
