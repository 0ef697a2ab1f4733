/*
 * Checks how the tracker's saved Lua tables turn into the character list, from single values up to
 * the shell command. The Summary tests feed one table and a file time to wow::summary and pin
 * which types it accepts and what it falls back to. The Characters tests write files into a
 * temporary game folder and read them through wow::characters, which adds sorting, file counts,
 * load problems and the addon's state. The last test takes the folder from the settings, calls the
 * command, and saves again to see that the cache does not hold on to old data.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game_app.h"
#include "luasv/luasv.h"
#include "shell/harness.h"
#include "support/lua_value.h"
#include "svgen.h"
#include "wow/characters.h"
#include "wow/load.h"
#include "wow/wow.h"
#include "wtf.h"

namespace wow_test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing_support::TempDir;

using testing_support::lua;

// Compares through the real writer, so key order, nulls and the form of numbers are checked as
// text and not only as values.
std::string summary_json(const wow::CharacterSummary& s) {
  json::Writer w;
  wow::write(w, s);
  return w.take();
}

// The file time most rows use. The usual seen time, 1,700,000,500, lies 500 seconds after it.
constexpr uint64_t kFileTime = 1'700'000'000;

TEST(Summary, EveryKeyInOrderWithItsKind) {
  const auto table = lua(R"({
    identity = { name = "Thrall", fullName = "Thrall-Realm", class = "SHAMAN", race = "Orc",
                 sex = 2, faction = "Horde", guild = "<Horde>", hardcore = true },
    progress = { level = 60, xp = 10, xpMax = 200, rested = 60.0, zone = "Durotar", subzone = "" },
    money = 12345, played = { total = 3600 }, seen = { _last = 1700000500 },
    gear = { itemLevel = 62 }, professions = { { name = "Mining", rank = 300, max = 300 } },
    questLog = { { title = "Q", objectives = { "1/1" }, level = 5 } },
    bags = { { size = 16, items = { "|Hitem:1|h[A]|h", "|Hitem:1|h[A]|h" } } },
    guid = "Player-1", battleTag = "x#1",
  })");
  // fullName wins over name, and the objective "1/1" makes the quest complete. The two filled
  // places in a bag of 16 give used 2 of total 16. savedAt comes from seen, not from the file. The
  // section names are sorted, and seen, guid and battleTag are not among them.
  const auto s = wow::summary("Realm-Thrall", table, kFileTime);
  // Floats keep their point (rested 60.0, itemLevel from an integer 62);
  // subzone "" is none.
  EXPECT_EQ(
      summary_json(s),
      R"({"key":"Realm-Thrall","name":"Thrall-Realm","level":60,"class":"SHAMAN",)"
      R"("race":"Orc","sex":2,"faction":"Horde","guild":"<Horde>","zone":"Durotar",)"
      R"("subzone":null,"money":12345,"xp":10,"xpMax":200,"rested":60.0,"hardcore":true,)"
      R"("played":3600,"savedAt":1700000500,)"
      R"("sections":["bags","gear","identity","money","played","professions","progress","questLog"],)"
      R"("itemLevel":62.0,"professions":[{"name":"Mining","rank":300,"max":300}],)"
      R"("quests":[{"title":"Q","complete":true}],"bagSlots":{"used":2,"total":16}})");
}

// A missing value or one of the wrong type leaves its field empty instead of failing the whole
// character, so one odd entry cannot hide the rest.
TEST(Summary, ReadingRules) {
  struct Row {
    const char* name;
    const char* table;
    uint64_t mtime;
    std::function<void(const wow::CharacterSummary&)> check;
  };
  // For savedAt, the seen time counts only if it is plausible beside the file time. 1,700,000,500
  // is 500 seconds after the file and is taken; against a file time of 1,699,990,000 it is 10,500
  // seconds ahead, more than the hour allowed, so the file time is used. 999,999,999 is too early,
  // text is not read as a number, and a float loses its fraction: 1700000100.9 gives 1700000100.
  // The UINT64_MAX row checks that adding the hour does not wrap round to a small number.
  const std::vector<Row> rows = {
      {"no identity", "{ progress = { level = 3 } }", kFileTime,
       [](const auto& s) {
         EXPECT_EQ(s.name, "Unknown");
         EXPECT_EQ(s.class_, std::nullopt);
         EXPECT_EQ(s.race, std::nullopt);
         EXPECT_EQ(s.sex, std::nullopt);
         EXPECT_EQ(s.faction, std::nullopt);
         EXPECT_EQ(s.guild, std::nullopt);
         EXPECT_FALSE(s.hardcore);
         // The level is still read although identity is missing: the groups are independent of one
         // another.
         EXPECT_EQ(s.level, 3);
       }},
      {"identity not a table", R"({ identity = "Thrall" })", kFileTime,
       [](const auto& s) { EXPECT_EQ(s.name, "Unknown"); }},
      {"empty fullName", R"({ identity = { fullName = "", name = "Thrall", hardcore = 1 } })",
       kFileTime,
       [](const auto& s) {
         EXPECT_EQ(s.name, "Thrall");
         EXPECT_FALSE(s.hardcore);  // only the boolean true
       }},
      {"float level", "{ progress = { level = 60.0, xp = 1.5, rested = 3 } }", kFileTime,
       [](const auto& s) {
         // Level and xp need an integer, so 60.0 is no level at all. rested takes either kind, and
         // the integer 3 becomes 3.0.
         EXPECT_EQ(s.level, std::nullopt);
         EXPECT_EQ(s.xp, std::nullopt);
         EXPECT_EQ(s.rested, 3.0);
       }},
      {"text numbers", R"({ money = "5", played = 100, gear = { itemLevel = "60" } })", kFileTime,
       [](const auto& s) {
         // Text is never converted to a number, and played is read from its table's total, so a
         // bare 100 gives nothing.
         EXPECT_EQ(s.money, std::nullopt);
         EXPECT_EQ(s.played, std::nullopt);
         EXPECT_EQ(s.item_level, std::nullopt);
       }},
      {"seen within the hour", "{ seen = { _last = 1700000500 } }", kFileTime,
       [](const auto& s) { EXPECT_EQ(s.saved_at, 1'700'000'500u); }},
      {"seen after the file", "{ seen = { _last = 1700000500 } }", 1'699'990'000,
       [](const auto& s) { EXPECT_EQ(s.saved_at, 1'699'990'000u); }},
      {"seen too early", "{ seen = { _last = 999999999 } }", kFileTime,
       [](const auto& s) { EXPECT_EQ(s.saved_at, kFileTime); }},
      {"seen as a float", "{ seen = { _last = 1700000100.9 } }", kFileTime,
       [](const auto& s) { EXPECT_EQ(s.saved_at, 1'700'000'100u); }},
      {"seen negative", "{ seen = { _last = -1e300 } }", kFileTime,
       [](const auto& s) { EXPECT_EQ(s.saved_at, kFileTime); }},
      {"seen huge", "{ seen = { _last = 1e300 } }", kFileTime,
       [](const auto& s) { EXPECT_EQ(s.saved_at, kFileTime); }},
      {"file time at the top", "{ seen = { _last = 1e300 } }", UINT64_MAX,
       [](const auto& s) { EXPECT_EQ(s.saved_at, UINT64_MAX); }},  // saturated, no overflow
      {"seen text", R"({ seen = { _last = "1700000500" } })", kFileTime,
       [](const auto& s) { EXPECT_EQ(s.saved_at, kFileTime); }},
      {"only hidden keys",
       R"({ battleTag = 1, guid = 1, seen = {}, checked = 1, cleared = 1, bankCapture = 1,
            icon = 1, marketKey = 1 })",
       kFileTime, [](const auto& s) { EXPECT_TRUE(s.sections.empty()); }},
      {"bags empty", "{ bags = {} }", kFileTime,
       [](const auto& s) {
         // An empty bags table is a known answer, 0 of 0, unlike absent or unreadable bags, which
         // give no value.
         EXPECT_EQ(s.bag_slots, (wow::BagSlots{0, 0}));
       }},
      {"bags absent", "{}", kFileTime, [](const auto& s) { EXPECT_EQ(s.bag_slots, std::nullopt); }},
      {"bags text", R"({ bags = "full" })", kFileTime,
       [](const auto& s) { EXPECT_EQ(s.bag_slots, std::nullopt); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.check(wow::summary("k", lua(row.table), row.mtime));
  }
}

// A game folder with tracker files and the tracker addon.
struct Game {
  // Declared first because client is built from its path. Every Game also has a cache of its own,
  // so nothing loaded for one folder can answer for another.
  TempDir tmp;
  fs::path client = tmp.path() / "_forever_";
  wow::LoadCache cache;
};

std::string characters_json(Game& g, std::optional<std::string> folder) {
  return wow::to_json(wow::characters(g.cache, folder));
}

TEST(Characters, WithoutAFolderEverythingIsEmpty) {
  Game g;
  const std::string empty =
      R"({"folder":null,"files":0,"characters":[],"problem":null,"sample":false,"addon":null})";
  EXPECT_EQ(characters_json(g, std::nullopt), empty);
  EXPECT_EQ(characters_json(g, ""), empty);  // not the working folder
  fs::create_directories(g.client);
  // Once a folder exists, addon is a record saying "not installed"; null is kept for the case
  // where there was no folder to look in.
  EXPECT_EQ(characters_json(g, g.client.string()),
            R"({"folder":")" + g.client.string() +
                R"(","files":0,"characters":[],"problem":null,"sample":false,)"
                R"("addon":{"installed":false,"version":null}})");
}

TEST(Characters, SortedNewestFirstThenByNameBytes) {
  Game g;
  write_toc(g.client, "Talvon", "Talvon.toc");
  // File time 1,700,000,000 for every character without "seen".
  write_saved(g.client, "A", R"(TalvonDB = { characters = {
      k1 = { identity = { name = "beta" } },
      k2 = { identity = { name = "Beta" } },
      k3 = { identity = { name = "Alpha" }, seen = { _last = 1700000100 } },
      k4 = { identity = { name = "beta" } },
      k5 = "not a table",
    } })");
  write_saved(g.client, "B", R"(TalvonDB = { sample = true, characters = {
      k0 = { identity = { name = "beta" } },
    } })");
  // File C loads and is counted, but its only character has a numeric key and no entry comes from
  // it. D is cut off in the middle, so it is not counted and sets the problem text instead.
  write_saved(g.client, "C", "TalvonDB = { characters = { { identity = {} } } }");
  write_saved(g.client, "D", "TalvonDB = {");

  // Keeps what is written about the broken file D out of the test output.
  testing::internal::CaptureStderr();
  const auto p = wow::characters(g.cache, g.client.string());
  testing::internal::GetCapturedStderr();
  std::vector<std::string> keys;
  // k3 leads because its seen time is 100 seconds later than the file time of the others. k2 is
  // next, since a capital B sorts before a small b by byte value. The three named beta come last,
  // with those of file A before the one from B.
  for (const auto& c : p.characters) keys.push_back(c.key);
  // Equal times and names keep file order, then key order.
  EXPECT_THAT(keys, ElementsAre("k3", "k2", "k1", "k4", "k0"));
  EXPECT_EQ(p.files, 3u);
  EXPECT_EQ(p.problem, std::string(wow::LOAD_FAILED));
  // One file marked as a sample, here B, is enough to mark the whole list.
  EXPECT_TRUE(p.sample);
  EXPECT_EQ(p.addon, (addons::AddonInfo{true, "1.4.2"}));
  EXPECT_EQ(p.folder, g.client.string());
}

TEST(Characters, TalvonShowsCharacters) {
  struct Row {
    const char* name;
    std::vector<std::string> addons;
    bool toc;
    bool characters;
    bool folder;
    bool shows;
  };
  // The first row meets every condition, and each later one lacks a condition, so a false answer
  // can be traced to its cause. One character with an empty table is enough to count as having
  // characters.
  const std::vector<Row> rows = {
      {"all there", {"quillory", "talvon"}, true, true, true, true},
      {"not chosen", {"quillory"}, true, true, true, false},
      {"empty list", {}, true, true, true, false},
      {"no .toc", {"talvon"}, false, true, true, false},
      {"no characters", {"talvon"}, true, false, true, false},
      {"no folder", {"talvon"}, true, true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Game g;
    // The suffixed name is used here on purpose: it must be accepted as the addon's .toc just like
    // the plain name.
    if (row.toc) write_toc(g.client, "Talvon", "Talvon_Vanilla.toc");
    write_toc(g.client, "Talvon", "talvon.toc");  // wrong case: never the addon
    write_saved(g.client, "A",
                row.characters ? "TalvonDB = { characters = { k = {} } }" : "TalvonDB = {}");
    // In the last row the files are still on disk and only the folder setting is missing, which
    // alone must give false.
    const auto folder = row.folder ? std::optional(g.client.string()) : std::nullopt;
    EXPECT_EQ(wow::talvon_shows_characters(g.cache, folder, row.addons), row.shows);
  }
}

TEST(Characters, CommandAnswersThroughTheShell) {
  wow_test::GameApp h;

  // No folder chosen yet.
  auto none = shell_test::Harness::parsed(h.call("wow_characters"));
  EXPECT_TRUE(none["folder"].is_null());
  EXPECT_TRUE(none["addon"].is_null());

  TempDir game;
  const fs::path client = game.path() / "_forever_";
  // Generated data also carries the globals it was written from, which later tell how many
  // characters to expect.
  const svgen::Output data = svgen::generate(200 * 1024);
  write_saved(client, "ONE#1", data.lua);
  // This character has no seen time, so the late file time becomes its save time and puts it in
  // front of the generated ones.
  write_saved(client, "TWO#1", R"(TalvonDB = { characters = { ["Realm-Solo"] = {
      identity = { name = "Solo" }, progress = { level = 60.0 } } } })",
              2'000'000'000);
  // The byte order mark and the CRLF ending must not disturb the reading: the version has to come
  // out as "2.0.1", without a trailing carriage return.
  write_toc(client, "Talvon", "Talvon.toc", "\xEF\xBB\xBF## Version: 2.0.1\r\n");
  // The command takes no folder argument, so the setting is the way it learns where to look.
  ASSERT_TRUE(h.state().change([&](settings::Settings& s) { s.wow_path = client.string(); }));

  const auto answer = h.call("wow_characters");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto p = shell_test::Harness::parsed(answer);
  EXPECT_EQ(p["folder"], json::Value(client.string()));
  EXPECT_EQ(p["files"], json::Value(2));
  EXPECT_TRUE(p["problem"].is_null());
  EXPECT_EQ(p["sample"], json::Value(false));
  EXPECT_EQ(p["addon"]["installed"], json::Value(true));
  EXPECT_EQ(p["addon"]["version"], json::Value("2.0.1"));
  const auto chars = p["characters"].as_array();
  // The one added is Realm-Solo from the second file. Asserted, because the checks below index
  // into the list.
  ASSERT_EQ(chars.size(), data.globals["TalvonDB"]["characters"].size() + 1);
  // The newest save comes first; a float level is no level.
  EXPECT_EQ(chars[0]["key"], json::Value("Realm-Solo"));
  EXPECT_TRUE(chars[0]["level"].is_null());
  for (const auto& c : chars) {
    std::vector<std::string> keys;
    for (const auto& m : c.as_object()) keys.emplace_back(m.key());
    EXPECT_EQ(keys.size(), 22u);  // every key, null or not
  }
  EXPECT_TRUE(wow::talvon_shows_characters(*h.loads(), h.state()));

  // The game saves again: the list shows the new data, not the old.
  write_saved(client, "TWO#1", R"(TalvonDB = { characters = { ["Realm-Solo"] = {
      identity = { name = "Solo" }, progress = { level = 61 } } } })",
              2'000'000'001);
  // The second save has a file time one second later than the first, so the earlier load in the
  // cache no longer matches the file and must be replaced.
  const auto again = shell_test::Harness::parsed(h.call("wow_characters"));
  EXPECT_EQ(again["characters"][0]["level"], json::Value(61));
  // Waits up to 20 seconds for snapshot work still running, before the temporary game folder is
  // removed at the end of the test.
  ASSERT_TRUE(wow::settle_snapshots(20s));
}

}  // namespace
}  // namespace wow_test
