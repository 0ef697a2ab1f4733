/*
 * Checks the readers that turn parsed Lua values into item stacks, containers, skills and quests,
 * and the JSON written for such records. Inputs are Lua literals passed through lua(), so each row
 * shows the data as an addon file would hold it. The tests go from the small readers for numbers,
 * texts and links up to the records built from them, and the same rules return at each level:
 * numbers are rounded and saturate, texts are trimmed, and entries without a usable name are
 * dropped.
 */
#include "sheet/readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"
#include "luasv/luasv.h"
#include "support/lua_value.h"

namespace {

using json::Value;
using sheet::Stack;
using testing::ElementsAre;

using testing_support::lua;

// Takes any record for which sheet::write has an overload and returns the finished text.
std::string json_of(const auto& record) {
  json::Writer w;
  sheet::write(w, record);
  return w.take();
}

// Results that don't fit into 64 bits are expected to stop at these bounds and not to wrap around.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Each value goes through both readers, and no value satisfies both: a number is never words, and
// text is never a number, even if it holds digits.
TEST(Readers, ScalarReaders) {
  struct Row {
    const char* lua;
    std::optional<int64_t> integer;
    // Trimmed at both ends. Text made of spaces alone gives no value, not an empty one.
    std::optional<std::string> words;
  };
  const std::vector<Row> rows = {
      {"42", 42, std::nullopt},
      {"-7", -7, std::nullopt},
      {"2.5", 3, std::nullopt},  // half away from zero
      {"-2.5", -3, std::nullopt},
      {"2.4999", 2, std::nullopt},
      {"1e300", kMax, std::nullopt},  // saturated
      {"-1e300", kMin, std::nullopt},
      {"\"12\"", std::nullopt, "12"},  // numeric text is not a number
      {"\"  Thunder Bluff \\t\"", std::nullopt, "Thunder Bluff"},
      {"\"   \"", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"nil", std::nullopt, std::nullopt},
      {"{ 1 }", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lua);
    const Value v = lua(row.lua);
    EXPECT_EQ(sheet::rounded_int(v), row.integer);
    EXPECT_EQ(sheet::words(v), row.words);
  }
}

TEST(Readers, ValuesFollowTheModelsOrder) {
  // A Lua table keyed 1, 2 and 10 is an object: its values come in the byte
  // order of the keys.
  const Value keyed = lua(R"({ [1] = "a", [2] = "b", [10] = "c" })");
  std::vector<std::string> seen;
  for (const Value* v : sheet::values(keyed)) seen.emplace_back(*v->as_string());
  EXPECT_THAT(seen, ElementsAre("a", "c", "b"));

  // A list gives its elements, while a plain text or an empty table gives no values and no error.
  EXPECT_EQ(sheet::values(lua(R"({ "x", "y" })")).size(), 2u);
  EXPECT_TRUE(sheet::values(lua("\"text\"")).empty());
  EXPECT_TRUE(sheet::values(lua("{}")).empty());
}

TEST(Readers, LinkParts) {
  struct Row {
    const char* name;
    std::string link;
    // The digits after "Hitem:". Zero, no digits and a number too large for 64 bits all give no
    // id.
    std::optional<int64_t> id;
    // The text between the brackets, kept with its spaces, unlike words(). Empty or unclosed
    // brackets give no name.
    std::optional<std::string> item_name;
    // Taken from the digit after the "cnIQ" marker if that marker is present, otherwise from the
    // colour, where 1eff00 gives 2 and a335ee gives 4 in either letter case. A marker followed by
    // something other than a digit gives none, and the colour is then not consulted.
    std::optional<int64_t> quality;
  };
  const std::vector<Row> rows = {
      {"plain link", "|cff1eff00|Hitem:2589::::|h[Linen Cloth]|h|r", 2589, "Linen Cloth", 2},
      {"marker wins over colour", "|cnIQ4:|cffa335ee|Hitem:19019|h[Thunderfury]|h|r", 19019,
       "Thunderfury", 4},
      {"marker with a letter: no fallback", "|cnIQx|cffa335ee|Hitem:1|h[A]|h|r", 1, "A",
       std::nullopt},
      {"marker at the end", "|cnIQ", std::nullopt, std::nullopt, std::nullopt},
      {"upper-case colour", "|cffA335EE|Hitem:7|h[Epic]|h|r", 7, "Epic", 4},
      {"unknown colour", "|cff123456|Hitem:7|h[Odd]|h|r", 7, "Odd", std::nullopt},
      {"short colour", "|cffa33", std::nullopt, std::nullopt, std::nullopt},
      {"id 0", "|Hitem:0:1|h[Zero]|h", std::nullopt, "Zero", std::nullopt},
      {"id of 20 digits", "|Hitem:12345678901234567890|h[Big]|h", std::nullopt, "Big",
       std::nullopt},
      {"no digits", "|Hitem:|h[None]|h", std::nullopt, "None", std::nullopt},
      {"name kept untrimmed", "|h[ Spaced ]|h", std::nullopt, " Spaced ", std::nullopt},
      {"empty name", "|h[]|h", std::nullopt, std::nullopt, std::nullopt},
      {"unclosed name", "|h[Open", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sheet::link_item_id(row.link), row.id);
    EXPECT_EQ(sheet::link_name(row.link), row.item_name);
    EXPECT_EQ(sheet::link_quality(row.link), row.quality);
  }
  // An absent link is accepted as input, so callers need not test for it first.
  EXPECT_EQ(sheet::link_item_id(std::nullopt), std::nullopt);
}

// An entry is either a chat link or a table. The table's own id, q and name come first and the
// link fills what they lack; an id of 0 counts as lacking.
TEST(Readers, Stacks) {
  struct Row {
    const char* name;
    const char* lua;
    // None when no name can be found, even if an id is known. A missing, zero or negative count
    // becomes 1, and a fractional one is rounded, so 2.5 gives 3.
    std::optional<Stack> stack;
  };
  const std::vector<Row> rows = {
      {"chat link", R"("|cff0070dd|Hitem:4|h[Blue]|h|r")",
       Stack{.id = 4, .quality = 3, .name = "Blue", .count = 1}},
      {"link without a name", R"("|cff0070dd|Hitem:4|r")", std::nullopt},
      {"trimmed name, no link", R"({ name = "  Rough Stone  " })",
       Stack{.id = std::nullopt, .quality = std::nullopt, .name = "Rough Stone", .count = 1}},
      {"count 0", R"({ name = "A", count = 0 })", Stack{.name = "A", .count = 1}},
      {"count -3", R"({ name = "A", count = -3 })", Stack{.name = "A", .count = 1}},
      {"count 2.5", R"({ name = "A", count = 2.5 })", Stack{.name = "A", .count = 3}},
      {"id 0 falls back to the link",
       R"({ id = 0, link = "|cffffffff|Hitem:2589|h[Linen Cloth]|h|r" })",
       Stack{.id = 2589, .quality = 1, .name = "Linen Cloth", .count = 1}},
      {"q wins over the link", R"({ q = 5, link = "|cffffffff|Hitem:9|h[X]|h|r", count = 4 })",
       Stack{.id = 9, .quality = 5, .name = "X", .count = 4}},
      {"name wins over the link", R"({ name = "Own", link = "|Hitem:9|h[X]|h" })",
       Stack{.id = 9, .quality = std::nullopt, .name = "Own", .count = 1}},
      {"link that is not text", R"({ link = 12 })", std::nullopt},
      {"number", "12", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sheet::stack(lua(row.lua)), row.stack);
  }
}

TEST(Readers, MergeFoldsByNameAndQualityThenOrders) {
  // Stacks are folded only if both name and quality agree, so the cloth of quality 1 adds up to 5
  // + 7 = 12 while the 2 without a quality stay apart. The first id found is kept: the cloth gets
  // 2589 from its second stack, and Apple keeps 5 over 6.
  const auto merged = sheet::merge({
      Stack{.id = std::nullopt, .quality = 1, .name = "Linen Cloth", .count = 5},
      Stack{.id = std::nullopt, .quality = std::nullopt, .name = "Linen Cloth", .count = 2},
      Stack{.id = 2589, .quality = 1, .name = "Linen Cloth", .count = 7},
      Stack{.id = 1, .quality = 0, .name = "Broken Tooth", .count = 1},
      Stack{.id = 3, .quality = 4, .name = "Zeal", .count = 1},
      Stack{.id = 4, .quality = 1, .name = "apple", .count = 1},
      Stack{.id = 5, .quality = 1, .name = "Apple", .count = kMax},
      Stack{.id = 6, .quality = 1, .name = "Apple", .count = 9},
  });
  // Ordered by quality from high to low, then by name in byte order, which puts upper-case letters
  // before lower-case ones: "Apple", "Linen Cloth", "apple".
  EXPECT_THAT(
      merged,
      ElementsAre(
          Stack{.id = 3, .quality = 4, .name = "Zeal", .count = 1},
          // No quality counts as 1 and keeps its place among them.
          Stack{.id = 5, .quality = 1, .name = "Apple", .count = kMax},  // saturated
          Stack{.id = 2589, .quality = 1, .name = "Linen Cloth", .count = 12},
          Stack{.id = std::nullopt, .quality = std::nullopt, .name = "Linen Cloth", .count = 2},
          Stack{.id = 4, .quality = 1, .name = "apple", .count = 1},
          Stack{.id = 1, .quality = 0, .name = "Broken Tooth", .count = 1}));
}

TEST(Readers, Containers) {
  // Items of a bag keyed 1, 2 and 10 are read in key order "1", "10", "2"
  // before the merge decides the final order.
  const Value bags = lua(R"({
    { size = 16, items = { [1] = "|cffffffff|Hitem:1|h[B]|h|r", [2] = "|cffffffff|Hitem:2|h[C]|h|r",
                           [10] = { name = "B", count = 2 } } },
    { size = -4, items = { "junk that is no item" } },
    { size = "20" },
    "not a bag",
    { size = 9223372036854775807, items = {} },
  })");
  // The first bag has three entries and the second has one that is no item, so four are used but
  // only three stacks come out. The bag given as plain text adds nothing.
  const auto c = sheet::containers(bags);
  EXPECT_EQ(c.used, 4);      // every entry counts, item or not
  EXPECT_EQ(c.slots, kMax);  // 16 + max saturates
  // "B" from the link has quality 1 and id 1; the table "B" has neither and
  // stays apart.
  EXPECT_THAT(
      c.items,
      ElementsAre(Stack{.id = 1, .quality = 1, .name = "B", .count = 1},
                  Stack{.id = std::nullopt, .quality = std::nullopt, .name = "B", .count = 2},
                  Stack{.id = 2, .quality = 1, .name = "C", .count = 1}));
  // The short form gives no items, but its totals must agree with those of the full reader.
  const auto counts = sheet::container_counts(bags);
  EXPECT_EQ(counts.used, c.used);
  EXPECT_EQ(counts.slots, c.slots);

