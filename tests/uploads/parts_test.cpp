// A snapshot as the uploads see it: the WoW account id, the cleaning, the
// cutting into parts, the name rule, the canonical text and its digest, and
// the state file's reader and writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "json/json.h"
#include "support/json_text.h"
#include "uploads/parts.h"
#include "uploads/state.h"

namespace {

using json::Value;
using uploads::AccountState;
using uploads::Part;
using uploads::Sent;
using uploads::State;

using testing_support::parsed;

// Keeps the order of the parts, so a comparison with the result checks the order that cut returns
// as well as the names.
std::vector<std::string> names(const std::vector<Part>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.name);
  return out;
}

// The digests are written out, not computed, because the ids are keys in the state file: another
// way of making them would leave the recorded accounts unmatched. Each is 32 hex digits, half of a
// SHA-256 digest in hex.
TEST(AccountId, FirstHalfOfTheFolderNamesDigest) {
  EXPECT_EQ(uploads::account_id("ACC"), "2dde6d03ddaa287e3ac95b4befe8f38e");
  // The literal is split because a \x escape takes in the hex digits that follow it: joined up,
  // \xaf and the "c" of "code" would be read as one escape, \xafc, which does not fit a char.
  EXPECT_EQ(uploads::account_id("\xc3\x9c"
                                "n\xc3\xaf"
                                "code Acc"),
            "4e21f8699ced4e806de038baf92b6d96");
}

// Here "markets" is an array, so it goes whole under its bare name, while "characters" and
// "guildBanks" are objects and give one part per entry. The order is by bytes: "Zeta" comes first
// because capitals sort before small letters, and "characters/a" precedes "characters/b" although
// the text lists b first. A null value still makes a part.
TEST(Cut, OnePartPerTableTheThreeBigOnesPerEntry) {
  const Value db = parsed(R"({
    "settings": 3,
    "markets": [1, 2],
    "characters": {"b": {"level": 2}, "a": {"level": 1}},
    "guildBanks": {"G": {}},
    "Zeta": null
  })");
  const auto parts = uploads::cut(db);
  EXPECT_EQ(names(parts), (std::vector<std::string>{"Zeta", "characters/a", "characters/b",
                                                    "guildBanks/G", "markets", "settings"}));
  EXPECT_EQ(parts[1].value, parsed(R"({"level":1})"));
  EXPECT_EQ(parts[4].value, parsed("[1,2]"));
  EXPECT_EQ(parts[5].value, Value(3));
  // The same tables inside an array give no parts: a root that is not an object has no names to
  // cut by, and that is an empty result, not a failure.
  EXPECT_TRUE(uploads::cut(Value::array({db})).empty());
  EXPECT_TRUE(uploads::cut(Value()).empty());
  // The counterpart of the array above: as an object, "markets" is cut per entry.
  EXPECT_EQ(names(uploads::cut(parsed(R"({"markets":{"x":1,"y":2}})"))),
            (std::vector<std::string>{"markets/x", "markets/y"}));
}

// Two kinds of name pass. A bare one has 1 to 64 ASCII letters, digits or underscores; one with a
// slash needs one of the three big tables before it and a non-empty entry after it, where spaces
// and other scripts are allowed.
TEST(NameRule, Bounds) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // 256 bytes in 128 characters: its acceptance shows that 128 is no limit in bytes, and the row
  // with one more "x" shows that the name may not grow further.
  std::string e128;
  for (int i = 0; i < 128; ++i) e128 += "\xc3\xa9";  // é, two bytes each
  const Case cases[] = {
      {"settings", true},
      {"Abc_09", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a b", false},
      {"a-b", false},
      {"\xc3\xa9t\xc3\xa9", false},
      {"characters/" + e128, true},
      {"characters/" + e128 + "x", false},
      {"markets/ x y ", true},
      {"guildBanks/G", true},
      {"characters/", false},
      {"characters/a/b", false},
      {"bags/a", false},
      {"/a", false},
      {"characters/a\tb", false},
      {"characters/a\x1f", false},
      {"characters/a\x7f", false},
      {"characters/a\xc2\x85", false},  // U+0085, a C1 control
      {"characters/a\xc2\x9f", false},
      {"characters/a\xc2\xa0", true},  // U+00A0 is no control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uploads::name_accepted(c.name), c.accepted);
  }
}

