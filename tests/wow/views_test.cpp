/*
 * Checks how saved tracker data becomes small JSON views, first step by step and then as a whole.
 * simplify turns chat markup into plain text, clean applies that to strings and drops hidden keys,
 * and cap and fit shorten lists until a value meets a byte budget. The later tests load a tracker
 * from a temporary client through a LoadCache and look at complete overviews and sections, and the
 * last one goes through the commands.
 */
#include "wow/views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_app.h"
#include "luasv/luasv.h"
#include "support/lua_value.h"
#include "support/temp_dir.h"

namespace wow_test {
namespace {

using testing_support::TempDir;

using testing_support::lua;

json::Value strings(size_t n, const std::string& each) {
  std::vector<json::Value> items(n, json::Value(each));
  return json::Value::array(std::move(items));
}

TEST(Views, SimplifyChatMarkup) {
  // A coloured link becomes its label plus kind and first number; the remaining fields are
  // dropped. Colours come as hex digits or as a name ending in a colon. A lone bar and a link
  // without colour stay as they are.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"|cff0070dd|Hitem:12345::::::::60:::::|h[Shadowfang]|h|r", "[Shadowfang] (item 12345)"},
      {"|cnIQ3:|Hitem:12345::::::::60:::::|h[Shadowfang]|h|r", "[Shadowfang] (item 12345)"},
      {"|cffffff00|Hquest:176:10|h[Wanted: \"Hogger\"]|h|r", "[Wanted: \"Hogger\"] (quest 176)"},
      {"|cff71d5ff|Hspell:-7|h[]|h|r", "[] (spell -7)"},
      {"Loot: |cff9d9d9d|Hitem:1::|h[A]|h|r and |cffffffff|Hitem:2::|h[B]|h|r",
       "Loot: [A] (item 1) and [B] (item 2)"},
      {"|cFF00FF00green|r words", "green words"},
      {"|cnIQ4:epic|r", "epic"},
      {"|cnRED_FONT_COLOR:warning|r", "warning"},
      {"a | b", "a | b"},
      {"plain", "plain"},
      {"|Hitem:5|h[not coloured]|h", "|Hitem:5|h[not coloured]|h"},
  };
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(wow::simplify(in), out);
  }
}

TEST(Views, CleanRemovesHiddenKeysAtAnyDepth) {
  const auto v = lua(R"({ gear = { icon = 5, slots = { { link = "|cFFffffffx|r", seen = 1 } } },
                          guid = "Player-1", n = 1.5, ok = true })");
  EXPECT_EQ(wow::clean(v), lua(R"({ gear = { slots = { { link = "x" } } }, n = 1.5, ok = true })"));
}

TEST(Views, FitToBudget) {
  const auto hundred = strings(100, "abcdefghij");  // 13 bytes each with quotes and comma
  // 100 items of 12 bytes, 99 commas and 2 brackets make 1,301 bytes.
  const size_t full = json::compact_size(hundred);
  const auto at80 = wow::cap(hundred, 80);
  // 80 items are kept and the note about the other 20 is added as one more, which makes 81.
  ASSERT_EQ(at80.size(), 81u);
  EXPECT_EQ(at80[80], json::Value("... 20 more not shown"));

  struct Row {
    const char* name;
    json::Value value;
    size_t budget;
    json::Value expected;
  };
  // One long string has no list to shorten, so capping cannot help it.
  const auto huge = json::Value::object({{"text", json::Value(std::string(7000, 'x'))}});
  const auto nested = json::Value::object({{"list", strings(50, "abcdefghij")}});
  // fit takes the largest cap that meets the budget. The nested list has 50 items, so a cap of 80
  // removes nothing and 40 is the first to help. When the smallest cap is still too big, the whole
  // value is replaced by TOO_LARGE.
  const std::vector<Row> rows = {
      {"exactly at the budget", hundred, full, hundred},
      {"one byte over: the first cap that fits", hundred, full - 1, at80},
      {"a smaller budget takes a smaller cap", hundred, json::compact_size(wow::cap(hundred, 20)),
       wow::cap(hundred, 20)},
      {"lists inside objects are capped", nested, json::compact_size(nested) - 1,
       wow::cap(nested, 40)},
      {"nothing to cut", huge, 6000, json::Value(wow::TOO_LARGE)},
      {"not even five items fit", hundred, 20, json::Value(wow::TOO_LARGE)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wow::fit(row.value, row.budget), row.expected);
  }
  EXPECT_EQ(wow::cap(nested, 40)["list"].size(), 41u);
}

// A character saved at 1,700,000,000 (the file itself is newer).
constexpr std::string_view TRACKER = R"(TalvonDB = { characters = {
  ["Thrall-Realm"] = {
    identity = { name = "Thrall", class = "SHAMAN", guid = "Player-1" },
    money = 12345,
    gear = { slots = { HeadSlot = "|cffa335ee|Hitem:16866::|h[Helm of Might]|h|r" } },
    bags = { { size = 16 } },
    guid = "Player-1",
    seen = { _last = 1700000000 },
    notes = "hello",
  },
  ["Odd-Realm"] = 5,
} })";

// One saved tracker and one cache, which all rows of a test share.
struct Folder {
  TempDir client;
  wow::LoadCache cache;
  Folder() { write_tracker(client.path(), "ACC", TRACKER); }
  std::string path() const { return client.path().string(); }
};

