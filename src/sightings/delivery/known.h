#pragma once
// The known lists: per game build and locale, the discoveries the service
// already knows, published as a collector feed. Known discoveries are not
// offered again.
#include <cstdint>
#include <span>
#include <string>

#include "forever/forever.h"
#include "json/json.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

// A known list is fetched again once it is this old.
inline constexpr uint64_t KNOWN_AGE = 86'400;

// The client scope of client facts: "<build>:<locale>", each the member's
// text or empty.
std::string known_scope(const json::Value& client);

// Fetches the known list of each valid scope (a build of 1 to 12 ASCII
// digits, a locale of 4 ASCII letters) of the discovery parts that have
// rows, unless it is younger than KNOWN_AGE. The fetch time is set before
// the fetch, so a failed fetch waits as long as a good one; only an array
// of texts replaces the ids. True when a fetch time was set. Never fails
// and prints nothing.
bool refresh_known(const forever::Relay& relay, std::span<const Source> parts, State& state,
                   uint64_t now, const forever::FeedPlaces& places = {});

}  // namespace sightings::delivery
