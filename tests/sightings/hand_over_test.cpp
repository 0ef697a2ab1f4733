// The hand-over and the search pass in the running application: what they
// write, the locks they wait for, and an addon swap they must never spoil.
#include "sightings/hand_over.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "addons/addons.h"
#include "game_fixture.h"
#include "shell/harness.h"
#include "sightings/addon_sync.h"
#include "sightings/state.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sightings_test::install_addon;
using sightings_test::put_file;
using testing_support::read_file;
using testing_support::TempDir;

// Long enough for a thread that was just started to queue on a lock.
constexpr auto kSettle = 300ms;

// Polls every 10 ms for up to 10 seconds. The condition is tested before the clock, so one that
// already holds returns at once. It serves work that goes on after the call that triggered it has
// answered.
bool eventually(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A running application set up on a fixture game folder. The member order matters: ctx comes
// before h because building h runs the install callback that fills ctx, and a later ctx would be
// reset to null by its own initialization. The paths likewise build on the members above them.
struct HandOver {
  std::shared_ptr<const sightings::Context> ctx;
  shell_test::Harness h{
      shell_test::quiet([this](shell::Registry& r) { ctx = sightings::install(r, {}); })};
  TempDir dir;
  fs::path game = dir / "wow";
  fs::path addons = game / "Interface/AddOns";
  fs::path collector = addons / "WowQuillory/Sync.lua";
  fs::path search = addons / "QuillorySearch/Sync.lua";
  fs::path archive = h.data() / "archive";
  sightings::State state;

  HandOver() {
    sightings_test::write_fixture_game(game, 2, 1);
    install_addon(game, "QuillorySearch");
    // Another addon's tally of kills on the same account.
    put_file(game / "WTF/Account" / sightings_test::kFixtureAccount / "SavedVariables/Tally.lua",
             R"(TallyDB = { mobs = { [448] = { kills = 5, name = "Hogger" } } })");
    state.secret = std::string(32, 'a');
    // The fixture file carries sequence number 7, so this mark stands one behind it.
    state.synced[sightings::synced_key(sightings::game_id(game), sightings_test::kFixtureInstall)] =
        6;
    state.wanted = {3};
    // The hand-over reads the state from the archive folder, so it is saved there. The member
    // stays as the copy from which the expected texts are made.
    EXPECT_TRUE(sightings::save(archive, state));
    EXPECT_TRUE(h.state().change([&](settings::Settings& s) {
      s.wow_path = game.string();
      s.share_sightings = true;
      s.sightings_choice_seen = true;
    }));
  }

  // Runs the hand-over on its own thread with its own share of the context. The future comes from
  // std::async, so its destructor waits for the thread: a test must not let it go while holding a
  // lock that the hand-over needs.
  std::future<void> start() {
    return std::async(std::launch::async, [ctx = ctx] { sightings::hand_over(*ctx); });
  }

  // The file as a writer makes it with the stamp it carries.
  std::string expected_collector() const {
    // Built by hand to match Tally.lua above: 5 kills of creature 448. A hand-over that did not
    // count afresh would give another text.
    kills::Kills counted;
    counted.add_id(448, 5, "Hogger");
    // The stamp is taken from the written file, since the test cannot foresee it; the rest of the
    // text is compared exactly. A file without a stamp counts as 0.
    const auto stamp = sightings::stamp_of(read_file(collector));
    return sightings::sync_text(
        game, state, {{std::string(sightings_test::kFixtureInstall), counted}}, stamp.value_or(0));
  }
  std::string expected_search(bool sharing) const {
    const auto stamp = sightings::stamp_of(read_file(search));
    return sightings::search_sync_text(game, state, sharing, stamp.value_or(0));
  }
};

TEST(HandOver, WritesBothFilesFromTheStateAndFreshKillCounts) {
  HandOver t;
  sightings::hand_over(*t.ctx);
  EXPECT_EQ(read_file(t.collector), t.expected_collector());
  EXPECT_EQ(read_file(t.search), t.expected_search(true));
}

TEST(HandOver, AnUnreadableStateWritesNothing) {
  HandOver t;
  // Replaces the good state that the fixture saved. The hand-over must not take the broken file
  // for an empty state, nor overwrite it.
  put_file(t.archive / sightings::STATE_FILE, "{ not a state");
  sightings::hand_over(*t.ctx);
  EXPECT_FALSE(fs::exists(t.collector));
  EXPECT_FALSE(fs::exists(t.search));
  EXPECT_EQ(read_file(t.archive / sightings::STATE_FILE), "{ not a state");
}

TEST(HandOver, WaitsBehindTheRunLockInArrivalOrder) {
  HandOver t;
  // Declared outside the block so that the lock is released before these futures are destroyed.
  // Inside it, their destructors could wait for threads that are themselves waiting for the lock.
  std::future<void> handing;
  std::future<bool> next;
  {
    const auto pass = t.h.kick().run_lock.lock();
    handing = t.start();
    // Lets the hand-over join the queue first. Without the pause the second thread could arrive
    // before it, and the order under test would be left to chance.
    std::this_thread::sleep_for(kSettle);
    // Whoever comes after the hand-over finds its files written.
    next = std::async(std::launch::async, [&t] {
      const auto held = t.h.kick().run_lock.lock();
      return fs::exists(t.collector) && fs::exists(t.search);
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(fs::exists(t.collector));
  }
  ASSERT_EQ(handing.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  // True only if the hand-over had finished writing by the time the later arrival got the lock.
  EXPECT_TRUE(next.get());
}

TEST(HandOver, WaitsBehindTheInstallLock) {
  HandOver t;
  std::future<void> handing;
  {
    const auto held = addons::lock::LOCK.lock();
    handing = t.start();
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(fs::exists(t.collector));
  }
  ASSERT_EQ(handing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read_file(t.collector), t.expected_collector());
}

// An update swaps the addon folder by two renames under the install lock.
// A hand-over in between must neither write into the gap nor leave the new
// version without its file.
TEST(HandOver, NeverWritesBetweenTheTwoRenamesOfASwap) {
  HandOver t;
  const fs::path live = t.addons / "WowQuillory";
  const fs::path staging = t.addons / ".quillory-install-quillory";
  std::future<void> handing;
  {
    const auto held = addons::lock::LOCK.lock();
    fs::create_directories(staging / "new/WowQuillory");
    // The gap opens here: until the second rename there is no live folder. A writer that creates
    // missing folders would make a bare one holding only Sync.lua, and the new version could not
    // be renamed over it.
    fs::rename(live, staging / "old");
    handing = t.start();
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(fs::exists(live)) << "a bare addon folder appeared";
    put_file(staging / "new/WowQuillory/WowQuillory.toc", "## Version: 2.0.0\n");
    put_file(staging / "new/WowQuillory/Core.lua", "-- new\n");
    fs::rename(staging / "new/WowQuillory", live);
  }
  ASSERT_EQ(handing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read_file(live / "WowQuillory.toc"), "## Version: 2.0.0\n");
  EXPECT_EQ(read_file(live / "Core.lua"), "-- new\n");
  // The hand-over writes once the lock is free, so its file lands in the new folder beside the new
  // version's own files.
  EXPECT_EQ(read_file(t.collector), t.expected_collector());
}

TEST(SearchPass, FollowsTheSharingSwitch) {
  HandOver t;
  // The fixture starts with sharing on, so going through false first makes both steps a real
  // change of the setting.
  for (const bool sharing : {false, true}) {
    SCOPED_TRACE(sharing);
    const auto answer =
        t.h.call("update_settings", fmt::format(R"({{"patch":{{"shareSightings":{}}}}})", sharing));
    ASSERT_TRUE(answer.ok) << answer.json;
    // The command may answer before the search pass has written, hence the polling. On the second
    // round the old file already exists, so only its content shows that the pass has run.
    EXPECT_TRUE(eventually(
        [&] { return fs::exists(t.search) && read_file(t.search) == t.expected_search(sharing); }));
  }
  // The search pass leaves the collector's file alone.
  EXPECT_FALSE(fs::exists(t.collector));
}

}  // namespace
