// One collector pass in the running application, against the fake service
// in a temporary game folder: what it loads, scans, writes and sends for
// each pair of switches, and how it answers a refused sign-in, a demand for
// a newer program and a sign-in or folder that changed before it ran.
#include "sightings/worker/pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "collector_app.h"
#include "config/config.h"
#include "fakes/test_ca.h"
#include "fakes/updates.h"
#include "kills/kills.h"
#include "updates/updates.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sightings::delivery::Outcome;
using sightings::worker::PassEnd;
using sightings_test::CollectorApp;
using sightings_test::put_file;
using sightings_test::Route;
using testing_support::read_file;

const sightings::worker::PassOptions kOptions{
    .now = {}, .delivery = sightings_test::kQuick, .cabinet_timeout = 5s, .places = {}};

// The fixture's collector file with a trophy cabinet, the search addon,
// a tracker file and another addon's tally of kills.
void write_game(const fs::path& game) {
  sightings_test::write_fixture_game(game, 2, 1);
  const fs::path saved = game / "WTF/Account" / sightings_test::kFixtureAccount / "SavedVariables";
  std::string collector = read_file(saved / "WowQuillory.lua");
  collector += "WowQuilloryDB = { schemaVersion = 1, collected = { [7] = {}, [9] = {} } }\n";
  put_file(saved / "WowQuillory.lua", collector);
  sightings_test::install_addon(game, "QuillorySearch");
  put_file(saved / "Talvon.lua", "TalvonDB = { characters = {} }\n");
  put_file(saved / "Tally.lua",
           R"(TallyDB = { mobs = { [448] = { kills = 5, name = "Hogger" } } })");
}

struct Pass : CollectorApp {
  explicit Pass(Updates updates = {}) : CollectorApp(std::move(updates)) {
    write_game(game);
    sign_in();
    choose();
  }

  PassEnd run(bool upload, bool cabinets) {
    return sightings::worker::keep_sightings(
        *ctx, {.game = game.string(), .session = session(), .upload = upload, .cabinets = cabinets},
        kOptions);
  }
  size_t count(Route route) const { return fake.requests(route).size(); }
  size_t kills_scanned() { return ctx->kills->entries.size(); }

  fs::path tracker() const {
    return game / "WTF/Account" / sightings_test::kFixtureAccount / "SavedVariables/Talvon.lua";
  }
  // An upload-only pass; whether it loaded a tracker file.
  bool pass_loads() {
    loads->entries.clear();
    EXPECT_EQ(run(true, false).outcome, Outcome::ByState);
    return !loads->entries.empty();
  }
};

// A tracker file whose one map holds `n` ore nodes.
std::string nodes(int n) {
  std::string spots;
  for (int i = 1; i <= n; ++i) spots += fmt::format("{{ kind = 'ore', x = 0.{}, y = 0.5 }}, ", i);
  return fmt::format("TalvonDB = {{ nodes = {{ [1411] = {{ {}}} }} }}\n", spots);
}

TEST(CollectorPass, CabinetsAloneLoadNothingAndRefreshOnlyTheSearchFile) {
  Pass t;
  const PassEnd end = t.run(false, true);
  EXPECT_EQ(end, (PassEnd{.outcome = Outcome::ByState}));
  // No tracker file loaded, no kill scan, no delivery.
  EXPECT_TRUE(t.loads->entries.empty());
  EXPECT_EQ(t.kills_scanned(), 0u);
  EXPECT_EQ(t.count(Route::Flags), 0u);
  EXPECT_EQ(t.count(Route::Batch), 0u);
  // The collector's file is the delivery's to write; the search file is
  // refreshed all the same.
  EXPECT_FALSE(fs::exists(t.collector_sync()));
  EXPECT_TRUE(fs::exists(t.search_sync()));
  ASSERT_EQ(t.count(Route::Collection), 1u);
  EXPECT_EQ(sightings_test::j(t.fake.requests(Route::Collection)[0].body)["trophies"],
            sightings_test::j("[7,9]"));
}

TEST(CollectorPass, AFullPassDeliversWritesBothFilesAndSendsTheCabinet) {
  Pass t;
  const PassEnd end = t.run(true, true);
  EXPECT_EQ(end.outcome, Outcome::ByState);
  EXPECT_FALSE(end.error);
  EXPECT_FALSE(t.loads->entries.empty());
  EXPECT_GT(t.kills_scanned(), 0u);
  EXPECT_EQ(t.count(Route::Batch), 2u);  // the discovery and the regular part
  EXPECT_EQ(t.count(Route::Collection), 1u);
  EXPECT_NE(read_file(t.collector_sync()).find("Hogger"), std::string::npos);
  EXPECT_TRUE(fs::exists(t.search_sync()));
  EXPECT_EQ(t.state().delivery.begin()->second.status, "ready");
}

