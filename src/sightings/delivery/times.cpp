/*
 * Runs the state's stored times through stored::rein, each with the furthest it may lie ahead of
 * `now`. Deadlines get the span they were set with; stamps of past events get 0, as they cannot
 * lie ahead at all.
 */
#include "sightings/delivery/times.h"

#include "common/clock.h"
#include "sightings/delivery/known.h"
#include "sightings/delivery/run.h"

namespace sightings::delivery {

bool rein_times(State& state, uint64_t now) {
  bool changed = false;
  // `changed` is set and never cleared, so a later time left as it was does not hide an earlier
  // correction.
  const auto rein = [&](uint64_t& at, uint64_t longest) {
    if (stored::rein(at, now, longest)) changed = true;
  };
  rein(state.wanted_at, 0);
  rein(state.paused_until, PAUSE_MOST);
  for (auto& [scope, known] : state.known) rein(known.fetched, 0);
  for (auto& [key, record] : state.delivery) {
    rein(record.off_until, OFF_FOR);
    rein(record.on_until, ON_FOR);
    rein(record.enough_until, ENOUGH_FOR);
    rein(record.regular_pause, PAUSE_MOST);
    rein(record.discovery_pause, PAUSE_MOST);
    for (auto& [slot, batches] : record.pending) {
      for (Batch& batch : batches) rein(batch.created, 0);
    }
  }
  return changed;
}

}  // namespace sightings::delivery
