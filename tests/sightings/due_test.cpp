// Row keys, the merge, due rows and which due rows may be offered.
#include "sightings/due.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "sightings/delivery/eligible.h"
#include "sightings/delivery/known.h"
#include "sightings/delivery/slot.h"
#include "sightings/digest.h"
#include "sightings/row_memo.h"
#include "support/json_text.h"

namespace {

using sightings::DueRow;
using sightings::Source;
using sightings::State;

constexpr auto& j = testing_support::parsed;

std::vector<json::Value> rows(std::initializer_list<std::string_view> texts) {
  std::vector<json::Value> out;
  for (const auto t : texts) out.push_back(j(t));
  return out;
}

// Joins the keys with spaces in the order given, so the comparisons below check the order as well
// as the selection. The parameter is generic to take any range of due rows.
std::string keys(const auto& due) {
  std::string out;
  for (const DueRow& d : due) out += (out.empty() ? "" : " ") + d.key;
  return out;
}

TEST(RowKey, KindAndKeyFields) {
  const std::string long_name(300, 'n');
  // Each of these 300 letters takes two bytes in UTF-8. The limit of 200 characters is therefore
  // 400 bytes, while a cut at 200 bytes would leave only 100 letters.
  const std::string long_accented = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\u00e9";
    return s;
  }();
  struct Row {
    const char* name;
    json::Value row;
    std::optional<std::string> key;
  };
  // The kind comes first, then its fields, joined by bars; a missing or null field stays as an
  // empty part so that later fields keep their place. Coordinates become cells: on the npc grid
  // 0.5 gives 50 of 100, on the area grid 25 of 50. A coordinate of exactly 1.0 would give 100 or
  // 50, one past the end, and is put in the last cell, 99 or 49. Bars inside a text become
  // slashes, as they would otherwise read as separators. Trimming also covers the no-break space
  // and the em space.
  const std::vector<Row> table = {
      {"vendor", j(R"({"k":"vendor","npc":1234,"item":5678})"), "vendor|1234|5678"},
      {"missing field is empty", j(R"({"k":"quest_end","quest":12,"id":7})"), "quest_end|12||7"},
      {"null field is empty", j(R"({"k":"quest_end","quest":12,"by":null,"id":7})"),
       "quest_end|12||7"},
      {"npc cells, y 1.0 in the last cell",
       j(R"({"k":"npc","npc":1234,"map":1411,"x":0.5,"y":1.0})"), "npc|1234|1411|50|99"},
      {"x 1.0 in cell 99", j(R"({"k":"npc","npc":1,"map":2,"x":1.0,"y":0})"), "npc|1|2|99|0"},
      {"x outside 0 to 1", j(R"({"k":"npc","npc":1,"map":2,"x":1.2,"y":0.5})"), std::nullopt},
      {"x missing", j(R"({"k":"npc","npc":1,"map":2,"y":0.5})"), std::nullopt},
      {"x as text", j(R"({"k":"npc","npc":1,"map":2,"x":"0.5","y":0.5})"), std::nullopt},
      {"area on the coarse grid", j(R"({"k":"area","map":1,"x":0.5,"y":1.0,"name":"Vale"})"),
       "area|1|25|49|Vale"},
      {"text trimmed, bar turned into a slash",
       j(R"({"k":"trainer","npc":1,"spell":2,"name":" a|b ","rank":"\u00a0R\u2003"})"),
       "trainer|1|2|a/b|R"},
      {"long text cut to 200 characters",
       json::Value::object({{"k", "trainer"}, {"npc", 1}, {"spell", 2}, {"name", long_name}}),
       "trainer|1|2|" + long_name.substr(0, 200) + "|"},
      {"200 characters, not bytes",
       json::Value::object({{"k", "trainer"}, {"npc", 1}, {"spell", 2}, {"name", long_accented}}),
       "trainer|1|2|" + long_accented.substr(0, 400) + "|"},
      {"integer 2", j(R"({"k":"vendor","npc":1,"item":2})"), "vendor|1|2"},
      {"float 2.0", j(R"({"k":"vendor","npc":1,"item":2.0})"), "vendor|1|2.0"},
      {"other values as compact JSON", j(R"({"k":"vendor","npc":true,"item":[1, {"b":2,"a":1}]})"),
       R"(vendor|true|[1,{"a":1,"b":2}])"},
      {"unknown kind", j(R"({"k":"bogus","npc":1})"), std::nullopt},
      {"kind not a text", j(R"({"k":5})"), std::nullopt},
      {"not an object", j(R"(["vendor"])"), std::nullopt},
  };
  // An empty optional is a valid result: such a row has no identity to merge or record, so it can
  // never become due.
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sightings::row_key(row.row), row.key);
  }
}

