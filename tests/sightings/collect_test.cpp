/*
 * Checks what the collector takes out of a game folder. Saved Lua tables are written into a
 * temporary folder, collect_for_run reads them, and the sources, install ids and cabinets it
 * returns are compared with exact values or JSON text. Two tests share the many-account Game
 * folder, while the others write smaller folders of their own. Where a file is expected to be
 * refused, stderr is captured around the run, since the reported line is part of the result. One
 * test carries a collected source on into a saved delivery state to tie the two depth limits
 * together, and the last ones call the source functions directly, without files.
 */
#include "sightings/collect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"
#include "sightings/delivery/batch.h"
#include "sightings/due.h"
#include "sightings/source.h"
#include "sightings/state.h"
#include "support/lua_value.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sightings::Source;
using testing_support::lua;
using testing_support::TempDir;
using testing_support::write_file;

// Builds the path and creates nothing. It is the layout in which the game keeps addon data per
// account, so a file written here is found under the account name given.
fs::path saved(const fs::path& game, std::string_view account, std::string_view file) {
  return game / "WTF" / "Account" / account / "SavedVariables" / file;
}

// Compares whole rows as one text, so a missing, extra or reordered row fails as well as a wrong
// value. Members come out in alphabetical order, whatever their order in the Lua table.
std::string rows_of(const Source& s) {
  return json::to_string(json::Value::array(s.rows));
}

// Joins the keys in list order, so the result checks the order too. A character without a text key
// shows as "?" instead of vanishing from the list.
std::string keys_of(const std::vector<json::Value>& characters) {
  std::string out;
  for (const auto& c : characters) out += std::string(c["key"].as_string().value_or("?")) + ";";
  return out;
}

// The collector table of the first account.
constexpr std::string_view kCollector = R"(
WowQuillorySightings = {
  v = 1, id = "0123456789abcdef", seq = 7,
  client = { version = "1.15.2", build = "58238", locale = "enUS", region = 1, ruleset = "classic" },
  characters = {
    [" Alice-Realm "] = { name = "Alice", level = 60 },
    ["Bob-Realm"] = { name = "  " },
    ["Cara-Realm"] = { name = "Cara", level = 70 },
    ["Dan-Realm"] = { name = "Dan" },
  },
  facts = {
    { d = { k = "npc", npc = 1 }, c = "Alice-Realm" },
    { d = { k = "npc", npc = 2 }, c = " Alice-Realm " },
    { d = { k = "npc", npc = 3 }, c = "Bob-Realm" },
    { d = { k = "npc", npc = 4, seen_by = "Addon" }, c = "Nobody" },
    { d = { k = "bogus" }, c = "Alice-Realm" },
    { d = "x" },
    { d = { npc = 5 } },
  },
  older = {
    { client = { build = "1" }, facts = { { d = { k = "item", item = 10 } } } },
    { client = { build = "2" }, facts = { { d = { k = "item", item = 20 }, c = "Cara-Realm" } } },
  },
}
WowQuilloryDB = {
  schemaVersion = 1,
  pending = {
    [1234] = { name = " Hogger ", zone = "Elwynn", kills = 3 },
    [99] = { kills = 0 }, [98] = { name = "No kills" }, [97] = { kills = 2.0 },
    ["x"] = { kills = 5 }, [96] = { kills = 1 },
  },
  collected = { [7] = {}, [0] = {}, x = {}, [9] = true, [2147483648] = {} },
}
)";

