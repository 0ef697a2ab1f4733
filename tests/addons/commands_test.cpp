// The addon commands and the background task through the headless shell,
// against the fake addon host: what each command answers, which requests
// it makes, and in which order the pages and the collector learn of it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "addons/commands.h"
#include "addons/status.h"
#include "fakes/addon_host.h"
#include "published.h"
#include "settings/settings.h"
#include "shell/harness.h"
#include "support/temp_dir.h"
#include "wow/detect.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using addons_test::Published;
using fakes::FakeAddonHost;
using platform::headless::Headless;
using shell_test::error_text;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::TempDir;

using Files = addons_test::Files;

// Shell::events counts this name by default, and HandOvers::handed takes its count at each
// hand-over. That pair is what shows order: a 0 recorded at hand-over means the pages had not been
// told yet, a 1 means they had.
constexpr std::string_view kAddonsChanged = "addons-changed";

// Each hand-over, with how many addons-changed events the pages had been
// sent by then; it can stop the background task's passes once it has seen
// enough of them.
struct HandOvers {
  // Guards events_before, which the background task's thread can add to while the test's thread
  // waits or reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<size_t> events_before;
  // Read by the is_client hook without taking mu, so it has to be atomic.
  std::atomic<bool> stopped{false};
  // Zero never stops the passes. Set it before the harness starts: handed reads it under mu, but
  // the tests write it with no lock.
  size_t stop_after = 0;

  void handed(const Headless& hl) {
    std::lock_guard lock(mu);
    events_before.push_back(hl.events_named(kAddonsChanged).size());
    // The flag goes up while mu is still held. With stop_after at 2, a test woken from wait_for(2)
    // can rely on is_client already answering false.
    if (stop_after != 0 && events_before.size() >= stop_after) stopped = true;
    cv.notify_all();
  }
  // Gives out a copy made under the lock, so a test can compare it while the task may still be
  // adding to the record.
  std::vector<size_t> seen() {
    std::lock_guard lock(mu);
    return events_before;
  }
  // False when the limit passes with fewer than n hand-overs. The condition looks at the stored
  // count, so hand-overs made before the call count too and no wake-up is lost.
  bool wait_for(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return events_before.size() >= n; });
  }
};

// The application with the addon module wired to the fake host, a game
// client folder, and the three available addons published at 2.0.
struct Shell {
  FakeAddonHost host;
  // The cache's clock. It stands still unless a test moves it, so a manifest fetched once stays
  // fresh for the whole test by default.
  rt::Clock::time_point now = rt::Clock::now();
  // Reads now through this on each call, so a test only has to assign to now. The captured pointer
  // also means a Shell must stay where it was built.
  addons::ManifestCache cache{[this] { return now; }};
  std::shared_ptr<HandOvers> hand_overs = std::make_shared<HandOvers>();
  TempDir game_dir;
  fs::path game = game_dir.path();
  // Built from game, which is built from game_dir, so these three members must keep their order.
  // The name hides nothing needed here: a lookup before :: ignores variables, so addons:: still
  // reaches the namespace.
  fs::path addons = addons::addons_dir(game);
  std::map<std::string, Published, std::less<>> published;
  // Empty unless a test sets it. The wiring looks at it when an install calls back, so it can be
  // assigned after the Shell is built.
  std::function<void(const fs::path&)> after_install;
  // PassesAtStartAndAfterEachPause gives 200 ms; the other tests leave this empty.
  std::optional<std::chrono::milliseconds> period;
  // Stays the last member. Its wiring points at the host, the cache and this Shell, and members
  // are destroyed in reverse order, so the harness goes before the things it uses.
  shell_test::Harness h{
      shell_test::quiet([this](shell::Registry& r) { addons::install_with(r, wiring()); }), false};

  explicit Shell(std::optional<std::chrono::milliseconds> task_period = std::nullopt)
      : period(task_period) {
    // These folders are what make the client check accept game: a bare temporary folder, such as
    // plain in the refusal tests, is turned down.
    fs::create_directories(game / "WTF" / "Account");
    for (const auto& row : addons::KNOWN_ADDONS) {
      if (!row.available) continue;
      publish(row.id, "2.0", false);
    }
    // Comes after the loop because the manifest is built from what published holds at that moment.
    serve_manifest();
  }