TEST(Due, MergesByKeyAtTheFirstPosition) {
  // The first and third rows share the key vendor|1|1. The later one replaces the name with "B",
  // the level 10 stays from the earlier one, and the result keeps the first position. The npc row
  // has x 3, outside the grid, and so no key. Item 2.0 has another key than item 2 and stays a row
  // of its own. A null pointer for the checkpoints means nothing was accepted before.
  const auto due = sightings::due(
      rows({R"({"k":"vendor","npc":1,"item":1,"name":"A","level":10})",
            R"({"k":"vendor","npc":1,"item":2})", R"({"k":"vendor","npc":1,"item":1,"name":"B"})",
            R"({"k":"npc","npc":1,"map":1,"x":3,"y":0})", R"({"k":"vendor","npc":1,"item":2.0})"}),
      nullptr);
  EXPECT_EQ(keys(due), "vendor|1|1 vendor|1|2 vendor|1|2.0");
  EXPECT_EQ(json::to_string(due[0].row),
            R"({"item":1,"k":"vendor","level":10,"name":"B","npc":1})");
}

// Who saw a row is no part of its content for this purpose. If it were, each further character to
// meet the same vendor would make the row due again.
TEST(Due, CheckpointLeavesOutSeenBy) {
  const json::Value seen = j(R"({"k":"vendor","npc":1,"item":1,"name":"A","seen_by":"Alice"})");
  const json::Value unseen = j(R"({"k":"vendor","npc":1,"item":1,"name":"A"})");
  EXPECT_EQ(sightings::checkpoint_value(seen), sightings::digest(unseen));

  // Accepted as seen by Alice; seen again by Bob: not due. Renamed: due.
  const sightings::Checkpoints sent = {{"vendor|1|1", sightings::checkpoint_value(seen)}};
  const auto again = sightings::due(
      rows({R"({"k":"vendor","npc":1,"item":1,"name":"A","seen_by":"Bob"})"}), &sent);
  EXPECT_TRUE(again.empty());
  const auto renamed = sightings::due(
      rows({R"({"k":"vendor","npc":1,"item":1,"name":"Z","seen_by":"Bob"})"}), &sent);
  ASSERT_EQ(renamed.size(), 1u);
  // The row to be sent still carries seen_by; only the checkpoint is taken without it.
  EXPECT_EQ(renamed[0].row["seen_by"], json::Value("Bob"));
  EXPECT_EQ(renamed[0].checkpoint,
            sightings::digest(j(R"({"k":"vendor","npc":1,"item":1,"name":"Z"})")));
  EXPECT_NE(renamed[0].checkpoint, *sent.get("vendor|1|1"));
}

// The state of a game folder with this account's record and another's.
constexpr std::string_view kMe = "g/me";
// The second record is needed because rows in flight under one account can hold back the offer of
// another.
constexpr std::string_view kOther = "g/other";
// The empty last part matches source_of, whose default client has no ruleset.
constexpr std::string_view kSlot = "g:quillory:I:11508:enUS:";
// Discovery rows have their own slot, so their sent checkpoints are kept apart from those of
// regular rows.
constexpr std::string_view kDiscoverySlot = "g:quillory:I:11508:enUS:finds:collector";