// Two accounts with collector files (one unparsable, one of a newer format),
// one with a collector id in capitals and a search file.
struct Game {
  // Declared first, so the folder exists before the constructor body writes into it, and it lives
  // as long as the fixture.
  TempDir dir;
  // Kept because the parse error must name exactly this file.
  fs::path broken;
  Game() {
    write_file(saved(dir.path(), "ACC1", "WowQuillory.lua"), kCollector);
    broken = saved(dir.path(), "ACC2", "WowQuillory.lua");
    // The table is opened and not closed, which is the "unterminated table" error expected on
    // stderr.
    write_file(broken, "WowQuillorySightings = {");
    // The capitals make this id invalid, so the account yields neither a source nor an install.
    // The search file beside it has its own valid id and is still taken.
    write_file(saved(dir.path(), "ACC3", "WowQuillory.lua"),
               R"(WowQuillorySightings = { v = 1, id = "0123456789ABCDEF", facts = {} })");
    write_file(saved(dir.path(), "ACC3", "QuillorySearch.lua"),
               R"(QuillorySearchSightings = { v = 1, id = "fedcba9876543210", seq = 2,
                    facts = { { d = { k = "vendor", npc = 1, item = 2 } } } })");
    // With v = 2 the facts, the pending kill and the collected trophy are all ignored, yet the
    // install id is still recorded, without a message on stderr.
    write_file(saved(dir.path(), "ACC4", "WowQuillory.lua"),
               R"(WowQuillorySightings = { v = 2, id = "aaaaaaaaaaaaaaaa", facts = {} }
                  WowQuilloryDB = { schemaVersion = 1, pending = { [5] = { kills = 1 } },
                                    collected = { [5] = {} } })");
  }
  // Of these three only ACC1 becomes a source: ACC6 is marked as a sample, and the value for ACC7
  // is a number, not a table.
  std::vector<sightings::TrackerFile> trackers() const {
    return {{"ACC1", lua("{ client = { build = '58238' }, characters = {} }")},
            {"ACC6", lua("{ sample = true }")},
            {"ACC7", json::Value(5)}};
  }
};

// Fixed so that the install ids derived from it by tracker_install are the same in each run.
constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff";

