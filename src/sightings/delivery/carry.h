#pragma once
// Delivery state that earlier versions wrote, carried forward at the start
// of every run: accepted checkpoints of collector sources under earlier
// forms of their slot, and pending batches holding rows of kinds that are
// no longer sent as such. Both steps change nothing on a state the current
// version wrote.
#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

// Moves the `sent` entry of an earlier slot form of each regular collector
// part to the part's slot, when that slot has no entry yet: the longer form
// when present, else the shorter one, unless another part of the same
// install could claim the shorter one too. True when an entry moved.
bool move_earlier_slots(std::string_view game_id, std::span<const Source> parts, State& state);

// Whether a row of a stored batch is of a kind no longer sent as such: loot,
// boss loot, encounter and experience rows, and creatures awaiting trophy
// art with a kill count.
bool is_legacy_row(const json::Value& row);

// Takes every pending batch holding a legacy row out of the record and
// appends new batches in its place, built at `now` from the batch's body
// split as a source would be: the due rows of each part, in chunks of at
// most 256 (discovery) or 2,000 (regular) rows, under the part's slot. True
// when a batch was taken out. The error only when no random batch ids can be
// had; then the record is unchanged.
Checked<bool> rebuild_pending(std::string_view game_id, Delivery& record, uint64_t now);

}  // namespace sightings::delivery
