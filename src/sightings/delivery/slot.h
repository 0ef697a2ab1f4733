#pragma once
// Checkpoint slots: the texts under which the state keeps what was accepted,
// pending and refused, one per addon install and kind of upload. And the
// refused value of a row.
#include <array>
#include <string>
#include <string_view>

#include "json/json.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

// The slot of a source in a game folder (`game_id`):
//   discovery, no rows or a trophy_pending row first:  <base>:collector
//   other discovery:                 <base>:<build>:<locale>:finds:collector
//   collector or search addon:       <base>:<build>:<locale>:<ruleset>
//   tracker addon:                   <base>
// where <base> is <game id>:<source name>:<install id>, and build, locale
// and ruleset are the client facts' texts (empty when missing).
std::string slot(std::string_view game_id, const Source& source);

// A slot ending in ":collector" is a discovery slot.
bool is_discovery_slot(std::string_view slot);

// Slots of a regular collector source that older state files may still
// hold: <game id>:quillory:<install id>, and that followed by
// :<build>:<locale>.
std::array<std::string, 2> earlier_slots(std::string_view game_id, const Source& source);

// What a delivery record keeps of a refused row: [application version,
// digest of the client facts, digest of the row].
json::Value refused_value(const json::Value& row, const json::Value& client);

}  // namespace sightings::delivery