TEST(Collect, ReadsEveryAccountsAddonsInOrder) {
  Game game;
  testing::internal::CaptureStderr();
  const auto got = sightings::collect_for_run(game.dir.path(), game.trackers(), kSecret, true);
  const std::string err = testing::internal::GetCapturedStderr();
  // An exact match, so the file with v = 2 and the id in capitals must stay silent; only the
  // unparsable file is reported.
  EXPECT_EQ(err, fmt::format("sightings {}: SavedVariables parse error at line 1: "
                             "unterminated table\n",
                             game.broken.string()));

  EXPECT_EQ(got.installs, (std::map<std::string, std::string>{{"ACC1", "0123456789abcdef"},
                                                              {"ACC4", "aaaaaaaaaaaaaaaa"}}));
  // One trophy source, two older tables, the current table, the search file and one tracker make
  // six. The names below rely on this order, and the ASSERT stops the test before an index could
  // run past the end.
  ASSERT_EQ(got.sources.size(), 6u);
  const Source& trophies = got.sources[0];
  const Source& older1 = got.sources[1];
  const Source& older2 = got.sources[2];
  const Source& current = got.sources[3];
  const Source& search = got.sources[4];
  const Source& tracker = got.sources[5];

  EXPECT_TRUE(trophies.discovery);
  EXPECT_EQ(trophies.seq, std::nullopt);
  EXPECT_EQ(trophies.install, "0123456789abcdef");
  EXPECT_TRUE(trophies.characters.empty());
  // Of the six pending entries two remain. Kills of 0, missing kills, the fractional form 2.0 and
  // the text key "x" each drop an entry; 96 stays without a name. " Hogger " loses its outer
  // spaces, and 1234 comes before 96, so the rows are not in ascending order of id.
  EXPECT_EQ(rows_of(trophies),
            R"([{"k":"trophy_pending","kills":3,"name":"Hogger","npc":1234,"zone":"Elwynn"},)"
            R"({"k":"trophy_pending","kills":1,"npc":96}])");
  EXPECT_EQ(json::to_string(trophies.client), json::to_string(current.client));

  // The older tables carry only a client and facts of their own; seq, install and characters come
  // from the table around them. Bob is left out because his name is blank, and the key "
  // Alice-Realm " is listed trimmed.
  for (const Source* s : {&older1, &older2, &current}) {
    EXPECT_FALSE(s->discovery);
    EXPECT_EQ(s->seq, 7u);
    EXPECT_EQ(s->install, "0123456789abcdef");
    EXPECT_EQ(s->source, "quillory");
    EXPECT_EQ(keys_of(s->characters), "Alice-Realm;Cara-Realm;Dan-Realm;");
  }
  EXPECT_EQ(json::to_string(older1.client), R"({"build":"1"})");
  // This fact has no `c`, so no seen_by is added; the next one names the listed Cara-Realm and
  // gets it.
  EXPECT_EQ(rows_of(older1), R"([{"item":10,"k":"item"}])");
  EXPECT_EQ(rows_of(older2), R"([{"item":20,"k":"item","seen_by":"Cara-Realm"}])");
  EXPECT_EQ(json::to_string(current.client),
            R"({"build":"58238","locale":"enUS","region":1,"ruleset":"classic",)"
            R"("version":"1.15.2"})");
  // seen_by only where `c` is a listed key byte for byte; an addon's own
  // seen_by stays where it names nobody listed.
  EXPECT_EQ(rows_of(current), R"([{"k":"npc","npc":1,"seen_by":"Alice-Realm"},{"k":"npc","npc":2},)"
                              R"({"k":"npc","npc":3},{"k":"npc","npc":4,"seen_by":"Addon"}])");

  EXPECT_EQ(search.install, "fedcba9876543210");
  EXPECT_EQ(search.seq, 2u);
  EXPECT_EQ(rows_of(search), R"([{"item":2,"k":"vendor","npc":1}])");

  // The install id is derived from the account name, not read from the table. A tracker table
  // without facts still gives a source, with empty rows.
  EXPECT_EQ(tracker.source, "talvon");
  EXPECT_EQ(tracker.install, sightings::tracker_install(kSecret, "ACC1"));
  EXPECT_EQ(tracker.seq, std::nullopt);
  EXPECT_EQ(json::to_string(tracker.client), R"({"build":"58238"})");
  EXPECT_TRUE(tracker.rows.empty());

  ASSERT_EQ(got.cabinets.size(), 1u);
  const auto& cabinet = got.cabinets[0];
  EXPECT_EQ(cabinet.install, "0123456789abcdef");
  EXPECT_EQ(cabinet.region, 1);
  // Only 7 passes: 0 is no valid id, x is not a number, the value of 9 is not a table, and
  // 2147483648 is one above the largest signed 32-bit number.
  EXPECT_EQ(cabinet.trophies, std::vector<int64_t>{7});
  // Unlike the list in the sources, this one runs from the highest level down: Cara 70, Alice 60,
  // then Dan, who has no level.
  EXPECT_EQ(keys_of(cabinet.characters), "Cara-Realm;Alice-Realm;Dan-Realm;");
}

TEST(Collect, WithoutSharingOnlyTrophiesInstallsAndCabinets) {
  Game game;
  // Both runs report the unparsable file, so one capture spans them and its text is dropped. It
  // has to be ended, because GoogleTest allows one stderr capture at a time.
  testing::internal::CaptureStderr();
  const auto shared = sightings::collect_for_run(game.dir.path(), game.trackers(), kSecret, true);
  const auto kept = sightings::collect_for_run(game.dir.path(), game.trackers(), kSecret, false);
  testing::internal::GetCapturedStderr();

  ASSERT_EQ(kept.sources.size(), 1u);
  // With sharing off the facts, the search file and the tracker are gone, but the trophy source
  // must equal the shared one in full, as must the installs and cabinets.
  EXPECT_EQ(kept.sources[0], shared.sources[0]);
  EXPECT_TRUE(kept.sources[0].discovery);
  EXPECT_EQ(kept.installs, shared.installs);
  EXPECT_EQ(kept.cabinets, shared.cabinets);
}

