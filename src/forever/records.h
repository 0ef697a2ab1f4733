#pragma once
// The roster records the service sends and this program keeps: a
// character's member details (one file per character, and inside guild
// files) and a guild's roster (the service's answer and the guild file).
// Every record is read whole or not at all: a wrong type, a bad value or a
// missing required key anywhere makes it unreadable. Keys a record does not
// name are ignored when reading and never written.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "files/held.h"
#include "forever/identity.h"
#include "json/json.h"

namespace forever {

namespace fs = std::filesystem;

// ---- member details ----

struct GuildRef {
  int64_t id = 0;
  std::string name;
  std::string slug;
  friend bool operator==(const GuildRef&, const GuildRef&) = default;
};

struct MemberCharacter {
  std::string slug;
  std::string name;
  std::optional<std::string> surname_human;  // "surnameHuman"
  int64_t level = 0;
  std::optional<int64_t> class_id;            // "classId"
  std::optional<int64_t> race_id;             // "raceId"
  std::optional<double> average_item_level;   // "averageItemLevel"
  std::optional<double> equipped_item_level;  // "equippedItemLevel"
  std::optional<uint64_t> last_login;         // "lastLogin"
  std::optional<GuildRef> guild;
  friend bool operator==(const MemberCharacter&, const MemberCharacter&) = default;
};

struct Recipe {
  int64_t id = 0;
  std::string name;
  friend bool operator==(const Recipe&, const Recipe&) = default;
};

struct Tier {
  std::optional<int64_t> id;
  std::optional<std::string> name;
  int64_t skill = 0;
  int64_t max_skill = 0;  // "maxSkill"
  std::vector<Recipe> recipes;
  friend bool operator==(const Tier&, const Tier&) = default;
};

struct Profession {
  int64_t id = 0;
  std::string name;
  std::string kind;
  std::vector<Tier> tiers;
  friend bool operator==(const Profession&, const Profession&) = default;
};

struct Equipment {
  std::string slot;     // the service's slot type, such as "MAIN_HAND"
  int64_t item_id = 0;  // "itemId"
  std::string name;
  std::optional<double> item_level;    // "itemLevel"
  std::optional<std::string> quality;  // the service's quality type, such as "EPIC"
  friend bool operator==(const Equipment&, const Equipment&) = default;
};

// The member details of one character.
struct MemberResponse {
  uint64_t fetched_at = 0;  // "fetchedAt"
  MemberCharacter character;
  std::vector<Profession> professions;
  std::vector<Equipment> equipment;
  // Kept exactly as the service sent it; null is none.
  std::optional<json::Value> specializations;
  friend bool operator==(const MemberResponse&, const MemberResponse&) = default;
};

// ---- guild rosters ----

struct GuildInfo {
  int64_t id = 0;
  std::string name;
  std::string slug;
  std::optional<std::string> faction;
  int64_t member_count = 0;            // "memberCount"
  std::optional<uint64_t> created_at;  // "createdAt"
  friend bool operator==(const GuildInfo&, const GuildInfo&) = default;
};

struct GuildMember {
  std::string name;
  std::optional<std::string> surname_human;  // "surnameHuman"
  std::string slug;
  int64_t level = 0;
  std::optional<int64_t> class_id;  // "classId"
  std::optional<int64_t> race_id;   // "raceId"
  int64_t rank = 0;
  friend bool operator==(const GuildMember&, const GuildMember&) = default;
};

// The service's answer for one guild.
struct GuildResponse {
  uint64_t fetched_at = 0;
  GuildInfo guild;
  std::vector<GuildMember> members;
  friend bool operator==(const GuildResponse&, const GuildResponse&) = default;
};

// A guild file: the answer's guild and members, and member details by slug
// (in byte order). Members and details need not match.
struct GuildFile {
  uint64_t fetched_at = 0;
  GuildInfo guild;
  std::vector<GuildMember> members;
  std::map<std::string, MemberResponse> details;
  friend bool operator==(const GuildFile&, const GuildFile&) = default;
};

// ---- reading ----

// The records from parsed values, the answer's and the files' alike; the
// detail describes the first problem met, such as
// "professions[0].tiers[0].recipes: missing".
Checked<MemberResponse> decode_member(const json::Value& v);
Checked<GuildResponse> decode_guild_response(const json::Value& v);
Checked<GuildFile> decode_guild_file(const json::Value& v);

// The files: none when missing, unreadable, not one JSON value, nested 128
// levels or more, with a key given twice in one object (but for a slug
// repeated in a guild file's `details`, where the later one wins) or
// breaking any rule of the record.
std::optional<MemberResponse> read_character_file(const files::Held& region, std::string_view name);
std::optional<GuildFile> read_guild_file(const files::Held& region, std::string_view name);
// The same by path, the folder opened as the path names it: for files the
// program does not keep below its data folder (tests, tools).
std::optional<MemberResponse> read_character_file(const fs::path& path);
std::optional<GuildFile> read_guild_file(const fs::path& path);

// ---- writing ----

// Compact JSON, every key present in the record's order, none as null,
// floats with a fractional part (60 as 60.0).
std::string to_json(const MemberResponse& m);
std::string to_json(const GuildFile& g);

// A file name of at most 255 bytes for `name` between `prefix` and
// `suffix`: its safe name (files::safe_name) when that is the name itself
// and fits; otherwise the safe name, cut at a character boundary to fit,
// followed by "_" and the first 8 hex digits of the SHA-256 of `name`, so
// that names that had to be altered never share a file (the rule of the
// addon archive's account folders).
std::string file_name(std::string_view prefix, std::string_view name, std::string_view suffix);

// character-<safe slug>.json and guild-<safe guild slug>.json
std::string character_file(std::string_view slug);
std::string guild_file(std::string_view guild_slug);
// Where earlier versions kept the guild's file: the safe name alone, which
// guilds could share; none when that is the name above or was never
// possible (too long).
std::optional<std::string> old_guild_file(std::string_view guild_slug);

// <roster>/<region>/character-<safe slug>.json
fs::path character_path(const fs::path& roster, Region region, std::string_view slug);
// <roster>/<region>/guild-<safe guild slug>.json
fs::path guild_path(const fs::path& roster, Region region, std::string_view guild_slug);
// Where earlier versions kept the guild's file: the safe name alone, which
// guilds could share; none when that is the path above or was never
// possible (too long).
std::optional<fs::path> old_guild_path(const fs::path& roster, Region region,
                                       std::string_view guild_slug);

// Write the files whole, owner-only; a failure is logged as
// "forever <path>: <error>" and leaves the old file as it was.
bool write(const files::Held& region, std::string_view name, const MemberResponse& m);
bool write(const files::Held& region, std::string_view name, const GuildFile& g);
// The same by path (tests, tools).
bool write(const fs::path& path, const MemberResponse& m);
bool write(const fs::path& path, const GuildFile& g);

}  // namespace forever
