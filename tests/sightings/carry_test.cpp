// Delivery state of earlier versions carried forward.
#include "sightings/delivery/carry.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "service_support.h"
#include "sightings/delivery/batch.h"
#include "sightings/delivery/slot.h"
#include "sightings/due.h"

namespace {

using sightings::Source;
using sightings::State;
using sightings::delivery::Batch;
using sightings_test::j;

constexpr std::string_view kGame = "0123456789abcdef";
constexpr std::string_view kInstall = "00112233445566778899aabbccddeeff";

// Parts differ by build and install alone; the tests set discovery or another source afterwards.
// The locale and ruleset here must match the ones spelled out in form_b and current, or no slot
// would be found.
Source collector(std::string_view build, std::string_view install = kInstall) {
  return {
      .seq = 3,
      .install = std::string(install),
      .client = json::Value::object({{"build", build}, {"locale", "enUS"}, {"ruleset", "classic"}}),
      .source = "quillory"};
}

// The shortest key: game, source and install. It names no build, so two parts of one install with
// different builds would share it.
std::string form_a(std::string_view install = kInstall) {
  return fmt::format("{}:quillory:{}", kGame, install);
}
std::string form_b(std::string_view build, std::string_view install = kInstall) {
  return fmt::format("{}:{}:enUS", form_a(install), build);
}
// The full key adds the ruleset to form B, so for build "1" it ends in ":1:enUS:classic".
std::string current(std::string_view build, std::string_view install = kInstall) {
  return fmt::format("{}:classic", form_b(build, install));
}

// The value names the entry it started in, so the table shows which one moved and not merely that
// one did.
sightings::Checkpoints accepted(std::string_view what) {
  return {{"vendor|1|1", json::Value(what)}};
}

TEST(CarryForward, MovesEarlierSlotEntries) {
  struct Row {
    const char* name;
    std::vector<Source> parts;
    sightings::Keyed<sightings::Checkpoints> before;
    sightings::Keyed<sightings::Checkpoints> after;
  };
  Source search = collector("1");
  search.install = "ffeeddccbbaa99887766554433221100";
  Source finds = collector("1");
  finds.discovery = true;
  Source tracker = collector("1");
  tracker.source = "talvon";
  // An entry moves only into an empty current slot. Form B is tried first, and form A only when a
  // single part has that install, since its checkpoints can't be assigned to one of several. An
  // entry that isn't moved stays under its old key.
  const std::vector<Row> table = {
      {"form B to the current slot",
       {collector("1")},
       {{form_b("1"), accepted("b")}},
       {{current("1"), accepted("b")}}},
      {"form A when there is no form B",
       {collector("1")},
       {{form_a(), accepted("a")}},
       {{current("1"), accepted("a")}}},
      {"form B before form A",
       {collector("1")},
       {{form_a(), accepted("a")}, {form_b("1"), accepted("b")}},
       {{form_a(), accepted("a")}, {current("1"), accepted("b")}}},
      {"two parts of one install leave form A alone",
       {collector("1"), collector("2")},
       {{form_a(), accepted("a")}},
       {{form_a(), accepted("a")}}},
      {"two parts of one install: the first takes its form B",
       {collector("1"), collector("1")},
       {{form_a(), accepted("a")}, {form_b("1"), accepted("b")}},
       {{form_a(), accepted("a")}, {current("1"), accepted("b")}}},
      {"each part its own form B",
       {collector("1"), collector("2")},
       {{form_b("1"), accepted("b1")}, {form_b("2"), accepted("b2")}},
       {{current("1"), accepted("b1")}, {current("2"), accepted("b2")}}},
      {"another install does not share",
       {collector("1"), search},
       {{form_a(), accepted("a")}},
       {{current("1"), accepted("a")}}},
      {"the current slot already has an entry",
       {collector("1")},
       {{current("1"), accepted("c")}, {form_a(), accepted("a")}, {form_b("1"), accepted("b")}},
       {{current("1"), accepted("c")}, {form_a(), accepted("a")}, {form_b("1"), accepted("b")}}},
      {"discovery and tracker parts move nothing",
       {finds, tracker},
       {{form_a(), accepted("a")}, {form_b("1"), accepted("b")}},
       {{form_a(), accepted("a")}, {form_b("1"), accepted("b")}}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    State state;
    state.sent = row.before;
    // The return value must say whether anything moved, so the expected value comes from comparing
    // the row's two states.
    EXPECT_EQ(sightings::delivery::move_earlier_slots(kGame, row.parts, state),
              row.before != row.after);
    EXPECT_EQ(state.sent, row.after);
    // Once carried forward, nothing moves again.
    EXPECT_FALSE(sightings::delivery::move_earlier_slots(kGame, row.parts, state));
    // This matters most where form A was left behind: the current slot is filled by now, so a
    // second run must not let form A overwrite it.
    EXPECT_EQ(state.sent, row.after);
  }
}

// Builds a batch as if stored earlier, with one checkpoint per fact. The id "old", the time 5 and
// the checkpoint value "c" are markers that show later whether a batch was kept or rebuilt.
Batch stored(std::vector<std::string_view> facts, bool discovery = false) {
  std::vector<json::Value> rows;
  std::vector<sightings::delivery::Checkpoint> checkpoints;
  for (const auto f : facts) {
    rows.push_back(j(f));
    checkpoints.push_back({std::string(f), "c"});
  }
  std::vector<std::pair<std::string, json::Value>> body = {
      {"batchId", "old"},
      {"characters", json::Value::array({j(R"({"key":"Alice"})")})},
      {"client", j(R"({"build":"11508","locale":"enUS","ruleset":"classic"})")},
      {"facts", json::Value::array(rows)},
      {"install", std::string(kInstall)},
      {"source", "quillory"},
      {"v", 1}};
  // A regular batch has no discovery field at all, not one set to false.
  if (discovery) body.emplace_back("discovery", true);
  return {.body = json::Value::object(body), .checkpoints = checkpoints, .created = 5};
}

std::string facts_of(const Batch& b) {
  return json::to_string(b.body["facts"]);
}

TEST(CarryForward, RebuildsBatchesOfLegacyKinds) {
  // rebuild_pending gets no Source parts, so the build, locale and ruleset in these target slots
  // must come from each stored batch's own client.
  const std::string regular = current("11508");
  const std::string finds = fmt::format("{}:11508:enUS:finds:collector", form_a());
  const std::string trophies = fmt::format("{}:collector", form_a());
  const Batch b1 = stored({R"({"k":"vendor","npc":1,"item":2})"});
  // A mixed batch: the loot row has to become a discovery find, while the vendor row is still a
  // regular fact, so the two end up in different slots.
  const Batch b2 =
      stored({R"({"k":"loot","from":"npc","id":448,"items":{"2589":[3,1]},"seen_by":"Alice"})",
              R"({"k":"vendor","npc":1,"item":3})"});
  const Batch xp =
      stored({R"({"k":"kill_xp","npc":1,"xp":5})", R"({"k":"encounter","encounter":1})"});
  const Batch waiting = stored({R"({"k":"trophy_pending","npc":9,"name":"N"})"}, true);
  const Batch counted = stored({R"({"k":"trophy_pending","npc":9,"kills":2,"name":"N"})"}, true);
  const Batch earlier_find = stored({R"({"k":"npc","npc":5})"}, true);

  sightings::delivery::Delivery record;
  record.pending["a-slot"] = {b1, b2};
  record.pending["b-slot"] = {xp};
  record.pending[finds] = {earlier_find};
  record.pending[trophies] = {waiting, counted};

  // The 900 becomes the creation time of rebuilt batches, which sets them apart from stored ones
  // with 5.
  auto changed = sightings::delivery::rebuild_pending(kGame, record, 900);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);

  // b1 has no legacy rows, so it stays where it was, even under a slot name that has none of the
  // current forms. b2 is taken out whole and its rows are sent on.
  EXPECT_EQ(record.pending["a-slot"], std::vector<Batch>{b1});
  EXPECT_FALSE(record.pending.contains("b-slot")) << "experience and encounter rows vanish";
  // The loot row's drop goes after what the discovery slot already held.
  const auto& found = record.pending[finds];
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], earlier_find);
  EXPECT_EQ(facts_of(found[1]),
            R"([{"from":"npc","id":448,"item":2589,"k":"drop","seen_by":"Alice"}])");
  EXPECT_EQ(found[1].body["discovery"], json::Value(true));
  EXPECT_EQ(json::to_string(found[1].body["characters"]), R"([{"key":"Alice"}])");
  EXPECT_EQ(found[1].created, 900u);
  // The facts have changed, so the batch must not go out under the id of the old one.
  EXPECT_NE(found[1].body["batchId"], json::Value("old"));
  ASSERT_EQ(found[1].checkpoints.size(), 1u);
  EXPECT_EQ(found[1].checkpoints[0].key, "drop|npc|448|2589");
  // The value is computed without seen_by, although the fact keeps it, so the character who saw a
  // drop doesn't change its checkpoint.
  EXPECT_EQ(found[1].checkpoints[0].value,
            sightings::checkpoint_value(j(R"({"from":"npc","id":448,"item":2589,"k":"drop"})")));
  // Its regular row goes to the regular slot.
  ASSERT_EQ(record.pending[regular].size(), 1u);
  EXPECT_EQ(facts_of(record.pending[regular][0]), R"([{"item":3,"k":"vendor","npc":1}])");
  EXPECT_EQ(record.pending[regular][0].body.find("discovery"), nullptr);
  // A waiting creature without a count stays; one with a count is rebuilt
  // without it.
  const auto& trophy = record.pending[trophies];
  ASSERT_EQ(trophy.size(), 2u);
  // Equality covers the id and the time as well, so this batch was left alone and not rebuilt with
  // the same facts.
  EXPECT_EQ(trophy[0], waiting);
  EXPECT_EQ(facts_of(trophy[1]), R"([{"k":"trophy_pending","name":"N","npc":9}])");

  // A second run changes nothing.
  const auto again = record;
  auto twice = sightings::delivery::rebuild_pending(kGame, record, 1'000);
  ASSERT_TRUE(twice);
  EXPECT_FALSE(*twice);
  EXPECT_EQ(record, again);
}