TEST(Collect, DiscoverySourcesComeFirst) {
  TempDir dir;
  // Doubled braces are fmt's escape for a literal brace. An empty `pending` leaves an empty table,
  // so that account has facts but no trophy source.
  const auto table = [](std::string_view id, std::string_view pending) {
    return fmt::format(R"(WowQuillorySightings = {{ v = 1, id = "{}", facts = {{
                            {{ d = {{ k = "item", item = 1 }} }} }} }}
                          WowQuilloryDB = {{ schemaVersion = 1, pending = {{ {} }} }})",
                       id, pending);
  };
  write_file(saved(dir.path(), "A", "WowQuillory.lua"), table("aaaaaaaaaaaaaaaa", ""));
  write_file(saved(dir.path(), "B", "WowQuillory.lua"),
             table("bbbbbbbbbbbbbbbb", "[5] = { kills = 1 }"));
  const auto got = sightings::collect_for_run(dir.path(), {}, kSecret, true);
  std::vector<std::pair<std::string, bool>> order;
  for (const auto& s : got.sources) order.emplace_back(s.install, s.discovery);
  // B's trophy source moves ahead of A's facts although A is the earlier account; the ordinary
  // sources then follow in account order.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, bool>>{{"bbbbbbbbbbbbbbbb", true},
                                                              {"aaaaaaaaaaaaaaaa", false},
                                                              {"bbbbbbbbbbbbbbbb", false}}));
  // No pending entry with kills gives no trophy source, the cabinet stays.
  EXPECT_EQ(got.cabinets.size(), 2u);
}

