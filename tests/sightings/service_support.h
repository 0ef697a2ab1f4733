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

namespace sightings_test {

using namespace std::chrono_literals;
using Route = fakes::FakeSightings::Route;
using Reply = fakes::FakeSightings::Reply;

inline std::shared_ptr<net::Client> test_client() {
  auto c = net::Client::create({.user_agent = "Quillory-Test/1"});
  if (!c) throw std::runtime_error(c.error().text);
  return *c;
}

// Short enough to wait out in a test, long enough for loopback.
inline constexpr sightings::delivery::Options kQuick{.timeout = 2s};
// For the answers a test lets time out.
inline constexpr sightings::delivery::Options kImpatient{.timeout = 300ms};

struct Service {
  fakes::FakeSightings fake;
  forever::Relay relay{.site = fake.site(), .token = "tok", .client = test_client()};
};

inline json::Value j(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error(v.error().text);
  return std::move(*v);
}

}  // namespace sightings_test
