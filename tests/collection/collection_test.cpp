// The trophy cabinet upload against the fake sightings service: the body
// and its digest, the record of what was sent, when a cabinet is sent or
// probed, every kind of answer, the backoff and the pass guard.
#include "collection/collection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/sightings_service.h"
#include "support/json_text.h"
#include "support/net_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using collection::Cabinet;
using collection::Done;
using collection::Outcome;
using collection::Sent;
using collection::State;
using Route = fakes::FakeSightings::Route;
using Reply = fakes::FakeSightings::Reply;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Prefixes the record keys and is compared with a stored wait_owner, so tests that store a wait
// must use this value for the wait to apply.
constexpr std::string_view kOwner = "00112233445566778899aabbccddeeff";
constexpr uint64_t kNow = 1'700'000'000;

constexpr auto& j = testing_support::parsed;

// The default values are pinned by the digest literal 6539a0c4b37982f3 and by the posted bodies in
// several tests; changing one means working those literals out again.
Cabinet cabinet(std::string install = "0123456789abcdef", std::vector<int64_t> trophies = {7, 9}) {
  return {.region = 1,
          .install = std::move(install),
          .characters = {j(R"({"key":"Ann","name":"Ann"})")},
          .trophies = std::move(trophies)};
}

// Spells out the key the run stores records under. Cabinets with the same install share one record
// whatever their trophies are.
std::string key_of(const Cabinet& c) {
  return fmt::format("{}:{}", kOwner, c.install);
}

using testing_support::test_client;

// The fake service, a relay to it and an archive folder.
struct Service {
  // Must stay above relay, whose initializer asks the fake for its address; members are
  // initialized in the order they are declared. The same holds for dir and archive.
  fakes::FakeSightings fake;
  forever::Relay relay{.site = fake.site(), .token = "tok", .client = test_client()};
  TempDir dir;
  fs::path archive = dir.path() / "archive";

  // The default guard lets every step go on, so tests that leave it out see only the effect of
  // records, waits and answers.
  Done run(
      std::span<const Cabinet> cabinets, uint64_t now = kNow,
      const std::function<bool()>& guard = [] { return true; }) {
    return collection::run(archive, cabinets, kOwner, relay, guard,
                           {.now = now, .timeout = std::chrono::seconds(5)});
  }
  // Reads the file anew on each call, so the tests check what a run really stored, not what it
  // held in memory.
  State state() const { return collection::load(archive); }
  void state(const State& s) const { collection::save(archive, s); }
  // Probes and full uploads arrive on the same route, so both appear here in one list; a probe is
  // told apart by its "probe" member.
  std::vector<json::Value> posts() const {
    std::vector<json::Value> out;
    for (const auto& seen : fake.requests(Route::Collection)) out.push_back(j(seen.body));
    return out;
  }
};

TEST(Cabinet, BodyAndDigest) {
  const Cabinet c = cabinet();
  EXPECT_EQ(json::to_string(c.body()),
            R"({"characters":[{"key":"Ann","name":"Ann"}],"client":{"region":1},)"
            R"("install":"0123456789abcdef","trophies":[7,9],"v":1})");
  // The digest decides whether a stored record still matches a cabinet. If the body's text changed
  // in any way, old records would stop matching and unchanged cabinets would be uploaded in full
  // again.
  EXPECT_EQ(c.digest(), "6539a0c4b37982f3");
  // Without a region, "client" stays in the body as an empty object, and without characters the
  // list is empty. Both count toward the digest, which differs although install and trophies are
  // the same.
  const Cabinet bare{.install = "0123456789abcdef", .trophies = {7, 9}};
  EXPECT_EQ(json::to_string(bare.body()),
            R"({"characters":[],"client":{},"install":"0123456789abcdef","trophies":[7,9],"v":1})");
  EXPECT_EQ(bare.digest(), "f0f2b7476bf24c3a");
}