TEST(Collect, CabinetsAreCapped) {
  TempDir dir;
  std::string characters, collected;
  for (int i = 1; i <= 55; ++i) {
    characters += fmt::format("[\"C{:02}\"] = {{ name = \"C\", level = {} }}, ", i, i);
  }
  // Written from high to low so that file order cannot pass for sorted order. Cutting the list as
  // written would keep 25,000 down to 5,001, whereas the test expects 1 to 20,000.
  for (int i = 25'000; i >= 1; --i) collected += fmt::format("[{}] = {{}}, ", i);
  write_file(saved(dir.path(), "A", "WowQuillory.lua"),
             fmt::format("WowQuillorySightings = {{ v = 1, id = \"aaaaaaaaaaaaaaaa\", "
                         "characters = {{ {} }} }}\n"
                         "WowQuilloryDB = {{ schemaVersion = 1, collected = {{ {} }} }}",
                         characters, collected));
  const auto got = sightings::collect_for_run(dir.path(), {}, kSecret, true);
  ASSERT_EQ(got.cabinets.size(), 1u);
  const auto& cabinet = got.cabinets[0];
  ASSERT_EQ(cabinet.trophies.size(), 20'000u);
  EXPECT_EQ(cabinet.trophies.front(), 1);
  EXPECT_EQ(cabinet.trophies.back(), 20'000);
  ASSERT_EQ(cabinet.characters.size(), 50u);
  // Levels run from 1 to 55 and 50 characters are kept, highest first, so C55 leads, C06 is last
  // and C01 to C05 are cut.
  EXPECT_EQ(cabinet.characters.front()["key"], json::Value("C55"));
  EXPECT_EQ(cabinet.characters.back()["key"], json::Value("C06"));
  EXPECT_EQ(cabinet.region, std::nullopt);
}

TEST(Collect, FilesThatCannotBeTakenContributeNothing) {
  TempDir dir;
  // Larger than any file is read; sparse, so it costs no space.
  const fs::path huge = saved(dir.path(), "A", "WowQuillory.lua");
  // The file has to exist before resize_file can extend it, here to one byte above the cap.
  write_file(huge, "");
  fs::resize_file(huge, files::READ_CAP + 1);
  const fs::path search = saved(dir.path(), "A", "QuillorySearch.lua");
  write_file(search, "QuillorySearchSightings = ");
  testing::internal::CaptureStderr();
  const auto got = sightings::collect_for_run(dir.path(), {}, kSecret, true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(got.sources.empty());
  EXPECT_TRUE(got.installs.empty());
  EXPECT_THAT(err, testing::StartsWith(fmt::format("sightings {}: ", huge.string())));
  // The leading line break proves that the second message starts its own line after the first; the
  // count below then rules out further lines.
  EXPECT_THAT(err, testing::HasSubstr(fmt::format("\nsightings {}: ", search.string())));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);

  // A game folder whose account folder cannot be listed.
  TempDir other;
  // A plain file stands where the account folder belongs, so listing it fails. That counts as
  // nothing to collect, without a message.
  write_file(other.path() / "WTF" / "Account", "not a folder");
  testing::internal::CaptureStderr();
  const auto nothing = sightings::collect_for_run(other.path(), {}, kSecret, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(nothing.sources.empty());
  EXPECT_TRUE(nothing.installs.empty());
  EXPECT_TRUE(nothing.cabinets.empty());
}

// A vendor row nested `levels` deep, itself counted: its `extra` member
// holds the tables below it.
std::string nested_row(int item, size_t levels) {
  // The row is one level and `extra` adds the rest: 3 levels give extra = {{}}. The braces are
  // passed as arguments, so fmt inserts them as they are. With 1 level `extra` is omitted, which
  // also keeps levels - 1 from wrapping below zero.
  const std::string extra = levels > 1 ? fmt::format(", extra = {}{}", std::string(levels - 1, '{'),
                                                     std::string(levels - 1, '}'))
                                       : "";
  return fmt::format("{{ k = \"vendor\", npc = 1, item = {}{} }}", item, extra);
}

// The delivery state holding one pending batch of `rows`, as saved and read
// back.
Checked<sightings::State> pending_read_back(const fs::path& archive, const Source& part) {
  sightings::State state;
  state.secret = std::string(32, 'a');
  // The null second argument to `due` stands for a slot with no record of sent rows. An error from
  // building, saving or opening is handed back to the caller, so success means the whole round
  // trip worked.
  auto batch = sightings::delivery::new_batch(part, sightings::due(part.rows, nullptr), 1);
  if (!batch) return std::unexpected(batch.error());
  state.delivery["g/o"].pending["slot"].push_back(*batch);
  if (auto saved = sightings::save(archive, state); !saved) return std::unexpected(saved.error());
  return sightings::open_state(archive);
}

// Whatever the collector takes, a pending batch of it can be read back from
// the delivery state: a fact as deep as the state can hold is taken, one a
// level deeper is left out with one line.
TEST(Collect, FactsTooDeepForTheDeliveryStateAreLeftOut) {
  TempDir dir;
  const fs::path game = dir.path() / "wow";
  const fs::path file = saved(game, "A", "WowQuillory.lua");
  // The deepest row accepted, counting the row's own table as level 1; the message below must name
  // the same number.
  constexpr size_t kDeepest = 504;
  // Depths of 504, 505 and 1: the first sits on the limit, the second is one past it, and the
  // third shows that facts after a refused one are still taken.
  write_file(file,
             fmt::format(R"(WowQuillorySightings = {{ v = 1, id = "0123456789abcdef",
  facts = {{ {{ d = {} }}, {{ d = {} }}, {{ d = {} }} }} }})",
                         nested_row(1, kDeepest), nested_row(2, kDeepest + 1), nested_row(3, 1)));
  testing::internal::CaptureStderr();
  const auto found = sightings::collect_for_run(game, {}, "s", true);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      fmt::format("sightings {}: 1 facts nested deeper than 504 levels left out\n", file.string()));
  ASSERT_EQ(found.sources.size(), 1u);
  const Source& taken = found.sources[0];
  ASSERT_EQ(taken.rows.size(), 2u);
  EXPECT_EQ(taken.rows[0]["item"].as_int(), 1);
  EXPECT_EQ(taken.rows[1]["item"].as_int(), 3);
  const auto read = pending_read_back(dir.path() / "archive", taken);
  EXPECT_TRUE(read) << (read ? "" : read.error().text);

  // The limit is the state's own: one level more and it could not be read.
  Source deeper = taken;
  // Set directly, bypassing the collector that would have dropped the row. The separate archive
  // folder keeps the state saved above out of this check.
  deeper.rows = {lua(nested_row(2, kDeepest + 1))};
  EXPECT_FALSE(pending_read_back(dir.path() / "deeper", deeper));
}

