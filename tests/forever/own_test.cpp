// The user's own characters: from the Battle.net list, from the tracker
// addon's saved data in real WTF trees, merged and ordered.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "forever/own.h"
#include "json/json.h"
#include "support/temp_dir.h"
#include "wow/wtf.h"

namespace {

using forever::Own;
using forever::Region;
using testing_support::TempDir;

// Takes the guild last so that a case without one can leave it out; the missing guild is then
// nullopt, which the merge cases treat as different from an empty string.
Own own(Region region, std::string slug, std::optional<std::string> guild = std::nullopt) {
  return {.slug = std::move(slug), .guild = std::move(guild), .region = region};
}

constexpr auto US = Region::Us;
constexpr auto EU = Region::Eu;

// A level rules a character out when it is a whole number below 10: 9 and -1 drop it, while a
// missing level, 9.5 and the text "9" let it through. The slug is lower-cased. A guild counts when
// it is an object whose name is text and not blank, and it is trimmed; a guild of any other shape
// is ignored without losing the character. The region kr drops it even at level 60.
TEST(Own, FromABattleNetCharacter) {
  struct Case {
    std::string character;
    // nullopt means that the character is left out altogether, not that a field is missing.
    std::optional<Own> own;
  };
  const Case cases[] = {
      {R"({"region":"us","slug":"Ana-Bell"})", own(US, "ana-bell")},
      {R"({"region":"us","slug":"ana-bell","level":9})", std::nullopt},
      {R"({"region":"us","slug":"ana-bell","level":-1})", std::nullopt},
      {R"({"region":"us","slug":"ana-bell","level":10})", own(US, "ana-bell")},
      {R"({"region":"us","slug":"ana-bell","level":9.5})", own(US, "ana-bell")},
      {R"({"region":"us","slug":"ana-bell","level":"9"})", own(US, "ana-bell")},
      {R"({"region":"eu","slug":"ana-bell","guild":{"name":" Night Watch "}})",
       own(EU, "ana-bell", "Night Watch")},
      {R"({"region":"eu","slug":"ana-bell","guild":{"name":"  "}})", own(EU, "ana-bell")},
      {R"({"region":"eu","slug":"ana-bell","guild":{"name":7}})", own(EU, "ana-bell")},
      {R"({"region":"eu","slug":"ana-bell","guild":"Night Watch"})", own(EU, "ana-bell")},
      {R"({"region":"kr","slug":"ana-bell","level":60})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.character);
    // The parse result is dereferenced unchecked, so each case text has to be valid JSON; odd
    // input belongs in the values, not in the syntax.
    EXPECT_EQ(forever::own_from_character(*json::parse(c.character)), c.own);
  }
}

// One saved character of a tracker file, in the addon's Lua.
std::string saved(std::string key, std::string identity, std::string progress = "level = 60") {
  // The two bodies are pasted in as raw Lua, so callers bring their own quotes and commas. The
  // closing comma lets entries follow one another: saved("b", "xp = 1") gives ["b"] = { identity =
  // {xp = 1}, progress = {level = 60} }, with a comma after it.
  return "[\"" + key + "\"] = { identity = {" + identity + "}, progress = {" + progress + "} },";
}

// A tracker file with the given `client` table (empty: none) and characters.
std::string tracker(const std::string& client, const std::vector<std::string>& characters,
                    const std::string& more = "") {
  std::string s = "TalvonDB = {\n";
  // With an empty text the key is left out, not written as an empty table, since the fallback to
  // the identity's region is tested on a file without a client.
  if (!client.empty()) s += "  client = " + client + ",\n";
  // Goes in unchanged between the client and the characters, so the caller supplies the indent,
  // the comma and the line break, as in the sample cases.
  s += more;
  s += "  characters = {\n";
  for (const auto& c : characters) s += "    " + c + "\n";
  return s + "  },\n}\n";
}

// The level rule is stricter here than for a Battle.net character: a missing level or 60.0 drops
// the character, and a whole number from 10 up is needed. The client's region name comes first;
// its number, 1 for US and 3 for EU, is used when the name is missing, empty or "?". KR is a name
// of its own, so it ends the search even beside number 1.
TEST(Own, FromSavedData) {
  const std::string us = R"({ regionName = "US", region = 1 })";
  struct Case {
    std::string name;
    std::vector<std::string> files;  // one per account folder, in account order
    std::vector<Own> own;
  };
  // Repeats are settled by who comes first, and the loser's guild is not taken over. In the case
  // with keys z and a, the file lists z first, but a wins by key order, so anna-smith ends up
  // without a guild although z had "Later".
  const Case cases[] = {
      {"names trimmed and lower-cased",
       {tracker(us, {saved("a", R"(name = " Anna ", surname = "Smith", guild = " Watch ")")})},
       {own(US, "anna-smith", "Watch")}},
      {"accented capitals",
       {tracker(us, {saved("a", R"(name = "Élise", surname = "Ørn")")})},
       {own(US, "élise-ørn")}},
      {"an empty surname", {tracker(us, {saved("a", R"(name = "Anna", surname = " ")")})}, {}},
      {"no name", {tracker(us, {saved("a", R"(surname = "Smith")")})}, {}},
      {"a numeric name", {tracker(us, {saved("a", R"(name = 5, surname = "Smith")")})}, {}},
      {"no level",
       {tracker(us, {saved("a", R"(name = "Anna", surname = "Smith")", "xp = 5")})},
       {}},
      {"level 9",
       {tracker(us, {saved("a", R"(name = "Anna", surname = "Smith")", "level = 9")})},
       {}},
      {"level 10",
       {tracker(us, {saved("a", R"(name = "Anna", surname = "Smith")", "level = 10")})},
       {own(US, "anna-smith")}},
      {"a level saved as a float",
       {tracker(us, {saved("a", R"(name = "Anna", surname = "Smith")", "level = 60.0")})},
       {}},
      {"an unknown region name falls back to the number 3",
       {tracker(R"({ regionName = "?", region = 3 })",
                {saved("a", R"(name = "Anna", surname = "Smith")")})},
       {own(EU, "anna-smith")}},
      {"no region name, number 1",
       {tracker(R"({ region = 1 })", {saved("a", R"(name = "Anna", surname = "Smith")")})},
       {own(US, "anna-smith")}},
      {"number 2 is no region",
       {tracker(R"({ regionName = "?", region = 2 })",
                {saved("a", R"(name = "Anna", surname = "Smith")")})},
       {}},
      {"an empty region name falls back",
       {tracker(R"({ regionName = "", region = 1 })",
                {saved("a", R"(name = "Anna", surname = "Smith")")})},
       {own(US, "anna-smith")}},
      {"a region name KR does not fall back",
       {tracker(R"({ regionName = "KR", region = 1 })",
                {saved("a", R"(name = "Anna", surname = "Smith")")})},
       {}},
      {"without a client, the identity's region",
       {tracker("", {saved("a", R"(name = "Anna", surname = "Smith", region = "EU")"),
                     saved("b", R"(name = "Bo", surname = "Lind")")})},
       {own(EU, "anna-smith")}},
      {"a sample file",
       {tracker(us, {saved("a", R"(name = "Anna", surname = "Smith")")}, "  sample = true,\n")},
       {}},
      {"a file that is no sample",
       {tracker(us, {saved("a", R"(name = "Anna", surname = "Smith")")}, "  sample = false,\n")},
       {own(US, "anna-smith")}},
      {"the same character in two folders: the first one's guild",
       {tracker(us, {saved("a", R"(name = "Anna", surname = "Smith", guild = "First")")}),
        tracker(us, {saved("a", R"(name = "Anna", surname = "Smith", guild = "Second")"),
                     saved("b", R"(name = "Bo", surname = "Lind")")})},
       {own(US, "anna-smith", "First"), own(US, "bo-lind")}},
      {"the same character twice in one file: the first in key order",
       {tracker(us, {saved("z", R"(name = "Anna", surname = "Smith", guild = "Later")"),
                     saved("a", R"(name = "ANNA", surname = "SMITH")")})},
       {own(US, "anna-smith")}},
      {"sorted by region and slug",
       {tracker(us, {saved("a", R"(name = "Zed", surname = "Ax")")}),
        tracker(R"({ regionName = "EU" })", {saved("b", R"(name = "Zed", surname = "Ax")"),
                                             saved("c", R"(name = "Amy", surname = "Ax")")})},
       {own(EU, "amy-ax"), own(EU, "zed-ax"), own(US, "zed-ax")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so account folders of an earlier case cannot add characters to a
    // later one.
    TempDir dir;
    for (size_t i = 0; i < c.files.size(); ++i) {
      // The index in the folder name carries the account order. No case has more than two files;
      // from eleven on, ACCOUNT10 would sort as text before ACCOUNT2.
      wow_test::write_saved(dir.path(), "ACCOUNT" + std::to_string(i), c.files[i]);
    }
    // A folder whose file cannot be loaded adds nothing.
    wow_test::write_saved(dir.path(), "BROKEN", "TalvonDB = {");
    wow::LoadCache cache;
    // Capturing starts before the call and ends at GetCapturedStderr below. The check between them
    // is an EXPECT because an ASSERT would return early and leave the capture open for the next
    // test.
    testing::internal::CaptureStderr();
    EXPECT_EQ(forever::own_from_saved_data(dir.path(), cache), c.own);
    // The broken folder must be named in the log as well as skipped, so a user can find out which
    // file failed.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("BROKEN"), std::string::npos);
  }
  wow::LoadCache cache;
  // Without a game folder the answer is an empty list, not an error.
  EXPECT_EQ(forever::own_from_saved_data(std::nullopt, cache), std::vector<Own>{});
}

// Entries match by region and slug. The first list is kept whole, its own repeats included, while
// the second adds what is new and fills in missing guilds. The result is ordered by region with EU
// first, then slug, then guild, where no guild comes before an empty one.
TEST(Own, MergeAndOrder) {
  struct Case {
    std::string name;
    std::vector<Own> first;
    std::vector<Own> second;
    std::vector<Own> merged;
  };
  // Two cases are worth tracing. The first byte of é is 0xC3, above the 0x7A of z, so é-a sorts
  // last; signed bytes would put it first. In the last case "Z" goes to the a-a without a guild,
  // which turns the sorted pair (none, "B") into ("Z", "B"), so sorted input does not spare the
  // merge from ordering its result.
  const Case cases[] = {
      {"a saved entry takes the Battle.net guild",
       {own(US, "ana-bell")},
       {own(US, "ana-bell", "Watch")},
       {own(US, "ana-bell", "Watch")}},
      {"a saved guild stays",
       {own(US, "ana-bell", "Saved")},
       {own(US, "ana-bell", "Watch")},
       {own(US, "ana-bell", "Saved")}},
      {"other regions are other characters",
       {own(US, "ana-bell")},
       {own(EU, "ana-bell", "Watch")},
       {own(EU, "ana-bell", "Watch"), own(US, "ana-bell")}},
      {"repeats of the second list: the first stays and takes a later guild",
       {},
       {own(US, "b-b"), own(US, "a-a"), own(US, "b-b", "G"), own(US, "b-b", "H")},
       {own(US, "a-a"), own(US, "b-b", "G")}},
      {"repeats inside the first list stay, without guild first",
       {own(US, "a-a", "G"), own(US, "a-a"), own(EU, "z-z")},
       {},
       {own(EU, "z-z"), own(US, "a-a"), own(US, "a-a", "G")}},
      {"texts by their bytes, a prefix first",
       {own(US, "ab-cd"), own(US, "\xc3\xa9-a"), own(US, "ab-c"), own(US, "z-a")},
       {},
       {own(US, "ab-c"), own(US, "ab-cd"), own(US, "z-a"), own(US, "\xc3\xa9-a")}},
      {"guilds by their bytes",
       {own(US, "a-a", "b"), own(US, "a-a", "B"), own(US, "a-a", "")},
       {},
       {own(US, "a-a", ""), own(US, "a-a", "B"), own(US, "a-a", "b")}},
      {"two sorted lists interleave",
       {own(EU, "z-z"), own(US, "a-a"), own(US, "c-c")},
       {own(EU, "a-a"), own(US, "b-b"), own(US, "c-c", "G"), own(US, "d-d")},
       {own(EU, "a-a"), own(EU, "z-z"), own(US, "a-a"), own(US, "b-b"), own(US, "c-c", "G"),
        own(US, "d-d")}},
      {"a guild taken puts a sorted first list out of order",
       {own(US, "a-a"), own(US, "a-a", "B")},
       {own(US, "a-a", "Z"), own(US, "0-0")},
       {own(US, "0-0"), own(US, "a-a", "B"), own(US, "a-a", "Z")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole vectors, so a wrong order fails just as a wrong entry does.
    EXPECT_EQ(forever::merge(c.first, c.second), c.merged);
  }
}

}  // namespace
