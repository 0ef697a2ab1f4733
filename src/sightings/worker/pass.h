#pragma once
// One collector pass: under the sightings run lock it checks again that the
// user still shares with the same sign-in and game folder, gathers what can
// be uploaded in one blocking step (the sources, the kill counts other
// addons keep, the trophy cabinets), runs the delivery, refreshes the search
// addon's file, uploads the trophy cabinets and answers a refused sign-in or
// a demand for a newer program.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "forever/forever.h"
#include "sightings/delivery/delivery.h"
#include "sightings/sightings.h"

namespace sightings::worker {

using namespace std::chrono_literals;

// What the worker asks of a pass, as things stood when its cycle began.
struct PassRequest {
  std::string game;          // the game folder
  forever::Session session;  // the sign-in, with its owner key
  bool upload = false;       // run the delivery
  bool cabinets = false;     // run the cabinet step
};

// Time and the requests' limits, which tests shrink.
struct PassOptions {
  // Whole Unix seconds; wow::now when empty.
  std::function<uint64_t()> now;
  delivery::Options delivery = {};
  // Every save of the delivery state during the delivery (a measurement
  // counts them).
  delivery::Saver saver = sightings::save;
  std::chrono::milliseconds cabinet_timeout = 30s;
  forever::FeedPlaces places = {};
};

struct PassEnd {
  // The delivery's outcome; ByState when it did not run.
  delivery::Outcome outcome = delivery::Outcome::ByState;
  // Why the pass could not gather its data (for the diagnostic line).
  std::optional<Detail> error;
  // When the cabinets should be tried again outside the upload slots.
  std::optional<uint64_t> cabinet_retry;
  friend bool operator==(const PassEnd&, const PassEnd&) = default;
};

// The pass. Never throws: a stray exception ends it as an error.
PassEnd keep_sightings(const Context& ctx, const PassRequest& request,
                       const PassOptions& options = {});

}  // namespace sightings::worker
