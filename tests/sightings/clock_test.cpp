// Every time and day the program stores and later compares with the clock,
// stored under a wrong clock: 6.3 years ahead and then put right, or right
// and then set back 40 days. The work each one holds back resumes within the
// time's own bound, counted from the first look after the jump, never after
// the distance the clock jumped.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "collection/collection.h"
#include "collector_schedule/collector_schedule.h"
#include "fakes/maker.h"
#include "forever/forever.h"
#include "run_support.h"
#include "shell/state.h"
#include "sightings/delivery/known.h"
#include "sightings/delivery/times.h"
#include "uploads/pass.h"
#include "wow/snapshot.h"

namespace {

using namespace sightings_test;
namespace cs = collector_schedule;
using sightings::delivery::ENOUGH_FOR;
using sightings::delivery::GIVE_UP_AFTER;
using sightings::delivery::OFF_FOR;
using sightings::delivery::ON_FOR;
using sightings::delivery::PAUSE_MOST;
using Record = sightings::delivery::Delivery;

constexpr uint64_t kAhead = 198'814'680;  // 6.3 years
constexpr uint64_t kBack = 40 * kDay;
constexpr std::string_view A = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";

// One stored time: the thing that keeps it, stored once under one clock,
// then looked at under others.
struct Subject {
  virtual ~Subject() = default;
  // Stores the time as its own rule does at `clock`.
  virtual void store(uint64_t clock) = 0;
  // One look (a run, a pass, a cycle) at `now`: whether the held-back work
  // was done.
  virtual bool look(uint64_t now) = 0;
};

// ---- the delivery state ----

// Delivery runs one after another on one state file; every run has rows of
// its own, so something could always be sent.
struct Delivery : Subject {
  std::function<void(RunSetup&, uint64_t clock)> put;
  std::function<bool(RunSetup&)> worked;
  bool discoveries = false;
  RunSetup t;
  size_t runs = 0;

  Delivery(decltype(put) p, decltype(worked) w, bool finds = false)
      : put(std::move(p)), worked(std::move(w)), discoveries(finds) {}

  void store(uint64_t clock) override {
    t.state.wanted_at = clock;
    t.record();
    put(t, clock);
  }
  bool look(uint64_t now) override {
    ++runs;
    t.now = now;
    const size_t from = runs * 100;
    t.sources = {discoveries ? collector(std::string(A), 0, 3, std::nullopt, from)
                             : collector(std::string(A), 3, 0, std::nullopt, from)};
    t.go();
    const bool done = worked(t);
    t.state = t.after;  // the next run starts from the file
    return done;
  }
};

// The rows of a batch left pending by an earlier run.
Source old_rows() {
  return collector(std::string(A), 2, 0, std::nullopt, 1);
}

bool posted(RunSetup& t) {
  return t.count(Route::Batch) > 0;
}
bool asked(RunSetup& t, Route route) {
  return t.count(route) > 0;
}

// ---- the collector schedule, as the worker keeps it between cycles ----

struct Schedule : Subject {
  bool cabinet;
  cs::Schedule s;
  uint64_t h = 0x1234'5678'9abc'def0;
  std::optional<uint64_t> last;  // the worker's last cycle
  explicit Schedule(bool cabinet_retry) : cabinet(cabinet_retry) {}
  void store(uint64_t clock) override {
    s = cs::fresh(clock, h);
    if (cabinet) {
      s.due = clock + 40'000;
      s.cabinet_retry = clock + cs::NEXT_ATTEMPT;
    }
  }
  // The worker's cycles up to `now`, each after the wait the last one chose.
  bool look(uint64_t now) override {
    bool done = false;
    for (uint64_t at = last.value_or(now); at <= now; at += cs::wait_secs(s, at)) {
      cs::catch_up(s, at, h);
      const cs::Pass pass = cs::decide(s, at, false);
      done |= cabinet ? pass.cabinets : pass.upload;
      last = at;
    }
    return done;
  }
};

// ---- the trophy cabinet's state ----

struct Cabinets : Subject {
  bool retry;  // else the stamp of the last answer
  Service svc;
  testing_support::TempDir archive;
  collection::Cabinet cabinet{.region = 1, .install = std::string(A), .trophies = {7, 9}};
  explicit Cabinets(bool retry_at) : retry(retry_at) {}

