// A run stopped at any moment, by a failed save, a kill or a lost answer,
// loses nothing and counts nothing twice: after each stop, and after the
// clean run that follows, the state, the sources and the service's ledger
// agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "game_fixture.h"
#include "invariants.h"
#include "run_support.h"
#include "sightings/collect.h"

extern char** environ;

namespace {

using namespace sightings_test;
using sightings::delivery::Options;
using sightings::delivery::Saver;

// 10 discoveries and 2,100 regular rows: one discovery batch and two
// regular ones.
constexpr size_t kRegular = 2'100;
constexpr size_t kFinds = 10;

// What feeds the slots: one account; one whose creatures awaiting trophy
// art come both from its facts and from its trophy table; two accounts
// whose collector files carry the same install id.
struct Shape {
  const char* name;
  size_t trophies = 0;
  size_t accounts = 1;
};
const std::vector<Shape> kShapes = {
    {.name = "one account"},
    {.name = "trophies from two parts", .trophies = 5},
    {.name = "two accounts sharing an id", .accounts = 2},
};

struct Fixture {
  Service svc;
  testing_support::TempDir dir;
  fs::path game = dir / "wow";
  fs::path archive = dir / "archive";
  size_t sightings = kRegular + kFinds;

  explicit Fixture(const Shape& shape = kShapes.front()) {
    write_fixture_game(game, kRegular, kFinds, shape.trophies, shape.accounts);
    sightings += shape.trophies;
  }

  State state() const {
    auto s = sightings::parse_state(testing_support::read_file(archive / sightings::STATE_FILE));
    EXPECT_TRUE(s) << (s ? "" : s.error().text);
    return s ? *s : State{};
  }
  std::vector<Source> sources() const {
    return sightings::collect_for_run(game, {}, state().secret, true).sources;
  }

  Outcome run(Saver saver = sightings::save, Options options = kQuick) {
    auto opened = sightings::open_state(archive);
    EXPECT_TRUE(opened);
    sightings::delivery::Run r{
        .archive = archive,
        .game = game,
        .owner = std::string(kFixtureOwner),
        .relay = svc.relay,
        .sources = sightings::collect_for_run(game, {}, opened ? opened->secret : "", true).sources,
        .imports = {},
        .now = kFixtureNow,
        .guard = [] { return true; },
        .saver = std::move(saver),
        .options = options};
    return sightings::delivery::run_guarded(std::move(r));
  }

  std::vector<json::Value> posted() const {
    std::vector<json::Value> out;
    for (const auto& seen : svc.fake.requests(Route::Batch)) out.push_back(j(seen.body));
    return out;
  }
  size_t posts_of(const std::string& id) const {
    size_t n = 0;
    for (const auto& body : posted()) n += batch_id(body) == id ? 1 : 0;
    return n;
  }

  void expect_invariants() const {
    const auto broken = broken_invariants(state(), sources(), sightings::game_id(game), svc.fake);
    for (const std::string& b : broken) ADD_FAILURE() << b;
  }

  // Every row was accepted once, and nothing is left to send.
  void expect_all_delivered() const {
    EXPECT_EQ(svc.fake.accepted().size(), sightings);
    const State s = state();
    for (const Source& source : sources()) {
      for (const Source& part : sightings::discoveries::split(source)) {
        const std::string slot = sightings::delivery::slot(sightings::game_id(game), part);
        const auto it = s.sent.find(slot);
        EXPECT_TRUE(sightings::due(part.rows, it == s.sent.end() ? nullptr : &it->second).empty())
            << slot;
      }
    }
    EXPECT_EQ(s.synced.at(sightings::synced_key(sightings::game_id(game), kFixtureInstall)),
              kFixtureSeq);
  }
};

void ASaveFailingAtAnyPoint(const Shape& shape) {
  size_t k = 1;
  for (;; ++k) {
    SCOPED_TRACE(k);
    Fixture f(shape);
    size_t calls = 0;
    const Outcome first = f.run([&](const fs::path& folder, const State& s) -> Checked<void> {
      if (++calls == k) return Bad("the disk is full");
      return sightings::save(folder, s);
    });
    if (calls < k) break;  // every save of the run has failed once
    EXPECT_EQ(first, Outcome::Retry);
    f.expect_invariants();
    EXPECT_EQ(f.run(), Outcome::ByState);
    f.expect_invariants();
    f.expect_all_delivered();
    EXPECT_LE(f.svc.fake.duplicates(), 1u);
  }
  // Three batches, each built and answered, and the end.
  EXPECT_EQ(k, 8u);
}

TEST(Crash, ASaveFailingAtAnyPointLosesNothing) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    ASaveFailingAtAnyPoint(shape);
  }
}

TEST(Crash, ALostAnswerIsPostedAgainByTheNextRun) {
  Fixture f;
  f.svc.fake.script(Route::Batch, Reply{.lost = true});
  EXPECT_EQ(f.run(sightings::save, kImpatient), Outcome::Retry);
  const std::string lost = batch_id(f.posted().at(0));
  EXPECT_FALSE(f.svc.fake.accepted(lost).empty());
  f.expect_invariants();

  EXPECT_EQ(f.run(), Outcome::ByState);
  EXPECT_EQ(f.posts_of(lost), 2u);
  EXPECT_EQ(f.svc.fake.duplicates(), 1u);
  f.expect_invariants();
  f.expect_all_delivered();
}

// The driver program, started and ended by its process id.
class Driver {
 public:
  explicit Driver(const Fixture& f) {
    const std::vector<std::string> argv = {QY_SIGHTINGS_DRIVER, f.game.string(), f.archive.string(),
                                           f.svc.fake.site()};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Driver() {
    if (pid_ > 0) kill();
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  bool started() const { return pid_ > 0; }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The exit status, or -1 when it did not end in time (it is then killed).
  int wait(std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    kill();
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

void KilledWhileAPostIsHeld(const Shape& shape) {
  for (size_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    Fixture f(shape);
    for (size_t i = 1; i < k; ++i) f.svc.fake.script(Route::Batch, Reply{});
    // The service applies post k, then holds its answer.
    f.svc.fake.script(Route::Batch, Reply{.hold = true});
    {
      Driver driver(f);
      ASSERT_TRUE(driver.started());
      ASSERT_TRUE(f.svc.fake.held(30s));
      driver.kill();
    }
    f.svc.fake.release();
    const std::string held = batch_id(f.posted().at(k - 1));
    EXPECT_EQ(f.svc.fake.accepted(held).size(), f.posted().at(k - 1)["facts"].size());
    f.expect_invariants();

    Driver again(f);
    ASSERT_TRUE(again.started());
    EXPECT_EQ(again.wait(), static_cast<int>(Outcome::ByState));
    EXPECT_EQ(f.posts_of(held), 2u);
    EXPECT_EQ(f.svc.fake.duplicates(), 1u);
    f.expect_invariants();
    f.expect_all_delivered();
  }
}

TEST(Crash, KilledWhileAPostIsHeldThenRunAgain) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    KilledWhileAPostIsHeld(shape);
  }
}

}  // namespace