TEST(CollectionState, WrittenAndReadStrictly) {
  State s;
  s.sent["o:a"] = {.digest = "d1", .at = 5, .counted = true};
  s.failures = 2;
  s.retry_at = 99;
  s.wait_owner = "o";
  const std::string text =
      R"({"sent":{"o:a":{"digest":"d1","at":5,"counted":true}},"failures":2,"retry_at":99,)"
      R"("wait_owner":"o"})";
  EXPECT_EQ(collection::to_json(s), text);
  EXPECT_EQ(collection::read_state(text), s);

  struct Row {
    const char* name;
    const char* text;
    bool readable;
  };
  // Unknown keys are skipped and missing top-level keys take defaults, but a record needs both
  // digest and at. Known keys are strict about type and range: 4294967295 is the largest 32-bit
  // value, and one more is refused, not wrapped to 0.
  const std::vector<Row> table = {
      {"empty object: every key defaults", "{}", true},
      {"counted defaults, other keys ignored",
       R"({"sent":{"k":{"digest":"d","at":0,"more":1}},"extra":[1]})", true},
      {"largest failure count", R"({"failures":4294967295})", true},
      {"failures beyond 32 bits", R"({"failures":4294967296})", false},
      {"a key twice", R"({"failures":1,"failures":1})", false},
      {"a record key twice", R"({"sent":{"k":{"digest":"d","at":1,"at":1}}})", false},
      {"a record without at", R"({"sent":{"k":{"digest":"d"}}})", false},
      {"a record without digest", R"({"sent":{"k":{"at":1}}})", false},
      {"counted not a boolean", R"({"sent":{"k":{"digest":"d","at":1,"counted":1}}})", false},
      {"negative retry_at", R"({"retry_at":-1})", false},
      {"float at", R"({"sent":{"k":{"digest":"d","at":1.0}}})", false},
      {"wait_owner null", R"({"wait_owner":null})", false},
      {"an array", "[]", false},
      {"no JSON", "{", false},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(collection::read_state(r.text).has_value(), r.readable);
  }
}

