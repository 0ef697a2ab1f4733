#pragma once
// The sightings collector at work in the running application: the
// background worker that decides when a collector pass runs, the pass
// itself, and the sync status the pages show.
//
// The worker sleeps until the collector schedule of the signed-in account
// and game folder names its next time, or until Kick wakes it: after a game
// save it hands fresh data to the addons (after a short delay, so that the
// game has finished writing), and when an upload or a cabinet retry is due,
// or a retry the user asked for finds the stored word "retry", it runs one
// pass. After the pass the schedule moves on: to the next slot after a
// success, by a jittered backoff after a failure.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "collector_schedule/collector_schedule.h"
#include "rt/rt.h"
#include "shell/registry.h"
#include "sightings/sightings.h"
#include "sightings/worker/pass.h"
#include "sightings/worker/status.h"

namespace sightings::worker {

using namespace std::chrono_literals;

// The worker's clocks and delays, which tests replace.
struct Options {
  // Whole Unix seconds; wow::now when empty.
  std::function<uint64_t()> now;
  // Waits until `wake` is signalled or `seconds` have passed. Without it,
  // a wait on the signal against the monotonic clock (a wait too long for
  // the clock has no limit).
  std::function<void(rt::WakeSignal& wake, uint64_t seconds)> sleep;
  // Between a game save and the hand-over, so that the game has finished
  // writing its files.
  std::chrono::milliseconds hand_over_delay = 20s;
  // The jitter of the backoff; shell::spread when empty.
  collector_schedule::Spread spread;
  // The pass's limits; without a clock of its own it reads the worker's.
  PassOptions pass;
  // Ends the loop at the start of its next cycle (tests).
  std::stop_token stop;
};

// The background task: never returns unless `options.stop` is requested.
void keep_sightings_worker(const Context& ctx, Options options = {});

// Registers the collector's search addon refresh, the sync_status command
// and the worker as the sightings task, over the states it shares; returns
// its context (for the hand-over after addon installs). Without `worker` no
// task is started (tests that drive it themselves).
struct Install {
  std::optional<Options> worker = Options{};
};
std::shared_ptr<const Context> install(shell::Registry& registry, Shared shared, Install how = {});

}  // namespace sightings::worker
