// The service flags and the wanted list, against the fake service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <variant>
#include <vector>

#include "config/config.h"
#include "service_support.h"
#include "sightings/delivery/service.h"

namespace {

using namespace sightings_test;
using sightings::State;
using sightings::delivery::Flags;
using sightings::delivery::Mode;
using sightings::delivery::Outcome;

// Turns a flags answer into one string so a table row can state its expected result as plain text.
// Modes come out by name, outcomes by their enumerator's number, so renumbering Outcome would
// change the expected texts below.
std::string text_of(const Flags& f) {
  if (const auto* m = std::get_if<Mode>(&f)) {
    switch (*m) {
      case Mode::On:
        return "on";
      case Mode::Off:
        return "off";
      case Mode::Enough:
        return "enough";
    }
  }
  // Reached when the variant holds no Mode. A Mode outside the three cases would also fall through
  // to here, and std::get would then throw.
  return fmt::format("outcome {}", static_cast<int>(std::get<Outcome>(f)));
}

// Members only, without the outer braces, so a row can splice them into a larger object through a
// format argument.
constexpr const char* kCaps = R"("receipts":true,"firstDrop":true,"discoveries":true)";

TEST(Flags, TruthTable) {
  struct Row {
    const char* name;
    Reply reply;
    const char* expect;
  };
  auto ok = [](std::string body) { return Reply{.status = 200, .body = std::move(body)}; };
  // The rows fix an order of precedence: a true update wins, then enabled, then enough, and the
  // last two count only with all three capabilities. Plain off needs no capabilities, but enabled
  // must be a real false: 0 gives outcome 4.
  const std::vector<Row> table = {
      {"enabled with the capabilities", ok(fmt::format(R"({{"enabled":true,{}}})", kCaps)), "on"},
      {"any 2xx", Reply{.status = 201, .body = fmt::format(R"({{"enabled":true,{}}})", kCaps)},
       "on"},
      {"discoveries missing", ok(R"({"enabled":true,"receipts":true,"firstDrop":true})"),
       "outcome 4"},
      {"firstDrop false",
       ok(R"({"enabled":true,"receipts":true,"firstDrop":false,"discoveries":true})"), "outcome 4"},
      {"disabled without capabilities", ok(R"({"enabled":false})"), "off"},
      {"disabled, enough with capabilities",
       ok(fmt::format(R"({{"enabled":false,"enough":true,{}}})", kCaps)), "enough"},
      {"disabled, enough without capabilities", ok(R"({"enabled":false,"enough":true})"),
       "outcome 4"},
      {"enough without enabled", ok(fmt::format(R"({{"enough":true,{}}})", kCaps)), "enough"},
      {"enabled and enough", ok(fmt::format(R"({{"enabled":true,"enough":true,{}}})", kCaps)),
       "on"},
      {"neither enabled nor enough", ok(fmt::format("{{{}}}", kCaps)), "outcome 4"},
      {"update beats everything", ok(fmt::format(R"({{"update":true,"enabled":true,{}}})", kCaps)),
       "outcome 5"},
      {"update beats off", ok(R"({"update":true,"enabled":false})"), "outcome 5"},
      {"update false", ok(fmt::format(R"({{"update":false,"enabled":true,{}}})", kCaps)), "on"},
      {"enabled as text", ok(fmt::format(R"({{"enabled":"true",{}}})", kCaps)), "outcome 4"},
      {"enabled as 0", ok(R"({"enabled":0})"), "outcome 4"},
      {"an array", ok(R"([true,true,true,true])"), "outcome 4"},
      {"no JSON", ok("enabled"), "outcome 4"},
      {"empty body", Reply{.status = 204, .body = ""}, "outcome 4"},
      {"401", Reply{.status = 401, .body = "{}"}, "outcome 3"},
      {"403", Reply{.status = 403, .body = "{}"}, "outcome 4"},
      {"500", Reply{.status = 500, .body = fmt::format(R"({{"enabled":true,{}}})", kCaps)},
       "outcome 4"},
      {"over the cap",
       ok(fmt::format(R"({{"enabled":true,{},"pad":"{}"}})", kCaps,
                      std::string(sightings::delivery::ANSWER_CAP, 'x'))),
       "outcome 4"},
  };
  Service s;
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    // Scripted right before the single request it answers, so replies and rows stay in step on the
    // shared service.
    s.fake.script(Route::Flags, row.reply);
    EXPECT_EQ(text_of(sightings::delivery::enabled(s.relay, kQuick)), row.expect);
  }
  // One request per row: a repeat inside enabled(), say after the 500, would push the total above
  // the table's size.
  EXPECT_EQ(s.fake.requests(Route::Flags).size(), table.size());
}

TEST(Flags, TimeOutMeansRetry) {
  Service s;
  // The reply is held for 2 s while kImpatient gives up after 300 ms, so the client's limit ends
  // the call.
  s.fake.script(Route::Flags, {.delay = 2s});
  EXPECT_EQ(text_of(sightings::delivery::enabled(s.relay, kImpatient)), "outcome 4");
  // The fake's defaults: every capability on.
  EXPECT_EQ(text_of(sightings::delivery::enabled(s.relay, kQuick)), "on");
}

