/*
 * Makes the two GET requests that steer a run, both through the relay. enabled turns the flags
 * into a mode or a final outcome and changes nothing. refresh_wanted replaces the wanted list and
 * its time together, and leaves both alone on a failure, so that the next call asks again.
 */
#include "sightings/delivery/service.h"

#include <optional>
#include <string_view>

#include "common/diag.h"
#include "net/net.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

namespace {

// A flag: only the JSON values true and false count.
std::optional<bool> flag(const json::Value& flags, std::string_view name) {
  return flags[name].as_bool();
}

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace

Flags enabled(const forever::Relay& relay, const Options& options) {
  net::Request request = relay.request("GET", "/api/app/sightings");
  request.timeout = options.timeout;
  request.body_cap = ANSWER_CAP;
  const net::Outcome got = relay.client->send(request);
  if (!got) return Outcome::Retry;
  if (got->status == 401) return Outcome::SignedOut;
  if (!is_success(got->status)) return Outcome::Retry;
  const auto body = json::parse(got->body);
  if (!body) return Outcome::Retry;
  // Anything but an object has no members: every flag is missing.
  const json::Value& flags = *body;
  if (flag(flags, "update") == true) return Outcome::Update;
  const auto on = flag(flags, "enabled");
  const bool enough = flag(flags, "enough") == true;
  // Off is decided before the capabilities are looked at, so a service that is switched off need
  // not list them. With `enough` true the checks go on and can end in Enough.
  if (on == false && !enough) return Mode::Off;
  for (const char* capability : {"receipts", "firstDrop", "discoveries"}) {
    if (flag(flags, capability) != true) return Outcome::Retry;
  }
  if (on == true) return Mode::On;
  if (enough) return Mode::Enough;
  return Outcome::Retry;
}

void refresh_wanted(const forever::Relay& relay, State& state, uint64_t now,
                    const Options& options) {
  // A stored time ahead of `now` gives age 0 instead of wrapping to a huge age.
  const uint64_t age = now > state.wanted_at ? now - state.wanted_at : 0;
  // 0 stands for never fetched and needs its own test: with a small `now` such as 50000 the age
  // alone would look fresh.
  if (state.wanted_at != 0 && age < WANTED_AGE) return;
  net::Request request = relay.request("GET", "/api/app/sightings/wanted");
  request.timeout = options.timeout;
  request.body_cap = WANTED_CAP;
  const net::Outcome got = relay.client->send(request);
  if (!got) {
    diag::say("sightings wanted: {}", got.error().detail);
    return;
  }
  if (!is_success(got->status)) {
    diag::say("sightings wanted: {}", net::reason_phrase(got->status));
    return;
  }
  const auto body = json::parse(got->body);
  if (!body) return;
  std::vector<int64_t> wanted;
  for (const json::Value& item : (*body)["items"].as_array()) {
    // The cap counts the ids kept, not the elements read.
    if (wanted.size() == MAX_WANTED) break;
    if (const auto n = id(item)) wanted.push_back(*n);
  }
  state.wanted = std::move(wanted);
  state.wanted_at = now;
}

}  // namespace sightings::delivery
