#pragma once
// Who a Battle.net character is, its region and slug, and the account's
// character list: as the service sends it and as account-characters.json
// keeps it, with the 29-day expiry, the owner check and the rule for when
// Battle.net must be linked again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "files/held.h"
#include "json/json.h"

namespace forever {

namespace fs = std::filesystem;

// In the byte order of their names, which is the order of every list.
enum class Region : uint8_t { Eu, Us };

// "eu" or "us".
std::string_view name(Region region);

// "US" or "EU" in any letter case, white space around it allowed; any other
// text (another region, non-ASCII letters) is none.
std::optional<Region> region_named(std::string_view text);

struct Identity {
  Region region;
  std::string slug;  // trimmed and lower-cased, never empty
  friend bool operator==(const Identity&, const Identity&) = default;
};

// A character object of the account's list: its `region` and `slug`.
std::optional<Identity> identified(const json::Value& character);

// A slug the service keeps details for: one to 32 lower-case or caseless
// letters (Unicode Ll or Lo), a hyphen, one to 32 more. The pattern is
// compiled once per process and shared.
bool is_forever_slug(std::string_view slug);

// Every roster record goes stale when its stamp is this old (29 days).
inline constexpr uint64_t EXPIRY_SECS = 2'505'600;
// Battle.net should be linked again once the list was fetched this long ago
// (25 days).
inline constexpr uint64_t RELINK_SECS = 2'160'000;

// Seconds from `stamp` to `now`; 0 for a stamp in the future.
uint64_t age(uint64_t stamp, uint64_t now);
inline bool expired(uint64_t stamp, uint64_t now) {
  return age(stamp, now) >= EXPIRY_SECS;
}

inline constexpr std::string_view ACCOUNT_CHARACTERS_FILE = "account-characters.json";

// The account's Battle.net characters.
struct AccountCharacters {
  // When the service fetched the list from Battle.net.
  std::optional<uint64_t> fetched_at;
  // When this program received it (0 in a file without the key).
  uint64_t saved_at = 0;
  // The owner key of the account the list belongs to.
  std::optional<std::string> account;
  // The identifiable character objects, whole and in the service's order.
  std::vector<json::Value> characters;
  friend bool operator==(const AccountCharacters&, const AccountCharacters&) = default;

  // The service's answer, received at `now`: unidentifiable characters are
  // dropped, a `fetchedAt` that is no unsigned integer counts as absent.
  static AccountCharacters parse(const json::Value& answer, uint64_t now);
};

// Compact {"fetchedAt","savedAt","account","characters"}, absent values as
// null.
std::string to_json(const AccountCharacters& list);
// The file's record from its parsed value: `characters` required, the
// others of their types when present.
Checked<AccountCharacters> decode_account_characters(const json::Value& v);
// The file of the held roster folder; none when it is missing or
// unreadable in any way.
std::optional<AccountCharacters> read_account_characters(const files::Held& roster);
// Writes it (owner-only); a failure is logged.
bool write(const files::Held& roster, const AccountCharacters& list);
// The same by path, the folder opened as the path names it (tests, tools).
std::optional<AccountCharacters> read_account_characters(const fs::path& path);
bool write(const fs::path& path, const AccountCharacters& list);

// account-characters.json of the roster folder, unless unreadable or
// expired (its stamp is `fetchedAt`, else `savedAt`).
std::optional<AccountCharacters> unexpired_list(const files::Held& roster, uint64_t now);
// The same, only when it belongs to `owner`, byte for byte: a list kept for
// another account is never used for this one.
std::optional<AccountCharacters> saved_account_characters(const files::Held& roster, uint64_t now,
                                                          std::string_view owner);

// Whether Battle.net should be linked again: no `fetchedAt`, or one at
// least RELINK_SECS old.
bool relink_due(const AccountCharacters& list, uint64_t now);

}  // namespace forever
