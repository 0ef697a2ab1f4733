#pragma once
// The sightings service on loopback and a relay to it, for the suites that
// talk to it.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "fakes/sightings_service.h"
#include "forever/forever.h"
#include "net/net.h"
#include "sightings/delivery/service.h"
#include "support/json_text.h"
#include "support/net_client.h"

namespace sightings_test {

using namespace std::chrono_literals;
using Route = fakes::FakeSightings::Route;
using Reply = fakes::FakeSightings::Reply;

using testing_support::test_client;

// Short enough to wait out in a test, long enough for loopback.
inline constexpr sightings::delivery::Options kQuick{.timeout = 2s};
// For the answers a test lets time out.
inline constexpr sightings::delivery::Options kImpatient{.timeout = 300ms};

struct Service {
  fakes::FakeSightings fake;
  forever::Relay relay{.site = fake.site(), .token = "tok", .client = test_client()};
};

inline constexpr auto& j = testing_support::parsed;

}  // namespace sightings_test
