// Who a Battle.net character is, and the account's character list: the
// service's answer, the kept file, its expiry, its owner and the relink
// reminder.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/held.h"
#include "forever/identity.h"
#include "json/json.h"
#include "support/json_text.h"
#include "support/temp_dir.h"

namespace {

using forever::AccountCharacters;
using forever::Region;
using json::Value;
using testing_support::TempDir;
using testing_support::write_file;

using testing_support::parsed;

// An object holding arrays nested so that the whole text is `depth` levels
// deep.
std::string nested_list(size_t depth) {
  // The object is the first level and the arrays make up the rest, so 127 gives 126 opening
  // brackets and as many closing ones. `depth` has to be at least 2: with 1 no value would follow
  // the colon, and 0 would wrap round in the unsigned subtraction.
  return R"({"characters":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(Region, OnlyUsAndEuInAnyCase) {
  struct Case {
    std::string text;
    std::optional<Region> region;
  };
  // Space is dropped at both ends, the no-break space U+00A0 included, but not inside, so "U S" is
  // no region. The "EU" after that space stands in a literal of its own because E is a hex digit
  // and would be read as part of the \xa0 escape.
  const Case cases[] = {
      {"US", Region::Us},
      {"us", Region::Us},
      {"  uS\t", Region::Us},
      {"\xc2\xa0"
       "EU\n",
       Region::Eu},
      {"eU", Region::Eu},
      {"USA", std::nullopt},
      {"KR", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"U S", std::nullopt},
      {"\xc3\x9c"
       "S",
       std::nullopt},               // "ÜS"
      {"u\xc5\xbf", std::nullopt},  // "uſ", whose full upper case is "US"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(forever::region_named(c.text), c.region);
  }
  // The name is the lower-case form whatever the input looked like; member requests and log lines
  // carry the region in this spelling.
  EXPECT_EQ(forever::name(Region::Us), "us");
  EXPECT_EQ(forever::name(Region::Eu), "eu");
}

TEST(Identity, RegionAndTrimmedLowerCasedSlug) {
  struct Case {
    std::string character;
    std::optional<forever::Identity> identity;
  };
  // The region is read as loosely as in the test above, so " EU " counts. The slug is trimmed and
  // lower-cased beyond ASCII too, É becoming é and Ø becoming ø. A slug that is blank once
  // trimmed, a value of the wrong type or an unknown region leaves no identity at all, while other
  // keys such as `level` are ignored.
  const Case cases[] = {
      {R"({"region":"us","slug":"ana-bell"})", forever::Identity{Region::Us, "ana-bell"}},
      {R"({"region":" EU ","slug":"  Name-Surname "})",
       forever::Identity{Region::Eu, "name-surname"}},
      {R"({"region":"eu","slug":"ÉLISE-Ørn","level":3})",
       forever::Identity{Region::Eu, "élise-ørn"}},
      {R"({"region":"us","slug":"   "})", std::nullopt},
      {R"({"region":"us","slug":""})", std::nullopt},
      {R"({"region":"us","slug":5})", std::nullopt},
      {R"({"region":"us"})", std::nullopt},
      {R"({"slug":"ana-bell"})", std::nullopt},
      {R"({"region":"kr","slug":"ana-bell"})", std::nullopt},
      {R"({"region":1,"slug":"ana-bell"})", std::nullopt},
      {R"(["us","ana-bell"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.character);
    EXPECT_EQ(forever::identified(parsed(c.character)), c.identity);
  }
}

TEST(Identity, ForeverSlugPattern) {
  struct Case {
    std::string slug;
    bool forever;
  };
  // The longest part allowed on either side of the hyphen; the cases below add one more letter to
  // each side in turn to show that 33 is too many.
  const std::string letters32(32, 'a');
  // A slug is two parts joined by exactly one hyphen, each of 1 to 32 letters that are lower-case
  // or have no case. Nothing is trimmed or lower-cased here, unlike in `identified`, so "
  // ana-bell" and "Ana-bell" fail as they stand.
  const Case cases[] = {
      {"ana-bell", true},
      {"a-b", true},
      {"élise-ørn", true},                  // accented lower-case letters
      {"\xe6\x9d\x8e-\xe7\x8e\x8b", true},  // caseless letters (Lo)
      {letters32 + "-" + letters32, true},
      {"Ana-bell", false},
      {"ana-Bell", false},
      {"ana--bell", false},
      {"ana-bell-cole", false},
      {"anabell", false},
      {"-bell", false},
      {"ana-", false},
      {"ana1-bell", false},
      {"ana-b3ll", false},
      {letters32 + "a-bell", false},  // 33 letters
      {"ana-" + letters32 + "a", false},
      {" ana-bell", false},
      {"ana-bell\n", false},
      {"ana_bell", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    EXPECT_EQ(forever::is_forever_slug(c.slug), c.forever);
  }
}

TEST(AccountCharacters, AnswerKeepsIdentifiableCharactersInOrder) {
  // Two of the four entries go: "mars" is no region and 7 is no object. The second argument, 555,
  // becomes `saved_at`, while `fetched_at` comes from the answer itself. The owner stays unset
  // after parsing.
  const auto list = AccountCharacters::parse(parsed(R"({"fetchedAt":100,"characters":[
      {"region":"us","slug":"b-b","level":60,"extra":{"z":1,"a":2}},
      {"region":"mars","slug":"x-x"},
      7,
      {"region":"EU","slug":"a-a"}],"other":true})"),
                                             555);
  EXPECT_EQ(list.fetched_at, 100u);
  EXPECT_EQ(list.saved_at, 555u);
  EXPECT_EQ(list.account, std::nullopt);
  ASSERT_EQ(list.characters.size(), 2u);
  EXPECT_EQ(list.characters[0]["slug"], Value("b-b"));
  EXPECT_EQ(list.characters[1]["region"], Value("EU"));  // held unchanged

  struct Case {
    std::string answer;
    std::optional<uint64_t> fetched_at;
    size_t characters;
  };
  // An odd answer is no failure here, it just yields less. Only a whole number written without
  // fraction or exponent is taken as `fetchedAt`, so 100.0 and 1e2 are dropped although they equal
  // 100, and so is 2^64 - 1. Zero is kept and differs from an absent time.
  const Case cases[] = {
      {R"({"fetchedAt":0,"characters":{"region":"us","slug":"a-a"}})", 0, 0},
      {R"({"fetchedAt":100.5,"characters":[]})", std::nullopt, 0},
      {R"({"fetchedAt":100.0})", std::nullopt, 0},
      {R"({"fetchedAt":1e2})", std::nullopt, 0},
      {R"({"fetchedAt":-1})", std::nullopt, 0},
      {R"({"fetchedAt":"100"})", std::nullopt, 0},
      {R"({"fetchedAt":null})", std::nullopt, 0},
      {R"({"fetchedAt":18446744073709551615})", std::nullopt, 0},
      {R"([1,2])", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto l = AccountCharacters::parse(parsed(c.answer), 1);
    EXPECT_EQ(l.fetched_at, c.fetched_at);
    EXPECT_EQ(l.characters.size(), c.characters);
  }
}

TEST(AccountCharacters, FileIsWrittenCompactInKeyOrderAndReadsBack) {
  TempDir dir;
  const auto path = dir / "account-characters.json";
  // The character's keys are given as slug, region, b and come out sorted as b, region, slug,
  // while the outer keys keep a fixed order of their own. Unset optionals are written as null, and
  // 2.0 keeps its fraction, without which the list read back could differ from the one written.
  AccountCharacters list{.saved_at = 5,
                         .characters = {parsed(R"({"slug":"a-a","region":"us","b":[1,2.0]})")}};
  EXPECT_EQ(forever::to_json(list), R"({"fetchedAt":null,"savedAt":5,"account":null,)"
                                    R"("characters":[{"b":[1,2.0],"region":"us","slug":"a-a"}]})");
  ASSERT_TRUE(forever::write(path, list));
  EXPECT_EQ(forever::read_account_characters(path), list);

  // The second write goes over an existing file, so the checks below also cover replacing: no
  // trace of the old text, and access for the owner alone.
  list.fetched_at = 4;
  list.account = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(forever::write(path, list));
  EXPECT_EQ(testing_support::read_file(path),
            R"({"fetchedAt":4,"savedAt":5,"account":"0123456789abcdef0123456789abcdef",)"
            R"("characters":[{"b":[1,2.0],"region":"us","slug":"a-a"}]})");
  EXPECT_EQ(forever::read_account_characters(path), list);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(AccountCharacters, FileReaderIsStrict) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<AccountCharacters> list;
  };
  // Where `parse` drops a bad field and goes on, the file reader refuses the whole file: a
  // `fetchedAt` of 1.0 costs the list, not just the time. `characters` is the one required key.
  // All but `characters` may be absent, but only `fetchedAt` and `account` may be null. The
  // entries are not checked for a region or slug, so null and "x" pass.
  const Case cases[] = {
      {"complete", R"( {"fetchedAt":1,"savedAt":2,"account":"k","characters":[null,"x"]} )",
       AccountCharacters{
           .fetched_at = 1, .saved_at = 2, .account = "k", .characters = {Value(), Value("x")}}},
      {"only characters", R"({"characters":[]})", AccountCharacters{}},
      {"nulls for the optional keys", R"({"fetchedAt":null,"account":null,"characters":[]})",
       AccountCharacters{}},
      {"unknown keys", R"({"characters":[],"more":{"deep":[1]}})", AccountCharacters{}},
      {"without characters", R"({"fetchedAt":1,"savedAt":2})", std::nullopt},
      {"characters an object", R"({"characters":{}})", std::nullopt},
      {"savedAt null", R"({"savedAt":null,"characters":[]})", std::nullopt},
      {"savedAt negative", R"({"savedAt":-2,"characters":[]})", std::nullopt},
      {"fetchedAt a float", R"({"fetchedAt":1.0,"characters":[]})", std::nullopt},
      {"fetchedAt a text", R"({"fetchedAt":"1","characters":[]})", std::nullopt},
      {"account a number", R"({"account":7,"characters":[]})", std::nullopt},
      {"a key twice", R"({"characters":[],"characters":[]})", std::nullopt},
      {"an ignored key twice", R"({"x":1,"characters":[],"x":2})", std::nullopt},
      {"a repeat inside a character", R"({"characters":[{"a":1,"a":1}]})", std::nullopt},
      {"trailing bytes", R"({"characters":[]}x)", std::nullopt},
      {"a second value", R"({"characters":[]} {})", std::nullopt},
      {"truncated", R"({"characters":[)", std::nullopt},
      {"an array", "[]", std::nullopt},
      {"empty", "", std::nullopt},
      {"127 levels", nested_list(127), AccountCharacters{}},
      {"128 levels", nested_list(128), std::nullopt},
  };
  TempDir dir;
  const auto path = dir / "account-characters.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    auto got = forever::read_account_characters(path);
    // The table expects an empty list for this case, so the nested entry is taken out before
    // comparing. What counts is that 127 levels are read at all, where 128 give nothing.
    if (got && c.name == "127 levels") got->characters.clear();  // the nested value itself
    EXPECT_EQ(got, c.list);
  }
  // A path that does not exist and one that is a folder both read as no list rather than as an
  // error that ends the caller.
  EXPECT_EQ(forever::read_account_characters(dir / "missing.json"), std::nullopt);
  EXPECT_EQ(forever::read_account_characters(dir.path()), std::nullopt);
}

