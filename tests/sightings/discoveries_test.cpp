// What each row becomes in the split, and the parts of a source.
#include "sightings/discoveries/discoveries.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sightings::Source;
namespace discoveries = sightings::discoveries;

constexpr auto& j = testing_support::parsed;

// Wrapping the rows in one array lets a single text comparison cover their number, order and
// content. Keys come out sorted, so the order of members in the input does not matter.
std::string text_of(const std::vector<json::Value>& rows) {
  return json::to_string(json::Value::array(rows));
}

// The kind must match exactly, in lower case, and be the text member "k" of an object. A bare text
// "npc" or an array holding it does not count.
TEST(Discoveries, FourKindsAreDiscoveries) {
  for (const char* row :
       {R"({"k":"npc"})", R"({"k":"trophy_pending"})", R"({"k":"drop"})", R"({"k":"item"})"})
    EXPECT_TRUE(discoveries::is_discovery(j(row))) << row;
  for (const char* row : {R"({"k":"loot"})", R"({"k":"vendor"})", R"({"k":"NPC"})", R"({"k":1})",
                          R"(["npc"])", R"("npc")"})
    EXPECT_FALSE(discoveries::is_discovery(j(row))) << row;
}

TEST(Discoveries, WhatARowBecomes) {
  struct Row {
    const char* name;
    const char* row;
    const char* discoveries;  // the discovery rows, as a JSON array
    // True when the row itself stays in the regular part. It has to be checked apart from the
    // discoveries: kill_xp and vendor both give an empty list, but only vendor is kept.
    bool regular;
  };
  // In the first loot row only item 2589 with counts [3,1] becomes a drop: 4306 has 0 as its first
  // count and "x" is no item id. Counts may also be an object with keys "1" and "2", and the id
  // text "12" becomes the number 12. A float count such as 1.0 is refused. For trophy_pending an
  // absent kills member passes, while 0 and null do not. The projected kinds keep a fixed set of
  // members, so "guid", "icon" and "extra" disappear.
  const std::vector<Row> table = {
      {"loot: only items with both counts and an id",
       R"({"k":"loot","from":"npc","id":448,"items":{"2589":[3,1],"4306":[0,2],"x":[1,1]}})",
       R"([{"from":"npc","id":448,"item":2589,"k":"drop"}])", false},
      {"loot: counts as an object, the id as text",
       R"({"k":"loot","from":"object","id":"12","items":{"7":{"1":1,"2":1}}})",
       R"([{"from":"object","id":12,"item":7,"k":"drop"}])", false},
      {"loot: float counts are no counts",
       R"({"k":"loot","from":"npc","id":1,"items":{"7":[1.0,1]}})", "[]", false},
      {"loot: from not a text", R"({"k":"loot","from":5,"id":448,"items":{"2589":[3,1]}})", "[]",
       false},
      {"loot: no id", R"({"k":"loot","from":"npc","items":{"2589":[3,1]}})", "[]", false},
      {"loot: malformed items", R"({"k":"loot","from":"npc","id":1,"items":"lots"})", "[]", false},
      {"boss_loot: n a float", R"({"k":"boss_loot","encounter":663,"item":16800,"n":1.0})", "[]",
       false},
      {"boss_loot: n 2", R"({"k":"boss_loot","encounter":663,"item":16800,"n":2})",
       R"([{"from":"encounter","id":663,"item":16800,"k":"drop"}])", false},
      {"boss_loot: n 0", R"({"k":"boss_loot","encounter":663,"item":16800,"n":0})", "[]", false},
      {"trophy_pending: kills 0", R"({"k":"trophy_pending","npc":1,"kills":0,"name":"A"})", "[]",
       false},
      {"trophy_pending: kills null", R"({"k":"trophy_pending","npc":1,"kills":null})", "[]", false},
      {"trophy_pending: kills 3, dropped",
       R"({"k":"trophy_pending","npc":1,"kills":3,"zone":"Z","extra":1})",
       R"([{"k":"trophy_pending","npc":1,"zone":"Z"}])", false},
      {"trophy_pending: no kills", R"({"k":"trophy_pending","npc":1,"name":"A"})",
       R"([{"k":"trophy_pending","name":"A","npc":1}])", false},
      {"npc: projected, guid gone",
       R"({"k":"npc","npc":1,"map":2,"x":0.5,"y":0.5,"name":"N","guid":"G","how":"t"})",
       R"([{"how":"t","k":"npc","map":2,"name":"N","npc":1,"x":0.5,"y":0.5}])", false},
      {"item: projected", R"({"k":"item","item":5,"name":"I","icon":"x","sell":3})",
       R"([{"item":5,"k":"item","name":"I","sell":3}])", false},
      {"drop: projected", R"({"k":"drop","from":"npc","id":1,"item":2,"n":4})",
       R"([{"from":"npc","id":1,"item":2,"k":"drop"}])", false},
      {"kill_xp: nothing", R"({"k":"kill_xp","npc":1,"xp":5})", "[]", false},
      {"encounter: nothing", R"({"k":"encounter","encounter":1})", "[]", false},
      {"vendor: itself", R"({"k":"vendor","npc":1,"item":2})", "[]", true},
      {"no text kind: itself", R"({"k":1})", "[]", true},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    const auto p = discoveries::project(j(row.row));
    EXPECT_EQ(text_of(p.discoveries), row.discoveries);
    EXPECT_EQ(p.regular, row.regular);
  }
}