TEST(CarryForward, RebuildsLargeBatchesInChunks) {
  std::vector<std::string> loot;
  std::string items = "{";
  for (int i = 1; i <= 600; ++i) items += fmt::format("{}\"{}\":[1,1]", i == 1 ? "" : ",", i);
  items += "}";
  const std::string row = fmt::format(R"({{"k":"loot","from":"npc","id":1,"items":{}}})", items);
  std::vector<std::string_view> facts = {row};
  std::vector<std::string> vendors;
  for (int i = 1; i <= 2'001; ++i)
    vendors.push_back(fmt::format(R"({{"k":"vendor","npc":1,"item":{}}})", i));
  // The views are taken once vendors is complete, because a growing vector moves its strings and
  // could leave earlier views dangling. Both row and vendors must outlive facts.
  for (const auto& v : vendors) facts.push_back(v);
  sightings::delivery::Delivery record;
  record.pending["old"] = {stored(facts)};

  ASSERT_TRUE(sightings::delivery::rebuild_pending(kGame, record, 1));
  // The 2,001 vendor rows are cut at 2,000, leaving 1. The loot row becomes 600 drops, cut at 256
  // into 256, 256 and 88.
  std::vector<size_t> sizes;
  for (const auto& [slot, list] : record.pending)
    for (const Batch& b : list) sizes.push_back(b.size());
  // The regular slot sorts before the discovery slot.
  EXPECT_EQ(sizes, (std::vector<size_t>{2'000, 1, 256, 256, 88}));
}

TEST(CarryForward, NothingToDoOnCurrentState) {
  sightings::delivery::Delivery record;
  // A trophy_pending row counts as current when it has no kills field.
  record.pending["s"] = {stored({R"({"k":"vendor","npc":1,"item":2})"}),
                         stored({R"({"k":"trophy_pending","npc":1})"}, true)};
  // Facts that aren't an array are left as they are, without an error.
  record.pending["t"] = {Batch{.body = j(R"({"facts":"none"})"), .checkpoints = {}}};
  const auto before = record;
  auto changed = sightings::delivery::rebuild_pending(kGame, record, 1);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  EXPECT_EQ(record, before);
}

}  // namespace
