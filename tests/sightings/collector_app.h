#pragma once
// The collector in the running application: the headless shell with the
// account (signed in against the fake sightings service), the collector's
// states and command, a load cache and a game folder in a temporary
// folder. The worker task is not started; the tests that need it drive it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "account/account.h"
#include "fakes/sightings_service.h"
#include "game_fixture.h"
#include "service_support.h"
#include "shell/harness.h"
#include "sightings/state.h"
#include "sightings/worker/worker.h"
#include "support/temp_dir.h"
#include "updates/updates.h"
#include "wow/wow.h"

namespace sightings_test {

namespace fs = std::filesystem;

inline constexpr std::string_view kEmail = "ada@example.com";

// Waits until `holds` is true; false after the deadline.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct CollectorApp {
  fakes::FakeSightings fake;
  testing_support::TempDir dir;
  fs::path game = dir / "wow";
  std::shared_ptr<wow::LoadCache> loads = std::make_shared<wow::LoadCache>();
  std::shared_ptr<account::Account> acct;
  std::shared_ptr<const sightings::Context> ctx;
  std::unique_ptr<shell_test::Harness> h;

  // The self-update's context, for the tests of a pass that asks for one.
  using Updates = std::function<std::shared_ptr<const updates::Context>(shell::Registry&)>;

  explicit CollectorApp(Updates updates = {}) {
    h = std::make_unique<shell_test::Harness>(
        shell_test::quiet([this, updates = std::move(updates)](shell::Registry& r) {
          acct = account::install(r, {.client = test_client()});
          ctx = sightings::worker::install(
              r, {.account = acct, .loads = loads, .updates = updates ? updates(r) : nullptr},
              {.worker = std::nullopt});
        }),
        false);
    h->env["QUILLORY_SITE_URL"] = fake.site();
    h->start();
  }

  account::Account& account() { return *acct; }
  fs::path archive() const { return h->data() / "archive"; }
  std::string owner() const { return forever::owner(kEmail); }
  fs::path collector_sync() const { return game / "Interface/AddOns/WowQuillory/Sync.lua"; }
  fs::path search_sync() const { return game / "Interface/AddOns/QuillorySearch/Sync.lua"; }

  void sign_in(std::string token = "tok", std::optional<std::string> battletag = "Ada#1") {
    ASSERT_TRUE(account().save({.token = std::move(token),
                                .email = std::string(kEmail),
                                .battletag = std::move(battletag),
                                .saved_at = 1,
                                .site = fake.site()}));
  }
  // The game folder chosen, and sharing on or off.
  void choose(bool sharing = true) {
    ASSERT_TRUE(h->state().change([&](settings::Settings& s) {
      s.wow_path = game.string();
      s.share_sightings = sharing;
      s.sightings_choice_seen = true;
    }));
  }
  // The session the worker would hand a pass.
  forever::Session session() {
    auto s = forever::session(account());
    if (!s) throw std::runtime_error("not signed in");
    return *s;
  }
  sightings::State state() const {
    auto s = sightings::parse_state(testing_support::read_file(archive() / sightings::STATE_FILE));
    if (!s) throw std::runtime_error(s.error().text);
    return *s;
  }
  size_t events(std::string_view name) const { return h->hl->events_named(name).size(); }
};

}  // namespace sightings_test
