#pragma once
// Reading sightings out of the tracker addon's data (`TalvonDB`): the two
// readers its tables share. `from_talvon` itself is declared with the other
// source readers.
#include <cstdint>
#include <optional>

#include "json/json.h"

namespace sightings {

// The creature id of a unit GUID: a text of at least seven parts joined by
// "-", the first exactly "Creature" or "Vehicle", the sixth a decimal number
// above 0. Creature ids from GUIDs have no upper limit.
std::optional<int64_t> npc_of_guid(const json::Value& guid);

// The trainer row of one trainer entry ({id, name, rank, cost, level}) of the
// creature `npc`; none when the entry has neither a spell id nor a name. An
// entry without a spell id gives spell 0.
std::optional<json::Value> trainer_fact(int64_t npc, const json::Value& entry);

}  // namespace sightings