TEST(CollectionState, BrokenOrMissingFileIsEmptyAndSavesArePrivate) {
  TempDir dir;
  const fs::path archive = dir.path() / "archive";
  EXPECT_EQ(collection::load(archive), State{});
  // One value of the wrong type makes the whole file count as empty, so load never returns a
  // half-read state.
  write_file(archive / "collection-sent.json", R"({"failures":"two"})");
  EXPECT_EQ(collection::load(archive), State{});

  State s;
  s.failures = 1;
  collection::save(archive, s);
  EXPECT_EQ(collection::load(archive), s);
  struct stat st {};
  ASSERT_EQ(::stat((archive / "collection-sent.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds; what remains must be read and write
  // for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A save that fails is printed, and the caller goes on.
  const fs::path blocked = dir.path() / "file";
  // A plain file stands where the archive folder should be, so nothing can be created below it.
  // Only the start of the log is compared, because the reason after it is not fixed here.
  write_file(blocked, "x");
  testing::internal::CaptureStderr();
  collection::save(blocked, s);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      log.starts_with(fmt::format("collection {}: ", (blocked / "collection-sent.json").string())))
      << log;
}

TEST(CollectionRun, FirstUploadThenNothingUntilADayHasPassed) {
  Service t;
  // Both cabinets have the same install and so the same record key. The number of posts, not the
  // number of records, therefore shows that the empty one was skipped.
  const std::vector<Cabinet> cabinets = {cabinet("0123456789abcdef", {}), cabinet()};
  EXPECT_EQ(t.run(cabinets), Done{});
  const auto posts = t.posts();
  ASSERT_EQ(posts.size(), 1u);  // the cabinet without trophies is never sent
  EXPECT_EQ(json::to_string(posts[0]),
            R"({"characters":[{"key":"Ann","name":"Ann"}],"client":{"region":1},)"
            R"("digest":"6539a0c4b37982f3","install":"0123456789abcdef","trophies":[7,9],"v":1})");
  const State s = t.state();
  ASSERT_EQ(s.sent.size(), 1u);
  // No answer was scripted, so the fake gave its own; counted is true because that answer reported
  // more than 0 trophies.
  EXPECT_EQ(s.sent.at(key_of(cabinets[1])),
            (Sent{.digest = "6539a0c4b37982f3", .at = kNow, .counted = true}));

  // A changed cabinet goes at once, in full.
  const std::vector<Cabinet> more = {cabinet("0123456789abcdef", {7, 9, 11})};
  // Only 60 seconds have passed, far less than any probe age, so it is the changed digest alone
  // that causes the upload.
  EXPECT_EQ(t.run(more, kNow + 60), Done{});
  ASSERT_EQ(t.posts().size(), 2u);
  // A missing member reads as an empty value, so this says that the body has no "probe" at all.
  EXPECT_EQ(t.posts()[1]["probe"], json::Value());
  EXPECT_EQ(t.state().sent.at(key_of(more[0])).digest, more[0].digest());

  // A week later (the service counted the trophies) the service, which has
  // the same content, needs only a probe.
  EXPECT_EQ(t.run(more, kNow + 60 + 604'800), Done{});
  ASSERT_EQ(t.posts().size(), 3u);
  EXPECT_EQ(t.posts()[2]["probe"], json::Value(true));
  EXPECT_EQ(t.state().sent.at(key_of(more[0])).at, kNow + 60 + 604'800);
}

TEST(CollectionRun, UnchangedCabinetsAreProbedOnceTheirAnswerIsOld) {
  const Cabinet c = cabinet();
  struct Row {
    const char* name;
    bool counted;
    uint64_t age;
    bool probed;
  };
  // The limit is 86,400 seconds for an uncounted answer and 604,800 for a counted one, and an age
  // equal to the limit is already old. The second and third rows differ only in counted, which
  // shows that the flag picks the limit.
  const std::vector<Row> table = {
      {"a day less a second", false, 86'399, false},
      {"a day", false, 86'400, true},
      {"counted: a day", true, 86'400, false},
      {"counted: a week less a second", true, 604'799, false},
      {"counted: a week", true, 604'800, true},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    Service t;
    State s;
    s.sent[key_of(c)] = {.digest = c.digest(), .at = kNow - r.age, .counted = r.counted};
    t.state(s);
    // With "upload":false no full upload follows, so a probed row makes exactly one post. In the
    // other rows the answer is never fetched.
    t.fake.script(Route::Collection, {.body = R"({"upload":false,"trophies":2})"});
    EXPECT_EQ(t.run(std::span(&c, 1)), Done{});
    const auto posts = t.posts();
    ASSERT_EQ(posts.size(), r.probed ? 1u : 0u);
    if (!r.probed) continue;
    EXPECT_EQ(json::to_string(posts[0]),
              R"({"digest":"6539a0c4b37982f3","install":"0123456789abcdef","probe":true,"v":1})");
  }

  // An answer stamped in the future counts as fresh.
  Service t;
  State s;
  // The times are unsigned: a plain now - at would wrap to a huge age here and cause a probe, so a
  // future time needs its own treatment.
  s.sent[key_of(c)] = {.digest = c.digest(), .at = kNow + 1'000'000};
  t.state(s);
  EXPECT_EQ(t.run(std::span(&c, 1)), Done{});
  EXPECT_TRUE(t.posts().empty());
}

TEST(CollectionRun, ProbeAnswers) {
  const Cabinet c = cabinet();
  auto old_record = [&](Service& t) {
    State s;
    // A day is the smallest age at which an uncounted record is probed. Starting from counted =
    // false lets the cases below show that the answer changed it.
    s.sent[key_of(c)] = {.digest = c.digest(), .at = kNow - 86'400, .counted = false};
    t.state(s);
  };
  {
    SCOPED_TRACE("upload true: the full cabinet follows at once");
    Service t;
    old_record(t);
    // A scripted answer serves one request. The probe takes this one, and the full upload after it
    // gets the fake's own answer, which sets counted.
    t.fake.script(Route::Collection, {.body = R"({"upload":true})"});
    EXPECT_EQ(t.run(std::span(&c, 1)), Done{});
    const auto posts = t.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["probe"], json::Value(true));
    EXPECT_EQ(posts[1]["trophies"].size(), 2u);
    EXPECT_EQ(t.state().sent.at(key_of(c)),
              (Sent{.digest = c.digest(), .at = kNow, .counted = true}));
  }
  {
    SCOPED_TRACE("upload false, trophies 3: only the time and the count change");
    Service t;
    old_record(t);
    // The cabinet has 2 trophies and the answer says 3: the numbers need not agree, since only a
    // count above 0 matters for counted.
    t.fake.script(Route::Collection, {.body = R"({"upload":false,"trophies":3})"});
    EXPECT_EQ(t.run(std::span(&c, 1)), Done{});
    EXPECT_EQ(t.posts().size(), 1u);
    EXPECT_EQ(t.state().sent.at(key_of(c)),
              (Sent{.digest = c.digest(), .at = kNow, .counted = true}));
  }
  {
    SCOPED_TRACE("no upload member: a failure");
    Service t;
    old_record(t);
    t.fake.script(Route::Collection, {.body = R"({"trophies":3})"});
    // The extra parentheses keep the macro from splitting the braces at their comma. The record
    // keeps its old time, so the cabinet is still due for a probe once the wait is over.
    EXPECT_EQ(t.run(std::span(&c, 1)), (Done{.outcome = Outcome::Failed, .retry = kNow + 600}));
    EXPECT_EQ(t.state().sent.at(key_of(c)).at, kNow - 86'400);
  }
}

TEST(CollectionRun, EveryKindOfAnswer) {
  const Cabinet c = cabinet();
  struct Row {
    const char* name;
    Reply reply;
    Done done;
    bool recorded;  // the cabinet counts as sent
    int failures;   // -1: nothing saved at all
    std::string log;
  };
  // A 400 or 413 refuses the content, so it is recorded as sent and the run ends normally. A 401
  // stores nothing, so no wait is left behind. A 403 returns no retry time, yet a failure and a
  // 600-second wait are saved. An answer of 200 needs a trophies count of 0 or more to be
  // recorded.
  const std::vector<Row> table = {
      {"200 without trophies", {.body = "{}"}, {Outcome::Failed, kNow + 600}, false, 1, ""},
      {"200 with negative trophies",
       {.body = R"({"trophies":-1})"},
       {Outcome::Failed, kNow + 600},
       false,
       1,
       ""},
      {"200 not JSON", {.body = "ok"}, {Outcome::Failed, kNow + 600}, false, 1, ""},
      {"200 trophies 0", {.body = R"({"trophies":0})"}, {}, true, 0, ""},
      {"400", {.status = 400}, {}, true, 0, "collection 2 trophies: 400\n"},
      {"413", {.status = 413}, {}, true, 0, "collection 2 trophies: 413\n"},
      {"401", {.status = 401}, {Outcome::SignedOut, std::nullopt}, false, -1, ""},
      {"403 not JSON",
       {.status = 403, .body = "<html>"},
       {Outcome::Stopped, std::nullopt},
       false,
       1,
       "collection: 403 \n"},
      {"403 update required",
       {.status = 403, .body = R"({"error":{"code":"update_required"}})"},
       {Outcome::Update, std::nullopt},
       false,
       1,
       "collection: 403 update_required\n"},
      {"429", {.status = 429}, {Outcome::Waiting, kNow + 600}, false, 1, ""},
      {"503", {.status = 503}, {Outcome::Failed, kNow + 600}, false, 1, "collection: 503\n"},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    Service t;
    t.fake.script(Route::Collection, r.reply);
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.run(std::span(&c, 1)), r.done);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.log);
    if (r.failures < 0) {
      EXPECT_FALSE(fs::exists(t.archive / "collection-sent.json"));
      continue;
    }
    const State s = t.state();
    EXPECT_EQ(s.failures, static_cast<uint32_t>(r.failures));
    EXPECT_EQ(s.sent.contains(key_of(c)), r.recorded);
    if (r.recorded) {
      // False in every recorded row, either because the service counted 0 trophies or because it
      // refused them; the shorter limit of a day then applies.
      EXPECT_EQ(s.sent.at(key_of(c)).counted, false);
      EXPECT_EQ(s.retry_at, 0u);
    } else {
      EXPECT_EQ(s.retry_at, kNow + 600);
      EXPECT_EQ(s.wait_owner, kOwner);
    }
  }
}

TEST(CollectionRun, RefusedContentIsNotSentAgainForADay) {
  Service t;
  const Cabinet c = cabinet();
  t.fake.script(Route::Collection, {.status = 413});
  testing::internal::CaptureStderr();
  EXPECT_EQ(t.run(std::span(&c, 1)), Done{});
  testing::internal::GetCapturedStderr();
  // A second upload would also end in Done{}, as no further refusal is scripted, so the number of
  // posts below is what proves the point.
  EXPECT_EQ(t.run(std::span(&c, 1), kNow + 86'399), Done{});
  EXPECT_EQ(t.posts().size(), 1u);
}

TEST(CollectionRun, FailuresBackOff) {
  // The delay is 600 seconds doubled for each further failure: the seventh waits 600 * 64 =
  // 38,400. The eighth would wait 76,800 and is held at 43,200, which is 12 hours.
  const std::vector<uint64_t> delays = {600,    1'200,  2'400,  4'800, 9'600,
                                        19'200, 38'400, 43'200, 43'200};
  Service t;
  const Cabinet c = cabinet();
  uint64_t now = kNow;
  for (size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE(i + 1);
    t.fake.script(Route::Collection, {.status = 500});
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.run(std::span(&c, 1), now), (Done{Outcome::Failed, now + delays[i]}));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.state().failures, i + 1);
    // Before the retry time nothing is sent.
    EXPECT_EQ(t.run(std::span(&c, 1), now + delays[i] - 1),
              (Done{Outcome::Waiting, now + delays[i]}));
    // Lands exactly on the retry time, so the next round also checks that sending is allowed at
    // that second, not just after it.
    now += delays[i];
  }
  EXPECT_EQ(t.posts().size(), delays.size());

  // A success clears the count.
  EXPECT_EQ(t.run(std::span(&c, 1), now), Done{});
  EXPECT_EQ(t.state().failures, 0u);
  EXPECT_EQ(t.state().retry_at, 0u);

  // Very large counts must reach the cap without being used as a plain shift or doubled without
  // limit, which would overflow 64 bits.
  for (const auto& [failures, delay] : std::vector<std::pair<uint32_t, uint64_t>>{
           {1, 600}, {7, 38'400}, {8, 43'200}, {17, 43'200}, {UINT32_MAX, 43'200}}) {
    EXPECT_EQ(collection::backoff(failures), delay) << failures;
  }
}

TEST(CollectionRun, TheFailureCountStaysAtItsLargest) {
  Service t;
  const Cabinet c = cabinet();
  State s;
  s.failures = UINT32_MAX;
  // The stored count applies only to its own account. With another owner the run would start from
  // 0 and end with 1 failure and a 600-second wait.
  s.wait_owner = std::string(kOwner);
  t.state(s);
  t.fake.script(Route::Collection, {.status = 429});
  EXPECT_EQ(t.run(std::span(&c, 1)), (Done{Outcome::Waiting, kNow + 43'200}));
  // One more would wrap to 0 and bring the delay back to its beginning.
  EXPECT_EQ(t.state().failures, UINT32_MAX);
}

// A retry time further ahead than the largest delay was stored under a
// clock that was set back since: it does not hold the upload back (and
// the schedule, which asks again then, back with it).
TEST(CollectionRun, ARetryTimeBeyondTheLargestDelayIsOver) {
  const Cabinet c = cabinet();
  // 43,200 is the longest delay a run can set, so that wait is still honoured; one second more
  // cannot come from the current clock.
  for (const auto& [ahead, sends] : {std::pair<uint64_t, bool>{43'200, false}, {43'201, true}}) {
    SCOPED_TRACE(ahead);
    Service t;
    State s;
    s.failures = 9;
    s.retry_at = kNow + ahead;
    s.wait_owner = std::string(kOwner);
    t.state(s);
    const Done done = t.run(std::span(&c, 1));
    EXPECT_EQ(t.posts().size(), sends ? 1u : 0u);
    EXPECT_EQ(done, sends ? Done{} : (Done{Outcome::Waiting, kNow + ahead}));
  }
}

TEST(CollectionRun, TheWaitBelongsToOneAccount) {
  const Cabinet c = cabinet();
  {
    SCOPED_TRACE("another account's failures start again from 0");
    Service t;
    State s;
    s.failures = 5;
    s.retry_at = kNow + 10'000;
    s.wait_owner = "ffeeddccbbaa99887766554433221100";
    t.state(s);
    t.fake.script(Route::Collection, {.status = 429});
    // Carrying on from 5 would make this the sixth failure, with a wait of 19,200 seconds; 600
    // shows that the count began anew.
    EXPECT_EQ(t.run(std::span(&c, 1)), (Done{Outcome::Waiting, kNow + 600}));
    EXPECT_EQ(t.posts().size(), 1u);
    EXPECT_EQ(t.state().failures, 1u);
    EXPECT_EQ(t.state().wait_owner, kOwner);
  }
  {
    SCOPED_TRACE("another account's wait does not hold this one back");
    Service t;
    State s;
    s.failures = 5;
    s.retry_at = kNow + 10'000;
    s.wait_owner = "ffeeddccbbaa99887766554433221100";
    t.state(s);
    EXPECT_EQ(t.run(std::span(&c, 1)), Done{});
    const State after = t.state();
    // The file has room for one wait, so this account's success also clears the one the other
    // account had left.
    EXPECT_EQ(after.failures, 0u);
    EXPECT_EQ(after.retry_at, 0u);
  }
}

TEST(CollectionRun, TheGuardStopsTheStep) {
  // Different installs give the two cabinets separate records, so each needs its own upload.
  const std::vector<Cabinet> two = {cabinet("0123456789abcdef"), cabinet("fedcba9876543210")};
  {
    SCOPED_TRACE("before the first cabinet");
    Service t;
    EXPECT_EQ(t.run(two, kNow, [] { return false; }), Done{.outcome = Outcome::Stopped});
    EXPECT_TRUE(t.posts().empty());
  }
  {
    SCOPED_TRACE("before the second cabinet");
    Service t;
    int asked = 0;
    // The guard is asked before each request: the first call returns true and lets one cabinet go,
    // the second returns false. Only one record exists afterwards, so the state is saved as
    // answers come in.
    EXPECT_EQ(t.run(two, kNow, [&] { return ++asked < 2; }), Done{.outcome = Outcome::Stopped});
    EXPECT_EQ(t.posts().size(), 1u);
    EXPECT_EQ(t.state().sent.size(), 1u);  // the first answer was kept
  }
  {
    SCOPED_TRACE("before the full upload a probe asked for");
    Service t;
    State s;
    // The matching digest and the age of a day make the run begin with a probe. The guard allows
    // that request and then refuses the full upload.
    s.sent[key_of(two[0])] = {.digest = two[0].digest(), .at = kNow - 86'400};
    t.state(s);
    int asked = 0;
    EXPECT_EQ(t.run(std::span(two.data(), 1), kNow, [&] { return ++asked < 2; }),
              Done{.outcome = Outcome::Stopped});
    ASSERT_EQ(t.posts().size(), 1u);
    EXPECT_EQ(t.posts()[0]["probe"], json::Value(true));
  }
}

TEST(CollectionRun, AServiceThatCannotBeReached) {
  TempDir dir;
  // Declared outside the block because it must outlive the fake: once the block ends, the relay
  // still holds the address, but nothing answers there.
  forever::Relay relay;
  {
    fakes::FakeSightings gone;
    relay = {.site = gone.site(), .token = "tok", .client = test_client()};
  }
  const Cabinet c = cabinet();
  testing::internal::CaptureStderr();
  const Done done = collection::run(dir.path(), std::span(&c, 1), kOwner, relay,
                                    [] { return true; }, {.now = kNow});
  const std::string log = testing::internal::GetCapturedStderr();
  // No answer at all is handled like a 5xx answer: a failure with the first delay of 600 seconds.
  EXPECT_EQ(done, (Done{Outcome::Failed, kNow + 600}));
  EXPECT_TRUE(log.starts_with("collection: ")) << log;
}

}  // namespace
