// One delivery run as a program of its own, so that a test can kill it at a
// moment of its choosing: collects the sources of a game folder and runs
// against the given site, as the fixture's account at the fixture's time.
// Its exit status is the run's outcome.
//
//   sightings_driver <game folder> <archive folder> <site>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "game_fixture.h"
#include "net/net.h"
#include "sightings/collect.h"
#include "sightings/delivery/run.h"
#include "sightings/state.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: sightings_driver <game folder> <archive folder> <site>\n", stderr);
    return 64;
  }
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 70;
  const std::filesystem::path game = argv[1];
  const std::filesystem::path archive = argv[2];
  auto state = sightings::open_state(archive);
  if (!state) return static_cast<int>(sightings::delivery::Outcome::Retry);
  auto client = net::Client::create({.user_agent = "Quillory-Test/1"});
  if (!client) return 70;
  sightings::delivery::Run run{
      .archive = archive,
      .game = game,
      .owner = std::string(sightings_test::kFixtureOwner),
      .relay = {.site = argv[3], .token = "tok", .client = *client},
      .sources = sightings::collect_for_run(game, {}, state->secret, true).sources,
      .imports = {},
      .now = sightings_test::kFixtureNow,
      .guard = [] { return true; }};
  return static_cast<int>(sightings::delivery::run_guarded(std::move(run)));
}