// The second character has no key on purpose: a split has to hand on the characters as they are,
// without filtering them. The sequence number 7 is there to show that it is copied too.
Source collector(std::vector<std::string_view> rows, bool discovery = false) {
  Source s{.seq = 7,
           .install = "I",
           .characters = {j(R"({"key":"Alice-Realm","name":"Alice"})"), j(R"({"name":"K"})")},
           .client = j(R"({"build":"11508","locale":"enUS"})"),
           .source = "quillory",
           .discovery = discovery};
  for (const auto r : rows) s.rows.push_back(j(r));
  return s;
}

TEST(Discoveries, SplitIntoRegularAndDiscoveryParts) {
  // One row for each path through the split: npc rows with a known and an unknown character, a
  // vendor row that stays regular, a loot row that is turned into a drop, and a kill_xp row that
  // ends up in neither part.
  const Source source = collector({
      R"({"k":"npc","npc":1,"map":2,"x":0.5,"y":0.5,"name":"N","guid":"G","seen_by":"Alice-Realm"})",
      R"({"k":"vendor","npc":1,"item":2,"seen_by":"Nobody"})",
      R"({"k":"npc","npc":3,"seen_by":"Nobody"})",
      R"({"k":"loot","from":"npc","id":448,"items":{"2589":[3,1]},"seen_by":"Alice-Realm"})",
      R"({"k":"kill_xp","npc":1})",
  });
  const auto parts = discoveries::split(source);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_FALSE(parts[0].discovery);
  // The regular row keeps its seen_by even though no character has the key "Nobody".
  EXPECT_EQ(text_of(parts[0].rows), R"([{"item":2,"k":"vendor","npc":1,"seen_by":"Nobody"}])");
  EXPECT_TRUE(parts[1].discovery);
  // Discovery rows are stricter: seen_by survives only if it is the key of one of the source's
  // characters. The row seen by Nobody loses the member but is still delivered, and the drop takes
  // over seen_by from the loot row it was made from.
  EXPECT_EQ(text_of(parts[1].rows),
            R"([{"k":"npc","map":2,"name":"N","npc":1,"seen_by":"Alice-Realm","x":0.5,"y":0.5},)"
            R"({"k":"npc","npc":3},)"
            R"({"from":"npc","id":448,"item":2589,"k":"drop","seen_by":"Alice-Realm"}])");
  // Apart from the rows and the discovery flag, both parts must equal the source, since slot and
  // batch are later built from these fields.
  for (const Source& part : parts) {
    EXPECT_EQ(part.seq, source.seq);
    EXPECT_EQ(part.install, source.install);
    EXPECT_EQ(part.characters, source.characters);
    EXPECT_EQ(part.client, source.client);
    EXPECT_EQ(part.source, source.source);
  }
}

TEST(Discoveries, SplitShapes) {
  struct Row {
    const char* name;
    Source source;
    std::vector<std::pair<bool, size_t>> parts;  // (discovery, rows) of each part
  };
  // A regular source gives a regular part even when no row is left for it, as the npc case shows
  // with {false, 0}, and a discovery part only when there are rows for it. A source that is
  // already a discovery gives just the discovery part, so its vendor row has nowhere to go and is
  // dropped.
  const std::vector<Row> table = {
      {"vendor rows only", collector({R"({"k":"vendor","npc":1,"item":2})"}), {{false, 1}}},
      {"npc rows only", collector({R"({"k":"npc","npc":1})"}), {{false, 0}, {true, 1}}},
      {"nothing at all", collector({}), {{false, 0}}},
      {"a discovery source drops its vendor row",
       collector({R"({"k":"trophy_pending","npc":1})", R"({"k":"vendor","npc":1,"item":2})"}, true),
       {{true, 1}}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    const auto parts = discoveries::split(row.source);
    std::vector<std::pair<bool, size_t>> shape;
    // Reduces each part to its flag and row count; the order of the parts still counts, regular
    // before discovery.
    for (const Source& p : parts) shape.emplace_back(p.discovery, p.rows.size());
    EXPECT_EQ(shape, row.parts);
  }
}

}  // namespace
