#pragma once
// What the delivery asks the maker's web service besides posting batches:
// whether it takes sightings right now (the service flags) and which items
// it wants sightings for (the wanted list). Also the outcomes of a delivery
// run that these answers can decide.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "forever/forever.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

using namespace std::chrono_literals;

// The requests of the delivery to the service. Tests shrink the time-out.
struct Options {
  std::chrono::milliseconds timeout = 60s;
};

// The answers to the flags request and to a posted batch are small; a
// larger one is refused as it arrives and counts as a failed request.
inline constexpr size_t ANSWER_CAP = size_t{1} << 20;
// The wanted list may be long.
inline constexpr size_t WANTED_CAP = size_t{64} << 20;
// At most this many wanted item ids are kept.
inline constexpr size_t MAX_WANTED = 100'000;
// The wanted list is fetched again once it is this old.
inline constexpr uint64_t WANTED_AGE = 86'400;

// How a delivery run ended; the number is what the worker and the pass read.
enum class Outcome : uint8_t {
  Stopped = 0,      // the service switched uploads off, or the pass ended
  ByState = 1,      // a normal end
  Paused = 2,       // everything to send waits for a pause
  SignedOut = 3,    // the service refused the sign-in
  Retry = 4,        // a request or the state file failed
  Update = 5,       // the service requires a newer application
  Rejected = 6,     // rows the service refused are still due
  Pending = 7,      // the row budget ran out
  Discoveries = 8,  // a normal end while the service takes discoveries only
};

// What the service takes: everything, nothing, or discoveries only.
enum class Mode { On, Off, Enough };

// The service flags as a mode, or the outcome that ends the run at once
// (SignedOut, Retry or Update).
using Flags = std::variant<Mode, Outcome>;

// GET /api/app/sightings. A flag counts only as the JSON value true or
// false. `update` true: Update; `enabled` false without `enough` true: Off;
// then `receipts`, `firstDrop` and `discoveries` must all be true, and
// `enabled` true gives On, `enough` true Enough. A failed request, a status
// other than 2xx (401: SignedOut), a body that is no JSON and every other
// answer: Retry. Prints nothing.
Flags enabled(const forever::Relay& relay, const Options& options = {});

// GET /api/app/sightings/wanted, unless `wanted_at` is less than WANTED_AGE
// seconds before `now` (a time ahead of now counts as just now). An object
// with an `items` array makes `wanted` the ids of its elements (those that
// are no id skipped, at most MAX_WANTED), any other JSON makes it empty;
// either way `wanted_at` becomes now. A failed request or a status other
// than 2xx prints "sightings wanted: ..." and changes nothing; a body that
// is no JSON changes nothing silently.
void refresh_wanted(const forever::Relay& relay, State& state, uint64_t now,
                    const Options& options = {});

}  // namespace sightings::delivery