// A tracker file with nothing left to deliver is not loaded again while it
// and the delivery state stay as they are; a change to either brings it
// back, and only what is new (or no longer recorded) is sent. The same holds
// for the collector's file, which is read every time.
TEST(CollectorPass, ATrackerFileWithNothingToDeliverIsLoadedOnlyAfterAChange) {
  Pass t;
  const fs::path tracker = t.tracker();
  const auto nodes_sent = [&] {
    size_t n = 0;
    for (const auto& [install, fact] : t.fake.accepted()) n += fact["k"] == "node" ? 1 : 0;
    return n;
  };
  const auto pass_loads = [&] { return t.pass_loads(); };
  put_file(tracker, nodes(1));
  EXPECT_TRUE(pass_loads());
  EXPECT_EQ(nodes_sent(), 1u);
  // Found with nothing due, then left alone.
  EXPECT_TRUE(pass_loads());
  EXPECT_FALSE(pass_loads());
  EXPECT_FALSE(pass_loads());

  put_file(tracker, nodes(2));
  EXPECT_TRUE(pass_loads());
  EXPECT_EQ(nodes_sent(), 2u);

  // A new fact in the collector's file, found clean before, is sent.
  const size_t accepted = t.fake.accepted().size();
  sightings_test::write_fixture_game(t.game, 3, 1);
  pass_loads();
  EXPECT_EQ(t.fake.accepted().size(), accepted + 1);

  // The state written by someone else: what it no longer holds is due again.
  EXPECT_FALSE(pass_loads());
  sightings::State changed = t.state();
  changed.sent.clear();
  ASSERT_TRUE(sightings::save(t.archive(), changed));
  EXPECT_TRUE(pass_loads());
  EXPECT_EQ(nodes_sent(), 4u);
}