// Three removals with different reach: "whisperHistory" at the top, "whisperHistoryEnabled"
// directly in a character, and "battleTag" in an "identity" object at any depth, through arrays
// too. The same keys elsewhere, as in "notes", are data and stay, and an "identity" that is text
// is left as it is.
TEST(Clean, WhatIsNeverSent) {
  const Value db = parsed(R"({
    "whisperHistory": {"x": 1},
    "characters": {
      "a": {"whisperHistoryEnabled": true, "identity": {"battleTag": "A#1", "name": "Ana"},
            "pets": [{"identity": {"battleTag": "B#2"}}],
            "notes": {"battleTag": "kept", "whisperHistoryEnabled": "kept"}},
      "b": "not a table",
      "c": {"identity": "not a table"}
    },
    "friends": {"identity": {"battleTag": "C#3", "id": 4}, "battleTag": "kept"},
    "list": [[{"identity": {"battleTag": "D#4"}}]]
  })");
  const auto cleaned = uploads::clean(db);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(*cleaned, parsed(R"({
    "characters": {
      "a": {"identity": {"name": "Ana"}, "pets": [{"identity": {}}],
            "notes": {"battleTag": "kept", "whisperHistoryEnabled": "kept"}},
      "b": "not a table",
      "c": {"identity": "not a table"}
    },
    "friends": {"identity": {"id": 4}, "battleTag": "kept"},
    "list": [[{"identity": {}}]]
  })"));
  // A root that is no object comes back unchanged rather than as a failure; the empty optional is
  // kept for trees nested too deep.
  EXPECT_EQ(uploads::clean(Value(5)), Value(5));
  EXPECT_EQ(uploads::clean(parsed(R"([{"identity":{"battleTag":"x"}}])")),
            parsed(R"([{"identity":{"battleTag":"x"}}])"));  // only an object is cleaned
}

// Equal data() addresses mean that a subtree is shared, not copied. Taking out one battleTag
// rebuilds the objects on the path down to it, here "characters" and "a", while the siblings "b"
// and "settings" stay the original ones.
TEST(Clean, SharesWhatItLeavesAlone) {
  const Value db = parsed(R"({"characters": {"a": {"identity": {"battleTag": "A#1"}},
                                             "b": {"bags": [1, 2, 3]}},
                              "settings": {"scale": 1.5}})");
  const Value cleaned = *uploads::clean(db);
  EXPECT_EQ(cleaned["settings"].as_object().data(), db["settings"].as_object().data());
  EXPECT_EQ(cleaned["characters"]["b"].as_object().data(),
            db["characters"]["b"].as_object().data());
  EXPECT_NE(cleaned["characters"]["a"].as_object().data(),
            db["characters"]["a"].as_object().data());
  // Nothing to take out: the very same tree.
  const Value plain = parsed(R"({"settings": {"scale": 1.5}})");
  EXPECT_EQ(uploads::clean(plain)->as_object().data(), plain.as_object().data());
}

TEST(Clean, NoDeeperThanTheArchiveReads) {
  // The archive's reader takes 512 levels; so does the cleaning.
  auto nested = [](int levels) {
    // Two levels here and the outer "deep" object make three, which is why the loop starts at 3:
    // nested(512) adds 509 arrays. The battleTag sits at the very bottom, so the cleaning must
    // reach the last level to remove it.
    Value v = Value::object({{"identity", Value::object({{"battleTag", "x"}})}});
    for (int i = 3; i < levels; ++i) v = Value::array({v});
    return Value::object({{"deep", v}});
  };
  const auto fits = uploads::clean(nested(512));
  ASSERT_TRUE(fits);
  EXPECT_EQ(json::to_string(*fits).find("battleTag"), std::string::npos);
  // One level more gives no value at all, so a tree that was not searched to its end is never
  // passed on as cleaned.
  EXPECT_FALSE(uploads::clean(nested(513)));
}

