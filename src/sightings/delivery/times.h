#pragma once
// The delivery state's times checked against the clock before a run trusts
// them (the rule of common/clock.h), each against the longest span it can
// stand for.
#include <cstdint>

#include "sightings/sightings.h"

namespace sightings::delivery {

// A pause (a 429, or the state's own) lasts until the next UTC midnight at
// the latest.
inline constexpr uint64_t PAUSE_MOST = 86'400;

// Works out again from `now` every time of the state that lies further
// ahead than it can: the service's off, on and enough times, the two pauses
// of each record and the state's pause, and the stamps of the wanted list,
// the known lists and the pending batches. Whether any changed: the state
// must then be saved, or the next run finds the same far times again.
bool rein_times(State& state, uint64_t now);

}  // namespace sightings::delivery