  void store(uint64_t clock) override {
    collection::State s;
    if (retry) {
      s.failures = 9;
      s.retry_at = clock + collection::backoff(9);
      s.wait_owner = std::string(kOwner);
    } else {
      // Counted: confirmed again after a week.
      s.sent[fmt::format("{}:{}", kOwner, A)] = {
          .digest = cabinet.digest(), .at = clock, .counted = true};
    }
    collection::save(archive.path(), s);
  }
  bool look(uint64_t now) override {
    const size_t before = svc.fake.requests(Route::Collection).size();
    collection::run(archive.path(), std::span(&cabinet, 1), kOwner, svc.relay, [] { return true; },
                    {.now = now, .timeout = 2s});
    return svc.fake.requests(Route::Collection).size() > before;
  }
};

// ---- the uploads state ----

struct Uploads : Subject {
  bool through;  // else a part's day
  testing_support::TempDir archive;
  std::vector<std::string> sent;
  size_t looks = 0;
  explicit Uploads(bool through_day) : through(through_day) {}

  void put(uint64_t now) {
    const std::string day = archive::day(static_cast<int64_t>(now));
    const json::Value db = json::Value::object({{"p", static_cast<int64_t>(++looks)}});
    const json::Value snapshot =
        json::Value::object({{"account", "ACC"}, {"savedAt", 1}, {"talvonDB", db}});
    testing_support::write_file(archive / "addon" / "ACC" / (day + ".json.gz"),
                                *archive::gzip(json::to_string(snapshot)));
  }
  void store(uint64_t clock) override {
    // A pass at `clock` over that day's snapshot, and the day before it done.
    put(clock - kDay);
    put(clock);
    (void)look(clock);
  }
  bool look(uint64_t now) override {
    put(now);
    sent.clear();
    const std::string today = archive::day(static_cast<int64_t>(now));
    uploads::run(archive.path(), now, [&](const uploads::Upload& u) {
      sent.push_back(std::string(u.day));
      return uploads::Outcome::Sent;
    });
    if (through) {
      // The day before today is looked at once, after it ended.
      return std::count(sent.begin(), sent.end(), archive::day(static_cast<int64_t>(now - kDay))) >
                 0 ||
             std::count(sent.begin(), sent.end(), today) > 0;
    }
    return std::count(sent.begin(), sent.end(), today) > 0;
  }
};

// ---- a guild's member details, kept between roster refreshes ----

struct Members : Subject {
  fakes::FakeMaker maker;
  forever::Relay relay{.site = maker.url(), .token = "tok", .client = test_client()};
  testing_support::TempDir dir;
  fs::path roster = dir / "forever";

  void store(uint64_t clock) override {
    forever::GuildFile kept{.fetched_at = clock,
                            .guild = {.id = 7, .name = "Night Watch", .slug = "nw"}};
    kept.details.emplace(
        "kim-bell", *forever::decode_member(fakes::FakeMaker::member_record("kim-bell", clock)));
    forever::write(forever::guild_path(roster, forever::Region::Us, "nw"), kept);
  }
  bool look(uint64_t now) override {
    const json::Value member =
        json::Value::object({{"name", "Kim"}, {"slug", "kim-bell"}, {"level", 60}, {"rank", 2}});
    const json::Value answer = json::Value::object(
        {{"fetchedAt", static_cast<int64_t>(now)},
         {"guild", json::Value::object(
                       {{"id", 7}, {"name", "Night Watch"}, {"slug", "nw"}, {"memberCount", 1}})},
         {"members", json::Value::array({member})}});
    maker.script(fakes::FakeMaker::Roster::Guild, {.body = json::to_string(answer)});
    const size_t before = maker.roster_requests(fakes::FakeMaker::Roster::Members).size();
    forever::sync(roster,
                  {{.slug = "ana-bell", .guild = "Night Watch", .region = forever::Region::Us}},
                  now, relay, false, true);
    const auto asked = maker.roster_requests(fakes::FakeMaker::Roster::Members);
    for (size_t i = before; i < asked.size(); ++i) {
      if (asked[i].body.find("kim-bell") != std::string::npos) return true;
    }
    return false;
  }
};

// ---- the tracker data's day files ----

struct Snapshots : Subject {
  testing_support::TempDir dir;
  fs::path root = dir / "addon";
  json::Ptr value = std::make_shared<const json::Value>(json::Value::object({{"p", 1}}));
  uint64_t turn = 0;

