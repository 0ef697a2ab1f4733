/*
 * Follows a change in the game folder from the files on disk to the signals other threads wait
 * for. One test turns folders into fingerprints, one feeds pairs of checks to the decision, one
 * sends the resulting change through the announcement, and the last runs the watching loop on a
 * thread with real files. File times and the current time are given as fixed numbers where a
 * result depends on them. Flags must be set before the wake-up that reports them, and both the
 * announcement test and the thread test rely on that order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "shell/events.h"
#include "shell/harness.h"
#include "wow/load.h"
#include "wow/watch.h"
#include "wtf.h"

namespace wow_test {
namespace {

using namespace std::chrono_literals;
using platform::headless::Event;
using testing::ElementsAre;
using testing_support::TempDir;
using testing_support::write_file;

// The rows run in order on one folder and each builds on what the rows before it left there, so
// moving or removing a row can change what later rows and the closing checks see.
TEST(Fingerprint, WhatCountsAsAChange) {
  TempDir tmp;
  const fs::path client = tmp.path() / "_forever_";
  write_saved(client, "A", "TalvonDB = {}", 1'700'000'000, 5);
  write_saved(client, "B", "x", 1'700'000'900, 0, "QuillorySearch.lua");
  write_toc(client, "WowQuillory", "WowQuillory.toc");
  write_toc(client, "Talvon", "Talvon.toc");

  struct Row {
    const char* name;
    std::function<void()> change;
    bool saved;
    bool addons;
  };
  const std::vector<Row> rows = {
      {"same second, same size, new nanoseconds",
       [&] {
         // Same text and same whole second as before; the nanoseconds going from 5 to 6 are the
         // one difference left to notice.
         write_file(saved_path(client, "A"), "TalvonDB = {}");
         set_mtime(saved_path(client, "A"), 1'700'000'000, 6);
       },
       true, false},
      {"another addon's saved file", [&] { write_saved(client, "A", "x", 1, 0, "Bagnon.lua"); },
       false, false},
      {"a collector file appears",
       [&] { write_saved(client, "C", "x", 1'600'000'000, 0, "WowQuillory.lua"); }, true, false},
      {"a saved file disappears",
       [&] { fs::remove(saved_path(client, "B", "QuillorySearch.lua")); }, true, false},
      {"a .toc file replaced",
       [&] {
         write_toc(client, "WowQuillory", "WowQuillory.toc", "## Version: 9\n");
         set_mtime(client / "Interface/AddOns/WowQuillory/WowQuillory.toc", 1'700'001'000);
       },
       false, true},
      {"a .toc link that leads nowhere",
       [&] {
         // The link's target does not exist, so code that follows links would find nothing here.
         // The row expects the entry itself to count.
         fs::create_symlink(tmp.path() / "gone",
                            client / "Interface/AddOns/Brennick/Brennick_Extra.toc");
       },
       false, true},
      {"other files of the addon folders",
       [&] {
         // None of these may move either value: a .lua file, a .toc not named after its folder,
         // and a folder called Unknown whose .toc does match its own name.
         write_toc(client, "Talvon", "Talvon.lua");
         write_toc(client, "Talvon", "Other.toc");
         write_toc(client, "Unknown", "Unknown.toc");
       },
       false, false},
  };
  // Made before the first fingerprint so that the link row adds nothing but the link, and because
  // create_symlink does not create missing parent folders.
  fs::create_directories(client / "Interface/AddOns/Brennick");
  auto before = wow::fingerprint(client);
  // B's file at 1,700,000,900 is later than A's at 1,700,000,000, and the value is in whole
  // seconds.
  EXPECT_EQ(before.newest, 1'700'000'900u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.change();
    const auto after = wow::fingerprint(client);
    EXPECT_EQ(after.saved != before.saved, row.saved);
    EXPECT_EQ(after.addons != before.addons, row.addons);
    EXPECT_EQ(wow::fingerprint(client), after);  // equal inputs, equal values
    before = after;
  }
  // A at 1,700,000,000 now beats C at 1,600,000,000. The .toc file set to 1,700,001,000 is later
  // than both but does not count here.
  EXPECT_EQ(before.newest, 1'700'000'000u);  // the newest file is gone
  // This folder was never created: a missing folder gives no time at all, not zero and not an
  // error.
  EXPECT_EQ(wow::fingerprint(tmp.path() / "empty").newest, std::nullopt);
}

// Works on values alone, without files or threads. The three flags of a Change stand for the data
// event, newly saved data and changed addons, in that order, as the announcement test below shows.
TEST(Watcher, Decisions) {
  const wow::Fingerprint base{.newest = 10, .saved = 1, .addons = 2};
  const wow::Check set{"/games/wow", base};
  // Edits a copy, so the shared starting check stays the same for the other rows.
  auto with = [&](auto edit) {
    wow::Check c = set;
    edit(c);
    return c;
  };
  struct Row {
    const char* name;
    // No value means that no check has been made yet, which differs from an empty Check: going
    // from that one to a set folder is a change.
    std::optional<wow::Check> previous;
    wow::Check current;
    wow::Change change;
  };
  const std::vector<Row> rows = {
      {"first check: baseline only", std::nullopt, set, {}},
      {"nothing changed", set, set, {}},
      {"the game saved", set, with([](auto& c) { c.print.saved = 9; }), {true, true, false}},
      {"only the newest time",
       set,
       with([](auto& c) { c.print.newest = 11; }),
       {true, false, false}},
      {"the newest time appears",
       with([](auto& c) { c.print.newest.reset(); }),
       set,
       {true, false, false}},
      {"an addon changed", set, with([](auto& c) { c.print.addons = 9; }), {true, false, true}},
      {"the folder is set", wow::Check{}, set, {true, false, true}},
      {"the folder is cleared", set, wow::Check{}, {true, false, true}},
      {"another folder",
       set,
       with([](auto& c) {
         // The saved value differs too, but the second flag stays down, since values from two
         // different folders do not show that the game saved. The addons value is still 2, so the
         // third stays down as well.
         c.folder = "/games/other";
         c.print.saved = 9;
       }),
       {true, false, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wow::decide(row.previous, row.current), row.change);
  }
}

std::vector<std::string> event_names(platform::headless::Headless& hl) {
  std::vector<std::string> out;
  for (const Event& e : hl.events()) {
    // Changing the settings sends this event too. It is dropped here but still counts in the raw
    // number of events that the thread test waits for.
    if (e.name == shell::events::SETTINGS_CHANGED) continue;
    EXPECT_EQ(e.payload, "null");
    out.push_back(e.name);
  }
  return out;
}

TEST(Watcher, AnnouncesAndSetsEachFlagBeforeItsSignal) {
  struct Row {
    const char* name;
    wow::Change change;
    uint64_t last_refresh;
    std::vector<std::string> events;
    bool roster_stale, data_saved, refresh, sightings_woken, roster_woken;
  };
  constexpr uint64_t now = 1'700'000'000;
  // An age of 1,000 s leaves the roster fresh and 1,800 s makes it stale. With the refresh 50 s
  // ahead, a plain unsigned subtraction would wrap to a huge age, so that row makes sure the
  // roster is not called stale.
  const std::vector<Row> rows = {
      {"saved, roster refreshed 1,000 s ago",
       {true, true, false},
       now - 1000,
       {"wow-data-changed"},
       false,
       true,
       false,
       true,
       true},
      {"saved, roster refreshed 1,800 s ago",
       {true, true, false},
       now - 1800,
       {"wow-data-changed"},
       true,
       true,
       false,
       true,
       true},
      {"saved, no roster refresh yet",
       {true, true, false},
       0,
       {"wow-data-changed"},
       true,
       true,
       false,
       true,
       true},
      {"saved, refresh clock ahead",
       {true, true, false},
       now + 50,
       {"wow-data-changed"},
       false,
       true,
       false,
       true,
       true},
      {"addons",
       {true, false, true},
       0,
       {"wow-data-changed", "addons-changed"},
       false,
       false,
       true,
       false,
       true},
      {"data only",
       {true, false, false},
       0,
       {"wow-data-changed"},
       false,
       false,
       false,
       false,
       false},
      {"nothing", {}, 0, {}, false, false, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new harness for each row, so that no flag or pending wake-up carries over from the row
    // before.
    shell_test::Harness h(shell_test::quiet());
    auto& kick = h.kick();
    kick.last_refresh = row.last_refresh;
    // Workers that look for their reason the moment they wake.
    std::optional<bool> sightings_saw_saved, roster_saw_reason;
    std::thread sightings([&] {
      // An expected wake-up gets a generous 10 s, while an unexpected one is watched for just 50
      // ms to keep the test quick. Without a wake-up the optional stays empty.
      if (kick.sightings_wake.wait_for(row.sightings_woken ? 10s : 50ms))
        sightings_saw_saved = kick.data_saved.load();
    });
    std::thread roster([&] {
      // This worker has two possible reasons to run, so either flag will do.
      if (kick.roster_wake.wait_for(row.roster_woken ? 10s : 50ms))
        roster_saw_reason = kick.refresh.load() || kick.data_saved.load();
    });
    wow::announce(h.handles(), row.change, now);
    // The threads write the optionals without a lock; joining them first is what makes the reads
    // below valid.
    sightings.join();
    roster.join();

    EXPECT_EQ(event_names(*h.hl), row.events);
    EXPECT_EQ(kick.roster_stale.load(), row.roster_stale);
    EXPECT_EQ(kick.data_saved.load(), row.data_saved);
    EXPECT_EQ(kick.refresh.load(), row.refresh);
    EXPECT_EQ(sightings_saw_saved.has_value(), row.sightings_woken);
    EXPECT_EQ(roster_saw_reason.has_value(), row.roster_woken);
    if (sightings_saw_saved) {
      EXPECT_TRUE(*sightings_saw_saved);
    }
    if (roster_saw_reason) {
      EXPECT_TRUE(*roster_saw_reason);
    }
  }
}

// With each emit set to fail, the flags and wake-ups must still come through, because the workers
// depend on them and not on the events.
TEST(Watcher, FailedSendsDoNotStopTheWakeUps) {
  shell_test::Harness h(shell_test::quiet());
  h.hl->fail(platform::headless::Op::Emit);
  wow::announce(h.handles(), {true, true, true}, 1'700'000'000);
  EXPECT_TRUE(h.kick().data_saved.load());
  EXPECT_TRUE(h.kick().refresh.load());
  EXPECT_TRUE(shell_test::woken(h.kick().sightings_wake));
  EXPECT_TRUE(shell_test::woken(h.kick().roster_wake));
}

TEST(Watcher, ThreadNoticesSavesAndAddonChanges) {
  TempDir game;
  const fs::path client = game.path() / "_forever_";
  write_saved(client, "A", "TalvonDB = {}", 1'700'000'000);

  shell_test::Harness h(shell_test::quiet());
  auto& kick = h.kick();
  // Set before the watcher starts, and its event cleared, so the folder is part of the baseline.
  ASSERT_TRUE(h.state().change([&](settings::Settings& s) { s.wow_path = client.string(); }));
  h.hl->clear_events();
  // Declared after the harness and so destroyed before it: the jthread asks the loop to stop and
  // joins while the harness still exists.
  std::jthread watcher(
      [shell = h.handles()](std::stop_token stop) { wow::watch_saved_data(shell, 10ms, stop); });
  // Polls the raw event count and gives up after 10 s, so a lost event fails the test instead of
  // hanging it.
  auto wait_for_events = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (h.hl->events().size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  };

  // The baseline sends nothing, whatever changed before. It is taken once
  // the file just written has settled, a little after its change.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(h.hl->events().empty());

  // The game saves (in one step, so that the watcher sees one change).
  const fs::path staged = game.path() / "staged.lua";
  // The staged file lies outside the client folder but in the same temporary folder, so the rename
  // stays on one file system and replaces the old file at once.
  write_file(staged, "TalvonDB = { x = 1 }");
  set_mtime(staged, 1'700'000'100);
  fs::rename(staged, saved_path(client, "A"));
  // The flags are set before this wake-up and can be read right after it. The event gets a wait of
  // its own, as no order between the two is assumed.
  ASSERT_TRUE(kick.sightings_wake.wait_for(10s));
  EXPECT_TRUE(kick.data_saved.load());
  EXPECT_TRUE(kick.roster_stale.load());
  ASSERT_TRUE(wait_for_events(1));
  EXPECT_THAT(event_names(*h.hl), ElementsAre("wow-data-changed"));

  // An addon is installed.
  h.hl->clear_events();
  // Lowered by hand so that the check below proves the addon change did not raise it again.
  kick.data_saved = false;
  write_toc(client, "Talvon", "Talvon.toc");
  ASSERT_TRUE(wait_for_events(2));
  EXPECT_THAT(event_names(*h.hl), ElementsAre("wow-data-changed", "addons-changed"));
  EXPECT_TRUE(kick.refresh.load());
  EXPECT_FALSE(kick.data_saved.load());

  // The folder is cleared (an empty text counts as none): both events again.
  h.hl->clear_events();
  ASSERT_TRUE(h.state().change([&](settings::Settings& s) { s.wow_path = ""; }));
  // Three, because the settings change itself sends an event that event_names then leaves out.
  ASSERT_TRUE(wait_for_events(3));
  EXPECT_THAT(event_names(*h.hl), ElementsAre("wow-data-changed", "addons-changed"));
}

}  // namespace
}  // namespace wow_test