// The game writes every file again at each logout, mostly with the same
// bytes: such a file is told by its digest and not loaded, in this process
// and after a start, while the state file is the one it was found clean
// against. New bytes, or a state file that is another, bring it back.
TEST(CollectorPass, ATrackerFileWrittenAgainWithTheSameBytesIsNotLoaded) {
  Pass t;
  const fs::path tracker = t.tracker();
  const auto pass_loads = [&] { return t.pass_loads(); };
  const auto rewrite = [&](const std::string& text) {
    // As the game does: a new file in place of the old one.
    put_file(tracker.string() + ".new", text);
    fs::rename(tracker.string() + ".new", tracker);
  };
  rewrite(nodes(1));
  EXPECT_TRUE(pass_loads());
  EXPECT_TRUE(pass_loads());  // found with nothing due
  rewrite(nodes(1));
  EXPECT_FALSE(pass_loads());
  put_file(tracker, nodes(1));  // written over in place
  EXPECT_FALSE(pass_loads());
  sightings::forget_kept();  // a new process
  EXPECT_FALSE(pass_loads());
  sightings::forget_kept();
  rewrite(nodes(1));
  EXPECT_FALSE(pass_loads());

  const size_t accepted = t.fake.accepted().size();
  rewrite(nodes(2));
  EXPECT_TRUE(pass_loads());
  EXPECT_EQ(t.fake.accepted().size(), accepted + 1);  // the new node alone
  EXPECT_TRUE(pass_loads());
  EXPECT_FALSE(pass_loads());

  // What was kept beside the state file holds only for that state file.
  const fs::path clean = t.archive() / sightings::CLEAN_FILE;
  const std::string kept = read_file(clean);
  struct Odd {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Odd> odd = {
      {"another state file", [&] { ASSERT_TRUE(sightings::save(t.archive(), t.state())); }},
      {"not JSON", [&] { put_file(clean, kept.substr(0, kept.size() / 2)); }},
      {"a path that is not hexadecimal",
       [&] {
         std::string odd_path = kept;
         odd_path.replace(odd_path.find(R"([[")"), 3, R"([["zz)");
         put_file(clean, odd_path);
       }},
  };
  for (const Odd& o : odd) {
    SCOPED_TRACE(o.name);
    EXPECT_FALSE(pass_loads());
    o.arrange();
    sightings::forget_kept();
    rewrite(nodes(2));
    EXPECT_TRUE(pass_loads());
  }
}

// A collector file whose one fact is a vendor's price.
std::string with_price(int price) {
  return fmt::format(R"(WowQuillorySightings = {{
  v = 1, id = "{}", seq = 3,
  client = {{ build = "58238", locale = "enUS", ruleset = "classic" }},
  characters = {{ ["Alice-Realm"] = {{ name = "Alice" }} }},
  facts = {{ {{ d = {{ k = "vendor", npc = 11, item = 1, price = {} }}, c = "Alice-Realm" }} }},
}}
)",
                     sightings_test::kFixtureInstall, price);
}

// A file written over in place with other bytes of the same size, its
// modification time set back to what it was, is read again: neither size
// nor time alone tells a file unchanged.
TEST(CollectorPass, AFileOfTheSameSizeAndTimeWithOtherBytesIsReadAgain) {
  struct Case {
    const char* name;
    const char* file;
    std::string before, after;
    const char* kind;
  };
  const auto tracker = [](int x) {
    return fmt::format(
        "TalvonDB = {{ nodes = {{ [1411] = {{ {{ kind = 'ore', x = 0.{}, y = 0.5 }}, "
        "}} }} }}\n",
        x);
  };
  const std::vector<Case> cases = {
      {"tracker", "Talvon.lua", tracker(3), tracker(4), "node"},
      {"collector", "WowQuillory.lua", with_price(5), with_price(6), "vendor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.before.size(), c.after.size());
    Pass t;
    const fs::path file =
        t.game / "WTF/Account" / sightings_test::kFixtureAccount / "SavedVariables" / c.file;
    put_file(file, c.before);
    EXPECT_EQ(t.run(true, false).outcome, Outcome::ByState);
    EXPECT_EQ(t.run(true, false).outcome, Outcome::ByState);  // found with nothing due
    struct stat was {};
    ASSERT_EQ(::stat(file.c_str(), &was), 0);
    put_file(file, c.after);
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const size_t accepted = t.fake.accepted().size();
    EXPECT_EQ(t.run(true, false).outcome, Outcome::ByState);
    ASSERT_EQ(t.fake.accepted().size(), accepted + 1);
    EXPECT_EQ(t.fake.accepted().back().second["k"], c.kind);
  }
}

// A row that goes back to the content it had when its file was last found
// with nothing due is due again once another content was accepted between.
TEST(CollectorPass, ARowBackToAnEarlierContentIsSentAgain) {
  Pass t;
  const fs::path collector =
      t.game / "WTF/Account" / sightings_test::kFixtureAccount / "SavedVariables/WowQuillory.lua";
  const auto prices_sent = [&] {
    std::vector<int64_t> out;
    for (const auto& [install, fact] : t.fake.accepted()) {
      if (fact["k"] == "vendor") out.push_back(fact["price"].as_int().value_or(0));
    }
    return out;
  };
  put_file(collector, with_price(5));
  EXPECT_EQ(t.run(true, false).outcome, Outcome::ByState);
  EXPECT_EQ(t.run(true, false).outcome, Outcome::ByState);  // found with nothing due
  put_file(collector, with_price(6));
  EXPECT_EQ(t.run(true, false).outcome, Outcome::ByState);
  put_file(collector, with_price(5));
  EXPECT_EQ(t.run(true, false).outcome, Outcome::ByState);
  EXPECT_EQ(prices_sent(), (std::vector<int64_t>{5, 6, 5}));
}

TEST(CollectorPass, AChangedSignInOrFolderSendsNothingButWritesBothFiles) {
  struct Row {
    const char* name;
    std::function<void(Pass&)> change;
  };
  const std::vector<Row> table = {
      {"another account signed in",
       [](Pass& t) {
         ASSERT_TRUE(t.account().save({.token = "tok",
                                       .email = "bob@example.com",
                                       .battletag = "Bob#2",
                                       .saved_at = 1,
                                       .site = t.fake.site()}));
       }},
      {"sharing switched off",
       [](Pass& t) {
         ASSERT_TRUE(t.h->state().change([](settings::Settings& s) { s.share_sightings = false; }));
       }},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Pass t;
    const forever::Session before = t.session();
    row.change(t);
    const PassEnd end = sightings::worker::keep_sightings(
        *t.ctx, {.game = t.game.string(), .session = before, .upload = true, .cabinets = true},
        kOptions);
    EXPECT_EQ(end, (PassEnd{.outcome = Outcome::Stopped}));
    EXPECT_TRUE(t.fake.requests().empty());
    EXPECT_TRUE(t.loads->entries.empty());
    EXPECT_NE(read_file(t.collector_sync()).find("Hogger"), std::string::npos);
    EXPECT_TRUE(fs::exists(t.search_sync()));
  }
}

TEST(CollectorPass, AnUnreadableStateEndsThePassWithItsError) {
  Pass t;
  put_file(t.archive() / sightings::STATE_FILE, "{ not a state");
  const PassEnd end = t.run(true, true);
  EXPECT_EQ(end.outcome, Outcome::Retry);
  ASSERT_TRUE(end.error);
  EXPECT_FALSE(end.error->text.empty());
  EXPECT_TRUE(t.fake.requests().empty());
  EXPECT_FALSE(fs::exists(t.collector_sync()));
  EXPECT_EQ(read_file(t.archive() / sightings::STATE_FILE), "{ not a state");
}

TEST(CollectorPass, ACabinetRefusedWithFourOhOneForgetsOnlyThatSignIn) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "a new sign-in came meanwhile" : "the same sign-in");
    Pass t;
    t.fake.script(Route::Collection, {.status = 401, .hold = true});
    auto pass = std::async(std::launch::async, [&t] { return t.run(true, true); });
    ASSERT_TRUE(t.fake.held());
    if (replaced) t.sign_in("tok2");
    t.fake.release();
    ASSERT_EQ(pass.wait_for(20s), std::future_status::ready);
    const PassEnd end = pass.get();
    // The delivery went well; the cabinet's refusal changes only the sign-in.
    EXPECT_EQ(end.outcome, Outcome::ByState);
    EXPECT_EQ(t.count(Route::Batch), 2u);
    EXPECT_EQ(fs::exists(t.h->data() / "account.json"), replaced);
    EXPECT_EQ(t.events("signin-changed"), replaced ? 0u : 1u);
  }
}

