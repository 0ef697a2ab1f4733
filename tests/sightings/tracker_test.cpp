// Sightings from the tracker addon's data: the whole reader on a small
// Talvon.lua, then one table of cases per sub-table.
#include "sightings/tracker.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"
#include "luasv/luasv.h"
#include "sightings/source.h"
#include "support/lua_value.h"

namespace {

namespace fs = std::filesystem;
using testing_support::lua;

// Handed to the reader with the data. It comes back in the source's install field and does not
// appear in the rows.
constexpr std::string_view kInstall = "0123456789abcdef0123456789abcdef";

// Turns each row into JSON text, so that a comparison also sees the type of a number: 1.0 and 1
// are different texts. Characters and client data are left out here; the tests that need them call
// from_talvon themselves.
std::vector<std::string> rows_of(const json::Value& db) {
  std::vector<std::string> out;
  for (const json::Value& row : sightings::from_talvon(db, kInstall).rows)
    out.push_back(json::to_string(row));
  return out;
}

// One case of a sub-table: its Lua text and the rows it yields, in order.
struct Case {
  std::string name;
  std::string lua;
  std::vector<std::string> rows;
};

// Wraps each case as the sole sub-table of a database. Table "nodes" with the Lua text "{ ... }"
// becomes "{ nodes = { ... } }", so no other sub-table can add rows. The doubled braces in the
// format string stand for single ones; those in the case's own text are an argument and need no
// doubling.
void check(std::string_view table, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_of(lua(fmt::format("{{ {} = {} }}", table, c.lua))), c.rows);
  }
}

TEST(Tracker, ReadsAWholeFileInStepOrder) {
  auto bytes = files::read_all(fs::path(QY_TEST_DATA) / "talvon" / "Talvon.lua");
  // The ASSERTs here stop the test before an empty result is dereferenced.
  ASSERT_TRUE(bytes);
  auto globals = luasv::parse(*bytes);
  ASSERT_TRUE(globals) << globals.error().text;
  const sightings::Source s = sightings::from_talvon(globals->at("TalvonDB"), kInstall);

  // The list fixes the order as well as the content. A creature's place comes before its service,
  // and its trainer rows come last. Flights follow the characters because the names of their ends
  // are looked up among the characters' flight paths: nodes 23 and 25 are reported first, then the
  // flight from 23 to 25 with its 142 seconds.
  const std::vector<std::string> want = {
      // nodes
      R"({"item":2447,"k":"node","kind":"herb","map":1411,"x":0.4213,"y":0.612})",
      R"({"k":"node","kind":"ore","map":1411,"x":0.0,"y":1.0})",
      // npcs
      R"({"how":"talk","k":"npc","map":1429,"name":"Erma","npc":6749,"x":0.5,"y":0.25})",
      R"({"k":"service","npc":6749,"service":"stable"})",
      // objSpots, questText
      R"({"i":1,"k":"quest_spot","map":1429,"quest":33,"x":0.3,"y":0.7})",
      R"({"choice":true,"item":5580,"k":"quest_reward","n":1,"quest":7})",
      // preparationTrainers
      R"({"how":"talk","k":"npc","map":1453,"name":"Kelv Sternhammer","npc":5113,"x":0.66,"y":0.21})",
      R"({"k":"service","npc":5113,"service":"trainer"})",
      R"({"cost":100,"k":"trainer","level":8,"name":"Heroic Strike","npc":5113,"rank":"Rank 2","spell":284})",
      // trainer: the creature id of a GUID has no upper limit
      R"({"k":"trainer","name":"Battle Shout","npc":3000000000,"spell":0})",
      // characters: flight paths and routes
      R"({"k":"flight_node","name":"Orgrimmar, Durotar","node":23})",
      R"({"k":"flight_node","name":"Crossroads, The Barrens","node":25})",
      R"({"k":"quest_place","map":1413,"quest":840,"role":"start","seen_by":"Brakka-Stonemaul","x":0.52,"y":0.3})",
      // characters: guide services
      R"({"k":"flight_node","node":23,"npc":3310})",
      R"({"k":"service","npc":3310,"service":"flight"})",
      R"({"k":"service","npc":6929,"service":"inn"})",
      // flights
      R"({"from":23,"k":"flight_time","secs":142,"to":25})",
      // rares
      R"({"cls":"rareelite","how":"plate","k":"npc","level":35,"map":1431,"name":"Mor'Ladim","npc":522,"x":0.49,"y":0.78})",
      // gearSeen, bosses, recipeSources, suffixes
      R"({"item":2488,"k":"vendor","npc":3166,"price":0})",
      R"({"encounter":1084,"k":"encounter","kills":2})",
      R"({"encounter":1084,"item":17106,"k":"boss_loot","n":1})",
      R"({"k":"recipe_source","recipe":2545,"text":"Vendor: Kendor Kabonka"})",
      R"({"item":15211,"k":"item_suffix","name":"of the Monkey","suffix":-42})",
      // markets: the partial Alliance scan gives nothing; min 0 gives no row
      R"({"day":19675,"faction":"Horde","item":2589,"k":"auction","median":150,"min":120,"qty":400,"ruleset":"Stonemaul"})",
      R"({"day":19675,"faction":"Horde","item":4306,"k":"auction","min":900,"ruleset":"Stonemaul"})",
  };
  std::vector<std::string> got;
  for (const json::Value& row : s.rows) got.push_back(json::to_string(row));
  EXPECT_EQ(got, want);

  ASSERT_EQ(s.characters.size(), 1u);  // the character without a name is left out
  // Characters are kept apart from the rows. The key is the same text that the quest_place row
  // above carries as seen_by, which ties the two together.
  EXPECT_EQ(json::to_string(s.characters[0]),
            R"({"class":1,"faction":"Horde","guild":"<Dust>","key":"Brakka-Stonemaul",)"
            R"("level":24,"name":"Brakka","race":2,"ruleset":"Stonemaul"})");
  EXPECT_EQ(json::to_string(s.client),
            R"({"build":"58238","locale":"enUS","region":3,"ruleset":"classic",)"
            R"("version":"1.15.4"})");
  EXPECT_EQ(s.install, kInstall);
  EXPECT_EQ(s.source, "talvon");
  // This reader sets no sequence number and does not mark the source as a discovery.
  EXPECT_EQ(s.seq, std::nullopt);
  EXPECT_FALSE(s.discovery);
}