// The digest of this text decides whether a part has changed, so the text must not vary: keys are
// sorted, 2.0 stays apart from 2, an escaped é is written as itself and the line end stays
// escaped. A change in the writer would make unchanged parts look new and send them again.
TEST(Canonical, TheCompactWriterAndItsDigest) {
  const Value v = parsed(R"({"b": [1, 2.0, "\u00e9\n"], "a": {"z": null, "y": true}, "c": 1e300})");
  const std::string text = uploads::canonical(v);
  EXPECT_EQ(text, R"({"a":{"y":true,"z":null},"b":[1,2.0,"é\n"],"c":1e+300})");
  EXPECT_EQ(uploads::digest(text), crypto::sha256_hex(text));
  EXPECT_EQ(uploads::digest(text).size(), 64u);
}

// ---- the state file ----

TEST(StateFile, Written) {
  State s;
  // Made before id1 but written after it, as accounts are in key order. Asking for an unknown
  // account creates it, with "through" null and no parts.
  s.account("id2");
  AccountState& a = s.account("id1");
  a.through = "2024-01-01";
  a.parts["settings"] = {.day = "2024-01-01", .digest = "d1"};
  // The quotes in the name check the escaping of keys. "refused" is written when true and left out
  // otherwise, as the "settings" entry shows.
  a.parts["characters/Ana \"A\""] = {.day = "2024-01-02", .digest = "d2", .refused = true};
  const std::string text = uploads::to_json(s);
  EXPECT_EQ(text, R"({"accounts":{"id1":{"through":"2024-01-01","parts":{"characters/Ana \"A\"":)"
                  R"({"day":"2024-01-02","digest":"d2","refused":true},"settings":)"
                  R"({"day":"2024-01-01","digest":"d1"}}},"id2":{"through":null,"parts":{}}}})");
  EXPECT_EQ(uploads::decode_state(text), s);
  EXPECT_EQ(uploads::to_json(State{}), R"({"accounts":{}})");
}

TEST(StateFile, Read) {
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  // Keys that are missing or unknown are tolerated, except that a part needs both day and digest.
  // A known key of the wrong type, null included, makes the whole text unreadable, not just its
  // account; "through" is the one that may be null. The day is not checked to be a date: "d" will
  // do.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"unknown keys",
       R"({"v":2,"accounts":{"a":{"x":1,"parts":{"p":{"day":"d","digest":"g","n":1}}}}})", true},
      {"through null, no parts", R"({"accounts":{"a":{"through":null}}})", true},
      {"refused false",
       R"({"accounts":{"a":{"parts":{"p":{"day":"d","digest":"g","refused":false}}}}})", true},
      {"not JSON", "{", false},
      {"an array", "[]", false},
      {"accounts null", R"({"accounts":null})", false},
      {"parts null", R"({"accounts":{"a":{"parts":null}}})", false},
      {"through a number", R"({"accounts":{"a":{"through":1}}})", false},
      {"no digest", R"({"accounts":{"a":{"parts":{"p":{"day":"d"}}}}})", false},
      {"no day", R"({"accounts":{"a":{"parts":{"p":{"digest":"g"}}}}})", false},
      {"refused a text",
       R"({"accounts":{"a":{"parts":{"p":{"day":"d","digest":"g","refused":"yes"}}}}})", false},
      {"an account not an object", R"({"accounts":{"a":[]}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uploads::decode_state(c.text).has_value(), c.readable);
  }
  const auto s = uploads::decode_state(
      R"({"accounts":{"a":{"through":"2024-01-01","parts":{"p":{"day":"d","digest":"g","refused":false}}}}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->accounts.at("a").through, "2024-01-01");
  // An explicit false equals a record that never mentioned "refused".
  EXPECT_EQ(s->accounts.at("a").parts.at("p"), (Sent{.day = "d", .digest = "g"}));
}

}  // namespace