Source source_of(bool discovery, std::vector<json::Value> r,
                 std::string_view client = R"({"build":"11508","locale":"enUS"})") {
  return {.install = "I",
          .rows = std::move(r),
          .client = j(client),
          .source = "quillory",
          .discovery = discovery};
}

// Naming a key is enough to create its empty record, so both accounts exist before a case adds
// anything.
State two_accounts() {
  State s;
  s.delivery[std::string(kMe)];
  s.delivery[std::string(kOther)];
  return s;
}

// Only the key matters here. The checkpoint "x" can equal no digest, so a row held back by this
// batch is held back for its key and not for its content.
sightings::delivery::Batch pending_with(std::string key) {
  return {.body = json::Value::empty_object(), .checkpoints = {{std::move(key), "x"}}};
}

TEST(Eligible, HoldsBackWhatMayNotBeOffered) {
  const auto a = j(R"({"k":"vendor","npc":1,"item":1})");
  const auto b = j(R"({"k":"vendor","npc":1,"item":2})");
  const auto c = j(R"({"k":"vendor","npc":1,"item":3})");
  // At x 0 and y 0 the cell is 0|0, which gives the key npc|1|1|0|0 used in the table.
  const auto na = j(R"({"k":"npc","npc":1,"map":1,"x":0,"y":0})");
  const auto nb = j(R"({"k":"npc","npc":2,"map":1,"x":0,"y":0})");
  const auto nc = j(R"({"k":"npc","npc":3,"map":1,"x":0,"y":0})");
  const Source regular = source_of(false, {a, b, c});
  const Source finds = source_of(true, {na, nb, nc});
  const json::Value client = regular.client;
  // Writes to this account's record under the regular slot only, so the refusal cases all use the
  // regular source.
  auto refuse = [](State& s, std::string_view key, json::Value value) {
    s.delivery[std::string(kMe)].rejected[std::string(kSlot)][std::string(key)] = std::move(value);
  };

  struct Row {
    const char* name;
    std::function<void(State&)> setup;
    const Source* source;
    std::string_view slot;
    // Holds back regular rows only: the discovery source still offers its three rows when this is
    // false.
    bool regular_allowed;
    std::string expect;
  };
  // Each case changes one thing in an otherwise empty state. A row is held back if its checkpoint
  // equals the one sent, if its refused value equals the current one, if its key is pending in the
  // same slot of another account, or, for discoveries, if its key is in the known list for the
  // same build and locale. In the last two cases "changed" equals no digest, so the row is still
  // due; among discoveries it moves behind those never sent, while regular rows stay in place.
  const std::vector<Row> table = {
      {"all due", [](State&) {}, &regular, kSlot, true, "vendor|1|1 vendor|1|2 vendor|1|3"},
      {"no source", [](State&) {}, nullptr, kSlot, true, ""},
      {"regular rows not allowed", [](State&) {}, &regular, kSlot, false, ""},
      {"discovery rows while regular rows are not allowed", [](State&) {}, &finds, kDiscoverySlot,
       false, "npc|1|1|0|0 npc|2|1|0|0 npc|3|1|0|0"},
      {"accepted and unchanged",
       [&](State& s) { s.sent[std::string(kSlot)]["vendor|1|2"] = sightings::checkpoint_value(b); },
       &regular, kSlot, true, "vendor|1|1 vendor|1|3"},
      {"refused in this form",
       [&](State& s) { refuse(s, "vendor|1|1", sightings::delivery::refused_value(a, client)); },
       &regular, kSlot, true, "vendor|1|2 vendor|1|3"},
      {"refused by another application version",
       [&](State& s) {
         // Client and row digests match the current ones, so only the version sets this refusal
         // aside. The case needs config::VERSION to be another text than this one.
         refuse(s, "vendor|1|1",
                json::Value::array({"0.1.16", sightings::digest(client), sightings::digest(a)}));
       },
       &regular, kSlot, true, "vendor|1|1 vendor|1|2 vendor|1|3"},
      {"refused for another client build",
       [&](State& s) {
         // Here only the client digest differs, as the build is "1" instead of "11508", and the
         // row may be offered again.
         refuse(s, "vendor|1|1",
                sightings::delivery::refused_value(a, j(R"({"build":"1","locale":"enUS"})")));
       },
       &regular, kSlot, true, "vendor|1|1 vendor|1|2 vendor|1|3"},
      {"in flight under another account",
       [](State& s) {
         // Same slot and same key under the other account: the row waits, because it would
         // otherwise be sent twice at once.
         s.delivery[std::string(kOther)].pending[std::string(kSlot)] = {pending_with("vendor|1|3")};
       },
       &regular, kSlot, true, "vendor|1|1 vendor|1|2"},
      {"pending under another account's other slot",
       [](State& s) {
         // The slot differs, so the same key does not hold the row back.
         s.delivery[std::string(kOther)].pending["elsewhere"] = {pending_with("vendor|1|3")};
       },
       &regular, kSlot, true, "vendor|1|1 vendor|1|2 vendor|1|3"},
      {"pending in this account's own record",
       [](State& s) {
         // Batches pending in the account's own record are not filtered out by this function; the
         // row is still listed.
         s.delivery[std::string(kMe)].pending[std::string(kSlot)] = {pending_with("vendor|1|3")};
       },
       &regular, kSlot, true, "vendor|1|1 vendor|1|2 vendor|1|3"},
      {"known discovery", [](State& s) { s.known["11508:enUS"].ids = {"npc|2|1|0|0"}; }, &finds,
       kDiscoverySlot, true, "npc|1|1|0|0 npc|3|1|0|0"},
      {"known list of another scope", [](State& s) { s.known["11508:deDE"].ids = {"npc|2|1|0|0"}; },
       &finds, kDiscoverySlot, true, "npc|1|1|0|0 npc|2|1|0|0 npc|3|1|0|0"},
      {"regular rows never meet the known list",
       [](State& s) { s.known["11508:enUS"].ids = {"vendor|1|1"}; }, &regular, kSlot, true,
       "vendor|1|1 vendor|1|2 vendor|1|3"},
      {"new discoveries first",
       [](State& s) { s.sent[std::string(kDiscoverySlot)]["npc|1|1|0|0"] = "changed"; }, &finds,
       kDiscoverySlot, true, "npc|2|1|0|0 npc|3|1|0|0 npc|1|1|0|0"},
      {"regular rows keep their order",
       [](State& s) { s.sent[std::string(kSlot)]["vendor|1|1"] = "changed"; }, &regular, kSlot,
       true, "vendor|1|1 vendor|1|2 vendor|1|3"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    // A fresh state for each case keeps one setup from affecting the next.
    State s = two_accounts();
    row.setup(s);
    // Guards the case without a source, which passes a null pointer and must give no rows.
    const bool discovery = row.source != nullptr && row.source->discovery;
    EXPECT_EQ(keys(sightings::delivery::eligible_rows(s, kMe, row.slot, row.source, discovery,
                                                      row.regular_allowed)),
              row.expect);
  }
}

// The scope is build and locale joined by a colon. A build given as a number counts as empty,
// giving ":enUS", and an empty or null client gives just ":" instead of failing.
TEST(Eligible, KnownScope) {
  EXPECT_EQ(sightings::delivery::known_scope(j(R"({"build":"11508","locale":"enUS"})")),
            "11508:enUS");
  EXPECT_EQ(sightings::delivery::known_scope(j(R"({"build":11508,"locale":"enUS"})")), ":enUS");
  EXPECT_EQ(sightings::delivery::known_scope(j("{}")), ":");
  EXPECT_EQ(sightings::delivery::known_scope(j("null")), ":");
}

}  // namespace

