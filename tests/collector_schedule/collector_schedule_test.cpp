// The collector schedule: its file and reader, and the schedule math as the
// worker drives it, with the time passed in.
#include "collector_schedule/collector_schedule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace collector_schedule;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr uint64_t kDay = 86'400;
// A hash whose offset inside a 12-hour period is 1,000 seconds, inside a
// day 44,200, and inside 300 seconds 100.
constexpr uint64_t kH = 43'200 * 12'345 + 1'000;
constexpr uint64_t kNow = kDay * 19'675 + 7'000;

std::chrono::milliseconds none(std::chrono::nanoseconds) {
  return std::chrono::milliseconds(0);
}
std::chrono::milliseconds all(std::chrono::nanoseconds d) {
  return std::chrono::floor<std::chrono::milliseconds>(d);
}

TEST(ScheduleFile, NameHashAndText) {
  const uint64_t h = hash("00112233445566778899aabbccddeeff", "/games/World of Warcraft/_forever_");
  EXPECT_EQ(h, 16098245113066481105u);
  EXPECT_EQ(path("/data/archive", h),
            fs::path("/data/archive/collector-schedule-df6874a35f7ee5d1.json"));
  EXPECT_EQ(path("/a", 255), fs::path("/a/collector-schedule-00000000000000ff.json"));
  EXPECT_NE(hash("a", "b"), hash("a", "c"));

  const Schedule s{.hours = 24, .last_success = 5, .due = 9, .cabinet_retry = 7};
  EXPECT_EQ(to_json(s), R"({"hours":24,"last_success":5,"due":9,"cabinet_retry":7})");
  EXPECT_EQ(to_json(Schedule{.due = 9}),
            R"({"hours":12,"last_success":0,"due":9,"cabinet_retry":null})");
  EXPECT_EQ(read(to_json(s)), s);
}

TEST(ScheduleFile, ReadStrictly) {
  struct Row {
    const char* name;
    const char* text;
    bool readable;
  };
  const std::vector<Row> table = {
      {"cabinet_retry missing", R"({"hours":12,"last_success":0,"due":1})", true},
      {"cabinet_retry null, other keys",
       R"({"due":1,"x":[],"hours":6,"last_success":0,"cabinet_retry":null})", true},
      {"no due", R"({"hours":12,"last_success":0})", false},
      {"no hours", R"({"last_success":0,"due":1})", false},
      {"a key twice", R"({"hours":12,"last_success":0,"due":1,"due":2})", false},
      {"negative", R"({"hours":12,"last_success":-1,"due":1})", false},
      {"float", R"({"hours":12.0,"last_success":0,"due":1})", false},
      {"text", R"({"hours":12,"last_success":0,"due":"1"})", false},
      {"cabinet_retry of another type",
       R"({"hours":12,"last_success":0,"due":1,"cabinet_retry":true})", false},
      {"an array", "[12,0,1]", false},
      {"not JSON", "hours=12", false},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(read(r.text).has_value(), r.readable);
  }
}

TEST(ScheduleFile, OpenedAsStoredNewOrRepaired) {
  TempDir dir;
  const fs::path file = path(dir.path() / "archive", kH);
  const Schedule first{.hours = 12, .last_success = 0, .due = kDay * 19'675 + 44'200};

  // Missing: a new schedule, silently.
  testing::internal::CaptureStderr();
  EXPECT_EQ(open(file, kNow, kH).schedule, first);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(open(file, kNow, kH).changed);

  // Saved and read back as it is.
  const Schedule kept{.hours = 24, .last_success = 4, .due = 8, .cabinet_retry = 6};
  ASSERT_TRUE(kept.save(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Opened opened = open(file, kNow, kH);
  EXPECT_EQ(opened.schedule, kept);
  EXPECT_FALSE(opened.changed);

  // A period of 6 hours becomes 12, counted from now; the cabinet retry stays.
  write_file(file, R"({"hours":6,"last_success":4,"due":8,"cabinet_retry":6})");
  const Opened repaired = open(file, kNow, kH);
  EXPECT_EQ(
      repaired.schedule,
      (Schedule{
          .hours = 12, .last_success = kNow, .due = kDay * 19'675 + 44'200, .cabinet_retry = 6}));
  EXPECT_TRUE(repaired.changed);
}

// A schedule file that cannot be read or parsed must not stop the collector
// for good: it says so and starts a new schedule, as for a missing file.
TEST(ScheduleFile, UnreadableFileStartsANewSchedule) {
  TempDir dir;
  const fs::path file = path(dir.path(), kH);
  const Schedule first = fresh(kNow, kH);
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string error;
  };
  const std::vector<Row> table = {
      {"without due", [&] { write_file(file, R"({"hours":12,"last_success":0})"); }, "no due"},
      {"a key twice",
       [&] { write_file(file, R"({"hours":12,"last_success":0,"due":1,"hours":12})"); },
       "duplicate key `hours` at line 1 column 38"},
      {"a folder in its place",
       [&] {
         fs::remove(file);
         fs::create_directories(file);
       },
       "Is a directory"},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    r.make();
    testing::internal::CaptureStderr();
    const Opened opened = open(file, kNow, kH);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fmt::format("Collector schedule: {}: {}\n", file.string(), r.error));
    EXPECT_EQ(opened.schedule, first);
    EXPECT_TRUE(opened.changed);
  }
  // The save that follows fails while a folder stands there; the worker
  // tries again later.
  const auto saved = first.save(file);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().text.starts_with(file.string() + ": ")) << saved.error().text;
}

