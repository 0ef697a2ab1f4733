/*
 * Runs small Lua tables through sheet::build and compares one section of the result at a time,
 * such as gear, mail or reputation. The Lua text is put together from raw strings, parsed by lua()
 * and passed as the second argument, while the first stays empty, so what the asserts see comes
 * from the character table alone. Tests with many inputs keep them in rows, and SCOPED_TRACE names
 * the row that fails. The last test goes the other way: it fills a sheet by hand and checks the
 * JSON text that to_json writes, including the order of its keys.
 */
#include "sheet/sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "luasv/luasv.h"
#include "support/lua_value.h"
#include "support/temp_dir.h"

namespace {

using sheet::Gear;
using sheet::Standing;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::TempDir;

using testing_support::lua;

// The double quotes are part of the value: it is a Lua string literal, ready to be spliced into
// table source. The expected lines draw on the link for id 2824, the name between the brackets and
// quality 3, which goes with the colour 0070dd. HELM gives 16866 and, with a335ee, quality 4.
constexpr const char* SHADOWFANG = R"("|cff0070dd|Hitem:2824::::::::20:::::|h[Shadowfang]|h|r")";
constexpr const char* HELM = R"("|cffa335ee|Hitem:16866::::::::60:::::|h[Helm of Might]|h|r")";

Gear gear_line(std::string slot, std::optional<int64_t> id, std::string name,
               std::optional<int64_t> quality) {
  return {std::move(slot), id, std::move(name), quality};
}

TEST(SheetGear, SlotKeys) {
  const Gear head = gear_line("Head", 16866, "Helm of Might", 4);
  const Gear fang_head = gear_line("Head", 2824, "Shadowfang", 3);
  struct Row {
    const char* name;
    std::string gear;
    std::vector<Gear> lines;
  };
  // Slot position orders the lines first. Row one lists 1, 16, HeadSlot, yet both Head items come
  // before Main hand, the numbered one ahead of the named one. In row two, 0 and 20 lie outside 1
  // to 19, the long digit string doesn't fit and headslot has the wrong case, which leaves "+2":
  // it is read as 2, Neck. The item table shows q becoming the quality and the name being trimmed.
  // Gear without a slots key gives no lines.
  const std::vector<Row> rows = {
      {"numbers and names share a slot, in key order",
       std::string("{ slots = { [1] = ") + SHADOWFANG + ", [16] = " + SHADOWFANG +
           ", HeadSlot = " + HELM + " } }",
       {fang_head, head, gear_line("Main hand", 2824, "Shadowfang", 3)}},
      {"out-of-range numbers and wrong case are dropped",
       std::string("{ slots = { [0] = ") + HELM + ", [20] = " + HELM + ", headslot = " + HELM +
           R"(, ["99999999999999999999"] = )" + HELM + R"(, ["+2"] = )" + HELM + " } }",
       {gear_line("Neck", 16866, "Helm of Might", 4)}},
      {"an item table in a named slot",
       R"({ slots = { SecondaryHandSlot = { name = " Buckler ", q = 2, id = 7 } } })",
       {gear_line("Off hand", 7, "Buckler", 2)}},
      {"gear given as a list", std::string("{ ") + HELM + " }", {}},
      {"no slots", "{ itemLevel = 60 }", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto character = lua("{ gear = " + row.gear + " }");
    EXPECT_EQ(sheet::build({}, character).gear, row.lines);
  }
}

TEST(SheetGear, SlotArray) {
  // 22 entries; the third is neither a link nor an item table.
  std::string slots = "{ ";
  // Lua accepts the trailing comma. Of the 22 entries, those past position 19 fall away and so
  // does the third, which leaves 19 - 1 = 18 lines.
  for (int i = 1; i <= 22; ++i) slots += (i == 3 ? std::string("true") : std::string(HELM)) + ", ";
  const auto g = sheet::build({}, lua("{ gear = { slots = " + slots + "} } }")).gear;
  // Must stop the test on a wrong size, because the checks below index the vector directly.
  ASSERT_EQ(g.size(), 18u);
  EXPECT_EQ(g[1].slot, "Neck");
  EXPECT_EQ(g[2].slot, "Shirt");  // slot 3 stays empty, slot 4 keeps its place
  EXPECT_EQ(g.back().slot, "Tabard");
}

TEST(SheetGear, ItemLevel) {
  struct Row {
    const char* gear;
    std::optional<double> level;
  };
  // The level has to be a Lua number: the same 112 in quotes gives none. List entries beside the
  // key don't hide it.
  for (const Row& row : std::vector<Row>{{"{ itemLevel = 112 }", 112.0},
                                         {"{ itemLevel = 61.5 }", 61.5},
                                         {R"({ itemLevel = "112" })", std::nullopt},
                                         {"{ 1, 2, itemLevel = 112 }", 112.0},
                                         {"{ 1, 2 }", std::nullopt}}) {
    SCOPED_TRACE(row.gear);
    EXPECT_EQ(sheet::build({}, lua(std::string("{ gear = ") + row.gear + " }")).item_level,
              row.level);
  }
}

// A missing section and an empty one have to stay apart: nullopt when the key is absent, an empty
// list or a zeroed Mail when its table is there with nothing in it. Professions are a plain list,
// so absence shows as empty.
TEST(SheetSections, AbsentSectionsAreNullEmptyOnesAreLists) {
  const auto none = sheet::build({}, lua("{ level = 1 }"));
  EXPECT_EQ(none.bags, std::nullopt);
  EXPECT_EQ(none.bank, std::nullopt);
  EXPECT_EQ(none.mail, std::nullopt);
  EXPECT_EQ(none.quests, std::nullopt);
  EXPECT_THAT(none.professions, IsEmpty());

  // The number under professions must not keep the other sections from being built.
  const auto empty =
      sheet::build({}, lua("{ bags = {}, bank = {}, mail = {}, questLog = {}, professions = 3 }"));
  EXPECT_EQ(empty.bags, std::vector<sheet::Stack>{});
  EXPECT_EQ(empty.bank, std::vector<sheet::Stack>{});
  EXPECT_EQ(empty.mail, (sheet::Mail{0, 0, {}}));
  EXPECT_EQ(empty.quests, std::vector<sheet::Quest>{});

  // Not a character table at all.
  const auto odd = sheet::build({}, lua("5"));
  EXPECT_THAT(odd.gear, IsEmpty());
  EXPECT_EQ(odd.bags, std::nullopt);
}

TEST(SheetSections, BagsAndBankAreMerged) {
  // Equal items add up within a section, so two links become one stack of 2. Bags and bank are
  // counted apart: 20 cloth in one, 7 in the other. Cloth known only by name has neither id nor
  // quality.
  const auto s = sheet::build(
      {}, lua(std::string("{ bags = { { size = 16, items = { ") + SHADOWFANG + ", " + SHADOWFANG +
              R"( } }, { items = { { name = "Linen Cloth", count = 20 } } } }, )"
              R"(bank = { [1] = { items = { { name = "Linen Cloth", count = 7 } } } } })"));
  ASSERT_TRUE(s.bags);
  EXPECT_THAT(*s.bags, ElementsAre(sheet::Stack{2824, 3, "Shadowfang", 2},
                                   sheet::Stack{std::nullopt, std::nullopt, "Linen Cloth", 20}));
  ASSERT_TRUE(s.bank);
  EXPECT_THAT(*s.bank, ElementsAre(sheet::Stack{std::nullopt, std::nullopt, "Linen Cloth", 7}));
}

TEST(SheetSections, Mail) {
  struct Row {
    const char* name;
    std::string mail;
    sheet::Mail expected;
  };
  const sheet::Stack cloth{std::nullopt, std::nullopt, "Linen Cloth", 5};
  // Expected values are letters, money, items. A letter with a charge is counted, but its money
  // isn't: 500 + 100 = 600, where a cod of 0.2 passes as no charge and 250 doesn't. Negative money
  // adds 0, the string among the letters isn't counted, and cloth 2 + 3 becomes one stack of 5.
  // Two maximal amounts stay at the int64_t maximum instead of wrapping.
  const std::vector<Row> rows = {
      {"cash on delivery letters bring no money",
       "{ { money = 500, cod = 0 }, { money = 900, cod = 250 }, { money = 100, cod = 0.2 } }",
       {3, 600, {}}},
      {"letters in a keyed table, items merged across letters",
       R"({ letters = { { money = -5, items = { { name = "Linen Cloth", count = 2 } } },)"
       R"( { items = { { name = "Linen Cloth", count = 3 } } }, "not a letter" } })",
       {2, 0, {cloth}}},
      {"an object without letters", "{ unread = 2 }", {0, 0, {}}},
      {"money saturates",
       "{ { money = 9223372036854775807 }, { money = 9223372036854775807 } }",
       {2, std::numeric_limits<int64_t>::max(), {}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sheet::build({}, lua("{ mail = " + row.mail + " }")).mail, row.expected);
  }
}

// Here value and max count from the start of the standing, not from zero reputation.
Standing line(std::string name, std::string word, int64_t rank, int64_t value, int64_t max) {
  return {std::move(name), std::move(word), rank, value, max};
}

// A standing comes as a word or a number and ends as a rank from 1 to 8. Lines go by rank, then
// value, both highest first, then by name: Top with 99, Amy and Zed with 5 each, and Mid last at
// rank 5 in spite of its 900. An entry without a standing is dropped even though it has a value.
TEST(SheetReputation, Lines) {
  struct Row {
    const char* name;
    const char* reputation;
    std::vector<Standing> lines;
  };
  // Both figures are taken relative to min and stop at 0: 4000 and 9000 with min 3000 give 1000 of
  // 6000, while 10 and 20 with min 50 give 0 and 0. Rank 4 needs progress, so 300 - 300 drops A
  // and 301 - 300 keeps B. Numbers are rounded, 6.6 to 7, and clamped, 12 to 8. In the extreme row
  // the absent max acts as 0, and 0 - (-5) = 5.
  const std::vector<Row> rows = {
      {"keyed by faction, word in its own case",
       R"({ Stormwind = { standing = "honored", value = 4000, min = 3000, max = 9000 } })",
       {line("Stormwind", "honored", 6, 1000, 6000)}},
      {"a name inside the entry wins over its key",
       R"({ ["72"] = { name = " Ironforge ", standing = 5 } })",
       {line("Ironforge", "Friendly", 5, 0, 0)}},
      {"neutral without progress is dropped, with progress it stays",
       R"({ A = { standing = "Neutral", value = 300, min = 300 },)"
       R"( B = { standing = "Neutral", value = 301, min = 300, max = 3000 } })",
       {line("B", "Neutral", 4, 1, 2700)}},
      {"an unknown word is neutral",
       R"({ A = { standing = "Beloved", value = 0 }, B = { standing = "Beloved", value = 9 } })",
       {line("B", "Beloved", 4, 9, 0)}},
      {"numbers are clamped to the ranks",
       R"({ A = { standing = 12 }, B = { standing = 0, value = 1 }, C = { standing = -2, value = 2 },)"
       R"( D = { standing = 6.6 } })",
       {line("A", "Exalted", 8, 0, 0), line("D", "Revered", 7, 0, 0), line("C", "Hated", 1, 2, 0),
        line("B", "Hated", 1, 1, 0)}},
      {"no standing, or one of another kind, drops the line",
       R"({ A = { value = 5 }, B = { standing = true }, C = 5, D = { standing = "5" } })",
       {}},
      {"a list: entries need a name",
       R"({ { name = "Darnassus", standing = "Revered" }, { standing = "Exalted" }, "x" })",
       {line("Darnassus", "Revered", 7, 0, 0)}},
      {"progress below the standing's start counts 0",
       R"({ A = { standing = "Friendly", value = 10, min = 50, max = 20 } })",
       {line("A", "Friendly", 5, 0, 0)}},
      {"rank, then value, then name",
       R"({ Zed = { standing = 8, value = 5 }, Mid = { standing = 5, value = 900 },)"
       R"( Amy = { standing = 8, value = 5 }, Top = { standing = 8, value = 99 } })",
       {line("Top", "Exalted", 8, 99, 0), line("Amy", "Exalted", 8, 5, 0),
        line("Zed", "Exalted", 8, 5, 0), line("Mid", "Friendly", 5, 900, 0)}},
      {"extreme numbers saturate",
       R"({ A = { standing = 8, value = 9223372036854775807, min = -5 } })",
       {line("A", "Exalted", 8, std::numeric_limits<int64_t>::max(), 5)}},
      {"not a table", "5", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(
        sheet::build({}, lua(std::string("{ reputation = ") + row.reputation + " }")).reputation,
        row.lines);
  }
}

TEST(SheetWriter, KeysInOrder) {
  sheet::CharacterSheet s;
  s.summary.key = "Thrall-Realm";
  s.summary.name = "Thrall";
  s.gear = {gear_line("Head", std::nullopt, "Cap", std::nullopt)};
  // JSON has no way to write infinity, so null is expected in its place.
  s.item_level = std::numeric_limits<double>::infinity();
  // Set but empty, while bags and quests stay unset: the text must show [] for the first and null
  // for the other two.
  s.bank = std::vector<sheet::Stack>{};
  // Stack is filled as id, quality, name, count, but written as id, name, count, quality.
  s.mail = sheet::Mail{1, 5, {sheet::Stack{3, 1, "Rock", 2}}};
  s.professions = {sheet::Skill{"Mining", 75, 150}};
  s.reputation = {line("Orgrimmar", "Friendly", 5, 10, 6000)};
  const std::string text = sheet::to_json(s);
  // The prefix and suffix checks leave the middle of the summary unseen; parsing shows that the
  // text as a whole is well-formed.
  ASSERT_TRUE(json::parse(text));
  EXPECT_THAT(text, testing::StartsWith(R"({"summary":{"key":"Thrall-Realm","name":"Thrall",)"));
  EXPECT_THAT(
      text,
      testing::EndsWith(
          R"(,"gear":[{"slot":"Head","id":null,"name":"Cap","quality":null}],)"
          R"("itemLevel":null,"bags":null,"bank":[],)"
          R"("mail":{"letters":1,"money":5,"items":[{"id":3,"name":"Rock","count":2,"quality":1}]},)"
          R"("quests":null,"professions":[{"name":"Mining","rank":75,"max":150}],)"
          R"("reputation":[{"name":"Orgrimmar","standing":"Friendly","rank":5,"value":10,"max":6000}]})"));
}

}  // namespace