  const auto empty = sheet::containers(lua("{}"));
  EXPECT_EQ(empty.used, 0);
  EXPECT_EQ(empty.slots, 0);
  EXPECT_TRUE(empty.items.empty());
}

TEST(Readers, SkillsKeepNamedLinesInOrder) {
  // Lines need a name that is not blank, so three of the six are dropped and the rest keep their
  // order. A rank given as text or a missing maximum becomes 0, and 7.5 is rounded to 8.
  const auto s = sheet::skills(lua(R"({
    { name = " Mining ", rank = 150, max = 225 },
    { name = "Cooking", rank = "12" },
    { rank = 1 },
    { name = "   " },
    "Fishing",
    { name = "Alchemy", rank = 7.5, max = 75 },
  })"));
  EXPECT_THAT(s, ElementsAre(sheet::Skill{"Mining", 150, 225}, sheet::Skill{"Cooking", 0, 0},
                             sheet::Skill{"Alchemy", 8, 75}));
}

TEST(Readers, QuestsAndObjectives) {
  // A quest is complete if its flag says so, or if it has objectives and all of them are done. The
  // number 1 works as a flag but the text "yes" does not. In a text objective the last pair of
  // numbers decides, so "3 / 8 then 8/8" is done; in a table, a need of 0 is not.
  const auto q = sheet::quests(lua(R"({
    { title = "Done by count", objectives = { "Boars slain: 10/10" } },
    { title = "Last match counts", objectives = { "3 / 8 then 8/8" } },
    { title = "No count", objectives = { "Find the cave" } },
    { title = "Huge numbers", objectives = { "99999999999999999999/99999999999999999999" } },
    { title = "Complete flag", complete = 1 },
    { title = "Complete text", complete = "yes" },
    { title = "Half done", level = 12, zone = " Mistfen ",
      objectives = { { text = "Collect Ore", have = 3, need = 3 }, { text = "Kill", have = 1, need = 5 } } },
    { title = "Need 0", objectives = { { text = "Nothing", have = 0, need = 0 } } },
    { title = "Done member", objectives = { { text = "Talk", done = true }, { text = "  ", done = 1 }, 7 } },
    { title = "   " },
    { level = 3 },
  })"));
  struct Expect {
    std::string title;
    bool complete;
    // One entry per objective that was kept, so the comparison also checks how many were dropped.
    // In "Done member" the blank text and the bare number go, leaving a single done objective.
    std::vector<bool> done;
  };
  const std::vector<Expect> expected = {
      {"Done by count", true, {true}},     {"Last match counts", true, {true}},
      {"No count", false, {false}},        {"Huge numbers", false, {false}},  // 0 against 1
      {"Complete flag", true, {}},         {"Complete text", false, {}},
      {"Half done", false, {true, false}}, {"Need 0", false, {false}},
      {"Done member", true, {true}},
  };
  // Two of the eleven quests have no usable title and are dropped, leaving nine. This must hold
  // before the loop, which uses one index for both lists.
  ASSERT_EQ(q.size(), expected.size());
  for (size_t i = 0; i < q.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(q[i].title, expected[i].title);
    EXPECT_EQ(q[i].complete, expected[i].complete);
    std::vector<bool> done;
    for (const auto& o : q[i].objectives) done.push_back(o.done);
    EXPECT_EQ(done, expected[i].done);
  }
  // Index 6 is "Half done", the only kept quest with a level and a zone; the zone loses its outer
  // spaces.
  EXPECT_EQ(q[6].level, 12);
  EXPECT_EQ(q[6].zone, "Mistfen");
}

TEST(Readers, JsonForms) {
  // The order of keys is part of the form and differs from the order of the members: the name and
  // count come before the quality. An absent id is written as null and not left out.
  EXPECT_EQ(json_of(Stack{.id = std::nullopt, .quality = 2, .name = "A \"b\"", .count = 3}),
            R"({"id":null,"name":"A \"b\"","count":3,"quality":2})");
  EXPECT_EQ(json_of(sheet::Skill{"Mining", 1, 75}), R"({"name":"Mining","rank":1,"max":75})");
  EXPECT_EQ(
      json_of(sheet::Quest{.title = "T",
                           .level = std::nullopt,
                           .zone = "Z",
                           .complete = true,
                           .objectives = {{"o", false}}}),
      R"({"title":"T","level":null,"zone":"Z","complete":true,"objectives":[{"text":"o","done":false}]})");
}

}  // namespace