TEST(ScheduleMath, FirstDueIsTheNextSlot) {
  for (uint64_t k : {19'675u, 20'000u}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(fresh(kDay * k + 500, kH).due, kDay * k + 1'000);
    EXPECT_EQ(fresh(kDay * k + 1'000, kH).due, kDay * k + 44'200);
    EXPECT_EQ(fresh(kDay * k + 44'199, kH).due, kDay * k + 44'200);
    EXPECT_EQ(fresh(kDay * k + 44'200, kH).due, kDay * (k + 1) + 1'000);
  }
  const Schedule s = fresh(kNow, kH);
  EXPECT_EQ(s.hours, 12u);
  EXPECT_EQ(s.last_success, 0u);
  EXPECT_EQ(s.cabinet_retry, std::nullopt);
  // 24-hour slots keep the hash's offset inside a day.
  EXPECT_EQ(next_slot(kDay * 7 + 500, 24, kH), kDay * 7 + 44'200);
  EXPECT_EQ(next_slot(kDay * 7 + 44'200, 24, kH), kDay * 8 + 44'200);
}

TEST(ScheduleMath, CatchUp) {
  struct Row {
    const char* name;
    Schedule before;
    bool changed;
    Schedule after;
  };
  const uint64_t at = kNow + 100;  // kH mod 300 = 100
  const std::vector<Row> table = {
      {"due 300 s past", {.due = kNow - 300}, false, {.due = kNow - 300}},
      {"due 301 s past", {.due = kNow - 301}, true, {.due = at}},
      {"due ahead", {.due = kNow + 5}, false, {.due = kNow + 5}},
      {"both far past",
       {.due = kNow - 5'000, .cabinet_retry = kNow - 400},
       true,
       {.due = at, .cabinet_retry = at}},
      {"cabinet retry far past, due 300 s past",
       {.due = kNow - 300, .cabinet_retry = kNow - 301},
       true,
       {.due = kNow - 300, .cabinet_retry = at}},
      {"due far past, cabinet retry ahead",
       {.due = kNow - 1'000, .cabinet_retry = kNow + 9},
       true,
       {.due = at, .cabinet_retry = kNow + 9}},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    Schedule s = r.before;
    EXPECT_EQ(catch_up(s, kNow, kH), r.changed);
    EXPECT_EQ(s, r.after);
  }
}

TEST(ScheduleMath, PolicyPeriod) {
  const uint64_t slot24_after_success = kDay * 19'675 + 44'200;
  struct Row {
    const char* name;
    std::optional<json::Value> answer;
    Schedule before;
    bool changed;
    Schedule after;
  };
  auto hours = [](json::Value v) { return json::Value::object({{"uploadHours", v}}); };
  const std::vector<Row> table = {
      {"24 without a success: only the period",
       hours(24),
       {.due = kNow - 10},
       true,
       {.hours = 24, .due = kNow - 10}},
      {"24 after a success: its next slot",
       hours(24),
       {.last_success = kDay * 19'675 + 2'000, .due = kNow},
       true,
       {.hours = 24, .last_success = kDay * 19'675 + 2'000, .due = slot24_after_success}},
      {"12 after a success long ago: not before now",
       hours(12),
       {.hours = 24, .last_success = 5, .due = kNow},
       true,
       {.hours = 12, .last_success = 5, .due = kNow}},
      {"the same period", hours(12), {.due = 1}, false, {.due = 1}},
      {"6", hours(6), {.due = 1}, false, {.due = 1}},
      {"24.0", hours(24.0), {.due = 1}, false, {.due = 1}},
      {"text", hours("24"), {.due = 1}, false, {.due = 1}},
      {"not an object", json::Value::array({24}), {.due = 1}, false, {.due = 1}},
      {"no answer", std::nullopt, {.due = 1}, false, {.due = 1}},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    Schedule s = r.before;
    EXPECT_EQ(apply_policy(s, r.answer, kNow, kH), r.changed);
    EXPECT_EQ(s, r.after);
  }
}

TEST(ScheduleMath, WhatAPassDoes) {
  struct Row {
    const char* name;
    Schedule before;
    bool retry_now;
    Pass pass;
    Schedule after;
  };
  const uint64_t next = kNow + NEXT_ATTEMPT;
  const std::vector<Row> table = {
      {"due", {.due = kNow}, false, {.upload = true, .cabinets = true}, {.due = next}},
      {"due, a cabinet retry too",
       {.due = kNow - 1, .cabinet_retry = kNow},
       true,
       {.upload = true, .cabinets = true},
       {.due = next, .cabinet_retry = kNow}},
      {"a cabinet retry",
       {.due = kNow + 1, .cabinet_retry = kNow},
       false,
       {.cabinets = true},
       {.due = kNow + 1, .cabinet_retry = next}},
      {"a retry the user asked for",
       {.due = kNow + 1},
       true,
       {.upload = true, .forced = true},
       {.due = kNow + 1}},
      {"nothing",
       {.due = kNow + 1, .cabinet_retry = kNow + 1},
       false,
       {},
       {.due = kNow + 1, .cabinet_retry = kNow + 1}},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    Schedule s = r.before;
    EXPECT_EQ(decide(s, kNow, r.retry_now), r.pass);
    EXPECT_EQ(s, r.after);
  }
  EXPECT_EQ(wait_secs({.due = kNow + 50}, kNow), 50u);
  EXPECT_EQ(wait_secs({.due = kNow + 50, .cabinet_retry = kNow + 20}, kNow), 20u);
  EXPECT_EQ(wait_secs({.due = kNow}, kNow), 1u);
  EXPECT_EQ(wait_secs({.due = 5}, kNow), 1u);
}

// The wall clock may jump while the worker waits (set right, or the machine
// slept and its waiting clock stood still): no wait outlasts the retry wait
// before the clock is looked at again.
TEST(ScheduleMath, NoWaitOutlastsTheRetryWait) {
  EXPECT_EQ(wait_secs({.due = kNow + RETRY_WAIT}, kNow), RETRY_WAIT);
  EXPECT_EQ(wait_secs({.due = kNow + RETRY_WAIT + 1}, kNow), RETRY_WAIT);
  EXPECT_EQ(wait_secs({.due = kNow + 43'200}, kNow), RETRY_WAIT);
  EXPECT_EQ(wait_secs({.due = kNow + 43'200, .cabinet_retry = kNow + 299}, kNow), 299u);
}

// A time further ahead than any the schedule sets (one period and the retry
// wait) was stored under a clock that ran ahead or was set back since: it is
// worked out again from now, a due time at the next slot, a cabinet retry
// as a missed one.
TEST(ScheduleMath, TimesTooFarAheadAreWorkedOutAgain) {
  struct Row {
    const char* name;
    Schedule before;
    bool changed;
    Schedule after;
  };
  const uint64_t latest = kNow + 43'200 + RETRY_WAIT;  // 12 hours and the retry wait
  const uint64_t slot = next_slot(kNow, 12, kH);
  const std::vector<Row> table = {
      {"due at the latest", {.due = latest}, false, {.due = latest}},
      {"due a second later", {.due = latest + 1}, true, {.due = slot}},
      {"due years ahead", {.due = kNow + 200'043'200}, true, {.due = slot}},
      {"due a day ahead with 24-hour slots",
       {.hours = 24, .due = kNow + 86'400},
       false,
       {.hours = 24, .due = kNow + 86'400}},
      {"a cabinet retry too far ahead",
       {.due = kNow + 5, .cabinet_retry = latest + 1},
       true,
       {.due = kNow + 5, .cabinet_retry = kNow + 100}},
      {"a cabinet retry at the latest",
       {.due = kNow + 5, .cabinet_retry = latest},
       false,
       {.due = kNow + 5, .cabinet_retry = latest}},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    Schedule s = r.before;
    EXPECT_EQ(catch_up(s, kNow, kH), r.changed);
    EXPECT_EQ(s, r.after);
  }
}

TEST(ScheduleMath, OutcomesAsTheScheduleTellsThem) {
  EXPECT_EQ(ended(4, false), Ended::Retry);
  EXPECT_EQ(ended(7, false), Ended::Pending);
  EXPECT_EQ(ended(1, true), Ended::Retry);
  for (uint8_t outcome : {0, 1, 2, 3, 5, 6, 8}) EXPECT_EQ(ended(outcome, false), Ended::Success);
}

// Runs `n` failed upload passes in a row, each at `now`, and gives the due
// times (as offsets from now) for the smallest and the largest jitter.
std::vector<std::pair<uint64_t, uint64_t>> failing(Ended how, int n, bool forced = false) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  Backoff low, high;
  for (int i = 0; i < n; ++i) {
    Schedule a{.due = kNow + 1'000'000}, b = a;
    const Pass pass{.upload = true, .cabinets = !forced, .forced = forced};
    after_pass(a, low, pass, {.ended = how}, kNow, kH, none);
    after_pass(b, high, pass, {.ended = how}, kNow, kH, all);
    out.emplace_back(a.due - kNow, b.due - kNow);
  }
  return out;
}

TEST(ScheduleMath, FailedPassesBackOff) {
  const auto retries = failing(Ended::Retry, 10);
  EXPECT_EQ(retries[0], std::make_pair(uint64_t{225}, uint64_t{300}));
  EXPECT_EQ(retries[1], std::make_pair(uint64_t{450}, uint64_t{600}));
  EXPECT_EQ(retries[2], std::make_pair(uint64_t{900}, uint64_t{1'200}));
  // 300 s doubled seven times is beyond the cap of 21,600.
  EXPECT_EQ(retries[7], std::make_pair(uint64_t{16'200}, uint64_t{21'600}));
  EXPECT_EQ(retries[9], std::make_pair(uint64_t{16'200}, uint64_t{21'600}));

  const auto pending = failing(Ended::Pending, 6);
  EXPECT_EQ(pending[0], std::make_pair(uint64_t{225}, uint64_t{300}));
  EXPECT_EQ(pending[4], std::make_pair(uint64_t{2'700}, uint64_t{3'600}));
  EXPECT_EQ(pending[5], std::make_pair(uint64_t{2'700}, uint64_t{3'600}));

  // After long retries, a pending pass waits at most its own cap.
  Backoff b;
  Schedule s{.due = 0};
  for (int i = 0; i < 8; ++i)
    after_pass(s, b, {.upload = true}, {.ended = Ended::Retry}, kNow, kH, all);
  EXPECT_EQ(b.delay, RETRY_CAP);
  after_pass(s, b, {.upload = true}, {.ended = Ended::Pending}, kNow, kH, all);
  EXPECT_EQ(s.due, kNow + 3'600);
  EXPECT_EQ(b.delay, PENDING_CAP);

  // A success starts again from the next slot and the first backoff.
  after_pass(s, b, {.upload = true}, {.ended = Ended::Success}, kNow, kH, all);
  EXPECT_EQ(s, (Schedule{.last_success = kNow, .due = kDay * 19'675 + 44'200}));
  EXPECT_EQ(b.delay, FIRST_BACKOFF);
}

TEST(ScheduleMath, AForcedRetryKeepsTheBackoff) {
  Backoff b{.delay = 1'200s};
  Schedule s{.due = kNow + 5'000};
  after_pass(s, b, {.upload = true, .forced = true}, {.ended = Ended::Retry}, kNow, kH, all);
  EXPECT_EQ(s.due, kNow + 1'200);  // the earlier of the two
  EXPECT_EQ(b.delay, 1'200s);
  s.due = kNow + 100;
  after_pass(s, b, {.upload = true, .forced = true}, {.ended = Ended::Retry}, kNow, kH, all);
  EXPECT_EQ(s.due, kNow + 100);  // never later than it was
  EXPECT_EQ(b.delay, 1'200s);
}

TEST(ScheduleMath, TheCabinetRetryAfterAPass) {
  struct Row {
    const char* name;
    Pass pass;
    PassEnd end;
    std::optional<uint64_t> retry;
  };
  const std::vector<Row> table = {
      {"cabinets ran: their retry time",
       {.cabinets = true},
       {.cabinet_retry = kNow + 600},
       kNow + 600},
      {"cabinets ran without one", {.cabinets = true}, {}, std::nullopt},
      {"the pass failed: unchanged", {.cabinets = true}, {.error = true, .cabinet_retry = 1}, 77},
      {"cabinets did not run: unchanged", {.upload = true}, {.cabinet_retry = 1}, 77},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    Backoff b;
    Schedule s{.due = kNow + 9, .cabinet_retry = 77};
    after_pass(s, b, r.pass, r.end, kNow, kH, none);
    EXPECT_EQ(s.cabinet_retry, r.retry);
  }
  // A pass that ended with an error counts as a retry.
  Backoff b;
  Schedule s{.due = kNow + 9};
  after_pass(s, b, {.upload = true, .cabinets = true}, {.ended = Ended::Success, .error = true},
             kNow, kH, none);
  EXPECT_EQ(s.due, kNow + 225);
  EXPECT_EQ(s.last_success, 0u);
}

}  // namespace