TEST(Tracker, AnythingButATableGivesNoRows) {
  // Covers a wrong type at both levels: no value, a number, a text and a plain list in place of
  // the database, then a proper table whose sub-tables are a number and a text. Each must be
  // passed over quietly, with the source name still filled in.
  for (const json::Value& db : {json::Value(), json::Value(5), json::Value("TalvonDB"),
                                lua("{ 1, 2, 3 }"), lua("{ nodes = 5, npcs = 'x' }")}) {
    const sightings::Source s = sightings::from_talvon(db, kInstall);
    EXPECT_TRUE(s.rows.empty());
    EXPECT_TRUE(s.characters.empty());
    EXPECT_EQ(s.source, "talvon");
  }
}

// A node needs a known kind in lower case and both coordinates from 0 to 1, ends included. Integer
// coordinates are accepted but written as floats, so x = 0 becomes 0.0.
TEST(Tracker, Nodes) {
  // An id may be a positive integer or its digits as text, but not a float. A bad id in an
  // optional field costs just that field: item 6303.0 is dropped and its row stays. A bad map key
  // costs all the nodes under it. In a plain Lua list the position serves as the key, so the first
  // entry belongs to map 1.
  check("nodes",
        {
            {"herb with a capital", "{ [1] = { { kind = 'Herb', x = 0.5, y = 0.5 } } }", {}},
            {"x beyond 1", "{ [1] = { { kind = 'herb', x = 1.2, y = 0.5 } } }", {}},
            {"no y", "{ [1] = { { kind = 'herb', x = 0.5 } } }", {}},
            {"integer position, no item",
             "{ [1411] = { { kind = 'ore', x = 0, y = 1 } } }",
             {R"({"k":"node","kind":"ore","map":1411,"x":0.0,"y":1.0})"}},
            {"item as text, float item dropped",
             "{ [1] = { { kind = 'fish', x = 0.5, y = 0.5, item = '6303' },"
             "          { kind = 'fish', x = 0.5, y = 0.5, item = 6303.0 } } }",
             {R"({"item":6303,"k":"node","kind":"fish","map":1,"x":0.5,"y":0.5})",
              R"({"k":"node","kind":"fish","map":1,"x":0.5,"y":0.5})"}},
            {"map key that is no id",
             "{ [0] = { { kind = 'ore', x = 0, y = 0 } },"
             "  m = { { kind = 'ore', x = 0, y = 0 } } }",
             {}},
            {"a list of maps: positions are the map ids",
             "{ { { kind = 'ore', x = 0.5, y = 0.5 } } }",
             {R"({"k":"node","kind":"ore","map":1,"x":0.5,"y":0.5})"}},
        });
}

