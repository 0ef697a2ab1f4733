// The known lists, fetched from the fake service's fallback path.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "service_support.h"
#include "sightings/delivery/known.h"

namespace {

using namespace sightings_test;
using sightings::Source;
using sightings::State;

// By default a discovery part with one row, which is what gets a scope asked for; the two flags
// each take away one of these conditions.
Source finds(std::string_view client, bool discovery = true, bool with_rows = true) {
  Source s{.install = "I", .client = j(client), .source = "quillory", .discovery = discovery};
  if (with_rows) s.rows.push_back(j(R"({"k":"npc","npc":1})"));
  return s;
}

// Well above 86,400, so that the table below can subtract a day from this unsigned value without
// wrapping.
constexpr uint64_t kNow = 2'000'000;

TEST(Known, OnlyValidScopesAreAskedFor) {
  struct Row {
    const char* name;
    const char* client;
    const char* query;  // none: no request
  };
  // A scope needs a build given as text of up to twelve digits and a locale of exactly four
  // letters, whose case is passed on unchanged. A colon would also blur the key in the state,
  // which joins the two as "11508:enUS".
  const std::vector<Row> table = {
      {"build and locale", R"({"build":"11508","locale":"enUS"})", "build=11508&locale=enUS"},
      {"twelve digits, any case", R"({"build":"123456789012","locale":"ENus"})",
       "build=123456789012&locale=ENus"},
      {"dotted build", R"({"build":"1.15.2","locale":"enUS"})", nullptr},
      {"thirteen digits", R"({"build":"1234567890123","locale":"enUS"})", nullptr},
      {"no build", R"({"locale":"enUS"})", nullptr},
      {"build as a number", R"({"build":11508,"locale":"enUS"})", nullptr},
      {"locale with an underscore", R"({"build":"11508","locale":"en_U"})", nullptr},
      {"three-letter locale", R"({"build":"11508","locale":"enU"})", nullptr},
      {"five-letter locale", R"({"build":"11508","locale":"enUSx"})", nullptr},
      {"a colon in the locale", R"({"build":"11508","locale":"en:S"})", nullptr},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    // A new service and state for each row, so that requests and lists from one case do not count
    // in the next.
    Service s;
    State state;
    const std::vector<Source> parts = {finds(row.client)};
    const bool changed = sightings::delivery::refresh_known(s.relay, parts, state, kNow);
    const auto seen = s.fake.requests(Route::Known);
    if (row.query == nullptr) {
      EXPECT_FALSE(changed);
      EXPECT_TRUE(seen.empty());
      EXPECT_TRUE(state.known.empty());
      continue;
    }
    EXPECT_TRUE(changed);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query, row.query);
    EXPECT_EQ(state.known.size(), 1u);
  }
}

TEST(Known, ScopesOfDiscoveryPartsWithRowsOnceEach) {
  Service s;
  // Out of order and with a duplicate on purpose: the state keeps the ids as a set, so three
  // entries become two sorted ones.
  s.fake.known("11508", "enUS", j(R"(["npc|2|1|0|0","npc|1|1|0|0","npc|2|1|0|0"])"));
  s.fake.known("11508", "deDE", j(R"(["x"])"));
  State state;
  // Five parts but two scopes: the third repeats the first, the fourth is no discovery part and
  // the fifth has no rows.
  const std::vector<Source> parts = {
      finds(R"({"build":"11508","locale":"enUS"})"),
      finds(R"({"build":"11508","locale":"deDE"})"),
      finds(R"({"build":"11508","locale":"enUS"})"),
      finds(R"({"build":"2","locale":"frFR"})", false),
      finds(R"({"build":"3","locale":"frFR"})", true, false),
  };
  EXPECT_TRUE(sightings::delivery::refresh_known(s.relay, parts, state, kNow));
  const auto seen = s.fake.requests(Route::Known);
  ASSERT_EQ(seen.size(), 2u);
  // The requests follow the order of the scopes, not that of the parts, so deDE comes first
  // although enUS is listed before it.
  EXPECT_EQ(seen[0].query, "build=11508&locale=deDE");
  EXPECT_EQ(seen[1].query, "build=11508&locale=enUS");
  ASSERT_EQ(state.known.size(), 2u);
  EXPECT_EQ(state.known["11508:enUS"],
            (sightings::Known{.fetched = kNow, .ids = {"npc|1|1|0|0", "npc|2|1|0|0"}}));
  EXPECT_EQ(state.known["11508:deDE"], (sightings::Known{.fetched = kNow, .ids = {"x"}}));
}

TEST(Known, FetchedOncePerDayAndKeptOnABadAnswer) {
  struct Row {
    const char* name;
    uint64_t fetched;
    Reply reply;
    bool asks;
    std::set<std::string, std::less<>> ids;
  };
  // The list is due from an age of exactly 86,400 seconds. A time in the future counts as fresh,
  // though a plain unsigned subtraction would wrap to a huge age. An answer is taken whole or not
  // at all: one element that is no text keeps the old list, while an empty list is valid and
  // replaces it.
  const std::vector<Row> table = {
      {"86,399 seconds ago", kNow - 86'399, {.body = R"(["new"])"}, false, {"old"}},
      {"86,400 seconds ago", kNow - 86'400, {.body = R"(["new"])"}, true, {"new"}},
      {"fetched in the future", kNow + 100, {.body = R"(["new"])"}, false, {"old"}},
      {"500", kNow - 86'400, {.status = 500, .body = R"(["new"])"}, true, {"old"}},
      {"404", kNow - 86'400, {.status = 404, .body = ""}, true, {"old"}},
      {"one element no text", kNow - 86'400, {.body = R"(["new",5])"}, true, {"old"}},
      {"an object", kNow - 86'400, {.body = R"({"ids":["new"]})"}, true, {"old"}},
      {"no JSON", kNow - 86'400, {.body = "new"}, true, {"old"}},
      {"an empty list", kNow - 86'400, {.body = "[]"}, true, {}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Service s;
    // Scripted for the cases that should not ask as well, so that a stray request would show up as
    // "new" in the ids.
    s.fake.script(Route::Known, row.reply);
    State state;
    state.known["11508:enUS"] = {.fetched = row.fetched, .ids = {"old"}};
    const std::vector<Source> parts = {finds(R"({"build":"11508","locale":"enUS"})")};
    // The result is true after a bad answer too, because the fetch time in the state has changed
    // even where the ids have not.
    EXPECT_EQ(sightings::delivery::refresh_known(s.relay, parts, state, kNow), row.asks);
    EXPECT_EQ(s.fake.requests(Route::Known).size(), row.asks ? 1u : 0u);
    // The time moves forward on failure as well, which holds off the next request for a day
    // instead of repeating it on every run.
    EXPECT_EQ(state.known["11508:enUS"].fetched, row.asks ? kNow : row.fetched);
    EXPECT_EQ(state.known["11508:enUS"].ids, row.ids);
  }
}

TEST(Known, AFailedFetchStillCountsAsFetched) {
  Service s;
  // The answer takes 2 seconds against a timeout of 300 ms, so no reply arrives at all. With no
  // earlier list to keep, the entry is created with an empty set.
  s.fake.script(Route::Known, {.delay = 2s});
  State state;
  const std::vector<Source> parts = {finds(R"({"build":"11508","locale":"enUS"})")};
  EXPECT_TRUE(sightings::delivery::refresh_known(
      s.relay, parts, state, kNow, {.builtin_site = "https://quillory.example", .timeout = 300ms}));
  EXPECT_EQ(state.known["11508:enUS"], (sightings::Known{.fetched = kNow, .ids = {}}));
}

}  // namespace
