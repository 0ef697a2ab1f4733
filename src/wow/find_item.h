#pragma once
// Where the player keeps an item: a search through the places every
// character keeps items, for item links whose readable text holds the
// query.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "wow/load.h"

namespace wow {

// The sections of a character table that hold items, searched in this order.
inline constexpr std::array<std::string_view, 7> ITEM_PLACES{
    "bags", "bank", "mail", "bagEquipment", "gear", "auctions", "reagents"};

inline constexpr size_t MAX_ITEM_RESULTS = 120;

// One match in a character's place: the simplified link text and how many.
struct ItemHit {
  std::string item;
  std::string_view place;  // one of ITEM_PLACES
  int64_t count = 1;
  friend bool operator==(const ItemHit&, const ItemHit&) = default;
};

// One line of the answer: an item in one place of one character.
struct ItemResult {
  std::string character;  // the character's name
  int64_t count = 0;      // all of that item in that place
  std::string item;
  std::string_view place;
  friend bool operator==(const ItemResult&, const ItemResult&) = default;
};

namespace find_item {

// Appends the hits in one value: item link strings, and tables whose "link"
// matches (counted by their "count"), searched at any depth. `query` is
// trimmed and lower-case.
void walk(const json::Value& v, std::string_view place, std::string_view query,
          std::vector<ItemHit>& hits);

}  // namespace find_item

// The items matching `query` (trimmed and lower-cased here; under 2 bytes it
// matches nothing) across every character of the game folder's tracker
// files, the same item in one place of one character folded into one
// result; at most MAX_ITEM_RESULTS. Blocks on file input.
std::vector<ItemResult> find_items(LoadCache& cache, const std::string& folder,
                                   std::string_view query);

// A JSON array of {"character","count","item","place"}.
std::string to_json(const std::vector<ItemResult>& results);

}  // namespace wow