  fs::path file(uint64_t now) const {
    return archive::account_folder(root, "ACC") /
           (archive::day(static_cast<int64_t>(now)) + ".json.gz");
  }
  void store(uint64_t clock) override { (void)look(clock); }
  // The same data again: today has its day file, to be uploaded.
  bool look(uint64_t now) override {
    wow::snapshot::submit(root, "ACC", value, now, ++turn);
    EXPECT_TRUE(wow::snapshot::settle(10s));
    return fs::exists(file(now));
  }
};

// ---- the roster refresh time the saved-data watcher judges ----

struct LastRefresh : Subject {
  shell::Kick kick;
  void store(uint64_t clock) override { kick.last_refresh.store(clock); }
  bool look(uint64_t now) override {
    kick.game_saved(now);
    return shell::Kick::take(kick.roster_stale);
  }
};

struct Row {
  std::string name;
  uint64_t bound;  // the longest span the time can stand for
  std::function<std::unique_ptr<Subject>()> make;
};

std::vector<Row> rows() {
  const auto delivery = [](auto put, auto worked, bool finds = false) {
    return [=] { return std::make_unique<Delivery>(put, worked, finds); };
  };
  // An answer of the service's flags, standing for `span` from the clock.
  const auto answered = [&](uint64_t Record::*field, uint64_t span, auto worked) {
    return delivery(
        [=](RunSetup& t, uint64_t c) {
          t.record().first_drop = true;
          t.record().*field = c + span;
        },
        worked);
  };
  return {
      {"off_until: the service switched uploads off", OFF_FOR,
       answered(&Record::off_until, OFF_FOR, posted)},
      {"on_until: the flags are not asked while on stands", ON_FOR,
       answered(&Record::on_until, ON_FOR, [](RunSetup& t) { return asked(t, Route::Flags); })},
      {"enough_until: regular rows held", ENOUGH_FOR,
       answered(&Record::enough_until, ENOUGH_FOR, posted)},
      {"regular_pause: a 429", PAUSE_MOST,
       delivery([](RunSetup& t, uint64_t c) { t.record().regular_pause = c / kDay * kDay + kDay; },
                posted)},
      {"discovery_pause: a 429", PAUSE_MOST,
       delivery(
           [](RunSetup& t, uint64_t c) { t.record().discovery_pause = c / kDay * kDay + kDay; },
           posted, true)},
      {"paused_until: the state's pause", PAUSE_MOST,
       delivery([](RunSetup& t, uint64_t c) { t.state.paused_until = c + PAUSE_MOST; }, posted)},
      {"wanted_at: the wanted list", sightings::delivery::WANTED_AGE,
       delivery([](RunSetup&, uint64_t) {}, [](RunSetup& t) { return asked(t, Route::Wanted); })},
      {"known fetch time: the known list", sightings::delivery::KNOWN_AGE,
       delivery([](RunSetup& t, uint64_t c) { t.state.known["58238:enUS"].fetched = c; },
                [](RunSetup& t) { return asked(t, Route::Known); }, true)},
      {"created: a pending batch is given up", GIVE_UP_AFTER,
       delivery(
           [](RunSetup& t, uint64_t c) {
             t.record().pending[t.slot(old_rows())] = {t.batch_of(old_rows(), c)};
             for (int i = 0; i < 50; ++i) t.svc.fake.script(Route::Batch, {.status = 500});
           },
           [](RunSetup& t) {
             // Given up: its rows count as sent.
             const auto sent = t.after.sent.find(t.slot(old_rows()));
             return sent != t.after.sent.end() &&
                    sent->second.contains(t.batch_of(old_rows(), 0).checkpoints.front().key);
           })},
      {"collector schedule: due", 12 * 3'600 + cs::RETRY_WAIT,
       [] { return std::make_unique<Schedule>(false); }},
      {"collector schedule: cabinet_retry", 2 * cs::RETRY_WAIT,
       [] { return std::make_unique<Schedule>(true); }},
      {"trophy cabinet: the last answer's time", 7 * kDay,
       [] { return std::make_unique<Cabinets>(false); }},
      {"trophy cabinet: retry_at", collection::backoff(UINT32_MAX),
       [] { return std::make_unique<Cabinets>(true); }},
      {"uploads: through", 0, [] { return std::make_unique<Uploads>(true); }},
      {"uploads: a part's day", 0, [] { return std::make_unique<Uploads>(false); }},
      {"roster: a guild member's details", forever::MEMBER_STALE_SECS,
       [] { return std::make_unique<Members>(); }},
      {"the tracker data's latest day file", 0, [] { return std::make_unique<Snapshots>(); }},
      {"Kick: last_refresh", shell::Kick::STALE_AFTER_SECS,
       [] { return std::make_unique<LastRefresh>(); }},
  };
}

// Looks at `first`, halfway through the bound and just after it: the work
// must have resumed by then.
bool resumes(Subject& subject, uint64_t first, uint64_t bound) {
  bool done = false;
  for (const uint64_t at : {first, first + bound / 2, first + bound + 1}) done |= subject.look(at);
  return done;
}

TEST(StoredTimes, WorkResumesWithinEachTimesOwnBoundAfterTheClockJumps) {
  testing::internal::CaptureStderr();
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    {
      SCOPED_TRACE("stored 6.3 years ahead, then the clock put right");
      auto subject = row.make();
      subject->store(kNow + kAhead);
      EXPECT_TRUE(resumes(*subject, kNow, row.bound));
    }
    {
      SCOPED_TRACE("stored, then the clock set back 40 days");
      auto subject = row.make();
      subject->store(kNow);
      EXPECT_TRUE(resumes(*subject, kNow - kBack, row.bound));
    }
  }
  (void)testing::internal::GetCapturedStderr();
}

}  // namespace