TEST(Wanted, ItemsBecomeIds) {
  Service s;
  // The positive whole numbers 5 and 6 and the digits in "6" become ids. Dropped are 0, -3, the
  // float 5.0, the text "x" and 2147483648, which is one above the largest 32-bit signed integer.
  // Order and duplicates stay, hence 5, 6, 6.
  s.fake.wanted(j(R"({"items":[5,"6",0,2147483648,"x",5.0,-3,6]})"));
  State state;
  // An old entry that must vanish: the answer replaces the list and is not merged into it.
  state.wanted = {99};
  sightings::delivery::refresh_wanted(s.relay, state, 1'000'000, kQuick);
  EXPECT_EQ(state.wanted, (std::vector<int64_t>{5, 6, 6}));
  EXPECT_EQ(state.wanted_at, 1'000'000u);

  const auto seen = s.fake.requests(Route::Wanted);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "Bearer tok");
  EXPECT_EQ(seen[0].version, config::VERSION);
}

TEST(Wanted, AtMostAHundredThousand) {
  Service s;
  std::string items = "[";
  // Builds "[1,2,3" and so on up to 100005, with no comma before the first number. The closing
  // bracket comes from the format string below.
  for (int i = 1; i <= 100'005; ++i) items += fmt::format("{}{}", i == 1 ? "" : ",", i);
  s.fake.wanted(j(fmt::format(R"({{"items":{}]}})", items)));
  State state;
  // A large answer: the time limit here is not what is tested, and a slow
  // sanitizer build must not run into it.
  sightings::delivery::refresh_wanted(s.relay, state, 1, {.timeout = 60s});
  ASSERT_EQ(state.wanted.size(), 100'000u);
  // The last id kept is 100,000, so the cut drops the five at the end and not those at the front.
  EXPECT_EQ(state.wanted.back(), 100'000);
}

TEST(Wanted, AnswersThatChangeNothingOrEmptyTheList) {
  struct Row {
    const char* name;
    Reply reply;
    bool stored;                  // wanted_at set
    std::vector<int64_t> wanted;  // afterwards
    const char* line;             // on standard error
  };
  // A successful answer that parses as JSON but has no items array counts as an empty list and
  // sets the time. Text that is not JSON, or an error status, leaves both list and time alone, and
  // only the error statuses print a line.
  const std::vector<Row> table = {
      {"no items", {.body = R"({"list":[1]})"}, true, {}, ""},
      {"items not an array", {.body = R"({"items":{"1":5}})"}, true, {}, ""},
      {"an array", {.body = "[5]"}, true, {}, ""},
      {"no JSON", {.body = "items"}, false, {7}, ""},
      {"500",
       {.status = 500, .body = R"({"items":[1]})"},
       false,
       {7},
       "sightings wanted: 500 Internal Server Error\n"},
      {"503",
       {.status = 503, .body = ""},
       false,
       {7},
       "sightings wanted: 503 Service Unavailable\n"},
      {"401 is only printed",
       {.status = 401, .body = ""},
       false,
       {7},
       "sightings wanted: 401 Unauthorized\n"},
  };
  Service s;
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    s.fake.script(Route::Wanted, row.reply);
    State state;
    // The 7 tells a kept list from an emptied one. wanted_at stays 0, so a fetch is due at
    // 500,000.
    state.wanted = {7};
    testing::internal::CaptureStderr();
    sightings::delivery::refresh_wanted(s.relay, state, 500'000, kQuick);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    EXPECT_EQ(state.wanted, row.wanted);
    EXPECT_EQ(state.wanted_at, row.stored ? 500'000u : 0u);
  }
}

TEST(Wanted, FailedRequestIsPrinted) {
  Service s;
  s.fake.script(Route::Wanted, {.delay = 2s});
  State state;
  testing::internal::CaptureStderr();
  sightings::delivery::refresh_wanted(s.relay, state, 500'000, kImpatient);
  // The wording after the prefix depends on how the request failed, so just the prefix and the
  // line end are fixed.
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::MatchesRegex("sightings wanted: .+\n"));
  // With the time still 0, the next call asks again instead of waiting out a day.
  EXPECT_EQ(state.wanted_at, 0u);
}

TEST(Wanted, FetchedOncePerDay) {
  struct Row {
    const char* name;
    uint64_t wanted_at;
    bool asks;
  };
  constexpr uint64_t kNow = 1'000'000;
  // The limit is inclusive: an age of 86,400 seconds asks, 86,399 does not. For the time in the
  // future, a bare unsigned kNow - wanted_at would wrap to a huge age and ask, which the last row
  // rules out.
  const std::vector<Row> table = {
      {"never fetched", 0, true},
      {"86,399 seconds ago", kNow - 86'399, false},
      {"86,400 seconds ago", kNow - 86'400, true},
      {"in the future", kNow + 5, false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    // A new service for each row, so the request count below belongs to that row alone.
    Service s;
    s.fake.wanted(j(R"({"items":[1]})"));
    State state;
    state.wanted_at = row.wanted_at;
    sightings::delivery::refresh_wanted(s.relay, state, kNow, kQuick);
    EXPECT_EQ(s.fake.requests(Route::Wanted).size(), row.asks ? 1u : 0u);
    EXPECT_EQ(state.wanted_at, row.asks ? kNow : row.wanted_at);
  }
}

}  // namespace