TEST(Tracker, Npcs) {
  // An entry can give two rows that do not depend on each other. The place needs a map and a
  // position; the service needs a kind that has one, such as 'ah' for auction or 'profession' for
  // trainer. So a vendor with a position gives just the place, and an auctioneer without one gives
  // just the service. Without a usable npcID there is neither. Names are trimmed, and a blank one
  // is left out.
  check("npcs",
        {
            {"no position, an auctioneer",
             "{ [1] = { { npcID = 8719, kind = 'ah' } } }",
             {R"({"k":"service","npc":8719,"service":"auction"})"}},
            {"a vendor with a position",
             "{ [1] = { { npcID = 8719, kind = 'vendor', x = 0.5, y = 0.5, name = '  Bo  ' } } }",
             {R"({"how":"talk","k":"npc","map":1,"name":"Bo","npc":8719,"x":0.5,"y":0.5})"}},
            {"profession trainer, blank name",
             "{ [2] = { { npcID = '7', kind = 'profession', x = 1, y = 0, name = ' ' } } }",
             {R"({"how":"talk","k":"npc","map":2,"npc":7,"x":1.0,"y":0.0})",
              R"({"k":"service","npc":7,"service":"trainer"})"}},
            {"no usable npcID", "{ [1] = { { npcID = 0, kind = 'ah' }, { kind = 'bank' } } }", {}},
            {"kind in capitals", "{ [1] = { { npcID = 5, kind = 'Inn' } } }", {}},
        });
}

TEST(Tracker, ObjectiveSpots) {
  // The path is quest id, observed, objective index, then a list of spots. The map comes from the
  // spot's own m, so quest 33 with index 2 and m = 1429 gives quest 33, i 2, map 1429. A bad key
  // at either level drops what lies under it.
  check(
      "objSpots",
      {
          {"one spot",
           "{ [33] = { observed = { [2] = { { m = 1429, x = 0.5, y = 0.25 } } } } }",
           {R"({"i":2,"k":"quest_spot","map":1429,"quest":33,"x":0.5,"y":0.25})"}},
          {"no map", "{ [33] = { observed = { [2] = { { x = 0.5, y = 0.25 } } } } }", {}},
          {"objective index that is no id",
           "{ [33] = { observed = { x = { { m = 1, x = 0.5, y = 0.25 } } } } }",
           {}},
          {"quest key that is no id", "{ q = { observed = { { { m = 1, x = 0, y = 0 } } } } }", {}},
      });
}

TEST(Tracker, QuestRewards) {
  // A full item link, already in Lua quotes so that it can be pasted into the cases. The reward's
  // item id is read from the part after "Hitem:", here 2589; the name in brackets alone is not
  // enough, as the first case shows.
  const char* link = "'|cffffffff|Hitem:2589::::::::1:::::::::|h[Linen Cloth]|h|r'";
  // The count c is written as n when it is a positive integer: 0 and 2.0 leave n out but keep the
  // row. The choice flag accepts both a number and a boolean, so ch = 1 and ch = true give true
  // and ch = 0 gives false.
  check(
      "questText",
      {
          {"no item link", "{ [7] = { r = { items = { { l = '[Linen Cloth]', c = 2 } } } } }", {}},
          {"ch 1, c 2",
           fmt::format("{{ [7] = {{ r = {{ items = {{ {{ l = {}, c = 2, ch = 1 }} }} }} }} }}",
                       link),
           {R"({"choice":true,"item":2589,"k":"quest_reward","n":2,"quest":7})"}},
          {"ch 0, c 0, then ch true, c 2.0",
           fmt::format("{{ [7] = {{ r = {{ items = {{ {{ l = {0}, c = 0, ch = 0 }},"
                       "{{ l = {0}, c = 2.0, ch = true }} }} }} }} }}",
                       link),
           {R"({"choice":false,"item":2589,"k":"quest_reward","quest":7})",
            R"({"choice":true,"item":2589,"k":"quest_reward","quest":7})"}},
      });
}