  addons::Wiring wiring() {
    // The hooks hold this copy of the pointer, so the record lives for as long as a hook that
    // writes to it.
    auto seen = hand_overs;
    // The is_client hook joins the stop flag to the real client check: once stopped is set, it
    // answers false for any folder without looking at the disk. The manifest address is the
    // default one, and the fake host's client options are what bring the request to the fake.
    return {.hooks = {.is_client =
                          [seen](const fs::path& p) {
                            return !seen->stopped && wow::is_existing_client(p);
                          },
                      .hand_over = [seen, hl = h.hl] { seen->handed(*hl); }},
            .client = host.client_options(),
            .manifest = addons::default_manifest_url(),
            .cache = &cache,
            .period = period,
            .after_install = [this](const fs::path& g) {
              if (after_install) after_install(g);
            }};
  }

  // Replaces the recorded publication of this id. Call serve_manifest afterwards, as the manifest
  // is made from these records. With listing set, an update can fetch single files, as EndToEnd
  // shows; the updates without it take the zip.
  void publish(std::string_view id, std::string_view version, bool listing, Files more = {}) {
    const auto& row = *addons::find(id);
    published[std::string(id)] = addons_test::publish(
        host, row, version, addons_test::addon_files(row, version, std::move(more)), listing);
  }
  // The addon named by without keeps its files on the host and is only left out of the manifest.
  // That gives a test an id which the catalogue knows and the manifest lacks.
  void serve_manifest(std::string_view without = "") {
    std::vector<addons::Entry> entries;
    for (const auto& [id, p] : published) {
      if (id != without) entries.push_back(p.entry);
    }
    addons_test::serve_manifest(host, entries);
  }

  // Clears the events after the edit, so later counts cover only what the command under test sent.
  // The ASSERT leaves this helper alone, not the test that called it.
  void set(const std::function<void(settings::Settings&)>& edit) {
    ASSERT_TRUE(h.state().change(edit));
    h.hl->clear_events();
  }
  void choose_game(const fs::path& folder) {
    set([&](settings::Settings& s) { s.wow_path = folder.string(); });
  }
  void keep(std::vector<std::string> ids) {
    set([&](settings::Settings& s) { s.addons = std::move(ids); });
  }
  // Plants an installed addon by writing nothing but its toc with a version line. A version below
  // the published 2.0 gives an update something to do.
  void put(std::string_view id, std::string_view version) {
    const auto& row = *addons::find(id);
    testing_support::write_file(addons / addons_test::toc_path(row),
                                fmt::format("## Version: {}\n", version));
  }

  // Counts since the last clear, which in practice is the last call of set, choose_game or keep.
  size_t events(std::string_view name = kAddonsChanged) const {
    return h.hl->events_named(name).size();
  }
  // Requests to the main manifest path only; those to FALLBACK_PATH are not counted.
  size_t manifests() const { return host.count(FakeAddonHost::MANIFEST_PATH); }
  // Counts requests for the zip of the latest publication. After publishing 2.0 the earlier
  // download of the 1.0 zip no longer shows here. An id that was never published, such as
  // brennick, makes at() throw.
  size_t zips(std::string_view id) const {
    return host.count(published.at(std::string(id)).zip_path);
  }
  std::vector<std::string> chosen() { return h.state().snapshot().addons; }
  // Worked out from the game folder directly and not through a command, so a test can hold a
  // command's answer against what is on disk.
  std::string status() { return addons::to_json(addons::status_list(game)); }
};

// The user gets this one text for different failures; the cause goes to standard error, where the
// tests look for it.
std::string cant_install(std::string_view name) {
  return fmt::format("Couldn't install {} right now. Check your internet connection and try again.",
                     name);
}