TEST(Sources, CollectorTablesOfTheWrongFormGiveNoSources) {
  struct Row {
    const char* name;
    std::string table;
    size_t sources;
  };
  // `v` is passed as text and put in unquoted, so a row can tell the integer 1 from the float 1.0,
  // which is refused.
  const auto t = [](std::string_view v, std::string_view id) {
    return fmt::format("{{ v = {}, id = \"{}\", facts = {{ {{ d = {{ k = \"item\" }} }} }} }}", v,
                       id);
  };
  // The id lengths are tested on both sides of each bound: 16 and 64 digits are accepted, 15 and
  // 65 refused. In the last row the entry 5 and the table around it, which has no facts, give one
  // source each.
  const std::vector<Row> rows = {
      {"16 lowercase digits", t("1", "0123456789abcdef"), 1},
      {"64 lowercase digits", t("1", std::string(64, 'e')), 1},
      {"16 digits in capitals", t("1", "0123456789ABCDEF"), 0},
      {"15 digits", t("1", "0123456789abcde"), 0},
      {"65 digits", t("1", std::string(65, 'e')), 0},
      {"not hexadecimal", t("1", "0123456789abcdeg"), 0},
      {"v 2", t("2", "0123456789abcdef"), 0},
      {"v 1.0", t("1.0", "0123456789abcdef"), 0},
      {"not a table", "'0123456789abcdef'", 0},
      {"an older entry that is no table", "{ v = 1, id = '0123456789abcdef', older = { 5 } }", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sources = sightings::from_quillory(lua(row.table));
    EXPECT_EQ(sources.size(), row.sources);
    // Only the row with the malformed older entry expects 2. Older sources come first, so index 0
    // is that entry: no rows, and an empty object as its client.
    if (row.sources == 2) {
      EXPECT_TRUE(sources[0].rows.empty());
      EXPECT_EQ(sources[0].client, json::Value::empty_object());
    }
  }
}

TEST(Sources, TrackerInstallIds) {
  // Pins the derivation itself: a change to it would give the same account a different install id
  // under an unchanged secret.
  EXPECT_EQ(sightings::tracker_install(kSecret, "Main"), "51b0bbf0bb77bcd4421c1cf5ce50fc36");
  EXPECT_NE(sightings::tracker_install(kSecret, "Main"),
            sightings::tracker_install(kSecret, "Alt"));
}

TEST(Sources, ImportsPairKillCountsWithInstalls) {
  kills::Kills a, c, d;
  a.add_name("Hogger", 3);
  c.add_id(448, 2, "Hogger");
  d.add_name("Murloc", 1);
  // The map holds copies, so `a` and `c` can still be compared after it is moved away. B has an
  // install but no counts and D has counts but no install, so only A and C are paired, each count
  // now under its install id.
  std::map<std::string, kills::Kills> counts{{"A", a}, {"C", c}, {"D", d}};
  const auto pairs =
      sightings::pair_imports({{"A", "i1"}, {"B", "i2"}, {"C", "i3"}}, std::move(counts));
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, kills::Kills>>{{"i1", a}, {"i3", c}}));
}

}  // namespace