TEST(Tracker, PreparationTrainers) {
  // Every row hangs on npcID, so its absence drops the services too, even with a full place. A
  // missing map costs just the place: the trainer service and the spells are still reported.
  check("preparationTrainers",
        {
            {"no map: the service and its trainer rows",
             "{ { npcID = 5113, x = 0.5, y = 0.5, services = { { id = 284, name = 'Strike' } } } }",
             {R"({"k":"service","npc":5113,"service":"trainer"})",
              R"({"k":"trainer","name":"Strike","npc":5113,"spell":284})"}},
            {"with a place",
             "{ { npcID = 5113, map = 1453, x = 0.5, y = 0.5, name = 'Kelv' } }",
             {R"({"how":"talk","k":"npc","map":1453,"name":"Kelv","npc":5113,"x":0.5,"y":0.5})",
              R"({"k":"service","npc":5113,"service":"trainer"})"}},
            {"no npcID", "{ { map = 1453, x = 0.5, y = 0.5, services = { { id = 284 } } } }", {}},
        });
}

TEST(Tracker, TrainerEntries) {
  // The creature id 3000000000 is above 2147483647, the largest signed 32-bit value, so a reader
  // that narrowed it would fail these cases.
  const char* guid = "'Creature-0-4395-0-12-3000000000-0000ABCDEF'";
  // Puts the given fields beside the GUID in a one-entry list under a class name. That name does
  // not show up in the rows.
  auto entry = [&](std::string_view fields) {
    return fmt::format("{{ Warrior = {{ {{ npc = {}, {} }} }} }}", guid, fields);
  };
  // An entry needs a spell id or a name. A rank alone gives nothing, nor does id 0 with an empty
  // name; a name alone gives a row with spell 0. Cost must be an integer that is not negative, so
  // -5 and 10.5 are dropped, while level 0 is kept and -1 is not. The row survives the loss of
  // such a field.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {entry("rank = 'Rank 1'"), {}},
      {entry("id = 0, name = ''"), {}},
      {entry("name = 'Battle Shout'"),
       {R"({"k":"trainer","name":"Battle Shout","npc":3000000000,"spell":0})"}},
      {entry("id = '6673', cost = -5, level = 0, rank = ' Rank 1 '"),
       {R"({"k":"trainer","level":0,"npc":3000000000,"rank":"Rank 1","spell":6673})"}},
      {entry("id = 6673, cost = 10.5, level = -1"),
       {R"({"k":"trainer","npc":3000000000,"spell":6673})"}},
  };
  for (const auto& [text, rows] : cases) {
    SCOPED_TRACE(text);
    // Unlike the preparation trainers, these entries give no service row, so the trainer row
    // stands alone.
    EXPECT_EQ(rows_of(lua(fmt::format("{{ trainer = {} }}", text))), rows);
  }
}

TEST(Tracker, CreatureOfAGuid) {
  // The text is split at the hyphens. It must start with Creature or Vehicle in that exact case
  // and have at least seven parts, and the sixth is the id. A leading plus is allowed and an
  // eighth part is ignored, so "+17" followed by two more parts gives 17. In "12--3" the sixth
  // part is empty, so there is no id. Zero, a leading blank and trailing letters are refused as
  // well.
  const std::vector<std::pair<json::Value, std::optional<int64_t>>> cases = {
      {"Creature-0-4395-0-12-3000000000-0000ABCDEF", 3000000000},
      {"Vehicle-0-4395-0-12-522-0000ABCDEF", 522},
      {"Creature-0-1-0-1-+17-X-extra", 17},
      {"Player-4395-0ABCDEF1", std::nullopt},
      {"Player-0-4395-0-12-522-0000ABCDEF", std::nullopt},
      {"Creature-0-4395-0-12-522", std::nullopt},  // six parts
      {"creature-0-4395-0-12-522-0000ABCDEF", std::nullopt},
      {"Creature-0-4395-0-12-0-0000ABCDEF", std::nullopt},
      {"Creature-0-4395-0-12--3-0000ABCDEF", std::nullopt},
      {"Creature-0-4395-0-12- 5-0000ABCDEF", std::nullopt},
      {"Creature-0-4395-0-12-5x-0000ABCDEF", std::nullopt},
      {json::Value(522), std::nullopt},
  };
  for (const auto& [guid, npc] : cases) {
    SCOPED_TRACE(json::to_string(guid));
    // Takes any JSON value, so a bare 522 is answered with no id although it would be a valid
    // creature id.
    EXPECT_EQ(sightings::npc_of_guid(guid), npc);
  }
}

