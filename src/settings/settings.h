#pragma once
// The user's settings: the record, its file `settings.json` (strict reader,
// pretty writer), its compact form for the pages, and the partial record the
// settings page sends.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "files/files.h"
#include "json/json.h"

namespace settings {

namespace fs = std::filesystem;

inline constexpr std::string_view DEFAULT_HOTKEY = "CommandOrControl+Shift+Space";
inline constexpr std::string_view FILE_NAME = "settings.json";
// when that name is taken, settings.bad.1.json, settings.bad.2.json, ...
inline constexpr std::string_view SAVE_FAILED = "Couldn't save your settings.";

// Fields in the order of every JSON form of the record.
struct Settings {
  std::string hotkey{DEFAULT_HOTKEY};
  std::optional<std::string> wow_path;
  bool onboarded = false;
  std::optional<std::string> selected_character;
  std::optional<std::string> ai_provider;
  std::map<std::string, std::string> models;  // provider id -> model id, byte order
  bool plan_notice_seen = false;
  std::vector<std::string> addons{"quillory", "talvon", "quillory-search"};
  bool share_sightings = true;
  // Null marks a file written before the key existed.
  std::optional<bool> sightings_choice_seen = false;
  // Legacy, read only: never written, cleared right after start.
  std::optional<std::string> ai_mode;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The addons of a file written before the `addons` key existed: the tracker
// addon alone.
std::vector<std::string> legacy_addons();

// Search sharing: on when the user agreed to share and has made the choice
// (or, for a file older than the choice, finished the setup).
bool search_sharing(const Settings& s);

// The file forms. Neither contains `aiMode`.
std::string to_pretty(const Settings& s);
std::string to_compact(const Settings& s);

// The strict reader: an object (unknown keys skipped; a repeated key or a
// value of the wrong type makes the whole file unusable) or an array read by
// position (at most eleven elements). Missing keys take their "old file"
// values. Text that is not UTF-8 is refused rather than mended, so a folder
// name never changes silently. The error names the problem.
Checked<Settings> read(std::string_view text);

// The outcome of loading the file at start.
struct Loaded {
  Settings settings;  // defaults when the file is missing or unusable
  // Why a file that is there could not be used (unreadable, not UTF-8,
  // malformed, wrongly typed); none when it was missing or fine. Such a file
  // is moved aside before the first save replaces it.
  std::optional<std::string> problem;
};
Loaded load(const std::optional<fs::path>& file);

// settings.json in the data folder; none when the environment names no home
// for the user's data (unlike the data folder, there is no fallback).
std::optional<fs::path> file(const files::EnvLookup& env = files::process_env);

// Writes the pretty form (0644). A failed write prints "settings: {error}"
// and fails with "Couldn't save your settings."; without a file it fails with
// that text and prints nothing.
Result<void> save(const std::optional<fs::path>& file, const Settings& s);

// Moves an unusable settings file out of the way of the next save, to the
// first free name of settings.bad.json, settings.bad.1.json, ... beside it,
// and prints one line saying why and where. A move, not a copy: it works
// where the file cannot be read and keeps its bytes as they were. A name in
// use is never replaced. When the file cannot be moved it prints that and
// fails with "Couldn't save your settings."; a file already gone is no
// failure.
Result<void> set_aside(const fs::path& file, std::string_view problem);

// Takes `aiMode` out of a loaded record and, when no provider is chosen,
// chooses the one the old mode meant and the stored credentials allow. True
// when the record held `aiMode` (and must be saved back).
struct MigrationFacts {
  std::function<bool()> chatgpt_linked;
  std::function<bool()> openai_key_stored;  // a non-blank key
};
bool migrate_ai_mode(Settings& s, const MigrationFacts& facts);

// ---- the partial record of `update_settings` ----

struct SettingsPatch {
  // Absent: unchanged; null: cleared; text: set.
  std::optional<std::optional<std::string>> wow_path;
  std::optional<bool> onboarded;  // absent or null: unchanged
  std::optional<std::optional<std::string>> selected_character;
  std::optional<bool> plan_notice_seen;
  std::optional<bool> share_sightings;
};

// An object (other keys ignored) or an array of exactly five elements in the
// order wowPath, onboarded, selectedCharacter, planNoticeSeen, shareSightings.
Checked<SettingsPatch> read_patch(const json::Value& v);

// Field by field, in the record's order of edits.
void apply(Settings& s, const SettingsPatch& patch);

}  // namespace settings
