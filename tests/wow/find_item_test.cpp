/*
 * Checks the item search over saved tracker data, both through wow::find_items and through the
 * wow_find_item command. A Lua fixture with item links in searched and unsearched places is
 * written into a temporary client folder, loaded through a LoadCache, and the results are compared
 * by character, count, item and place. The cache also serves as a witness of whether a query read
 * any file.
 */
#include "wow/find_item.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_app.h"
#include "support/temp_dir.h"

namespace wow_test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::TempDir;
using wow::ItemResult;

std::string link(int id, std::string_view name) {
  return fmt::format("|cff0070dd|Hitem:{}::::::::60:::::|h[{}]|h|r", id, name);
}
std::string item_text(int id, std::string_view name) {
  return fmt::format("[{}] (item {})", name, id);
}
// The result includes the quotes, so it goes into the Lua template as a complete string literal.
std::string lua_text(std::string_view s) {
  return json::to_string(json::Value(s));  // plain link texts read the same in Lua
}

// Two characters; "Bolt" also carries items in places that are not searched.
std::string tracker() {
  // Doubled braces in the template become single Lua braces, while {0} and {1} stand for the two
  // links and may be repeated. The quest reward is the copy that must never turn up: if it did,
  // Shadowfang would have four places instead of three.
  const std::string fang = lua_text(link(2824, "Shadowfang"));
  const std::string cloth = lua_text(link(2589, "Linen Cloth"));
  return fmt::format(R"(TalvonDB = {{ characters = {{
  ["Bolt-Realm"] = {{
    identity = {{ name = "Bolt" }},
    bags = {{ {{ items = {{ {{ link = {1}, count = 20 }}, {{ link = {1}, count = 7 }},
                         {{ link = {0}, count = 2.5 }}, {{ link = {0}, count = "5" }} }} }} }},
    bank = {{ {{ items = {{ {{ link = {1}, count = 3 }} }} }} }},
    mail = {{ {{ items = {{ {0} }} }} }},
    questLog = {{ {{ reward = {0} }} }},
    auctions = {{ {{ link = "|cff71d5ff|Hspell:133|h[Fireball]|h|r" }},
                 {{ link = {{ {0} }} }}, "Shadowfang in plain text" }},
  }},
  ["Amy-Realm"] = {{ identity = {{ name = "Amy" }}, reagents = {{ {1} }} }},
  ["Broken-Realm"] = 5,
}} }})",
                     fang, cloth);
}

// The temporary directory acts as the client folder itself, with one account. The cache starts
// empty and is kept between calls of find, so a later query can reuse the parsed tree.
struct Folder {
  TempDir client;
  wow::LoadCache cache;
  Folder() { write_tracker(client.path(), "ACC", tracker()); }
  std::vector<ItemResult> find(std::string_view q) {
    return wow::find_items(cache, client.path().string(), q);
  }
};

ItemResult result(std::string character, int64_t count, std::string item, std::string_view place) {
  return {std::move(character), count, std::move(item), place};
}

TEST(FindItem, FoldsByItemAndPlacePerCharacter) {
  Folder f;
  const std::string cloth = item_text(2589, "Linen Cloth");
  // The query is trimmed and matched without regard to case. The two stacks in the bags add up, 20
  // + 7 = 27, while the bank keeps its own line. Amy comes first although the file lists Bolt
  // before her.
  EXPECT_THAT(f.find("  LINEN cloth "),
              ElementsAre(result("Amy", 1, cloth, "reagents"), result("Bolt", 27, cloth, "bags"),
                          result("Bolt", 3, cloth, "bank")));
  const std::string fang = item_text(2824, "Shadowfang");
  // Non-integer counts count 1; a bare link in the mail counts 1; a link in
  // a list under "link" is still found.
  EXPECT_THAT(f.find("shadowfang"),
              ElementsAre(result("Bolt", 2, fang, "bags"), result("Bolt", 1, fang, "mail"),
                          result("Bolt", 1, fang, "auctions")));
}

TEST(FindItem, Queries) {
  Folder f;
  struct Row {
    const char* query;
    size_t results;
  };
  // The six results for "item" are three places with cloth and three with Shadowfang; the spell
  // link is not among them.
  const std::vector<Row> rows = {
      {"item", 6},                         // every item link says "(item ...)"
      {"2824", 3},                         // the id
      {"fireball", 1},                     // a "link" member need not be an item link
      {"133", 1},      {"Ö", 0},           // two bytes, no match
      {"x", 0},                            // too short
      {" x ", 0},                          // too short once trimmed
      {"", 0},         {"plain text", 0},  // texts without a link are not items
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(f.find(row.query).size(), row.results);
  }
}

TEST(FindItem, ShortQueryReadsNothing) {
  Folder f;
  EXPECT_THAT(f.find("a"), IsEmpty());
  // An empty cache proves that no file was loaded, which an empty result alone would not. Two
  // characters are enough to start a search, even one that finds nothing.
  EXPECT_TRUE(f.cache.entries.empty());
  EXPECT_THAT(f.find("ab"), IsEmpty());
  EXPECT_FALSE(f.cache.entries.empty());
}

TEST(FindItem, AtMost120Results) {
  TempDir client;
  // 130 characters with one distinct matching item each.
  std::string lua = "TalvonDB = { characters = {";
  // The padded names make name order the same as number order; without padding C10 would sort
  // before C2 and the cut would fall elsewhere. Each link has its own id, so no two results can
  // fold into one.
  for (int i = 0; i < 130; ++i) {
    lua += fmt::format(R"( ["C{:03}"] = {{ bags = {{ {{ items = {{ {} }} }} }} }},)", i,
                       lua_text(link(1000 + i, "Gem")));
  }
  write_tracker(client.path(), "ACC", lua + " } }");
  wow::LoadCache cache;
  const auto found = wow::find_items(cache, client.path().string(), "gem");
  ASSERT_EQ(found.size(), 120u);
  EXPECT_EQ(found.front().item, item_text(1000, "Gem"));
  // Ids run from 1000 to 1129, so a cut after 120 results ends at 1119: the first ones in order
  // are kept.
  EXPECT_EQ(found.back().item, item_text(1119, "Gem"));
  EXPECT_EQ(found.front().character, "Unknown");  // no identity
}

TEST(FindItem, Command) {
  GameApp h;
  EXPECT_EQ(h.call("wow_find_item", R"({"query":"cloth"})"),
            shell_test::error_text("Choose your World of Warcraft folder in Quillory first."));
  TempDir client;
  write_tracker(client.path(), "ACC", tracker());
  // The folder is set while the application runs, and the next call must use it without a restart.
  h.set_folder(client.path().string());
  // The literals need the j delimiter because the item text is followed by a closing parenthesis
  // and a quote, which would end a plain raw string. The comparison is on the exact text, so the
  // order of the members counts too.
  EXPECT_EQ(
      h.call("wow_find_item", R"({"query":"linen"})").json,
      R"j([{"character":"Amy","count":1,"item":"[Linen Cloth] (item 2589)","place":"reagents"},)j"
      R"j({"character":"Bolt","count":27,"item":"[Linen Cloth] (item 2589)","place":"bags"},)j"
      R"j({"character":"Bolt","count":3,"item":"[Linen Cloth] (item 2589)","place":"bank"}])j");
  // Too short a query is a normal, empty answer; leaving the query out is an error.
  EXPECT_EQ(h.call("wow_find_item", R"({"query":"l"})").json, "[]");
  EXPECT_FALSE(h.call("wow_find_item", "{}").ok);
}

}  // namespace
}  // namespace wow_test