TEST(Tracker, Rares) {
  const char* guid = "'Creature-0-4395-0-12-522-0000ABCDEF'";
  // The name is the table key here, not a field. It goes into double quotes inside brackets
  // because names such as Mor'Ladim hold an apostrophe and others hold blanks.
  auto rare = [&](std::string_view name, std::string_view fields) {
    return fmt::format("{{ [\"{}\"] = {{ guid = {}, mapID = 1431, x = 0.5, y = 0.5, {} }} }}", name,
                       guid, fields);
  };
  // A rare is reported as a place, so a GUID that names no creature or a missing map leaves no row
  // at all. Kind and level are extras: 'elite' and 'Rare' give no cls, and level 0 and 63.0 are
  // dropped while the row stays. Level 0 is thus treated differently from a trainer entry, where
  // it is kept.
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {rare("Mor'Ladim", "kind = 'elite', level = 0"),
       {R"({"how":"plate","k":"npc","map":1431,"name":"Mor'Ladim","npc":522,"x":0.5,"y":0.5})"}},
      {rare(" Rak ", "kind = 'worldboss', level = 63"),
       {R"({"cls":"worldboss","how":"plate","k":"npc","level":63,"map":1431,"name":"Rak",)"
        R"("npc":522,"x":0.5,"y":0.5})"}},
      {rare("Rak", "kind = 'Rare', level = 63.0"),
       {R"({"how":"plate","k":"npc","map":1431,"name":"Rak","npc":522,"x":0.5,"y":0.5})"}},
      {"{ Rak = { guid = 'Player-1-2', mapID = 1431, x = 0.5, y = 0.5 } }", {}},
      {fmt::format("{{ Rak = {{ guid = {}, x = 0.5, y = 0.5 }} }}", guid), {}},
  };
  for (const auto& [text, rows] : table) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rows_of(lua(fmt::format("{{ rares = {} }}", text))), rows);
  }
}

TEST(Tracker, GearSeen) {
  // The key is the item, and the kind decides which id an entry needs: npcID for a vendor, questID
  // for a quest. Another kind gives nothing even with a good npcID. A price of 0 is a real value
  // and is written; -1 is left out, but the vendor row remains.
  check("gearSeen", {
                        {"quest without a usable questID",
                         "{ [2488] = { { kind = 'quest', questID = 0 } } }",
                         {}},
                        {"vendor price 0",
                         "{ [2488] = { { kind = 'vendor', npcID = 3166, price = 0 } } }",
                         {R"({"item":2488,"k":"vendor","npc":3166,"price":0})"}},
                        {"vendor price -1, then a quest",
                         "{ [2488] = { { kind = 'vendor', npcID = 3166, price = -1 },"
                         "             { kind = 'quest', questID = '840' } } }",
                         {R"({"item":2488,"k":"vendor","npc":3166})",
                          R"({"item":2488,"k":"quest_reward","quest":840})"}},
                        {"vendor without npcID, another kind",
                         "{ [2488] = { { kind = 'vendor' }, { kind = 'drop', npcID = 3166 } } }",
                         {}},
                    });
}

