// The roster task: its schedule on a fake clock with Kick's real wake-up
// signal, the account check against the service, and the task as start-up
// runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/account.h"
#include "fakes/maker.h"
#include "forever/forever.h"
#include "shell/harness.h"
#include "support/net_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeMaker;
using forever::RosterTask;
using forever::TaskTime;
using Reply = FakeMaker::Reply;
using Roster = FakeMaker::Roster;
using Seen = FakeMaker::Seen;
using testing_support::read_file;
using testing_support::TempDir;

// The task's steps and clock, written down as they happen: "refresh 0 at
// 7300", "uploads at 7300", "wait until 14500". Times are seconds of the
// fake clock.
struct Loop {
  shell::Kick kick;
  rt::Clock::time_point t0 = rt::Clock::time_point{} + 1000h;
  rt::Clock::time_point t = t0;
  std::vector<std::string> log;
  std::vector<uint64_t> delays;  // what the refreshes return, in turn (then 43,200)
  std::chrono::seconds uploads_take{0};
  std::chrono::milliseconds spread_is{0};
  std::function<void()> during_sleep;
  std::function<void()> during_refresh;
  std::function<void()> during_uploads;
  // What happens to Kick at given seconds of the clock, in time order, as
  // the clock passes them: in a wait, a sleep or a refresh that takes time.
  std::multimap<int64_t, std::function<void(shell::Kick&)>> later;
  std::chrono::seconds refresh_takes{0};
  std::unique_ptr<RosterTask> task;

  static constexpr uint64_t kUnix0 = 1'800'000'000;  // Unix seconds at t0

  int64_t at() const { return std::chrono::duration_cast<std::chrono::seconds>(t - t0).count(); }
  void say(const std::string& s) { log.push_back(s + " at " + std::to_string(at())); }
  // Moves the clock on to `d`, through what happens before it; true when
  // that left a wake-up pending (the clock then stands at its time).
  bool pass(rt::Clock::time_point d, bool stop_at_signal) {
    while (!later.empty() && t0 + std::chrono::seconds(later.begin()->first) <= d) {
      auto next = later.extract(later.begin());
      t = std::max(t, t0 + std::chrono::seconds(next.key()));
      next.mapped()(kick);
      if (stop_at_signal) return true;
    }
    t = std::max(t, d);
    return false;
  }

