/*
 * Pins down the table of row kinds and the grid that coordinates are put on. The first test
 * compares key and counter fields for a sample of kinds, the second goes through the whole table
 * and tries near misses of a name, and the third maps coordinates to cells.
 */
#include "sightings/kinds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string_view>;

// Copies the span into a vector so that it can be compared with the expected list; the views still
// point at the table's own text.
Names names(std::span<const std::string_view> s) {
  return {s.begin(), s.end()};
}

TEST(Kinds, LookupGivesKeyFieldsAndCounters) {
  struct Row {
    std::string_view kind;
    Names keys;
    Names counters;
  };
  const std::vector<Row> rows = {
      {"npc", {"npc", "map", "cx", "cy"}, {}},
      {"kill_xp", {"npc", "level", "plevel"}, {"xp", "n"}},
      {"loot", {"from", "id"}, {"opens", "items"}},
      {"encounter", {"encounter", "difficulty"}, {"kills", "wipes"}},
      {"area", {"map", "cx2", "cy2", "name"}, {}},
      {"quest_objectives", {"quest"}, {}},
      {"trophy_pending", {"npc"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const auto* k = sightings::spec(row.kind);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(names(k->keys), row.keys);
    EXPECT_EQ(names(k->counters), row.counters);
  }
  // Kinds that share their identity.
  EXPECT_EQ(names(sightings::spec("quest_start")->keys), names(sightings::spec("quest_end")->keys));
  EXPECT_EQ(names(sightings::spec("flight_cost")->keys),
            names(sightings::spec("flight_time")->keys));
}

TEST(Kinds, OnlyTheExactNamesAreKinds) {
  for (std::string_view text :
       {"", "NPC", "Npc", "npc ", " npc", "quest_objective", "quest_objectivess"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(sightings::spec(text), nullptr);
  }
  // The explicit length keeps the trailing zero byte; without it the view would end after "npc"
  // and name a real kind.
  EXPECT_EQ(sightings::spec(std::string_view("npc\0", 4)), nullptr);

  // Every kind is found under its own name, and only the four discovery
  // kinds are discoveries.
  std::set<std::string_view> discoveries;
  ASSERT_EQ(sightings::kinds().size(), 29u);
  for (const auto& k : sightings::kinds()) {
    // Comparing addresses shows that the lookup returns the table's own entry, and the temporary
    // string that it goes by content.
    EXPECT_EQ(sightings::spec(std::string(k.name)), &k) << k.name;
    if (k.discovery) discoveries.insert(k.name);
  }
  EXPECT_EQ(discoveries, (std::set<std::string_view>{"drop", "item", "npc", "trophy_pending"}));
}

TEST(Kinds, GridCells) {
  struct Row {
    const char* name;
    json::Value v;
    int size;
    std::optional<std::string> cell;
  };
  // The expected cell is the value times the size, rounded down and at most size - 1: 0.5 of 100
  // gives 50, 0.019 of 50 is 0.95 and gives 0, and 1 of 100 would give 100 but is held at 99.
  // Numbers outside 0 to 1 and values that are not numbers have no cell.
  const std::vector<Row> rows = {
      {"0", 0, 100, "0"},
      {"0.5", 0.5, 100, "50"},
      {"integer 1", 1, 100, "99"},
      {"float 1", 1.0, 100, "99"},
      {"0.999", 0.999, 100, "99"},
      {"0.29 lies just below 29", 0.29, 100, "28"},
      {"negative zero", -0.0, 100, "0"},
      {"1 on the coarse grid", 1, 50, "49"},
      {"0.019 on the coarse grid", 0.019, 50, "0"},
      {"0.5 on the coarse grid", 0.5, 50, "25"},
      {"below 0", -0.01, 100, std::nullopt},
      {"above 1", 1.0001, 100, std::nullopt},
      {"integer 2", 2, 100, std::nullopt},
      {"text", "0.5", 100, std::nullopt},
      {"missing", json::Value(), 100, std::nullopt},
      {"boolean", true, 100, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sightings::cell(row.v, row.size), row.cell);
  }
}

}  // namespace