TEST(Tracker, Bosses) {
  // Kills and loot are judged apart, and both need the encounter id. With kills = 0 there is no
  // encounter row, yet the loot seen is still reported. A loot count must be a positive integer,
  // so 2.0 and 0 give no row, and neither does a key that is no item id.
  check("bosses", {
                      {"kills 0",
                       "{ { id = 1084, kills = 0, seen = { [1234] = 2 } } }",
                       {R"({"encounter":1084,"item":1234,"k":"boss_loot","n":2})"}},
                      {"kills 3, counts that are no positive integers",
                       "{ { id = 1084, kills = 3, seen = { [1234] = 2.0, [1235] = 0, x = 1 } } }",
                       {R"({"encounter":1084,"k":"encounter","kills":3})"}},
                      {"no id", "{ { kills = 3, seen = { [1234] = 2 } } }", {}},
                  });
}

TEST(Tracker, RecipeSourcesAndSuffixes) {
  // The text is the whole content of such a row, so a blank one leaves nothing to report. A text
  // with blanks around it is trimmed.
  check("recipeSources",
        {
            {"text",
             "{ [2545] = { text = ' Vendor ' } }",
             {R"({"k":"recipe_source","recipe":2545,"text":"Vendor"})"}},
            {"blank text, key no id", "{ [2545] = { text = ' ' }, x = { text = 'Drop' } }", {}},
        });
  // A suffix key may be any integer, unlike the ids elsewhere, which must be positive: -42 and 0
  // both pass. The row rests on the key alone, so an entry that is merely true still counts and
  // just lacks a name.
  check("suffixes",
        {
            {"negative suffix",
             "{ [15211] = { [-42] = { name = 'of the Monkey' } } }",
             {R"({"item":15211,"k":"item_suffix","name":"of the Monkey","suffix":-42})"}},
            {"suffix 0 without a name, suffix key no number",
             "{ [15211] = { [0] = true, x = { name = 'of Nothing' } } }",
             {R"({"item":15211,"k":"item_suffix","suffix":0})"}},
        });
}

// Flight paths, routes and guide services of two characters.
TEST(Tracker, CharacterWalks) {
  // Names of flight nodes are shared by all characters. Both nodes called Sentinel Hill are
  // reported, but the name then leads to node 20, so the flight master 523 gets that one. A path
  // without a name does not make the empty name known. A route step is read by position: letter,
  // quest, two unused places, map, x and y. Small 't' means start and 'h' means end; 'T', 'take'
  // and a step without y give nothing. Character B has no identity, so its step has no seen_by.
  const std::vector<Case> cases = {
      {"one node name, two nodes: the later character's wins",
       "{ A = { flightPaths = { [19] = { name = 'Sentinel Hill' } } },"
       "  B = { flightPaths = { [20] = { name = 'Sentinel Hill' } },"
       "        guideServices = { masters = { [523] = 'Sentinel Hill' } } } }",
       {R"({"k":"flight_node","name":"Sentinel Hill","node":19})",
        R"({"k":"flight_node","name":"Sentinel Hill","node":20})",
        R"({"k":"flight_node","node":20,"npc":523})",
        R"({"k":"service","npc":523,"service":"flight"})"}},
      {"a key that is no id, a path without a name",
       "{ A = { flightPaths = { x = { name = 'Lost' }, [7] = { } },"
       "        guideServices = { masters = { [523] = 'Lost', [524] = '' } } } }",
       {R"({"k":"flight_node","node":7})"}},
      {"masters: unknown name, blanks around a known one, no id, no string",
       "{ A = { flightPaths = { [7] = { name = 'Booty Bay' } },"
       "        guideServices = { masters = { [1] = 'Ratchet', [2] = '  Booty Bay ',"
       "                                      x = 'Booty Bay', [3] = 7 },"
       "                          inns = { [6929] = true, y = true } } } }",
       {R"({"k":"flight_node","name":"Booty Bay","node":7})",
        R"({"k":"flight_node","node":7,"npc":2})", R"({"k":"service","npc":2,"service":"flight"})",
        R"({"k":"service","npc":6929,"service":"inn"})"}},
      {"route steps",
       "{ A = { identity = { name = 'Ann' }, route = {"
       "    { 'T', 840, nil, nil, 1413, 0.5, 0.5 },"
       "    { 'take', 840, nil, nil, 1413, 0.5, 0.5 },"
       "    { 'h', 840, nil, nil, 1413, 0.5 },"
       "    { 'h', 840, nil, nil, 1413, 1, 0 } } },"
       "  B = { route = { { 't', '41', 0, 0, '12', 0.25, 0.75 } } } }",
       {R"({"k":"quest_place","map":1413,"quest":840,"role":"end","seen_by":"Ann","x":1.0,"y":0.0})",
        R"({"k":"quest_place","map":12,"quest":41,"role":"start","x":0.25,"y":0.75})"}},
  };
  check("characters", cases);
}

