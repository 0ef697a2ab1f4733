#pragma once
// Discoveries: creatures, creatures that still need trophy art, item drops
// and items. The service takes them apart from other sightings, with only a
// fixed set of members per kind, so every source is split into its regular
// part and its discovery part before anything is sent.
#include <span>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "sightings/sightings.h"

namespace sightings::discoveries {

// Whether the row is an object whose `k` is one of the discovery kinds.
bool is_discovery(const json::Value& row);

// The members a discovery row of the kind keeps (besides `seen_by`), in the
// order the service lists them; empty for any other kind.
std::span<const std::string_view> members(std::string_view kind);

// What one row becomes: discovery rows, the row itself as a regular row, or
// nothing (experience and encounter rows, and rows that cannot be turned
// into discoveries).
struct Projection {
  std::vector<json::Value> discoveries;
  bool regular = false;
};

// The projection of one row, before the character mark:
//   npc, drop, item: the row reduced to its kind's members;
//   trophy_pending: the same, unless `kills` is there and not an integer
//     of at least 1;
//   loot: a drop row {k, from, id, item} for each item with both counts
//     integers of at least 1 and an id for a key;
//   boss_loot: one drop row from "encounter" when both ids exist and `n` is
//     an integer of at least 1;
//   kill_xp, encounter: nothing; any other row: itself, regular.
Projection project(const json::Value& row);

// [regular part] or [regular part, discovery part]: the regular part holds
// the regular rows (possibly none), the discovery part, made only when
// there are discovery rows, the discovery rows with `discovery` true. A
// source that is a discovery source already gives itself with its discovery
// rows alone. A discovery row made from a row whose `seen_by` names one of
// the source's characters carries that `seen_by`.
std::vector<Source> split(const Source& source);

}  // namespace sightings::discoveries
