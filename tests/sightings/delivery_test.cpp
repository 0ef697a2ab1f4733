/*
 * Checks how a source's rows turn into delivery batches, working only on values in memory. Small
 * builders make the rows, the source and its characters, and the tests pass these to the digest,
 * slot and batch functions and compare the results as exact JSON text. Digests come first because
 * a refused value is built from them. Halving is then tried both on a fresh batch and on one read
 * from stored state, where facts and checkpoints may differ in number.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "crypto/crypto.h"
#include "sightings/delivery/delivery.h"
#include "sightings/digest.h"
#include "sightings/state.h"
#include "sightings/values.h"

namespace {

using sightings::DueRow;
using sightings::Source;
using sightings::delivery::Batch;
using testing::MatchesRegex;

// Members may be given in any order: serialising sorts the keys, so the expected texts in these
// tests are written in byte order, with "A" before "z".
json::Value obj(std::vector<std::pair<std::string, json::Value>> members) {
  return json::Value::object(std::move(members));
}

// Each row is checked in three steps: the value gives the text, the value gives the digest, and
// SHA-256 of the text gives the same 16 hex digits. A failure therefore shows whether the
// serialising or the hashing has changed.
TEST(Digest, IsTakenOverCompactSortedJson) {
  struct Row {
    const char* name;
    json::Value v;
    const char* text;  // the JSON text the digest is taken over
    const char* digest;
  };
  // Integer 2 and float 2.0 serialise as "2" and "2.0", so their digests differ and a change of
  // number type counts as a change of content. Control characters are escaped, while other
  // non-ASCII text stays as raw UTF-8.
  const std::vector<Row> rows = {
      {"keys sorted, slash kept", obj({{"b", 1}, {"a", "x/y"}}), R"({"a":"x/y","b":1})",
       "0acee55b8e12ac14"},
      {"line feed", "line\nfeed", R"("line\nfeed")", "306ba157f2f5350b"},
      {"unit separator", "\x1f", R"("\u001f")", "6e1f297fd3657440"},
      {"non-ASCII as UTF-8", "Zo\u00eb \u2713", "\"Zo\u00eb \u2713\"", "dd64b1a66a00cb36"},
      {"integer 2", 2, "2", "d4735e3a265e16ee"},
      {"float 2.0", 2.0, "2.0", "d84bdb34d4eeef40"},
      {"nested",
       obj({{"z", json::Value::array({1, obj({{"b", true}, {"a", nullptr}})})}, {"A", -3}}),
       R"({"A":-3,"z":[1,{"a":null,"b":true}]})", "d1174f67785fa7e0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(json::to_string(row.v), row.text);
    EXPECT_EQ(sightings::digest(row.v), json::Value(row.digest));
    EXPECT_EQ(crypto::sha256_hex(row.text).substr(0, 16), row.digest);
  }
}

TEST(Delivery, RefusedValueNamesVersionClientAndRow) {
  const json::Value row = obj({{"k", "item"}, {"item", 5}});
  const json::Value client = obj({{"build", "1"}});
  // The order is fixed: version, client digest, row digest. If one of the three differs, the
  // stored value no longer equals the current one.
  EXPECT_EQ(
      sightings::delivery::refused_value(row, client),
      json::Value::array({config::VERSION, sightings::digest(client), sightings::digest(row)}));
}

// All three client facts are texts here, which gives the longest slot. The tests below remove or
// replace facts to see which parts of the slot go empty.
Source collector(bool discovery = false) {
  return {.install = "I",
          .client = obj({{"build", "11508"}, {"locale", "enUS"}, {"ruleset", "classic"}}),
          .source = "quillory",
          .discovery = discovery};
}

TEST(Delivery, Slots) {
  const std::string gid = "0123456789abcdef";
  // A missing fact leaves its part empty but keeps the colon, so this slot ends in "enUS:" and the
  // parts stay at their positions.
  Source no_ruleset = collector();
  no_ruleset.client = obj({{"build", "11508"}, {"locale", "enUS"}});
  // The number 11508 is not a text and counts as missing, just like the absent locale and ruleset,
  // which leaves ":::" after the install.
  Source no_facts = collector();
  no_facts.client = obj({{"build", 11508}});
  // For this source name the slot stops after the install: the build in its client is not used.
  Source tracker{.install = "T", .client = obj({{"build", "11508"}}), .source = "talvon"};
  // For a discovery source the kind of the first row picks the slot. With trophy_pending in front,
  // or with no rows, it ends in "I:collector"; with npc in front it carries build and locale and
  // ends in "finds:collector". The same two rows in the other order thus land in another slot.
  Source trophy_first = collector(true);
  trophy_first.rows = {obj({{"k", "trophy_pending"}}), obj({{"k", "npc"}})};
  Source npc_first = collector(true);
  npc_first.rows = {obj({{"k", "npc"}}), obj({{"k", "trophy_pending"}})};
  struct Row {
    const char* name;
    Source source;
    const char* slot;
  };
  const std::vector<Row> rows = {
      {"collector", collector(), "0123456789abcdef:quillory:I:11508:enUS:classic"},
      {"without a ruleset", no_ruleset, "0123456789abcdef:quillory:I:11508:enUS:"},
      {"facts that are no texts", no_facts, "0123456789abcdef:quillory:I:::"},
      {"tracker", tracker, "0123456789abcdef:talvon:T"},
      {"discovery without rows", collector(true), "0123456789abcdef:quillory:I:collector"},
      {"trophy row first", trophy_first, "0123456789abcdef:quillory:I:collector"},
      {"npc row first", npc_first, "0123456789abcdef:quillory:I:11508:enUS:finds:collector"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string slot = sightings::delivery::slot(gid, row.source);
    EXPECT_EQ(slot, row.slot);
    // The slot text alone has to tell whether it is a discovery slot, as no source is passed here.
    EXPECT_EQ(sightings::delivery::is_discovery_slot(slot), row.source.discovery);
  }
  // Two shorter forms of the same slot, shortest first: one without client facts, one without the
  // ruleset part and its colon.
  EXPECT_EQ(sightings::delivery::earlier_slots(gid, collector()),
            (std::array<std::string, 2>{"0123456789abcdef:quillory:I",
                                        "0123456789abcdef:quillory:I:11508:enUS"}));
}

// Makes one row per entry, numbered from 1: entry 0 gives key "item|1" and checkpoint "c1". An
// empty entry means that the row has no seen_by member at all, not an empty one.
std::vector<DueRow> due_rows(std::vector<std::string> seen_by) {
  std::vector<DueRow> out;
  for (size_t i = 0; i < seen_by.size(); ++i) {
    json::Value row = obj({{"k", "item"}, {"item", static_cast<int64_t>(i + 1)}});
    if (!seen_by[i].empty())
      row = obj({{"k", "item"}, {"item", static_cast<int64_t>(i + 1)}, {"seen_by", seen_by[i]}});
    out.push_back({fmt::format("item|{}", i + 1), row, json::Value(fmt::format("c{}", i + 1))});
  }
  return out;
}

Source with_characters(bool discovery = false) {
  Source s = collector(discovery);
  // Two of the five entries can match no row: one has no key, the other has a number as its key.
  // They must not turn up in a batch or upset the matching.
  s.characters = {obj({{"key", "Alice"}, {"name", "Alice"}}), obj({{"key", "Bob"}}),
                  obj({{"name", "Keyless"}}), obj({{"key", 5}}), obj({{"key", "Cara"}})};
  return s;
}

// Writes "?" for a key that is not a text, so an entry that should have been left out would show
// up in the compared string.
std::string keys_of(const json::Value& characters) {
  std::string out;
  for (const auto& c : characters.as_array())
    out += std::string(c["key"].as_string().value_or("?")) + ";";
  return out;
}

TEST(Delivery, NewBatch) {
  // Cara is named twice, Alice after her, and Nobody has no character entry. The batch lists Alice
  // and then Cara, once each, in the order of the source and not of the rows. Bob is left out
  // because no row names him, and the row seen by Nobody is still sent.
  const auto rows = due_rows({"Cara", "", "Alice", "Cara", "Nobody"});
  auto batch = sightings::delivery::new_batch(with_characters(), rows, 1'700'000'000);
  ASSERT_TRUE(batch) << batch.error();
  const json::Value& body = batch->body;
  EXPECT_THAT(std::string(body["batchId"].as_string().value_or("")), MatchesRegex("[0-9a-f]{32}"));
  // Everything but the batch id, in byte order of the keys.
  const std::string text = json::to_string(body);
  // The cut works because "batchId" sorts before "characters", so the random id is the only thing
  // removed.
  EXPECT_EQ(
      text.substr(text.find(",\"characters\"")),
      R"(,"characters":[{"key":"Alice","name":"Alice"},{"key":"Cara"}],)"
      R"("client":{"build":"11508","locale":"enUS","ruleset":"classic"},)"
      R"("facts":[{"item":1,"k":"item","seen_by":"Cara"},{"item":2,"k":"item"},)"
      R"({"item":3,"k":"item","seen_by":"Alice"},{"item":4,"k":"item","seen_by":"Cara"},)"
      R"({"item":5,"k":"item","seen_by":"Nobody"}],"install":"I","source":"quillory","v":1})");
  ASSERT_EQ(batch->checkpoints.size(), 5u);
  // Checkpoints run parallel to the facts: index 2 belongs to the third fact, item 3.
  EXPECT_EQ(batch->checkpoints[2], (sightings::delivery::Checkpoint{"item|3", "c3"}));
  EXPECT_EQ(batch->created, 1'700'000'000u);

  // The same rows again differ only in the batch id.
  auto again = sightings::delivery::new_batch(with_characters(), rows, 1'700'000'000);
  ASSERT_TRUE(again);
  EXPECT_NE(again->body["batchId"], body["batchId"]);
  EXPECT_EQ(sightings::with_member(again->body, "batchId", body["batchId"]), body);
  EXPECT_EQ(again->checkpoints, batch->checkpoints);

  // Rows that no character made: no characters. A discovery batch says so.
  auto plain = sightings::delivery::new_batch(with_characters(true), due_rows({"", ""}), 5);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body["characters"], json::Value::array({}));
  EXPECT_EQ(plain->body["discovery"], json::Value(true));
  // A regular body has no discovery member at all, rather than one set to false.
  EXPECT_EQ(body.find("discovery"), nullptr);
}

TEST(Delivery, HalvingGivesTwoBatchesOfTheirOwn) {
  // Five rows split at 5 / 2 = 2, so the first half gets two and the second gets three. The
  // characters are chosen anew for each half: Alice and Cara for the first, and Bob, once for his
  // two rows, for the second.
  auto whole = sightings::delivery::new_batch(with_characters(true),
                                              due_rows({"Alice", "Cara", "Bob", "", "Bob"}), 1);
  ASSERT_TRUE(whole);
  auto halves = sightings::delivery::halve(*whole, 9);
  ASSERT_TRUE(halves) << halves.error();
  const auto& [first, second] = *halves;

  EXPECT_EQ(json::to_string(first.body["facts"]),
            R"([{"item":1,"k":"item","seen_by":"Alice"},{"item":2,"k":"item","seen_by":"Cara"}])");
  EXPECT_EQ(second.body["facts"].size(), 3u);
  EXPECT_EQ(keys_of(first.body["characters"]), "Alice;Cara;");
  EXPECT_EQ(keys_of(second.body["characters"]), "Bob;");
  // Checkpoints are cut at the same index as the facts, since otherwise accepting one half would
  // record rows of the other.
  EXPECT_EQ(first.checkpoints,
            std::vector(whole->checkpoints.begin(), whole->checkpoints.begin() + 2));
  EXPECT_EQ(second.checkpoints,
            std::vector(whole->checkpoints.begin() + 2, whole->checkpoints.end()));
  EXPECT_EQ(first.created, 9u);
  EXPECT_EQ(second.created, 9u);

  // The set needs an ordering, given here by the JSON text. Equal ids would collapse into one
  // entry and bring the size below 3.
  std::set<json::Value, decltype([](const json::Value& a, const json::Value& b) {
             return json::to_string(a) < json::to_string(b);
           })>
      ids{whole->body["batchId"], first.body["batchId"], second.body["batchId"]};
  EXPECT_EQ(ids.size(), 3u) << "each half has a new id";
  for (const Batch* half : {&first, &second}) {
    for (const char* kept : {"client", "discovery", "install", "source", "v"})
      EXPECT_EQ(half->body[kept], whole->body[kept]) << kept;
  }

  // One row cannot be halved.
  auto one = sightings::delivery::new_batch(collector(), due_rows({""}), 1);
  ASSERT_TRUE(one);
  EXPECT_FALSE(sightings::delivery::halve(*one, 2));
}

// A stored batch whose body lost facts is counted by its checkpoints, and a
// fact it lacks reads as null.
TEST(Delivery, HalvingAStoredBatchWithFewerFactsThanCheckpoints) {
  // The first stored batch has one fact for three checkpoints, the second has two checkpoints and
  // no facts member.
  auto state = sightings::parse_state(
      R"({"delivery":{"g/o":{"pending":{"s":[)"
      R"({"body":{"v":1,"facts":[{"k":"item","seen_by":"A"}],"characters":[{"key":"A"}]},)"
      R"("checkpoints":[["a",1],["b",2],["c",3]]},)"
      R"({"body":{"v":1},"checkpoints":[["a",1],["b",2]]}]}}}})");
  ASSERT_TRUE(state) << state.error();
  const auto& stored = state->delivery.at("g/o").pending.at("s");

  EXPECT_TRUE(stored[0].fact(2).is_null());
  // Three checkpoints split at 3 / 2 = 1. The first half takes the only fact, and the second is
  // filled with two nulls so that facts and checkpoints match in number again.
  auto halves = sightings::delivery::halve(stored[0], 4);
  ASSERT_TRUE(halves) << halves.error();
  EXPECT_EQ(json::to_string(halves->first.body["facts"]), R"([{"k":"item","seen_by":"A"}])");
  EXPECT_EQ(keys_of(halves->first.body["characters"]), "A;");
  EXPECT_EQ(json::to_string(halves->second.body["facts"]), "[null,null]");
  // Null facts name no character, so A is not carried into this half.
  EXPECT_EQ(halves->second.body["characters"], json::Value::array({}));
  EXPECT_EQ(halves->second.checkpoints.size(), 2u);

  auto bare = sightings::delivery::halve(stored[1], 4);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(json::to_string(bare->first.body["facts"]), "[null]");
  EXPECT_EQ(json::to_string(bare->second.body["facts"]), "[null]");
}

}  // namespace