TEST(Views, CharacterOverview) {
  Folder f;
  auto v = wow::character_view(f.cache, f.path(), "Thrall-Realm", 1'700'000'059);
  ASSERT_TRUE(v) << v.error();
  // bags and notes appear by name only, to be fetched as sections. guid and seen are not listed at
  // all, and guid is also gone from inside identity.
  EXPECT_EQ(
      json::to_string(*v),
      R"j({"moreSections":["bags","notes"],"name":"Thrall","overview":{)j"
      R"j("gear":{"slots":{"HeadSlot":"[Helm of Might] (item 16866)"}},)j"
      R"j("identity":{"class":"SHAMAN","name":"Thrall"},"money":12345},"savedMinutesAgo":0})j");

  struct Row {
    uint64_t now;
    int64_t minutes;
  };
  // Minutes are rounded down from the `_last` time: 59 seconds give 0, 61 give 1. A clock behind
  // the saved time gives 0, not a negative number.
  for (const Row row : {Row{1'700'000'061, 1}, Row{1'700'003'600, 60}, Row{1'699'999'000, 0}}) {
    SCOPED_TRACE(row.now);
    auto at = wow::character_view(f.cache, f.path(), "Thrall-Realm", row.now);
    ASSERT_TRUE(at);
    EXPECT_EQ((*at)["savedMinutesAgo"], json::Value(row.minutes));
  }
  EXPECT_EQ(wow::character_view(f.cache, f.path(), "Nobody", 0).error(),
            "That character has no saved data.");
}

TEST(Views, OverviewSectionsAreCutOneByOne) {
  // Two sections of about 5,000 bytes each fit their own budgets together;
  // a third of about 7,500 bytes is cut to 80 items.
  auto list = [](int n) {
    std::string out = "{";
    // Counting from 1000 keeps all items the same length: 24 characters, or 27 bytes with quotes
    // and comma. The trailing comma is valid in Lua.
    for (int i = 0; i < n; ++i)
      out += R"("quest number )" + std::to_string(1000 + i) + R"( in log",)";
    return out + "}";
  };
  TempDir client;
  write_tracker(client.path(), "ACC",
                "TalvonDB = { characters = { X = { questLog = " + list(170) +
                    ", lockouts = " + list(170) + ", spec = " + list(250) + " } } }");
  wow::LoadCache cache;
  auto v = wow::character_view(cache, client.path().string(), "X", 0);
  ASSERT_TRUE(v) << v.error();
  const auto& overview = (*v)["overview"];
  // Together the two sections exceed the budget, yet both stay whole below, so the budget applies
  // to each section and not to their sum.
  EXPECT_GT(json::compact_size(overview["questLog"]) + json::compact_size(overview["lockouts"]),
            wow::OVERVIEW_BUDGET);
  EXPECT_EQ(overview["questLog"].size(), 170u);
  EXPECT_EQ(overview["lockouts"].size(), 170u);
  EXPECT_EQ(overview["spec"].size(), 81u);
  EXPECT_LE(json::compact_size(overview["spec"]), wow::OVERVIEW_BUDGET);
}

TEST(Views, Sections) {
  Folder f;
  struct Row {
    const char* key;
    const char* section;
    // Each row sets exactly one of json and error; the loop checks for an error first.
    std::optional<std::string> json;
    std::optional<std::string> error;
  };
  // A private name is refused whether or not the character has it: marketKey is not in the
  // tracker. Other unknown names, including a wrong case, get the list of available sections,
  // which leaves out private ones. The character is looked up first, so Nobody with guid reports
  // the missing character. Odd-Realm is a number, not a table, and simply has no sections.
  const std::vector<Row> rows = {
      {"Thrall-Realm", "notes", R"("hello")", std::nullopt},
      {"Thrall-Realm", "identity", R"({"class":"SHAMAN","name":"Thrall"})", std::nullopt},
      {"Thrall-Realm", "guid", std::nullopt, "That section is private."},
      {"Thrall-Realm", "marketKey", std::nullopt, "That section is private."},
      {"Thrall-Realm", "bank",
       R"({"available":["bags","gear","identity","money","notes"],"missing":"bank"})",
       std::nullopt},
      {"Thrall-Realm", "Notes",
       R"({"available":["bags","gear","identity","money","notes"],"missing":"Notes"})",
       std::nullopt},
      {"Odd-Realm", "bags", R"({"available":[],"missing":"bags"})", std::nullopt},
      {"Nobody", "guid", std::nullopt, "That character has no saved data."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " " + row.section);
    auto v = wow::section_view(f.cache, f.path(), row.key, row.section);
    if (row.error) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), *row.error);
    } else {
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(json::to_string(*v), *row.json);
    }
  }
}

TEST(Views, Commands) {
  GameApp h;
  const auto no_folder =
      shell_test::error_text("Choose your World of Warcraft folder in Quillory first.");
  EXPECT_EQ(h.call("wow_character", R"({"key":"Thrall-Realm"})"), no_folder);
  EXPECT_EQ(h.call("wow_section", R"({"key":"Thrall-Realm","section":"notes"})"), no_folder);

  TempDir client;
  write_tracker(client.path(), "ACC", TRACKER);
  h.set_folder(client.path().string());
  const auto overview = h.call("wow_character", R"({"key":"Thrall-Realm"})");
  ASSERT_TRUE(overview.ok) << overview.json;
  EXPECT_EQ(Harness::parsed(overview)["name"], json::Value("Thrall"));
  EXPECT_EQ(h.call("wow_section", R"({"key":"Thrall-Realm","section":"notes"})").json,
            R"("hello")");
  // seen is in the saved data, so this refusal comes from the privacy rule and not from a missing
  // section.
  EXPECT_EQ(h.call("wow_section", R"({"key":"Thrall-Realm","section":"seen"})"),
            shell_test::error_text("That section is private."));
  // Leaving out the section argument is a failure; it does not fall back to the overview.
  EXPECT_FALSE(h.call("wow_section", R"({"key":"Thrall-Realm"})").ok);
}

}  // namespace
}  // namespace wow_test
