/*
 * Tests the functions that turn loosely typed saved Lua data into checked values: ids, trimmed
 * texts, table entries, facts, client details and characters. Most cases are table rows that pair
 * an input with the exact result, and an empty optional or a JSON null means that the input was
 * refused. Inputs are JSON values built directly or parsed from Lua text by lua(), which matters
 * where an array, a keyed table, an integer and a float must be told apart. The tests share no
 * state and can run in any order.
 */
#include "sightings/values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "support/lua_value.h"

namespace {

using testing_support::lua;

// An id is a whole number from 1 to 2147483647, given as an integer or as its decimal text with an
// optional plus. Unlike text(), id() trims nothing, so " 42" is refused, and a float is refused
// even when it is whole, as 42.0 is.
TEST(Values, Ids) {
  struct Row {
    const char* name;
    json::Value v;
    std::optional<int64_t> id;
  };
  const std::vector<Row> rows = {
      {"integer", 42, 42},
      {"text", "42", 42},
      {"text with plus", "+42", 42},
      {"largest", 2'147'483'647, 2'147'483'647},
      {"text with a leading blank", " 42", std::nullopt},
      {"text with a trailing blank", "42 ", std::nullopt},
      {"text of a float", "42.0", std::nullopt},
      {"float", 42.0, std::nullopt},
      {"zero", 0, std::nullopt},
      {"negative", -5, std::nullopt},
      {"negative text", "-5", std::nullopt},
      {"one too many", int64_t{2'147'483'648}, std::nullopt},
      {"text beyond 64 bits", "99999999999999999999", std::nullopt},
      {"sign alone", "+", std::nullopt},
      {"two signs", "+-4", std::nullopt},
      {"empty", "", std::nullopt},
      {"boolean", true, std::nullopt},
      {"null", json::Value(), std::nullopt},
  };
  // A failed EXPECT lets the loop go on, so the trace is what tells which row a message belongs
  // to.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sightings::id(row.v), row.id);
  }
  // whole_number() spans the full signed 64-bit range, negatives included, so it is wider than
  // id(). The second text is one above INT64_MAX and must give nothing rather than wrap round.
  EXPECT_EQ(sightings::whole_number("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(sightings::whole_number("9223372036854775808"), std::nullopt);
}

TEST(Values, Texts) {
  const std::string letters(250, 'x');
  // Each letter takes two bytes in UTF-8. The limit of 200 counts characters, so 250 letters (500
  // bytes) keep 400 bytes; a cut at 200 bytes would leave only 100 letters.
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 250; ++i) s += "\u00e9";
    return s;
  }();
  struct Row {
    const char* name;
    json::Value v;
    std::optional<std::string> text;
  };
  // Blanks are trimmed before the test for emptiness, so a text of blanks alone gives nothing. In
  // the last row byte 195 opens a two-byte sequence that "(" cannot complete: that byte becomes
  // U+FFFD and the "(" stays.
  const std::vector<Row> rows = {
      {"trimmed", "  Hogger \t", "Hogger"},
      {"Unicode blanks", "\u3000Hogger\u00a0", "Hogger"},
      {"250 letters", letters, letters.substr(0, 200)},
      {"250 two-byte letters", accents, accents.substr(0, 400)},
      {"blanks only", "   ", std::nullopt},
      {"empty", "", std::nullopt},
      {"number", 5, std::nullopt},
      {"ill-formed bytes are replaced", lua("'\\195('"), "\uFFFD("},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = sightings::text(row.v);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, row.text);
  }
}

TEST(Values, EntriesAndNth) {
  using Entries = std::vector<std::pair<std::string, json::Value>>;
  // Array items are keyed by their position from 1, written as text, so {10, 20} and a table with
  // explicit number keys come out in the same form. Named keys come in sorted order, and a value
  // that is no table has no entries.
  EXPECT_EQ(sightings::entries(lua("{10, 20}")), (Entries{{"1", 10}, {"2", 20}}));
  EXPECT_EQ(sightings::entries(lua("{[2] = 10}")), (Entries{{"2", 10}}));
  EXPECT_EQ(sightings::entries(lua("{b = 1, a = 2}")), (Entries{{"a", 2}, {"b", 1}}));
  EXPECT_EQ(sightings::entries(lua("'x'")), Entries{});

  const json::Value array = lua("{10, 20}");
  // In a keyed table nth() looks up the number as a key and does not count entries: 10 finds a
  // value though there are only two, and 1 finds none.
  const json::Value object = lua("{[2] = 10, [10] = 5}");
  EXPECT_EQ(sightings::nth(array, 1), json::Value(10));
  EXPECT_EQ(sightings::nth(array, 2), json::Value(20));
  EXPECT_TRUE(sightings::nth(array, 0).is_null());
  EXPECT_TRUE(sightings::nth(array, 3).is_null());
  EXPECT_EQ(sightings::nth(object, 2), json::Value(10));
  EXPECT_EQ(sightings::nth(object, 10), json::Value(5));
  EXPECT_TRUE(sightings::nth(object, 1).is_null());
  EXPECT_TRUE(sightings::nth(json::Value(3), 1).is_null());
}

TEST(Values, FactsAndMembers) {
  EXPECT_EQ(sightings::fact(json::Value::object({{"a", 1}, {"b", nullptr}})),
            json::Value::object({{"a", 1}}));
  // A table whose members are all null still is a fact, an empty one; null is kept for input that
  // is no keyed table, such as an array or a text.
  EXPECT_EQ(sightings::fact(json::Value::object({{"b", nullptr}})), json::Value::empty_object());
  EXPECT_TRUE(sightings::fact(lua("{1, 2}")).is_null());
  EXPECT_TRUE(sightings::fact("x").is_null());

  // The three calls below cover replacing a member and adding one whose name sorts before or after
  // those present. Members not named must come through unchanged.
  const json::Value row = json::Value::object({{"k", "npc"}, {"seen_by", "Old"}, {"x", 0.5}});
  EXPECT_EQ(sightings::with_member(row, "seen_by", "New"),
            json::Value::object({{"k", "npc"}, {"seen_by", "New"}, {"x", 0.5}}));
  EXPECT_EQ(sightings::with_member(row, "a", 1),
            json::Value::object({{"a", 1}, {"k", "npc"}, {"seen_by", "Old"}, {"x", 0.5}}));
  EXPECT_EQ(sightings::with_member(row, "z", 1),
            json::Value::object({{"k", "npc"}, {"seen_by", "Old"}, {"x", 0.5}, {"z", 1}}));
}

TEST(Values, ClientFacts) {
  struct Row {
    const char* name;
    const char* lua;
    const char* json;
  };
  // Version is trimmed, so ' ' counts as missing and gameVersion steps in. Build is not trimmed,
  // and an integer build becomes text. A member of the wrong type is left out without spoiling the
  // rest.
  const std::vector<Row> rows = {
      {"all of them",
       "{version = ' 1.15.2 ', build = '58238', locale = 'enUS', region = 1, ruleset = 'sod'}",
       R"({"build":"58238","locale":"enUS","region":1,"ruleset":"sod","version":"1.15.2"})"},
      {"gameVersion in place of version", "{gameVersion = '1.15.2'}", R"({"version":"1.15.2"})"},
      {"version before gameVersion", "{version = '2', gameVersion = '1'}", R"({"version":"2"})"},
      {"blank version falls back", "{version = ' ', gameVersion = '1'}", R"({"version":"1"})"},
      {"build as a number", "{build = 11508}", R"({"build":"11508"})"},
      {"build text kept as it is", "{build = ' 11508 '}", R"({"build":" 11508 "})"},
      {"build as a float", "{build = 11508.0}", "{}"},
      {"region as a float", "{region = 1.0}", "{}"},
      {"region as text", "{region = '1'}", "{}"},
      {"not a table", "'x'", "{}"},
      {"an array", "{1, 2}", "{}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Comparing the written text also pins the member order and the difference between the number
    // 1 and the text "1".
    EXPECT_EQ(json::to_string(sightings::client_of(lua(row.lua))), row.json);
  }
}

TEST(Values, Characters) {
  // Stands for a missing table and missing members in the last check: key and name alone are
  // enough for a character.
  const json::Value none;
  struct Row {
    const char* name;
    std::string key;
    const char* table;  // also gives level, class, race and ruleset
    std::optional<std::string> json;
  };
  // Only a blank key refuses the whole character; a bad member is just left out. Levels run from 1
  // to 32767. The guild is trimmed, but the faction must match exactly, so 'Horde ' is dropped.
  const std::vector<Row> rows = {
      {"everything", " Alice-Realm ",
       "{level = 60, class = 4, race = 1, ruleset = 'classic', surname = 'the Bold', "
       "guild = ' Knights ', faction = 'Alliance'}",
       R"({"class":4,"faction":"Alliance","guild":"Knights","key":"Alice-Realm","level":60,)"
       R"("name":"Alice","race":1,"ruleset":"classic","surname":"the Bold"})"},
      {"level 0", "A", "{level = 0}", R"({"key":"A","name":"Alice"})"},
      {"level 32768", "A", "{level = 32768}", R"({"key":"A","name":"Alice"})"},
      {"level 32767", "A", "{level = 32767}", R"({"key":"A","level":32767,"name":"Alice"})"},
      {"level as a float", "A", "{level = 80.0}", R"({"key":"A","name":"Alice"})"},
      {"faction in lower case", "A", "{faction = 'alliance'}", R"({"key":"A","name":"Alice"})"},
      {"faction with a blank", "A", "{faction = 'Horde '}", R"({"key":"A","name":"Alice"})"},
      {"Horde", "A", "{faction = 'Horde'}", R"({"faction":"Horde","key":"A","name":"Alice"})"},
      {"blank key", "  ", "{}", std::nullopt},
      {"key cut to 80", std::string(90, 'k'), "{}",
       fmt::format(R"({{"key":"{}","name":"Alice"}})", std::string(80, 'k'))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Level, class, race and ruleset are handed over as separate arguments, while surname, guild
    // and faction are read from the table itself.
    const json::Value t = lua(row.table);
    const auto c =
        sightings::character(row.key, "Alice", t, t["level"], t["class"], t["race"], t["ruleset"]);
    EXPECT_EQ(c ? std::optional<std::string>(json::to_string(*c)) : std::nullopt, row.json);
  }
  // The name is cut to 40 characters.
  const auto long_name =
      sightings::character("k", std::string(50, 'n'), none, none, none, none, none);
  // Must stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(long_name);
  EXPECT_EQ((*long_name)["name"], json::Value(std::string(40, 'n')));
}

}  // namespace
