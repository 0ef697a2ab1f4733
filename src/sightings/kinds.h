#pragma once
// The sighting kinds: which kinds of observation exist, which fields make up
// a sighting's identity and which fields are counts. Every reader and every
// step of the delivery consults this one table.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/json.h"

namespace sightings {

struct KindSpec {
  std::string_view name;
  // The fields that make up a sighting's identity, in the order an identity
  // lists them. The grid fields cx, cy, cx2 and cy2 are computed from the
  // row's x and y (see `cell`).
  std::span<const std::string_view> keys;
  std::span<const std::string_view> counters;
  // Whether sightings of the kind are discoveries.
  bool discovery = false;
};

// The kind of that exact name (case-sensitive, untrimmed); nullptr for any
// other text. Runs for every row of every pass: it allocates nothing.
const KindSpec* spec(std::string_view kind) noexcept;

// Every registered kind.
std::span<const KindSpec> kinds() noexcept;

// The cell of a position value on a grid of `size` cells (100, or 50 for the
// coarse grid): floor(v * size), v = 1 in the last cell, as decimal text.
// None unless v is a number from 0 to 1.
std::optional<std::string> cell(const json::Value& v, int size);

}  // namespace sightings