namespace {

// A clock set back onto a day that has its real snapshot: that day's file is
// kept as it was, and the later day's file too; today's data waits for a day
// with no file of its own.
TEST(StoredTimes, AClockSetBackNeverReplacesAnEarlierDaysSnapshot) {
  Snapshots s;
  const uint64_t then = 1'790'000'000;  // a real day, 40 days before the later one
  const uint64_t later = then + 40 * kDay;
  auto talvon = [&](uint64_t now) -> std::optional<json::Value> {
    auto snap = archive::read_gz(s.file(now));
    if (!snap || !snap->find("talvonDB")) return std::nullopt;
    return *snap->find("talvonDB");
  };
  auto submit = [&](int p, uint64_t now) {
    wow::snapshot::submit(s.root, "ACC",
                          std::make_shared<const json::Value>(json::Value::object({{"p", p}})), now,
                          ++s.turn);
    ASSERT_TRUE(wow::snapshot::settle(10s));
  };
  submit(1, then);
  submit(2, later);
  testing::internal::CaptureStderr();
  submit(3, then + 60);  // the clock set back 40 days
  submit(4, then + 120);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(talvon(then), json::Value::object({{"p", 1}}));
  EXPECT_EQ(talvon(later), json::Value::object({{"p", 2}}));
  // A day with no file of its own still gets one, and this process may
  // bring it up to date through the day.
  submit(5, then + kDay);
  submit(6, then + kDay + 60);
  EXPECT_EQ(talvon(then + kDay), json::Value::object({{"p", 6}}));
}

}  // namespace