TEST(InstallCommand, RefusedBeforeAnyRequest) {
  struct Row {
    std::string name;
    std::string args;
    std::optional<std::string> folder;  // none: no game folder chosen
    std::string answer;
    std::string line;  // on standard error; empty: nothing
  };
  TempDir plain;
  const fs::path gone = plain.path() / "_forever_";
  // The id is matched with its case: "Quillory" is unknown, while "quillory" gets as far as the
  // folder check. An empty folder text is answered like no folder at all, and a folder that is
  // gone like one that is no client.
  const Row rows[] = {
      {"an addon that cannot be installed", R"({"id":"brennick"})", "game",
       "Quillory can't install that add-on yet.", ""},
      {"an id the catalogue does not know", R"({"id":"Quillory"})", "game",
       "Quillory can't install that add-on yet.", ""},
      {"no game folder", R"({"id":"quillory"})", std::nullopt,
       "Choose your World of Warcraft folder in Quillory first.", ""},
      {"an empty folder text", R"({"id":"quillory"})", "",
       "Choose your World of Warcraft folder in Quillory first.", ""},
      {"a folder that is not a client", R"({"id":"quillory"})", plain.path().string(),
       "Quillory can't find your World of Warcraft folder. Choose it again.", ""},
      {"a client folder that is no longer there", R"({"id":"talvon"})", gone.string(),
       "Quillory can't find your World of Warcraft folder. Choose it again.", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new Shell for each row, so the request log, the events and the hand-overs start empty.
    Shell s;
    s.h.start();
    if (row.folder) {
      s.set([&](settings::Settings& set) {
        // The word "game" stands for this row's own client folder, whose path does not exist yet
        // when the table is written.
        set.wow_path = *row.folder == "game" ? s.game.string() : *row.folder;
      });
    }
    // Starts after the start-up and the settings edit, so err holds only what the command itself
    // wrote.
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.h.call("addons_install", row.args), error_text(row.answer));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, row.line);
    EXPECT_TRUE(s.host.log().empty());
    // The edit's own events were cleared by set, so anything found here would come from the
    // refused call.
    EXPECT_TRUE(s.h.hl->events().empty());
    EXPECT_TRUE(s.hand_overs->seen().empty());
  }
  // Nothing made a folder for the addons where the drive used to be.
  EXPECT_FALSE(fs::exists(gone));
}

TEST(InstallCommand, AnAddonMissingFromTheManifest) {
  Shell s;
  s.serve_manifest("quillory-search");
  s.h.start();
  s.choose_game(s.game);
  // The clock does not move between the calls, so age cannot explain the second request. Had the
  // manifest been kept after the failure, the count would stay at 1.
  for (size_t call = 1; call <= 2; ++call) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.h.call("addons_install", R"({"id":"quillory-search"})"),
              error_text(cant_install("Quillory Search")));
    // The id stands here twice: once in the command's prefix, once at the start of the cause it
    // reports.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "addons: install quillory-search: quillory-search: not in the manifest\n");
    // Forgotten after the failure: every call asks for it again.
    EXPECT_EQ(s.manifests(), call);
  }
  // Nothing was installed, so neither the pages nor the collector hear of it.
  EXPECT_TRUE(s.h.hl->events().empty());
  EXPECT_TRUE(s.hand_overs->seen().empty());
}

