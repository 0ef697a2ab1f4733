#pragma once
// The user's own WoW: Forever characters, which a roster refresh works on:
// from the account's Battle.net list and from the tracker addon's saved
// data, merged into one list without repeats.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "forever/identity.h"
#include "json/json.h"
#include "wow/wow.h"

namespace forever {

namespace fs = std::filesystem;

struct Own {
  std::string slug;
  std::optional<std::string> guild;  // trimmed, never empty
  Region region;
  friend bool operator==(const Own&, const Own&) = default;
};

// The order of every list of own characters: by region, then slug, then
// guild (none first), texts by their bytes.
bool operator<(const Own& a, const Own& b);

// One character of the account's Battle.net list; none when it cannot be
// identified or is known to be below level 10.
std::optional<Own> own_from_character(const json::Value& character);

// The characters of the tracker addon's saved data in every account folder
// of the game folder (none: no characters), through the shared load cache;
// sorted, each character once (the first file's entry and guild win).
// Blocks on file input: run it on the blocking pool.
std::vector<Own> own_from_saved_data(const std::optional<fs::path>& folder, wow::LoadCache& cache);

// `first` as it is, then each entry of `second` that it does not hold yet
// (the same region and slug); a held entry without a guild takes the
// other's. Sorted.
std::vector<Own> merge(std::vector<Own> first, const std::vector<Own>& second);

}  // namespace forever