  Loop() {
    TaskTime time{
        .now = [this] { return t; },
        // A pending wake-up ends the wait at once; otherwise the clock runs
        // to the next wake-up or the deadline.
        .wait_until =
            [this](rt::WakeSignal& s, rt::Clock::time_point d) {
              for (;;) {
                if (s.wait_for(0ms)) {
                  say("woken");
                  return true;
                }
                if (!pass(d, true)) return false;
              }
            },
        .sleep =
            [this](std::chrono::milliseconds d) {
              pass(t + d, false);
              if (during_sleep) during_sleep();
            },
        .spread =
            [this](std::chrono::nanoseconds d) {
              EXPECT_EQ(d, 600s);
              return spread_is;
            },
        .unix_now = [this] { return kUnix0 + static_cast<uint64_t>(at()); },
    };
    task = std::make_unique<RosterTask>(kick,
                                        RosterTask::Steps{
                                            .check = [this] { say("check"); },
                                            .refresh =
                                                [this](bool fresh) {
                                                  say(fresh ? "refresh fresh" : "refresh");
                                                  // As the refresh itself does.
                                                  kick.last_refresh = kUnix0 + at();
                                                  if (during_refresh) during_refresh();
                                                  pass(t + refresh_takes, false);
                                                  if (delays.empty()) return forever::REFRESH_SECS;
                                                  const uint64_t d = delays.front();
                                                  delays.erase(delays.begin());
                                                  return d;
                                                },
                                            .uploads =
                                                [this] {
                                                  say("uploads");
                                                  t += uploads_take;
                                                  if (during_uploads) during_uploads();
                                                },
                                        },
                                        std::move(time));
  }
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

TEST(RosterTask, TheFirstCycleChecksRefreshesAndUploads) {
  Loop l;
  l.task->start();
  l.task->cycle();
  EXPECT_EQ(l.take(), (std::vector<std::string>{"check at 0", "refresh at 0", "uploads at 0"}));
  EXPECT_EQ(l.at(), 43'200);
}

TEST(RosterTask, ShortDelaysUploadOncePerTwelveHours) {
  Loop l;
  l.delays = std::vector<uint64_t>(8, forever::NO_CHARACTERS_SECS);
  l.uploads_take = 100s;
  l.task->start();
  for (int i = 0; i < 8; ++i) l.task->cycle();
  // Two hours after the uploads step ends; the next pass with the first
  // refresh 12 hours after the last one ended.
  EXPECT_EQ(l.take(),
            (std::vector<std::string>{"check at 0", "refresh at 0", "uploads at 0",
                                      "refresh at 7300", "refresh at 14500", "refresh at 21700",
                                      "refresh at 28900", "refresh at 36100", "refresh at 43300",
                                      "uploads at 43300", "refresh at 50600"}));
}

TEST(RosterTask, WakeUps) {
  // Each row signals during the first uploads pass, after its refresh: the
  // wait ends at once. The refreshes ask for an hour's delay.
  struct Case {
    std::string name;
    std::function<void(shell::Kick&)> flags;  // before the signal
    std::vector<std::string> log;             // of two cycles
  };
  const Case cases[] = {
      {"nothing set: back to the same deadline",
       [](shell::Kick&) {},
       {"refresh at 0", "uploads at 0", "woken at 0", "refresh at 3600"}},
      {"a game save: a fresh refresh after the spread, then the same deadline",
       [](shell::Kick& k) { k.roster_stale = true; },
       {"refresh at 0", "uploads at 0", "woken at 0", "refresh fresh at 250", "refresh at 3600"}},
      {"a changed folder: a refresh once the changes have stopped",
       [](shell::Kick& k) { k.refresh = true; },
       {"refresh at 0", "uploads at 0", "woken at 0", "refresh at 10"}},
      {"a changed folder after a save: a fresh one once the changes have stopped",
       [](shell::Kick& k) {
         k.refresh = true;
         k.roster_stale = true;
       },
       {"refresh at 0", "uploads at 0", "woken at 0", "refresh fresh at 10"}},
      {"a sign-in: a refresh and uploads at once",
       [](shell::Kick& k) { k.uploads_due = true; },
       {"refresh at 0", "uploads at 0", "woken at 0", "refresh at 0", "uploads at 0"}},
      {"a sign-in after a save",
       [](shell::Kick& k) {
         k.uploads_due = true;
         k.roster_stale = true;
       },
       {"refresh at 0", "uploads at 0", "woken at 0", "refresh fresh at 0", "uploads at 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l;
    l.delays = {3600, 3600, 3600};
    l.spread_is = 250s;
    l.task->start();
    l.take();
    l.during_uploads = [&] {
      l.during_uploads = nullptr;
      c.flags(l.kick);
      l.kick.roster_wake.signal();
    };
    l.task->cycle();
    l.task->cycle();
    EXPECT_EQ(l.take(), c.log);
    EXPECT_FALSE(l.kick.roster_stale || l.kick.uploads_due || l.kick.refresh);
  }
}

TEST(RosterTask, WakeUpsWhileARefreshRuns) {
  // Each row signals during the first refresh; the refreshes ask for an
  // hour's delay.
  struct Case {
    std::string name;
    std::function<void(shell::Kick&)> flags;  // before the signal
    std::vector<std::string> log;             // of two cycles
  };
  const Case cases[] = {
      {"a changed folder came after the refresh read it: one more once the changes stopped",
       [](shell::Kick& k) { k.refresh = true; },
       {"refresh at 0", "uploads at 0", "woken at 0", "refresh at 10"}},
      {"any number of changes: one more",
       [](shell::Kick& k) {
         for (int i = 0; i < 5; ++i) k.setup_changed();
       },
       {"refresh at 0", "uploads at 0", "woken at 0", "refresh at 10"}},
      {"a game save",
       [](shell::Kick& k) { k.roster_stale = true; },
       {"refresh at 0", "uploads at 0", "refresh at 3600"}},
      {"a sign-in is never folded: it may have come after the refresh looked",
       [](shell::Kick& k) {
         k.uploads_due = true;
         k.refresh = true;
       },
       {"refresh at 0", "uploads at 0", "woken at 0", "refresh at 0", "uploads at 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l;
    l.delays = {3600, 3600, 3600};
    l.task->start();
    l.take();
    l.during_refresh = [&] {
      l.during_refresh = nullptr;
      c.flags(l.kick);
      l.kick.roster_wake.signal();
    };
    l.task->cycle();
    l.task->cycle();
    EXPECT_EQ(l.take(), c.log);
    EXPECT_FALSE(l.kick.roster_stale || l.kick.uploads_due);
  }
}

TEST(RosterTask, ABurstOfChangesIsOneRefresh) {
  // Ten changes of the addons, one every watcher check of 3 s: one
  // refresh, 10 s after the last of them.
  Loop l;
  l.delays = {3600, 3600, 3600};
  for (int64_t s = 3; s <= 30; s += 3) {
    l.later.emplace(s, [](shell::Kick& k) { k.setup_changed(); });
  }
  l.task->start();
  l.take();
  l.task->cycle();
  l.task->cycle();
  l.task->cycle();
  EXPECT_EQ(l.take(), (std::vector<std::string>{
                          "refresh at 0", "uploads at 0", "woken at 3", "woken at 6", "woken at 9",
                          "woken at 12", "woken at 15", "woken at 18", "woken at 21", "woken at 24",
                          "woken at 27", "woken at 30", "refresh at 40", "refresh at 3640"}));

  // Changes that never stop still give a refresh a minute after the first.
  Loop busy;
  busy.delays = {3600, 3600};
  for (int64_t s = 3; s <= 300; s += 3) {
    busy.later.emplace(s, [](shell::Kick& k) { k.setup_changed(); });
  }
  busy.task->start();
  busy.task->cycle();
  busy.task->cycle();
  std::vector<std::string> refreshes;
  for (const auto& line : busy.take()) {
    if (line.starts_with("refresh")) refreshes.push_back(line);
  }
  EXPECT_EQ(refreshes.at(1), "refresh at 63");
}

TEST(RosterTask, GameSavesEveryFiveMinutesRefreshOncePerHalfHour) {
  // Six hours of saves, each through Kick as the watcher reports them; a
  // save during the spread finds the refresh already on its way.
  Loop l;
  l.spread_is = 300s;
  for (int64_t s = 300; s <= 6 * 3600; s += 300) {
    l.later.emplace(s, [&l](shell::Kick& k) { k.game_saved(Loop::kUnix0 + l.at()); });
  }
  l.task->start();
  l.take();
  l.task->cycle();  // the first refresh, then the saves until the deadline
  std::vector<std::string> fresh;
  for (const auto& line : l.take()) {
    if (line.starts_with("refresh fresh")) fresh.push_back(line);
  }
  // The first save 30 minutes after a refresh began asks for the next.
  EXPECT_EQ(fresh, (std::vector<std::string>{"refresh fresh at 2100", "refresh fresh at 4200",
                                             "refresh fresh at 6300", "refresh fresh at 8400",
                                             "refresh fresh at 10500", "refresh fresh at 12600",
                                             "refresh fresh at 14700", "refresh fresh at 16800",
                                             "refresh fresh at 18900", "refresh fresh at 21000"}));
}

TEST(RosterTask, ASignInWithAChangedFolderLeavesTheFolderFlag) {
  Loop l;
  l.delays = {3600, 3600, 3600, 3600};
  l.later.emplace(100, [](shell::Kick& k) {
    k.uploads_due = true;
    k.refresh = true;
    k.roster_wake.signal();
  });
  // The next wake-up, with nothing else set, refreshes for the folder.
  l.later.emplace(3000, [](shell::Kick& k) { k.roster_wake.signal(); });
  std::vector<bool> standing;  // the folder flag after each uploads pass
  l.during_uploads = [&] { standing.push_back(l.kick.refresh.load()); };
  l.task->start();
  l.take();
  for (int i = 0; i < 3; ++i) l.task->cycle();
  EXPECT_EQ(l.take(), (std::vector<std::string>{"refresh at 0", "uploads at 0", "woken at 100",
                                                "refresh at 100", "uploads at 100", "woken at 3000",
                                                "refresh at 3010"}));
  EXPECT_EQ(standing, (std::vector<bool>{false, true}));
  EXPECT_FALSE(l.kick.refresh.load());
}

TEST(RosterTask, WakeUpsDuringTheSpread) {
  // A game save at 2000 s asks for a fresh refresh after a spread of 10 s;
  // each row wakes the task again during that spread.
  struct Case {
    std::string name;
    std::function<void(shell::Kick&)> during;
    std::vector<std::string> log;  // of two cycles
  };
  const Case cases[] = {
      {"a changed setup folds into the pending refresh",
       [](shell::Kick& k) { k.setup_changed(); },
       {"refresh at 0", "uploads at 0", "woken at 2000", "refresh fresh at 2010",
        "refresh at 3600"}},
      {"a sign-in still refreshes and uploads after it",
       [](shell::Kick& k) { k.signed_in(); },
       {"refresh at 0", "uploads at 0", "woken at 2000", "refresh fresh at 2010", "woken at 2010",
        "refresh at 2010", "uploads at 2010"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l;
    l.delays = {3600, 3600, 3600};
    l.spread_is = 10s;
    l.later.emplace(2000, [&l](shell::Kick& k) { k.game_saved(Loop::kUnix0 + l.at()); });
    l.task->start();
    l.take();
    l.during_sleep = [&] {
      l.during_sleep = nullptr;
      // The time of the last refresh was set when this one was decided on:
      // a save now would not ask for another.
      EXPECT_EQ(l.kick.last_refresh.load(), Loop::kUnix0 + 2000);
      c.during(l.kick);
    };
    l.task->cycle();
    l.task->cycle();
    EXPECT_EQ(l.take(), c.log);
    EXPECT_FALSE(l.kick.refresh.load());
  }
}

// ---- the account check ----

using testing_support::test_client;

struct Check : testing::Test {
  TempDir dir;
  FakeMaker maker;
  std::unique_ptr<account::Account> account;
  std::string log;

  void SetUp() override { reset(maker.url()); }
  void reset(const std::string& site) {
    account = std::make_unique<account::Account>(dir / "account.json", site, test_client());
  }
  void save(std::string token, std::optional<std::string> battletag = "Ada#1") {
    ASSERT_TRUE(account->save({.token = std::move(token),
                               .email = "ada@example.com",
                               .battletag = std::move(battletag),
                               .saved_at = 5,
                               .site = account->site()}));
  }
  bool run() {
    testing::internal::CaptureStderr();
    const bool changed = account->check();
    log = testing::internal::GetCapturedStderr();
    return changed;
  }
};

TEST_F(Check, Answers) {
  struct Case {
    std::string name;
    std::optional<std::string> battletag;  // saved before
    Reply reply;
    bool announce;
    std::optional<account::AccountStatus> status;  // after; none: unchanged
    std::string log;
  };
  const std::string deep =
      R"({"email":"x@y.z","deep":)" + std::string(127, '[') + std::string(127, ']') + "}";
  const Case cases[] = {
      {"the same account",
       "Ada#1",
       {.body = R"({"email":"ada@example.com","battletag":"Ada#1"})"},
       false,
       std::nullopt,
       ""},
      {"an empty e-mail keeps the saved one",
       "Ada#1",
       {.body = R"({"email":"","battletag":"Ada#1"})"},
       false,
       std::nullopt,
       ""},
      {"a new e-mail",
       "Ada#1",
       {.status = 201, .body = R"({"email":"new@example.com","battletag":"Ada#1"})"},
       true,
       account::AccountStatus{.signed_in = true, .email = "new@example.com", .battletag = "Ada#1"},
       ""},
      {"the battletag gone",
       "Ada#1",
       {.body = R"({"email":"ada@example.com"})"},
       true,
       account::AccountStatus{.signed_in = true, .email = "ada@example.com"},
       ""},
      {"an empty battletag is none",
       "Ada#1",
       {.body = R"({"email":"ada@example.com","battletag":""})"},
       true,
       account::AccountStatus{.signed_in = true, .email = "ada@example.com"},
       ""},
      {"a battletag linked",
       std::nullopt,
       {.body = R"({"email":"ada@example.com","battletag":"Ada#2"})"},
       true,
       account::AccountStatus{.signed_in = true, .email = "ada@example.com", .battletag = "Ada#2"},
       ""},
      {"refused", "Ada#1", {.status = 401}, true, account::AccountStatus{}, ""},
      {"500",
       "Ada#1",
       {.status = 500},
       false,
       std::nullopt,
       "account check: 500 Internal Server Error\n"},
      {"503",
       "Ada#1",
       {.status = 503, .body = "{}"},
       false,
       std::nullopt,
       "account check: 503 Service Unavailable\n"},
      {"no e-mail",
       "Ada#1",
       {.body = R"({"battletag":"Ada#1"})"},
       false,
       std::nullopt,
       "account check: `email` is missing\n"},
      {"not JSON",
       "Ada#1",
       {.body = "<html>"},
       false,
       std::nullopt,
       "account check: expected value at line 1 column 1\n"},
      {"nested too deep",
       "Ada#1",
       {.body = deep},
       false,
       std::nullopt,
       "account check: nesting deeper than 127 levels at line 1 column 151\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save("tok", c.battletag);
    const std::string before = read_file(dir / "account.json");
    const auto status_before = account->status();
    maker.script(Roster::Account, c.reply);
    EXPECT_EQ(run(), c.announce);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(account->status(), c.status.value_or(status_before));
    if (!c.status) {
      EXPECT_EQ(read_file(dir / "account.json"), before);
    }
  }
  for (const Seen& s : maker.roster_requests(Roster::Account)) {
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.authorization, "Bearer tok");
    EXPECT_FALSE(s.version_sent);
  }
}

TEST_F(Check, ASignInThatChangedMeanwhileIsLeftAlone) {
  struct Case {
    std::string name;
    Reply reply;
  };
  const Case cases[] = {
      {"refused", {.status = 401}},
      {"a new e-mail", {.body = R"({"email":"new@example.com"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save("tok");
    maker.otherwise(Roster::Account, [&](const Seen&) {
      save("newer");
      return c.reply;
    });
    EXPECT_FALSE(run());
    EXPECT_EQ(account->load()->token, "newer");
    EXPECT_EQ(account->status().email, "ada@example.com");
  }
}

TEST_F(Check, SignedOutOrUnreachable) {
  EXPECT_FALSE(run());
  EXPECT_TRUE(maker.roster_requests(Roster::Account).empty());
  EXPECT_EQ(log, "");

  reset("http://127.0.0.1:9");
  save("tok");
  EXPECT_FALSE(run());
  EXPECT_TRUE(log.starts_with("account check: ")) << log;
  EXPECT_TRUE(account->status().signed_in);
}

// ---- the task at start-up ----

TEST(RosterTaskAtStart, ChecksRefreshesAndUploads) {
  FakeMaker maker;
  auto uploads = std::make_shared<std::atomic<int>>(0);
  auto waiting = std::make_shared<std::promise<void>>();
  TaskTime time = TaskTime::real();
  // The task's first wait ends it: the test has seen what it needs.
  time.wait_until = [waiting](rt::WakeSignal&, rt::Clock::time_point) -> bool {
    waiting->set_value();
    throw std::runtime_error("the test is over");
  };
  std::shared_ptr<account::Account> acct;
  shell_test::Harness h(shell_test::quiet([&](shell::Registry& r) {
                          acct = account::install(r, {.client = test_client()});
                          forever::install(r, acct, wow::install(r),
                                           {.features = [] { return addons::Features{}; },
                                            .uploads = [uploads] { ++*uploads; },
                                            .time = time});
                        }),
                        false);
  h.env["QUILLORY_SITE_URL"] = maker.url();
  const fs::path account_file = h.data() / "account.json";
  testing_support::write_file(account_file, account::to_json({.token = "tok",
                                                              .email = "ada@example.com",
                                                              .battletag = "Ada#1",
                                                              .saved_at = 1,
                                                              .site = maker.url()}));
  maker.script(Roster::Account, {.body = R"({"email":"ada@example.com","battletag":"Ada#2"})"});
  maker.script(Roster::Characters, {.body = R"({"characters":[]})"});

  h.start();
  ASSERT_EQ(waiting->get_future().wait_for(10s), std::future_status::ready);

  EXPECT_EQ(h.hl->events_named("signin-changed").size(), 1u);
  EXPECT_EQ(acct->status().battletag, "Ada#2");
  EXPECT_EQ(maker.roster_requests(Roster::Characters).size(), 1u);
  EXPECT_EQ(h.hl->events_named("battlenet-characters-changed").size(), 2u);
  EXPECT_EQ(*uploads, 1);
}

// A change of the addons while a refresh waits for a slow service, after
// it read them: one more refresh, however many changes came.
TEST(RosterTaskAtStart, AChangeDuringASlowRefreshWakesOneMore) {
  FakeMaker maker;
  auto reading = std::make_shared<std::promise<void>>();
  auto changed = std::make_shared<std::promise<void>>();
  auto over = std::make_shared<std::promise<void>>();
  auto asked = std::make_shared<std::atomic<int>>(0);
  maker.otherwise(Roster::Characters, [=](const Seen&) {
    if (++*asked == 1) {
      reading->set_value();
      (void)changed->get_future().wait_for(10s);
    }
    return Reply{.body = R"({"characters":[]})"};
  });
  maker.script(Roster::Account, {.body = R"({"email":"ada@example.com","battletag":"Ada#1"})"});
  TaskTime time = TaskTime::real();
  time.sleep = [](std::chrono::milliseconds) {};
  time.spread = [](std::chrono::nanoseconds) { return 0ms; };
  // The pause for a change's burst is cut short; the long wait after a
  // refresh ends the task when nothing woke it.
  time.wait_until = [over](rt::WakeSignal& s, rt::Clock::time_point d) -> bool {
    if (d - rt::Clock::now() <= forever::SETTLE_MOST) return s.wait_for(20ms);
    if (s.wait_for(1s)) return true;
    over->set_value();
    throw std::runtime_error("the test is over");
  };
  std::shared_ptr<account::Account> acct;
  shell_test::Harness h(
      shell_test::quiet([&](shell::Registry& r) {
        acct = account::install(r, {.client = test_client()});
        forever::install(
            r, acct, wow::install(r),
            {.features = [] { return addons::Features{}; }, .uploads = [] {}, .time = time});
      }),
      false);
  h.env["QUILLORY_SITE_URL"] = maker.url();
  testing_support::write_file(h.data() / "account.json",
                              account::to_json({.token = "tok",
                                                .email = "ada@example.com",
                                                .battletag = "Ada#1",
                                                .saved_at = 1,
                                                .site = maker.url()}));
  h.start();
  ASSERT_EQ(reading->get_future().wait_for(10s), std::future_status::ready);
  for (int i = 0; i < 3; ++i) h.kick().setup_changed();
  changed->set_value();
  ASSERT_EQ(over->get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(maker.roster_requests(Roster::Characters).size(), 2u);
}

}  // namespace
