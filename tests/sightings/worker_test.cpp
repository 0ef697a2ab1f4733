// The sightings worker with a clock of the test's own: its schedule file,
// when it runs a pass and what a pass moves, the retry request, the wait
// while signed out, a broken schedule file, and a game save seen by the
// real watcher that hands fresh files to the addons.
#include "sightings/worker/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "collector_app.h"
#include "collector_schedule/collector_schedule.h"
#include "sightings/state.h"
#include "sightings/worker/status.h"
#include "wow/watch.h"

namespace {

namespace fs = std::filesystem;
namespace cs = collector_schedule;
using namespace std::chrono_literals;
using sightings_test::CollectorApp;
using sightings_test::put_file;
using sightings_test::Route;
using testing_support::read_file;

constexpr uint64_t kStart = 1'700'000'000;

// Unix time as the test sets it. The worker's sleeps are noted; a sleep
// (but one of no length) ends when the worker is woken, and lasts its full length (the clock moves
// on by it) only when the test lets it run out.
class Clock {
 public:
  uint64_t now() {
    std::lock_guard lock(mu_);
    return t_;
  }
  void sleep(rt::WakeSignal& wake, uint64_t seconds) {
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(seconds);
      cv_.notify_all();
    }
    // A sleep of nothing only takes a stored wake-up.
    wake.wait_for(seconds == 0 ? 0s : 30s);
    std::lock_guard lock(mu_);
    if (run_out_) t_ += seconds;
    run_out_ = false;
  }
  // The length of the worker's n-th sleep (from 1), once it sleeps; none
  // when it does not get there in time.
  std::optional<uint64_t> sleep_number(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return sleeps_.size() >= n; })) return std::nullopt;
    return sleeps_[n - 1];
  }
  size_t sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_.size();
  }
  // The wall clock jumps to `t` (set right, or a machine that slept: the
  // worker's waits do not count that time).
  void set(uint64_t t) {
    std::lock_guard lock(mu_);
    t_ = t;
  }
  // The sleep under way runs out.
  void run_out(rt::WakeSignal& wake) {
    {
      std::lock_guard lock(mu_);
      run_out_ = true;
    }
    wake.signal();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t t_ = kStart;
  std::vector<uint64_t> sleeps_;
  bool run_out_ = false;
};

struct Worker : CollectorApp {
  Clock clock;
  std::jthread thread;

  Worker() { sightings_test::write_fixture_game(game, 2, 1); }
  ~Worker() {
    if (thread.joinable()) {
      thread.request_stop();
      wake().signal();
    }
  }

  rt::WakeSignal& wake() { return h->kick().sightings_wake; }
  void start() {
    thread = std::jthread([this](std::stop_token stop) {
      sightings::worker::keep_sightings_worker(
          *ctx, {.now = [this] { return clock.now(); },
                 .sleep = [this](rt::WakeSignal& w, uint64_t s) { clock.sleep(w, s); },
                 .hand_over_delay = 100ms,
                 .spread = {},
                 .pass = {.now = {},
                          .delivery = sightings_test::kQuick,
                          .cabinet_timeout = 5s,
                          .places = {}},
                 .stop = stop});
    });
  }
  // Lets the worker's sleeps run out until the clock reaches `t`; the
  // length of the sleep the worker then begins.
  std::optional<uint64_t> run_until(uint64_t t) {
    std::optional<uint64_t> slept;
    do {
      const size_t next = clock.sleeps() + 1;
      clock.run_out(wake());
      slept = clock.sleep_number(next);
    } while (slept && clock.now() < t);
    return slept;
  }
  uint64_t hash() const { return cs::hash(owner(), game.string()); }
  fs::path schedule_file() const { return cs::path(archive(), hash()); }
  cs::Schedule schedule() const {
    auto s = cs::read(read_file(schedule_file()));
    if (!s) throw std::runtime_error(s.error().text);
    return *s;
  }
  // The record of this game folder and account stores `word`.
  void store_word(std::string_view word) {
    sightings::State s;
    s.secret = std::string(32, 'a');
    s.delivery[sightings::delivery_key(sightings::game_id(game), owner())].status =
        std::string(word);
    ASSERT_TRUE(sightings::save(archive(), s));
  }
};

TEST(SightingsWorker, TheFirstCycleWritesTheScheduleAndRunsNothing) {
  Worker t;
  t.sign_in();
  t.choose();
  t.start();
  ASSERT_EQ(t.clock.sleep_number(1), 0u);
  const uint64_t due = cs::next_slot(kStart, 12, t.hash());
  ASSERT_EQ(t.clock.sleep_number(2), std::min(due - kStart, cs::RETRY_WAIT));
  EXPECT_EQ(read_file(t.schedule_file()),
            fmt::format(R"({{"hours":12,"last_success":0,"due":{},"cabinet_retry":null}})", due));
  EXPECT_TRUE(t.fake.requests().empty());
  EXPECT_EQ(t.events("sync-status-changed"), 0u);
}

