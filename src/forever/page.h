#pragma once
// The account's Battle.net characters as the page shows them: one character
// sheet per character of the kept list, filled from its detail file when
// that is readable and fresh, else from the list alone. Their keys begin
// with "bnet:", which tells the page they are not addon characters.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/sheet.h"

namespace forever {

namespace fs = std::filesystem;

// The sheets of the list kept in `roster` for the account of `email`
// (empty when there is none of that account, or it expired): each
// character once, those with a level first (highest first), then by name.
// Never fails; reads files, so it runs on the blocking pool.
std::vector<sheet::CharacterSheet> battlenet_sheets(const fs::path& roster, std::string_view email,
                                                    uint64_t now);

// The JSON array of those sheets, as to_json writes it, made one sheet at
// a time: a long list never holds all its sheets at once.
std::string battlenet_json(const fs::path& roster, std::string_view email, uint64_t now);

// A JSON array of sheets.
std::string to_json(const std::vector<sheet::CharacterSheet>& sheets);

// A name made from a slug: its pieces between hyphens, each with its first
// character upper-cased (fully: "ß" gives "SS"), joined by spaces.
std::string slug_name(std::string_view slug);

}  // namespace forever