TEST(AccountCharacters, ExpiryOwnerAndRelink) {
  // Large enough that every subtraction in the table stays above zero: the oldest time is
  // 10,000,000 - 2,505,600 = 7,494,400.
  const uint64_t now = 10'000'000;
  const std::string owner = "b5fc85e55755f9e0d030a10ab4429b6b";
  struct Case {
    std::string name;
    std::optional<uint64_t> fetched_at;
    uint64_t saved_at;
    std::optional<std::string> account;
    bool unexpired;
    bool owned;  // by `owner`, given unexpired
    bool relink;
  };
  // A list expires at an age of 2,505,600 seconds, 29 days, and the reminder is due from
  // 2,160,000, 25 days; both limits count as reached at the exact second. Without `fetchedAt` the
  // expiry goes by `savedAt`, but the reminder is due at once. A time in the future has to count
  // as fresh: a plain unsigned subtraction would wrap into a huge age.
  const Case cases[] = {
      {"fresh", now - 10, now, owner, true, true, false},
      {"a second before expiry", now - 2'505'599, now, owner, true, true, true},
      {"expired", now - 2'505'600, now, owner, false, false, true},
      {"fetchedAt rules over savedAt", now - 10, 0, owner, true, true, false},
      {"fetched in the future", now + 1'000'000, 0, owner, true, true, false},
      {"without fetchedAt, saved just now", std::nullopt, now, owner, true, true, true},
      {"without fetchedAt or savedAt", std::nullopt, 0, owner, false, false, true},
      {"a second before the reminder", now - 2'159'999, now, owner, true, true, false},
      {"the reminder", now - 2'160'000, now, owner, true, true, true},
      {"no owner", now - 10, now, std::nullopt, true, false, false},
      {"another owner", now - 10, now, "00000000000000000000000000000000", true, false, false},
      {"the owner in capitals", now - 10, now, "B5FC85E55755F9E0D030A10AB4429B6B", true, false,
       false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AccountCharacters list{
        .fetched_at = c.fetched_at, .saved_at = c.saved_at, .account = c.account};
    ASSERT_TRUE(forever::write(dir / "account-characters.json", list));
    // Both readers take the held folder and find the list in it by its fixed name, hence the write
    // just above. `unexpired_list` looks at age only; `saved_account_characters` also wants the
    // owner to match exactly, capitals included. `relink_due` judges the list in memory and still
    // answers for an expired one.
    EXPECT_EQ(forever::unexpired_list(*files::Held::any(dir.path()), now),
              c.unexpired ? std::optional(list) : std::nullopt);
    EXPECT_EQ(forever::saved_account_characters(*files::Held::any(dir.path()), now, owner),
              c.owned ? std::optional(list) : std::nullopt);
    EXPECT_EQ(forever::relink_due(list, now), c.relink);
  }
  std::filesystem::remove(dir / "account-characters.json");
  EXPECT_EQ(forever::unexpired_list(*files::Held::any(dir.path()), now), std::nullopt);
}

}  // namespace