TEST(CollectorPass, ADeliveryRefusedWithFourOhOneSkipsTheCabinets) {
  Pass t;
  t.fake.script(Route::Flags, {.status = 401});
  const PassEnd end = t.run(true, true);
  EXPECT_EQ(end.outcome, Outcome::SignedOut);
  EXPECT_EQ(t.count(Route::Collection), 0u);
  EXPECT_FALSE(fs::exists(t.h->data() / "account.json"));
  ASSERT_EQ(t.events("signin-changed"), 1u);
  EXPECT_EQ(t.h->hl->events_named("signin-changed")[0].payload,
            R"({"signedIn":false,"email":null,"battletag":null})");
}

// The self-update's state against the fake update service, which has no
// release to offer.
struct WithUpdates {
  fakes::FakeUpdates service{std::string(updates::TARGET), std::string(updates::ARCH),
                             std::string(config::VERSION)};
  sightings_test::CollectorApp::Updates install() {
    return [this](shell::Registry& r) {
      updates::Config config;
      config.endpoints = service.endpoints();
      config.ca_file = fakes::TestCa::get().ca_file();
      config.limits.check = 5s;
      auto client =
          net::Client::create({.user_agent = "Quillory-Test/1", .ca_file = config.ca_file});
      return std::make_shared<const updates::Context>(updates::Context{
          r.handles(), std::make_shared<updates::Updates>(config, client ? *client : nullptr)});
    };
  }
  int asked() const {
    using E = fakes::FakeUpdates::Endpoint;
    return service.requests(E::Download) + service.requests(E::Service);
  }
};

TEST(CollectorPass, ANewerProgramRequiredSkipsTheCabinetsAndFetchesTheUpdate) {
  struct Row {
    const char* name;
    std::function<void(fakes::FakeSightings&)> script;
    Outcome outcome;
    size_t cabinets;
  };
  const std::vector<Row> table = {
      {"the delivery is told",
       [](fakes::FakeSightings& f) { f.flags(sightings_test::j(R"({"update":true})")); },
       Outcome::Update, 0},
      {"the cabinet upload is told",
       [](fakes::FakeSightings& f) {
         f.script(Route::Collection,
                  {.status = 403, .body = R"({"error":{"code":"update_required"}})"});
       },
       Outcome::ByState, 1},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    WithUpdates updates;
    Pass t(updates.install());
    updates.service.answer_both(fakes::FakeUpdates::Answer::NoUpdate);
    row.script(t.fake);
    const PassEnd end = t.run(true, true);
    EXPECT_EQ(end.outcome, row.outcome);
    EXPECT_EQ(t.count(Route::Collection), row.cabinets);
    EXPECT_EQ(updates.asked(), 1);
    EXPECT_TRUE(fs::exists(t.h->data() / "account.json"));
  }
}

TEST(CollectorPass, WaitsForTheRunLock) {
  Pass t;
  std::future<PassEnd> pass;
  {
    const auto held = t.h->kick().run_lock.lock();
    pass = std::async(std::launch::async, [&t] { return t.run(true, false); });
    ASSERT_TRUE(sightings_test::eventually([&] { return t.h->kick().run_lock.queued() == 2; }));
    EXPECT_TRUE(t.fake.requests().empty());
  }
  ASSERT_EQ(pass.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(pass.get().outcome, Outcome::ByState);
}

}  // namespace