TEST(InstallCommand, AddsTheIdInCatalogueOrderThenHandsOverThenTellsThePages) {
  Shell s;
  s.h.start();
  s.choose_game(s.game);
  // Kept in the reverse of catalogue order. Adding quillory-search must yield quillory, talvon,
  // quillory-search, which shows that the whole list is put in order and not just the new id.
  s.keep({"talvon", "quillory"});
  const auto answer = s.h.call("addons_install", R"({"id":"quillory-search"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(s.chosen(), (std::vector<std::string>{"quillory", "talvon", "quillory-search"}));
  EXPECT_EQ(answer.json, s.status());
  EXPECT_THAT(answer.json, HasSubstr(R"("id":"quillory-search","name":"Quillory Search",)"
                                     R"("available":true,"installed":true,"version":"2.0")"));
  const auto changed = s.h.hl->events_named("settings-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_THAT(changed[0].payload, HasSubstr(R"("addons":["quillory","talvon","quillory-search"])"));
  // The hand-over came before the event.
  EXPECT_THAT(s.hand_overs->seen(), ElementsAre(0u));
  EXPECT_EQ(s.events(), 1u);

  // Installing again one that is chosen already saves nothing.
  ASSERT_TRUE(s.h.call("addons_install", R"({"id":"talvon"})").ok);
  EXPECT_EQ(s.events("settings-changed"), 1u);
  // The second install is served from the cached manifest, since the clock has stood still.
  EXPECT_EQ(s.manifests(), 1u);
}

TEST(InstallCommand, NotFoundAfterTheInstall) {
  Shell s;
  // Removes the addon between the install and the check that follows it, so the download succeeds
  // and only the detection fails.
  s.after_install = [](const fs::path& g) { fs::remove_all(addons::addons_dir(g) / "Talvon"); };
  s.h.start();
  s.choose_game(s.game);
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.h.call("addons_install", R"({"id":"talvon"})"), error_text(cant_install("Talvon")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "addons: install talvon: not detected afterwards\n");
  // The install did touch the folder, so the pages are told even though the answer is an error.
  // The hand-over and the saving of the choice do not happen.
  EXPECT_EQ(s.events(), 1u);
  EXPECT_TRUE(s.hand_overs->seen().empty());
  EXPECT_EQ(s.events("settings-changed"), 0u);
}

// The addon is on disk when the choice cannot be saved: the collector's
// files are rewritten and the pages told before the save's failure is
// answered.
TEST(InstallCommand, AFailedSaveStillHandsOverAndTellsThePages) {
  Shell s;
  s.h.start();
  s.choose_game(s.game);
  s.keep({"talvon"});
  // The data folder cannot be made: a file stands in its place.
  fs::remove_all(s.h.data());
  testing_support::write_file(s.h.data(), "not a folder");
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.h.call("addons_install", R"({"id":"quillory"})"),
            error_text("Couldn't save your settings."));
  testing::internal::GetCapturedStderr();
  // The addon is in place at 2.0, yet the chosen list is still the old one: a change that fails to
  // save does not stay in memory either.
  EXPECT_EQ(addons::info(s.game, "WowQuillory").version, "2.0");
  EXPECT_EQ(s.chosen(), std::vector<std::string>{"talvon"});
  EXPECT_EQ(s.events("settings-changed"), 0u);
  // The same order as in an install that succeeds: the hand-over saw no event, and one followed.
  EXPECT_THAT(s.hand_overs->seen(), ElementsAre(0u));
  EXPECT_EQ(s.events(), 1u);
}

TEST(UpdateCommand, RefusalsAndNarrowing) {
  TempDir plain;
  {
    Shell s;
    s.h.start();
    EXPECT_EQ(s.h.call("addons_update"),
              error_text("Choose your World of Warcraft folder in Quillory first."));
    // One folder exists without being a client, the other does not exist. Both get the same
    // answer, and the checks below show that neither call made folders there.
    for (const fs::path& folder : {plain.path(), plain.path() / "_forever_"}) {
      s.choose_game(folder);
      EXPECT_EQ(s.h.call("addons_update", R"({"ids":null})"),
                error_text("Quillory can't find your World of Warcraft folder. Choose it again."));
    }
    EXPECT_FALSE(fs::exists(plain.path() / "_forever_"));
    EXPECT_FALSE(fs::exists(plain.path() / "Interface"));
    EXPECT_TRUE(s.host.log().empty());
    EXPECT_TRUE(s.h.hl->events().empty());
  }

  struct Row {
    std::string name;
    std::vector<std::string> kept;
    std::string args;
    // Zeros are written out because only the ids in this map are checked; a download of an id left
    // off it would go unnoticed.
    std::map<std::string, size_t> zips;
    size_t manifests;
  };
  // The ids asked for are cut down to those kept. Asking for talvon and quillory-search while
  // quillory and talvon are kept leaves talvon alone, so one zip is fetched.
  const Row rows[] = {
      {"every kept addon",
       {"quillory", "talvon"},
       "{}",
       {{"quillory", 1}, {"talvon", 1}, {"quillory-search", 0}},
       1},
      {"null: every kept addon",
       {"quillory", "talvon"},
       R"({"ids":null})",
       {{"quillory", 1}, {"talvon", 1}, {"quillory-search", 0}},
       1},
      {"narrowed, never widened",
       {"quillory", "talvon"},
       R"({"ids":["talvon","quillory-search"]})",
       {{"quillory", 0}, {"talvon", 1}, {"quillory-search", 0}},
       1},
      {"nothing kept: no manifest",
       {},
       R"({"ids":["talvon"]})",
       {{"quillory", 0}, {"talvon", 0}, {"quillory-search", 0}},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    s.h.start();
    s.choose_game(s.game);
    s.keep(row.kept);
    // Every addon is on disk at 1.0, kept or not. A zip count of 0 for a published one therefore
    // means it was not selected, not that it was missing or up to date.
    for (const auto& r : addons::KNOWN_ADDONS) s.put(r.id, "1.0");
    const auto answer = s.h.call("addons_update", row.args);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, s.status());
    for (const auto& [id, n] : row.zips) EXPECT_EQ(s.zips(id), n) << id;
    EXPECT_EQ(s.manifests(), row.manifests);
    // Handed over, then told: also after a pass with nothing to do.
    EXPECT_THAT(s.hand_overs->seen(), ElementsAre(0u));
    EXPECT_EQ(s.events(), 1u);
  }
}

TEST(UpdateCommand, FailedUpdatesShowInTheAnswer) {
  Shell s;
  // Both addresses have to fail; with only the first one down, the fallback could still supply the
  // manifest.
  s.host.status(FakeAddonHost::MANIFEST_PATH, 503);
  s.host.status(FakeAddonHost::FALLBACK_PATH, 503);
  s.h.start();
  s.choose_game(s.game);
  s.keep({"quillory", "talvon"});
  // Only quillory is put on disk, although both are kept, so the two end up with different flags
  // below.
  s.put("quillory", "1.0");
  testing::internal::CaptureStderr();
  const auto answer = s.h.call("addons_update");
  testing::internal::GetCapturedStderr();
  // The command itself succeeds: a failed update is reported per addon in the list.
  ASSERT_TRUE(answer.ok) << answer.json;
  // quillory was installed and could not be updated, so it is marked. talvon was not on disk, and
  // a kept addon that is not installed does not count as a failed update.
  EXPECT_THAT(answer.json, HasSubstr(R"({"updateFailed":true,"id":"quillory")"));
  EXPECT_THAT(answer.json, HasSubstr(R"({"updateFailed":false,"id":"talvon")"));
  EXPECT_EQ(s.events(), 1u);
}

TEST(StatusCommand, WithoutAGameFolder) {
  Shell s;
  s.h.start();
  // The whole text is compared, so the order of the catalogue and of the fields counts as well,
  // and a version that is not known must be null.
  EXPECT_EQ(s.h.call("addons_status").json,
            R"([{"updateFailed":false,"id":"quillory","name":"Quillory Collector",)"
            R"("available":true,"installed":false,"version":null},)"
            R"({"updateFailed":false,"id":"talvon","name":"Talvon","available":true,)"
            R"("installed":false,"version":null},)"
            R"({"updateFailed":false,"id":"quillory-search","name":"Quillory Search",)"
            R"("available":true,"installed":false,"version":null},)"
            R"({"updateFailed":false,"id":"brennick","name":"Brennick","available":false,)"
            R"("installed":false,"version":null}])");
  EXPECT_TRUE(s.host.log().empty());

  // A stored folder that went away is said as such, not as addons that
  // are not installed yet.
  s.choose_game(s.game_dir.path() / "moved away");
  EXPECT_EQ(s.h.call("addons_status"),
            error_text("Quillory can't find your World of Warcraft folder. Choose it again."));
}

// The task's first pass runs at start, the next after its pause; each tells
// the pages first, then hands over.
TEST(KeepUpdated, PassesAtStartAndAfterEachPause) {
  Shell s(200ms);
  // Two passes are enough. After the second hand-over is_client answers false, which keeps later
  // passes from adding to the counts checked below.
  s.hand_overs->stop_after = 2;
  s.put("quillory", "1.0");
  // Written straight to the settings file before the start, because the first pass runs at start
  // and must already find the folder and the kept addon.
  testing_support::write_file(s.h.settings_path(),
                              fmt::format(R"({{"wowPath":{},"addons":["quillory"]}})",
                                          json::to_string(json::Value(s.game.string()))));
  testing::internal::CaptureStderr();
  s.h.start();
  // The limit is only there for a failing run; the wait ends as soon as the second hand-over is
  // recorded.
  ASSERT_TRUE(s.hand_overs->wait_for(2, 20s)) << "fewer than two passes";
  testing::internal::GetCapturedStderr();
  // The event came before each hand-over.
  EXPECT_THAT(s.hand_overs->seen(), ElementsAre(1u, 2u));
  // The first pass brings quillory to 2.0 and the second finds nothing to do, so one zip and one
  // manifest serve both.
  EXPECT_EQ(s.zips("quillory"), 1u);
  EXPECT_EQ(s.manifests(), 1u);
  EXPECT_EQ(addons::info(s.game, "WowQuillory").version, "2.0");
}

TEST(KeepUpdated, StartUpRunsTheTask) {
  // Goes through addons::install and not Shell's install_with, so what is registered here owes
  // nothing to the test wiring.
  shell_test::Harness bare(shell_test::quiet([](shell::Registry& r) { addons::install(r, {}); }));
  ASSERT_EQ(bare.app->startup().tasks.size(), 1u);
  EXPECT_EQ(bare.app->startup().tasks[0].area, "addons");
  // Checks only that the commands are registered. For addons_choose this is the one check among
  // these tests.
  for (auto name : {"addons_status", "addons_choose", "addons_install", "addons_update"}) {
    EXPECT_NE(bare.app->commands().find(name), nullptr) << name;
  }
}

// Over HTTPS end to end: the first install takes the zip, the update only
// the files that changed, and the status list shows the new version.
TEST(EndToEnd, InstallByZipThenUpdateByChangedFiles) {
  Shell s;
  // core.lua will change between the versions and big.lua will not, so big.lua shows whether
  // unchanged files are fetched again.
  const Files more{{"WowQuillory/core.lua", "-- core 1\n"},
                   {"WowQuillory/Libs/big.lua", std::string(5000, 'b')}};
  s.publish("quillory", "1.0", true, more);
  s.serve_manifest();
  s.h.start();
  s.choose_game(s.game);
  s.keep({"quillory"});

  testing::internal::CaptureStderr();
  ASSERT_TRUE(s.h.call("addons_install", R"({"id":"quillory"})").ok);
  EXPECT_EQ(s.zips("quillory"), 1u);

  Files changed = more;
  // Only core.lua is edited by hand. The toc differs too because it carries the version, which
  // makes the 2 changed files in the message below.
  changed[0].second = "-- core 2\n";
  s.publish("quillory", "2.0", true, changed);
  s.serve_manifest();
  // Without this step the cache would still answer with the 1.0 manifest and the update would find
  // nothing newer.
  s.now += addons::MANIFEST_STALE;  // the cached 1.0 manifest goes stale
  const auto updated = s.h.call("addons_update");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(updated.ok) << updated.json;
  EXPECT_THAT(err, HasSubstr("addons: quillory 2.0: 2 changed files downloaded\n"));
  EXPECT_EQ(s.zips("quillory"), 0u);  // the 2.0 zip
  // Compares the whole folder, so a file left over from 1.0 or one missing from 2.0 fails the test
  // as well.
  EXPECT_EQ(
      addons_test::tree_of(s.addons, "WowQuillory"),
      addons_test::as_tree(addons_test::addon_files(*addons::find("quillory"), "2.0", changed)));

  const auto status = s.h.call("addons_status");
  EXPECT_THAT(status.json,
              HasSubstr(R"({"updateFailed":false,"id":"quillory","name":"Quillory )"
                        R"(Collector","available":true,"installed":true,"version":"2.0"})"));
}

}  // namespace