TEST(Tracker, FlightTimes) {
  // Flights name their ends by text, so each case needs these two paths to turn Orgrimmar into 1
  // and The Crossroads into 2.
  const char* paths =
      "characters = { A = { flightPaths = { [1] = { name = 'Orgrimmar' },"
      "                                     [2] = { name = 'The Crossroads' } } } }";
  // The key is split at a ">" with blanks on both sides and each half is trimmed, so extra blanks
  // do no harm but a bare ">" does not split. Both names must be known, and the seconds must be a
  // positive integer: 0, -5 and 12.5 give no row.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"{ ['Orgrimmar > The Crossroads'] = 142 }",
       {R"({"from":1,"k":"flight_time","secs":142,"to":2})"}},
      {"{ ['  Orgrimmar  >  The Crossroads '] = 142 }",
       {R"({"from":1,"k":"flight_time","secs":142,"to":2})"}},
      {"{ ['Orgrimmar>The Crossroads'] = 142 }", {}},
      {"{ ['Orgrimmar > Ratchet'] = 142 }", {}},
      {"{ ['Orgrimmar > The Crossroads'] = 0, ['The Crossroads > Orgrimmar'] = -5 }", {}},
      {"{ ['Orgrimmar > The Crossroads'] = 12.5 }", {}},
  };
  for (const auto& [flights, rows] : cases) {
    SCOPED_TRACE(flights);
    std::vector<std::string> got =
        rows_of(lua(fmt::format("{{ {}, flights = {} }}", paths, flights)));
    // Characters are read before flights, so the flight paths are the first two rows and can be
    // cut off by position.
    got.erase(got.begin(), got.begin() + 2);  // the two flight paths
    EXPECT_EQ(got, rows);
  }
}

TEST(Tracker, MarketScans) {
  // The number of auctions decides which items are looked at, but it is not written to the row,
  // which is why the expected rows have no 3 in them.
  const char* items = "items = { [2589] = { min = 120, auctions = 3 } }";
  // The day goes in front of the faction because the keys of a row are written in alphabetical
  // order. An empty text stands for a row without a day.
  auto row = [&](std::string_view faction, std::string_view day) {
    return fmt::format(R"({{{}"faction":"{}","item":2589,"k":"auction","min":120,)"
                       R"("ruleset":"Stonemaul"}})",
                       day, faction);
  };
  // The scan time in whole days since 1970: 1700000000 / 86400 is about 19675.9, cut down to
  // 19675.
  const std::string day = R"("day":19675,)";
  // A scan counts when fullScan is exactly true, the realm is not blank and a faction is known.
  // The faction field wins over the part of the key after the bar: 'x|Horde' with faction =
  // 'Alliance' gives Alliance. A lower-case 'horde' or a key without a bar gives none. A float or
  // missing scan time costs only the day, and a median of 7.5 only the median. Item keys that are
  // no ids are skipped.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {fmt::format("{{ ['x|Horde'] = {{ fullScan = true, realm = 'Stonemaul', "
                   "scannedAt = 1700000000, {} }} }}",
                   items),
       {row("Horde", day)}},
      {fmt::format("{{ ['x|Horde'] = {{ fullScan = true, faction = 'Alliance', "
                   "realm = 'Stonemaul', {} }} }}",
                   items),
       {row("Alliance", "")}},
      {fmt::format("{{ x = {{ fullScan = true, faction = 'Horde', realm = 'Stonemaul', "
                   "scannedAt = 1700000000.0, {} }} }}",
                   items),
       {row("Horde", "")}},
      {fmt::format("{{ ['x|horde'] = {{ fullScan = true, realm = 'Stonemaul', {} }},"
                   "   xHorde = {{ fullScan = true, realm = 'Stonemaul', {} }} }}",
                   items, items),
       {}},
      {fmt::format("{{ ['x|Horde'] = {{ realm = 'Stonemaul', {} }},"
                   "   ['y|Horde'] = {{ fullScan = 1, realm = 'Stonemaul', {} }},"
                   "   ['z|Horde'] = {{ fullScan = true, realm = ' ', {} }} }}",
                   items, items, items),
       {}},
      {"{ ['|Horde'] = { fullScan = true, realm = 'Stonemaul', items = {"
       "    [2589] = { min = 120, median = 7.5, qty = 3 },"
       "    x = { min = 5, auctions = 9 }, [0] = { min = 5, auctions = 9 } } } }",
       {R"({"faction":"Horde","item":2589,"k":"auction","min":120,"qty":3,"ruleset":"Stonemaul"})"}},
  };
  for (const auto& [markets, rows] : cases) {
    SCOPED_TRACE(markets);
    EXPECT_EQ(rows_of(lua(fmt::format("{{ markets = {} }}", markets))), rows);
  }
}

