#pragma once
// What must hold between the delivery state, the sources and the fake
// service's ledger whenever a run stopped, however it stopped:
//   - every current row of the sources is in at most one of: `sent` (its
//     checkpoint), a pending batch, `rejected` (in its current form); else
//     it is still to send;
//   - every row the ledger accepted is in `sent`, or in a pending batch of
//     the same batch id (its answer was lost);
//   - no row was accepted under two batch ids;
//   - nothing accepted is a row that is never due (unknown kind, no cell).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/sightings_service.h"
#include "sightings/source.h"
#include "sightings/state.h"

namespace sightings_test {

// One line per broken invariant; empty when all hold.
std::vector<std::string> broken_invariants(const sightings::State& state,
                                           std::span<const sightings::Source> sources,
                                           std::string_view game_id,
                                           const fakes::FakeSightings& service);

}  // namespace sightings_test