TEST(SightingsWorker, ARetryRequestRunsAPassOnlyAfterAFailure) {
  Worker t;
  t.sign_in();
  t.choose();
  t.start();
  const auto wait = t.clock.sleep_number(2);
  ASSERT_TRUE(wait);

  // Batches wait to be sent: the next slot will do.
  t.store_word("pending");
  t.h->kick().retry_sync();
  ASSERT_EQ(t.clock.sleep_number(3), wait);
  EXPECT_FALSE(t.h->kick().retry.load());
  EXPECT_TRUE(t.fake.requests().empty());

  // The last run failed: the retry runs at once and counts as an upload.
  t.store_word("retry");
  t.h->kick().retry_sync();
  ASSERT_TRUE(t.clock.sleep_number(4));
  EXPECT_EQ(t.fake.requests(Route::Flags).size(), 1u);
  EXPECT_EQ(t.events("sync-status-changed"), 1u);
  EXPECT_FALSE(t.h->kick().pass_running.load());
  const cs::Schedule s = t.schedule();
  EXPECT_EQ(s.last_success, kStart);
  EXPECT_EQ(s.due, cs::next_slot(kStart, 12, t.hash()));
  EXPECT_EQ(t.state().delivery.begin()->second.status, "ready");
}

TEST(SightingsWorker, DuePassesMoveTheScheduleOnOrBackOff) {
  Worker t;
  t.sign_in();
  t.choose();
  t.start();
  ASSERT_TRUE(t.clock.sleep_number(2));
  const uint64_t due = t.schedule().due;

  // The slot comes: the policy is asked, the pass runs, the next slot follows.
  ASSERT_EQ(t.run_until(due), cs::RETRY_WAIT);
  EXPECT_EQ(t.clock.now(), due);
  EXPECT_EQ(t.fake.requests(Route::Policy).size(), 1u);
  EXPECT_EQ(t.fake.requests(Route::Flags).size(), 1u);
  EXPECT_EQ(t.events("sync-status-changed"), 1u);
  cs::Schedule s = t.schedule();
  EXPECT_EQ(s.last_success, due);
  EXPECT_EQ(s.due, due + 43'200);

  // The next pass cannot read the delivery state: a backoff of 225 to 300
  // seconds, then of 450 to 600.
  put_file(t.archive() / sightings::STATE_FILE, "{ not a state");
  testing::internal::CaptureStderr();
  for (const auto& [least, most] : {std::pair{225u, 300u}, std::pair{450u, 600u}}) {
    ASSERT_TRUE(t.run_until(t.schedule().due));
    const uint64_t passed = t.clock.now();
    s = t.schedule();
    EXPECT_EQ(s.last_success, due);
    EXPECT_GE(s.due, passed + least);
    EXPECT_LE(s.due, passed + most);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.events("sync-status-changed"), 3u);
  EXPECT_NE(err.find("Collector upload: "), std::string::npos) << err;
}

TEST(SightingsWorker, SignedOutItDropsTheRetryAndWaitsTwelveHours) {
  struct Row {
    const char* name;
    bool signed_in;
    bool sharing;
  };
  for (const Row& row : {Row{"signed out", false, true}, Row{"sharing off", true, false}}) {
    SCOPED_TRACE(row.name);
    Worker t;
    if (row.signed_in) t.sign_in();
    t.choose(row.sharing);
    t.start();
    ASSERT_EQ(t.clock.sleep_number(2), 43'200u);
    t.h->kick().retry_sync();
    ASSERT_EQ(t.clock.sleep_number(3), 43'200u);
    EXPECT_FALSE(t.h->kick().retry.load());
    EXPECT_FALSE(fs::exists(t.schedule_file()));
    EXPECT_TRUE(t.fake.requests().empty());
  }
}

TEST(SightingsWorker, AnUnreadableScheduleFileStartsANewSchedule) {
  Worker t;
  t.sign_in();
  t.choose();
  put_file(t.schedule_file(), R"({"hours":12,"last_success":0})");
  testing::internal::CaptureStderr();
  t.start();
  const auto wait = t.clock.sleep_number(2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Collector schedule: " + t.schedule_file().string() + ": "), std::string::npos)
      << err;
  const uint64_t due = cs::next_slot(kStart, 12, t.hash());
  EXPECT_EQ(wait, std::min(due - kStart, cs::RETRY_WAIT));
  EXPECT_EQ(t.schedule(), (cs::Schedule{.hours = 12, .last_success = 0, .due = due}));
}

// A folder where the schedule file belongs cannot hold the schedule: it is
// kept in memory for the session, said once, and the passes go on.
TEST(SightingsWorker, AFolderInPlaceOfTheScheduleKeepsItInMemory) {
  Worker t;
  t.sign_in();
  t.choose();
  fs::create_directories(t.schedule_file());
  testing::internal::CaptureStderr();
  t.start();
  ASSERT_TRUE(t.clock.sleep_number(2));
  const uint64_t due = cs::next_slot(kStart, 12, t.hash());
  ASSERT_TRUE(t.run_until(due));
  EXPECT_EQ(t.fake.requests(Route::Flags).size(), 1u);
  // The next slot, from memory: the policy is asked at every slot.
  ASSERT_TRUE(t.run_until(due + 43'200));
  EXPECT_EQ(t.fake.requests(Route::Policy).size(), 2u);
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = err.find("Collector schedule"); at != std::string::npos;
       at = err.find("Collector schedule", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
  EXPECT_TRUE(fs::is_directory(t.schedule_file()));
}

// The machine sleeps through a slot, and its waits do not count the time
// asleep: the slot is caught up within one retry wait of waking.
TEST(SightingsWorker, ASlotMissedAsleepIsCaughtUpSoonAfterWaking) {
  Worker t;
  t.sign_in();
  t.choose();
  t.start();
  ASSERT_TRUE(t.clock.sleep_number(2));
  const uint64_t due = t.schedule().due;
  const uint64_t woke = due + 5 * 3'600;
  t.clock.set(woke);
  // The wait under way ends; the cycle after it catches the slot up.
  ASSERT_TRUE(t.run_until(woke + 1));
  EXPECT_LE(t.schedule().due, woke + 2 * cs::RETRY_WAIT);
  ASSERT_TRUE(t.run_until(t.schedule().due));
  EXPECT_EQ(t.fake.requests(Route::Flags).size(), 1u);
  EXPECT_LE(t.clock.now(), woke + 2 * cs::RETRY_WAIT);
}

// A schedule stored under a clock that ran years ahead does not hold the
// collector back: its due time is worked out again.
TEST(SightingsWorker, ADueTimeYearsAheadIsWorkedOutAgain) {
  Worker t;
  t.sign_in();
  t.choose();
  put_file(t.schedule_file(),
           fmt::format(R"({{"hours":12,"last_success":0,"due":{},"cabinet_retry":null}})",
                       kStart + 200'043'200));
  t.start();
  const auto wait = t.clock.sleep_number(2);
  ASSERT_TRUE(wait);
  EXPECT_LE(*wait, cs::RETRY_WAIT);
  EXPECT_EQ(t.schedule().due, cs::next_slot(kStart, 12, t.hash()));
}

// After a refused sign-in the user signs in again: the stored "signedOut"
// does not wait for the next slot, a pass runs at once.
TEST(SightingsWorker, ANewSignInAfterARefusedOneRunsAPass) {
  Worker t;
  t.sign_in("tok1");
  t.choose();
  t.start();
  ASSERT_TRUE(t.clock.sleep_number(2));
  // A pass got a 401: the sign-in is gone, the word stored.
  t.account().sign_out();
  t.store_word("signedOut");
  size_t next = t.clock.sleeps() + 1;
  t.wake().signal();
  ASSERT_EQ(t.clock.sleep_number(next), cs::IDLE_WAIT);

  t.sign_in("tok2");
  next = t.clock.sleeps() + 1;
  t.h->kick().signed_in();
  ASSERT_TRUE(t.clock.sleep_number(next));
  EXPECT_EQ(t.fake.requests(Route::Flags).size(), 1u);
  EXPECT_NE(t.state().delivery.begin()->second.status, "signedOut");
  const auto shown =
      sightings::worker::sync_status(*t.ctx, std::make_shared<sightings::worker::StatusCache>());
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->status, "signedOut");
}

TEST(SightingsWorker, AGameSaveHandsFreshFilesToTheAddonsAfterTheDelay) {
  Worker t;
  t.sign_in();
  t.choose();
  t.store_word("ready");
  t.start();
  ASSERT_TRUE(t.clock.sleep_number(2));
  EXPECT_FALSE(fs::exists(t.collector_sync()));

  std::jthread watcher(
      [shell = t.h->handles()](std::stop_token stop) { wow::watch_saved_data(shell, 20ms, stop); });
  const fs::path saved = t.game / "WTF/Account" / sightings_test::kFixtureAccount /
                         "SavedVariables" / "WowQuillory.lua";
  const std::string text = read_file(saved);
  // The game saves, each time a longer file, until the hand-over shows
  // (the watcher's first look only takes its baseline).
  int saves = 0;
  const bool handed = sightings_test::eventually([&] {
    put_file(saved, text + "--" + std::string(static_cast<size_t>(++saves), '-') + "\n");
    return sightings_test::eventually([&] { return fs::exists(t.collector_sync()); }, 200ms);
  });
  watcher.request_stop();
  ASSERT_TRUE(handed);
  EXPECT_NE(read_file(t.collector_sync()).find("app = { at = "), std::string::npos);
  // The cycle goes on to its checks; no pass is due.
  ASSERT_TRUE(t.clock.sleep_number(3));
  EXPECT_FALSE(t.h->kick().data_saved.load());
  EXPECT_TRUE(t.fake.requests().empty());
}

}  // namespace