// Only the 500 most traded items of a scan are looked at.
TEST(Tracker, MarketScanKeepsTheMostTraded) {
  // Built directly as JSON values, since 600 items would be clumsy as Lua text.
  std::vector<std::pair<std::string, json::Value>> items;
  for (int64_t id = 1; id <= 600; ++id) {
    // Item 600 is traded most; the others tie, so the highest ids fall out.
    // Item 7 sells for nothing: it takes a place but gives no row.
    items.emplace_back(std::to_string(id), json::Value::object({{"auctions", id == 600 ? 6 : 5},
                                                                {"min", id == 7 ? 0 : 10}}));
  }
  // Has the highest count of all but no item id. It must be left out before the cut to 500; if it
  // took a place, item 499 would fall out and the test would fail.
  items.emplace_back("nope", json::Value::object({{"auctions", 99}, {"min", 10}}));
  const json::Value db = json::Value::object(
      {{"markets",
        json::Value::object(
            {{"R|Horde", json::Value::object({{"fullScan", true},
                                              {"realm", "R"},
                                              {"items", json::Value::object(items)}})}})}});
  const sightings::Source s = sightings::from_talvon(db, kInstall);
  std::vector<int64_t> got;
  // Dereferenced without a check because an auction row always carries its item as an integer.
  for (const json::Value& row : s.rows) got.push_back(*row["item"].as_int());
  // Item 600 comes first, as rows follow the trade count from high to low. Equal counts are
  // ordered by the id as a number, not as text, where 10 would come before 2. So 600 and 1 to 499
  // fill the 500 places, and 499 rows remain without item 7.
  std::vector<int64_t> want = {600};
  for (int64_t id = 1; id <= 499; ++id) {
    if (id != 7) want.push_back(id);
  }
  EXPECT_EQ(got, want);
}

TEST(Tracker, Characters) {
  // A character needs a name: b has only a fullName and is left out. The key is the fullName if it
  // is not blank, otherwise the name, so Di becomes Di-Realm and Cy stays Cy. Ann's realm is a
  // number and cannot be used, so realmDisplay supplies the ruleset. Fields of the wrong form are
  // dropped one by one: race 80.0, faction 'horde' and level 0. Names and surnames are trimmed.
  const auto s = sightings::from_talvon(
      lua("{ characters = {"
          "  a = { identity = { name = 'Ann', realm = 5, realmDisplay = 'Mirage Raceway',"
          "                     classID = 4, raceID = 80.0, surname = ' the Bold ' },"
          "        progress = { level = 60 } },"
          "  b = { identity = { fullName = 'Bob-Realm' } },"
          "  c = { identity = { name = ' Cy ', fullName = '  ', faction = 'horde' } },"
          "  d = { identity = { name = 'Di', fullName = 'Di-Realm', realm = 'Realm' },"
          "        progress = { level = 0 } } } }"),
      kInstall);
  std::vector<std::string> got;
  for (const json::Value& c : s.characters) got.push_back(json::to_string(c));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"class":4,"key":"Ann","level":60,"name":"Ann","ruleset":"Mirage Raceway",)"
                     R"("surname":"the Bold"})",
                     R"({"key":"Cy","name":"Cy"})",
                     R"({"key":"Di-Realm","name":"Di","ruleset":"Realm"})",
                 }));
}

}  // namespace
