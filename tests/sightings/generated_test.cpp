// The generated SavedVariables files the sightings benchmark reads: the
// readers find in them what they are meant to hold.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "luasv/luasv.h"
#include "sightings/collect.h"
#include "sightings/source.h"
#include "support/temp_dir.h"
#include "svgen.h"

namespace {

// Parses the Lua text and returns its globals as one object keyed by global name, after checking
// that it prints the same as the generator's JSON. On a parse error it records the failure and
// returns a default value, so the caller carries on with nothing in it.
json::Value parsed(const svgen::Output& out) {
  auto globals = luasv::parse(out.lua);
  EXPECT_TRUE(globals) << (globals ? "" : globals.error().text);
  if (!globals) return {};
  std::vector<std::pair<std::string, json::Value>> members(globals->begin(), globals->end());
  const json::Value all = json::Value::object(std::move(members));
  // The Lua text says what the JSON says.
  EXPECT_EQ(json::to_string(all), out.json);
  return all;
}

TEST(Generated, TrackerFileWithTheWorldYieldsEveryTrackerKind) {
  const json::Value all = parsed(svgen::generate(1 << 20, {.world = true}));
  const sightings::Source s =
      sightings::from_talvon(all["TalvonDB"], "0123456789abcdef0123456789abcdef");
  std::set<std::string> kinds;
  for (const json::Value& row : s.rows) kinds.emplace(*row["k"].as_string());
  // Comparing whole sets fails on a missing kind and on an unexpected one alike.
  EXPECT_EQ(kinds, (std::set<std::string>{"auction", "boss_loot", "encounter", "flight_node",
                                          "flight_time", "item_suffix", "node", "npc",
                                          "quest_place", "quest_reward", "quest_spot",
                                          "recipe_source", "service", "trainer", "vendor"}));
  EXPECT_EQ(s.characters.size(), 12u);
}

TEST(Generated, CollectorFile) {
  const svgen::Output out = svgen::collector({.facts = 1'000});
  // Called for its checks alone; the result is not needed, as the collector reads the file from
  // disk below.
  parsed(out);
  testing_support::TempDir game;
  testing_support::write_file(
      game.path() / "WTF" / "Account" / "ACC" / "SavedVariables" / "WowQuillory.lua", out.lua);
  const auto got = sightings::collect_for_run(game.path(), {}, "secret", true);
  // Fatal on a wrong count, because the lines below index into the list.
  ASSERT_EQ(got.sources.size(), 4u);  // pending trophies, two older entries, the current one
  EXPECT_TRUE(got.sources[0].discovery);
  // The older entries hold 200 rows apiece, while the current one holds the 1,000 facts asked for
  // above.
  EXPECT_EQ(got.sources[1].rows.size(), 200u);
  EXPECT_EQ(got.sources[2].rows.size(), 200u);
  EXPECT_EQ(got.sources[3].rows.size(), 1'000u);
  EXPECT_EQ(got.sources[3].characters.size(), 8u);
  ASSERT_EQ(got.cabinets.size(), 1u);
  EXPECT_EQ(got.cabinets[0].trophies.size(), 600u);
}

}  // namespace