namespace {

// Rows accepted as they were, then the file written again: the rows the
// memo lets through give exactly the due rows of all the rows, whatever
// happened to them, so the memo never hides a row that is due.
TEST(RowMemo, LetsThroughEveryRowThatIsDue) {
  // Rows 0 and 2 share the key vendor|1|1 and merge to price 6, which is what counts as accepted.
  // The seen_by on row 2 does not enter the checkpoint. The last row has an unknown kind and thus
  // no key, so it must never show up as due.
  const std::vector<std::string> before = {
      R"({"k":"vendor","npc":1,"item":1,"price":5})",
      R"({"k":"vendor","npc":1,"item":2,"price":7})",
      R"({"k":"vendor","npc":1,"item":1,"price":6,"seen_by":"A"})",
      R"({"k":"item","item":9,"name":"Axe"})",
      R"({"k":"bogus"})",
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> change;
    const char* due;  // the keys due afterwards
  };
  // What counts is the merged content, not whether a row is new. Appending row 0 again, swapping
  // rows 0 and 2 or removing row 2 makes price 5 win over the accepted 6, so vendor|1|1 is due.
  // Removing row 0 leaves price 6 and nothing is due. A key whose rows are all gone has nothing
  // left to send.
  const std::vector<Case> table = {
      {"written again unchanged", [](auto&) {}, ""},
      {"the last rows made again, in order",
       [](auto& r) {
         r.push_back(r[3]);
         r.push_back(r[4]);
       },
       ""},
      {"another character sees a row again",
       [](auto& r) { r.push_back(R"({"k":"item","item":9,"name":"Axe","seen_by":"B"})"); }, ""},
      {"a new row", [](auto& r) { r.push_back(R"({"k":"vendor","npc":1,"item":3})"); },
       "vendor|1|3"},
      {"a row of a key made again with its earlier content", [](auto& r) { r.push_back(r[0]); },
       "vendor|1|1"},
      {"two rows of one key swapped", [](auto& r) { std::swap(r[0], r[2]); }, "vendor|1|1"},
      {"the later row of a key gone", [](auto& r) { r.erase(r.begin() + 2); }, "vendor|1|1"},
      {"the earlier row of a key gone, the later one said it all",
       [](auto& r) { r.erase(r.begin()); }, ""},
      {"every row of a key gone", [](auto& r) { r.erase(r.begin() + 3); }, ""},
      {"a row's content changed",
       [](auto& r) { r[1] = R"({"k":"vendor","npc":1,"item":2,"price":8})"; }, "vendor|1|2"},
      {"rows trimmed from the front, one added",
       [](auto& r) {
         // Drops rows 0 and 1. Row 2 still gives price 6 for vendor|1|1, so only the added item 10
         // is due.
         r.erase(r.begin(), r.begin() + 2);
         r.push_back(R"({"k":"item","item":10})");
       },
       "item|10"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    std::vector<json::Value> was;
    for (const auto& t : before) was.push_back(j(t));
    sightings::Checkpoints sent;
    // Records every merged row as accepted, as after a complete delivery of the first rows.
    for (const DueRow& row : sightings::due(was, nullptr)) sent[row.key] = row.checkpoint;
    // Without an earlier memo this call just describes the first rows. The memo must be made from
    // the same rows as the checkpoints, since it stands for what has already been dealt with.
    const sightings::RowMemo memo = sightings::changed_since(was, nullptr).memo;

    std::vector<std::string> texts = before;
    c.change(texts);
    std::vector<json::Value> now;
    for (const auto& t : texts) now.push_back(j(t));
    // The memo works on unmerged rows. When one row of a key changes, the others that shape its
    // merged content matter as well, or merging the filtered rows would give something else than
    // merging them all.
    const sightings::Changed changed = sightings::changed_since(now, &memo);
    EXPECT_EQ(keys(sightings::due(changed.rows, &sent)), c.due);
    // The stronger check: filtering first must give the same due rows as no filtering, not just
    // the same keys. The memo may let too much through, but never too little.
    EXPECT_EQ(sightings::due(changed.rows, &sent), sightings::due(now, &sent));
    // The memo made now lets nothing through for the same rows.
    EXPECT_TRUE(sightings::changed_since(now, &changed.memo).rows.empty());
  }
}

}  // namespace
