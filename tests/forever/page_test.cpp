// The page's Battle.net characters: sheets from the kept list and the
// detail files, and the two roster commands through the headless shell.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "fakes/maker.h"
#include "forever/forever.h"
#include "forever/page.h"
#include "json/json.h"
#include "shell/harness.h"
#include "support/json_text.h"
#include "support/temp_dir.h"
#include "wow/wow.h"

namespace {

namespace fs = std::filesystem;
using forever::AccountCharacters;
using forever::MemberResponse;
using forever::Region;
using json::Value;
using testing_support::TempDir;

// Written in lower case, while the sign-in below uses mixed case; both must lead to the same owner
// key.
const std::string kEmail = "ada@example.com";
// A fixed clock handed to the sheet functions, so the expiry limits can be tested to the second.
// The command tests cannot pass a time and use wow::now() instead.
constexpr uint64_t kNow = 1'800'000'000;

using testing_support::parsed;

// A detail record, fetched `age` seconds before kNow, edited by `edit`.
MemberResponse details(std::string_view slug, uint64_t age = 60,
                       const std::function<void(MemberResponse&)>& edit = {}) {
  // The age is unsigned, so it cannot express a record from the future; a test that needs one sets
  // fetched_at through the edit, which runs after decoding and has the last word.
  MemberResponse m = *forever::decode_member(fakes::FakeMaker::member_record(slug, kNow - age));
  if (edit) edit(m);
  return m;
}

// Tests write the list and the detail files into a folder of their own, then read them back
// through the same function the page uses. Nothing is handed over in memory, so writing and
// reading are covered too.
struct Page : testing::Test {
  TempDir roster;

  // Replaces the list written before, so a test can call it repeatedly to try one state after
  // another.
  void keep(std::vector<std::string> characters, std::optional<uint64_t> fetched_at = kNow - 100,
            std::optional<std::string> owner = forever::owner(kEmail)) {
    // The two times differ by 50 seconds on purpose: a sheet's saved_at then shows which of them
    // it was taken from.
    AccountCharacters list{.fetched_at = fetched_at, .saved_at = kNow - 50, .account = owner};
    for (const auto& c : characters) list.characters.push_back(parsed(c));
    // An ASSERT in a helper leaves just the helper; the test itself goes on, though it is marked
    // as failed.
    ASSERT_TRUE(forever::write(roster / "account-characters.json", list));
  }
  void detail(Region region, const MemberResponse& m) {
    // The file is found by region and slug, and the slug comes from the record itself. An edit
    // that changes the slug would therefore store the details under another character.
    ASSERT_TRUE(
        forever::write(forever::character_path(roster.path(), region, m.character.slug), m));
  }
  std::vector<sheet::CharacterSheet> sheets(uint64_t now = kNow) {
    return forever::battlenet_sheets(roster.path(), kEmail, now);
  }
  // Keeps the order of the sheets, which the order test depends on.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& s : sheets()) out.push_back(s.summary.key);
    return out;
  }
};

// Where the list and fresh details disagree, the details win: level 60 over 12, and the guild
// "Night Watch" over "Old".
TEST_F(Page, ACharacterWithDetails) {
  keep({R"({"region":"us","slug":"ana-bell","level":12,"guild":{"name":"Old"}})"});
  detail(Region::Us, details("ana-bell", 60, [](MemberResponse& m) {
           // Five items become three. The second FINGER_1 entry is dropped because the slot is
           // already filled, and AMMO is not shown. The head piece moves ahead of the rings
           // although it comes later in the record. An unknown quality such as SHINY, or none at
           // all, leaves the item in place without a quality.
           m.equipment = {
               {.slot = "FINGER_1", .item_id = 1, .name = "First ring", .quality = "LEGENDARY"},
               {.slot = "FINGER_1", .item_id = 2, .name = "Second ring", .quality = "EPIC"},
               {.slot = "HEAD", .item_id = 3, .name = "Cap", .quality = "SHINY"},
               {.slot = "AMMO", .item_id = 4, .name = "Arrows"},
               {.slot = "FINGER_2", .item_id = 5, .name = "Band"},
           };
           // One tier stands for each profession. Tailoring has 75 of 75 and 98 of 150 and shows
           // the latter; Cooking has two tiers up to 150 and shows 140, not 98. Fishing has no
           // tiers and is left out.
           forever::Tier low{.skill = 75, .max_skill = 75};
           forever::Tier high{.skill = 98, .max_skill = 150};
           forever::Tier tie{.skill = 140, .max_skill = 150};
           m.professions = {
               {.id = 1, .name = "Tailoring", .kind = "primary", .tiers = {low, high}},
               {.id = 2, .name = "Fishing", .kind = "secondary", .tiers = {}},
               {.id = 3, .name = "Cooking", .kind = "secondary", .tiers = {high, tie}}};
         }));
  const auto got = sheets();
  // Stops here when the count is wrong, since got[0] on an empty vector would be undefined
  // behaviour.
  ASSERT_EQ(got.size(), 1u);
  const auto& s = got[0].summary;
  EXPECT_EQ(s.key, "bnet:us:ana-bell");
  EXPECT_EQ(s.name, "Ana Bell");
  EXPECT_EQ(s.level, 60);
  EXPECT_EQ(s.class_, "MAGE");
  EXPECT_EQ(s.race, "Human");
  EXPECT_EQ(s.faction, "Alliance");
  EXPECT_EQ(s.guild, "Night Watch");
  EXPECT_EQ(s.item_level, 62.0);
  // The time of the details, not that of the list, which was fetched 100 seconds before kNow.
  EXPECT_EQ(s.saved_at, kNow - 60);
  const std::vector<sheet::Skill> professions{{"Tailoring", 98, 150}, {"Cooking", 140, 150}};
  EXPECT_EQ(s.professions, professions);
  EXPECT_EQ(got[0].professions, professions);
  EXPECT_EQ(got[0].item_level, 62.0);
  // Both finger slots share the label "Ring", so label and position together tell the two rings
  // apart.
  const std::vector<sheet::Gear> gear{{"Head", 3, "Cap", std::nullopt},
                                      {"Ring", 1, "First ring", 5},
                                      {"Ring", 5, "Band", std::nullopt}};
  EXPECT_EQ(got[0].gear, gear);
  // Battle.net supplies no bags, mail or quests here, and nullopt keeps "not known" apart from
  // "known to be empty".
  EXPECT_EQ(got[0].bags, std::nullopt);
  EXPECT_EQ(got[0].mail, std::nullopt);
  EXPECT_EQ(got[0].quests, std::nullopt);
  EXPECT_TRUE(got[0].reputation.empty());
  EXPECT_FALSE(s.hardcore);
  EXPECT_EQ(s.money, std::nullopt);
  EXPECT_TRUE(s.sections.empty());
}

// Each case edits a freshly decoded record, so the changes do not add up from one case to the
// next.
TEST_F(Page, TheSummaryTable) {
  struct Case {
    std::string name;
    std::function<void(MemberResponse&)> edit;
    std::function<void(const sheet::CharacterSummary&)> check;
  };
  const Case cases[] = {
      {"name without surname", [](MemberResponse& m) { m.character.surname_human.reset(); },
       [](const auto& s) { EXPECT_EQ(s.name, "Ana"); }},
      {"a blank name: the slug name",
       [](MemberResponse& m) {
         // Both parts have to go: the fallback to the slug applies when the joined name is blank,
         // and a surname alone would prevent that.
         m.character.name = " ";
         m.character.surname_human.reset();
       },
       [](const auto& s) { EXPECT_EQ(s.name, "Ana Bell"); }},
      {"untrimmed when not blank",
       [](MemberResponse& m) {
         // The parts are joined by one space and tested for being blank, but not trimmed: " " and
         // "X " become two spaces, X and a space.
         m.character.name = " ";
         m.character.surname_human = "X ";
       },
       [](const auto& s) { EXPECT_EQ(s.name, "  X "); }},
      {"class 6", [](MemberResponse& m) { m.character.class_id = 6; },
       [](const auto& s) { EXPECT_EQ(s.class_, std::nullopt); }},
      {"class 10", [](MemberResponse& m) { m.character.class_id = 10; },
       [](const auto& s) { EXPECT_EQ(s.class_, std::nullopt); }},
      {"class 11", [](MemberResponse& m) { m.character.class_id = 11; },
       [](const auto& s) { EXPECT_EQ(s.class_, "DRUID"); }},
      {"race 9", [](MemberResponse& m) { m.character.race_id = 9; },
       [](const auto& s) {
         // The faction follows from the race, so an unknown race leaves both empty.
         EXPECT_EQ(s.race, std::nullopt);
         EXPECT_EQ(s.faction, std::nullopt);
       }},
      {"race 8", [](MemberResponse& m) { m.character.race_id = 8; },
       [](const auto& s) {
         EXPECT_EQ(s.race, "Troll");
         EXPECT_EQ(s.faction, "Horde");
       }},
      {"no class or race",
       [](MemberResponse& m) {
         m.character.class_id.reset();
         m.character.race_id.reset();
       },
       [](const auto& s) {
         EXPECT_EQ(s.class_, std::nullopt);
         EXPECT_EQ(s.faction, std::nullopt);
       }},
      {"a blank guild name", [](MemberResponse& m) { m.character.guild->name = "\t"; },
       [](const auto& s) { EXPECT_EQ(s.guild, std::nullopt); }},
      {"no guild: not the list's", [](MemberResponse& m) { m.character.guild.reset(); },
       [](const auto& s) { EXPECT_EQ(s.guild, std::nullopt); }},
      {"the average item level without an equipped one",
       [](MemberResponse& m) { m.character.equipped_item_level.reset(); },
       [](const auto& s) { EXPECT_EQ(s.item_level, 61.5); }},
      {"no item level",
       [](MemberResponse& m) {
         // The equipped level, 62.0 in the record, comes first and the average of 61.5 second;
         // with both gone there is no item level.
         m.character.equipped_item_level.reset();
         m.character.average_item_level.reset();
       },
       [](const auto& s) { EXPECT_EQ(s.item_level, std::nullopt); }},
  };
  // The list entry carries a level and a guild of its own, so a value that wrongly leaks from it
  // would show, as in the case without a guild.
  keep({R"({"region":"eu","slug":"ana-bell","level":12,"guild":{"name":"Old"}})"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the file of the case before, as region and slug stay the same.
    detail(Region::Eu, details("ana-bell", 60, c.edit));
    const auto got = sheets();
    ASSERT_EQ(got.size(), 1u);
    c.check(got[0].summary);
  }
}

// Details count for less than 29 days, which is 2,505,600 seconds. One second below the limit they
// are used; exactly at it the sheet falls back to the list.
TEST_F(Page, DetailsUntilTheyExpire) {
  keep({R"({"region":"us","slug":"ana-bell","level":12,"guild":{"name":" Old "}})"});
  detail(Region::Us, details("ana-bell", 2'505'599));
  EXPECT_EQ(sheets()[0].summary.level, 60);

  detail(Region::Us, details("ana-bell", 2'505'600));
  // The fallback is complete: class, gear and professions disappear along with the level, because
  // nothing is carried over from expired details. The name is now made from the slug.
  const auto s = sheets()[0];
  EXPECT_EQ(s.summary.name, "Ana Bell");
  EXPECT_EQ(s.summary.level, 12);
  // The list's guild is shown with its spaces. Trimming is used to tell whether it is blank, not
  // to change it.
  EXPECT_EQ(s.summary.guild, " Old ");
  EXPECT_EQ(s.summary.class_, std::nullopt);
  EXPECT_EQ(s.summary.saved_at, kNow - 100);  // the list's fetchedAt
  EXPECT_TRUE(s.gear.empty());
  EXPECT_TRUE(s.professions.empty());

  // Details from the future are fresh.
  detail(Region::Us, details("ana-bell", 0, [](MemberResponse& m) { m.fetched_at = kNow + 500; }));
  // An age worked out as now minus fetched_at in unsigned numbers would wrap round to a huge value
  // and make this record look expired.
  EXPECT_EQ(sheets()[0].summary.level, 60);

  // An unreadable file counts as none.
  testing_support::write_file(forever::character_path(roster.path(), Region::Us, "ana-bell"), "{");
  EXPECT_EQ(sheets()[0].summary.level, 12);
}

// Values of the wrong type count as missing, not as errors: a level of 60.0 or "7", and a guild
// given as plain text. The characters stay on the page without them. A list that lacks fetchedAt
// is still shown.
TEST_F(Page, WithoutDetailsTheListSpeaks) {
  keep({R"({"region":"us","slug":"ana-bell","level":60.0,"guild":{"name":"  "}})",
        R"({"region":"us","slug":"bo-lind","level":"7","guild":"Watch"})"},
       std::nullopt);
  const auto got = sheets();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& s : got) {
    EXPECT_EQ(s.summary.level, std::nullopt);
    EXPECT_EQ(s.summary.guild, std::nullopt);
    EXPECT_EQ(s.summary.saved_at, kNow - 50);  // savedAt without fetchedAt
  }
}

TEST_F(Page, OrderAndRepeats) {
  // Higher levels come first and missing levels last; equal levels go by name, then by position in
  // the list. So cy-dee leads with 70, the three with level 60 follow, and ana-bell precedes
  // zed-ax among those without. Region and slug are trimmed and lower-cased before comparing,
  // which makes " US " with "Bo-Lind" a repeat that is dropped with its level 1. The unknown
  // region is dropped even at level 80.
  keep({
      R"({"region":"us","slug":"zed-ax"})",  // no level
      R"({"region":"us","slug":"bo-lind","level":60})",
      R"({"region":"us","slug":"ana-bell","level":60.0})",  // a float: no level
      R"({"region":"eu","slug":"ana-bell","level":60})",
      R"({"region":"us","slug":"cy-dee","level":70})",
      R"({"region":" US ","slug":"Bo-Lind","level":1})",  // the same again
      R"({"region":"us","slug":"x-x","level":60,"guild":{"name":"A"}})",
      R"({"region":"mars","slug":"no-one","level":80})",
  });
  // Same level and the same name: the list's order stays.
  detail(Region::Us, details("x-x", 60, [](MemberResponse& m) {
           // Makes x-x show the same name as bo-lind, which leaves the list position as the
           // tie-break. Sorting by slug would not reveal the difference between the two keys, but
           // sorting by name does.
           m.character.name = "Bo";
           m.character.surname_human = "Lind";
         }));
  EXPECT_EQ(keys(),
            (std::vector<std::string>{"bnet:us:cy-dee", "bnet:eu:ana-bell", "bnet:us:bo-lind",
                                      "bnet:us:x-x", "bnet:us:ana-bell", "bnet:us:zed-ax"}));
  // The command's answer, made one sheet at a time, is the same.
  EXPECT_EQ(forever::battlenet_json(roster.path(), kEmail, kNow), forever::to_json(sheets()));
}

// A list is used when its owner key matches the e-mail and it is less than 29 days old. A list
// without an owner belongs to nobody and is ignored, like that of another account.
TEST_F(Page, OnlyTheAccountsOwnFreshList) {
  keep({R"({"region":"us","slug":"ana-bell"})"}, kNow - 100, forever::owner("other@example.com"));
  EXPECT_TRUE(sheets().empty());
  keep({R"({"region":"us","slug":"ana-bell"})"}, kNow - 100, std::nullopt);
  EXPECT_TRUE(sheets().empty());
  // Exactly at the limit the whole list expires, so even the names disappear; one second less, as
  // below, and it is shown.
  keep({R"({"region":"us","slug":"ana-bell"})"}, kNow - 2'505'600);
  EXPECT_TRUE(sheets().empty());
  keep({R"({"region":"us","slug":"ana-bell"})"}, kNow - 2'505'599);
  EXPECT_EQ(sheets().size(), 1u);
  // The e-mail's case and spaces do not matter to the owner key.
  EXPECT_EQ(forever::battlenet_sheets(roster.path(), " ADA@example.com ", kNow).size(), 1u);
  fs::remove(roster / "account-characters.json");
  EXPECT_TRUE(sheets().empty());
}

TEST(SlugName, PiecesCapitalised) {
  struct Case {
    std::string slug;
    std::string name;
  };
  // The slug is split at hyphens and empty pieces are skipped, so "-ana--bell-" gives two words
  // and "--" gives none. The first character of a piece is upper-cased and the rest is left alone:
  // "aNA" becomes "ANA", not "Ana". Upper-casing may lengthen the text, as ß turns into SS, so it
  // cannot be done byte by byte in place.
  const Case cases[] = {
      {"ana-bell", "Ana Bell"},
      {"élise-ørn", "Élise Ørn"},
      {"ßa-bell", "SSa Bell"},
      {"-ana--bell-", "Ana Bell"},
      {"ana", "Ana"},
      {"aNA-bELL", "ANA BELL"},
      {"ǆemal-x", "Ǆemal X"},
      {"", ""},
      {"--", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    EXPECT_EQ(forever::slug_name(c.slug), c.name);
  }
}

TEST(PageJson, ASheetWithoutDetails) {
  sheet::CharacterSheet s;
  s.summary.key = "bnet:us:ana-bell";
  s.summary.name = "Ana Bell";
  s.summary.saved_at = 5;
  // Compares the exact text, so key order counts as well. Missing values are written as null and
  // not left out. The quests differ by level: an empty list in the summary, null in the sheet
  // itself.
  EXPECT_EQ(forever::to_json({s}),
            R"([{"summary":{"key":"bnet:us:ana-bell","name":"Ana Bell","level":null,"class":null,)"
            R"("race":null,"sex":null,"faction":null,"guild":null,"zone":null,"subzone":null,)"
            R"("money":null,"xp":null,"xpMax":null,"rested":null,"hardcore":false,"played":null,)"
            R"("savedAt":5,"sections":[],"itemLevel":null,"professions":[],"quests":[],)"
            R"("bagSlots":null},"gear":[],"itemLevel":null,"bags":null,"bank":null,"mail":null,)"
            R"("quests":null,"professions":[],"reputation":[]}])");
  EXPECT_EQ(forever::to_json(std::vector<sheet::CharacterSheet>{}), "[]");
}

// ---- the commands ----

struct Commands : testing::Test {
  // Used for the environment and for the saved sign-in alike, so that the two name the same site.
  const std::string site = "http://127.0.0.1:9";
  std::unique_ptr<shell_test::Harness> h;
  std::shared_ptr<account::Account> acct;

  void SetUp() override {
    // The callback fills acct, and the account has to be installed first because forever::install
    // takes it as an argument. The task is switched off, so the tests themselves decide what the
    // roster folder holds.
    h = std::make_unique<shell_test::Harness>(
        shell_test::quiet([this](shell::Registry& r) {
          auto client = net::Client::create({.user_agent = "Quillory-Test/1"});
          acct = account::install(r, {.client = *client});
          forever::install(r, acct, nullptr, {.task = false});
        }),
        false);
    // Set before start(), so the shell already has the site address when it comes up.
    h->env["QUILLORY_SITE_URL"] = site;
    h->start();
  }

  fs::path roster() const { return h->data() / "archive" / "forever"; }
  void sign_in(std::optional<std::string> battletag) {
    // The mixed-case e-mail checks that the commands find a list whose owner key was made from the
    // lower-case kEmail.
    ASSERT_TRUE((*acct).save({.token = "tok",
                              .email = "Ada@Example.com",
                              .battletag = std::move(battletag),
                              .saved_at = 1,
                              .site = site}));
  }
  // A kept list with one character, fetched `age` seconds ago.
  void keep(std::optional<uint64_t> age, const std::string& email = kEmail) {
    // Dated by the real clock, because the commands take no time from the test.
    const uint64_t now = wow::now();
    AccountCharacters list{.saved_at = now, .account = forever::owner(email)};
    // Without an age the list keeps saved_at but has no fetched_at, which stands for a list that
    // was never fetched.
    if (age) list.fetched_at = now - *age;
    list.characters.push_back(parsed(R"({"region":"us","slug":"ana-bell","level":20})"));
    ASSERT_TRUE(forever::write(roster() / "account-characters.json", list));
  }
  std::string call(std::string_view command) {
    const auto a = h->call(command);
    // An EXPECT because an ASSERT needs a function that returns void; a failed call therefore
    // still hands back its JSON.
    EXPECT_TRUE(a.ok) << a.json;
    return a.json;
  }
};

constexpr uint64_t kDay = 86'400;

// The list is fresh and has the right owner, so it would be shown if the folder were real. The
// link alone is the reason for the empty answer.
TEST(PageLinks, ALinkedRosterFolderShowsNothing) {
  TempDir data, outside;
  const uint64_t now = wow::now();
  AccountCharacters list{.fetched_at = now, .saved_at = now, .account = forever::owner(kEmail)};
  list.characters.push_back(parsed(R"({"region":"us","slug":"ana-bell","level":20})"));
  ASSERT_TRUE(forever::write(outside / "account-characters.json", list));
  fs::create_directories(data / "archive");
  fs::create_directory_symlink(outside.path(), data / "archive" / "forever");
  EXPECT_TRUE(forever::battlenet_sheets(data / "archive" / "forever", kEmail, now).empty());
}

// The same list lies there throughout while the sign-in changes: none, one without a battletag,
// one with it. That shows the first two answers come from the sign-in and not from an empty
// folder.
TEST_F(Commands, NothingWithoutASignInWithABattletag) {
  keep(std::nullopt);  // due, and one character: were it read
  EXPECT_EQ(call("battlenet_characters"), "[]");
  EXPECT_EQ(call("battlenet_relink_due"), "false");
  sign_in(std::nullopt);
  EXPECT_EQ(call("battlenet_characters"), "[]");
  EXPECT_EQ(call("battlenet_relink_due"), "false");
  sign_in("Ada#1234");
  EXPECT_EQ(call("battlenet_relink_due"), "true");
  EXPECT_EQ(h->parsed(h->call("battlenet_characters")).size(), 1u);
}

TEST_F(Commands, CharactersAsSheets) {
  sign_in("Ada#1234");
  EXPECT_EQ(call("battlenet_characters"), "[]");  // no list kept
  keep(kDay);
  // The helper dates records from the fixed kNow, which has no relation to the real clock, so the
  // edit sets a time that the command sees as a minute old.
  ASSERT_TRUE(forever::write(
      forever::character_path(roster(), Region::Us, "ana-bell"),
      details("ana-bell", 0, [](MemberResponse& m) { m.fetched_at = wow::now() - 60; })));
  // Both sides read the clock on their own. A second passing between them does no harm, since the
  // sheets hold fetch times and not the current time.
  EXPECT_EQ(call("battlenet_characters"),
            forever::to_json(forever::battlenet_sheets(roster(), kEmail, wow::now())));
  const Value got = h->parsed(h->call("battlenet_characters"));
  EXPECT_EQ(got[0]["summary"]["key"], Value("bnet:us:ana-bell"));
  // The details say 60 and the list says 20, so this shows that the command reads the detail file
  // too.
  EXPECT_EQ(got[0]["summary"]["level"], Value(60));
}

// The reminder and the page follow different limits: at 26 days the list is still shown but the
// reminder is due, and at 40 days the list has expired while the reminder stays. A list that was
// never fetched is due as well.
TEST_F(Commands, RelinkDueOnlyForTheAccountsList) {
  sign_in("Ada#1234");
  struct Case {
    std::string name;
    std::optional<uint64_t> age;
    std::string email;
    std::string due;
  };
  const Case cases[] = {
      {"fetched a day ago", kDay, kEmail, "false"},
      {"fetched 26 days ago", 26 * kDay, kEmail, "true"},
      {"expired lists still remind", 40 * kDay, kEmail, "true"},
      {"never fetched", std::nullopt, kEmail, "true"},
      {"another account's list", std::nullopt, "bob@example.com", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the list of the one before under the same sign-in, so age and owner are
    // all that changes.
    keep(c.age, c.email);
    EXPECT_EQ(call("battlenet_relink_due"), c.due);
  }
  // Valid JSON without an owner is nobody's list, so there is nothing to remind of; a missing
  // file, tested next, gives the same answer.
  testing_support::write_file(roster() / "account-characters.json", "{}");
  EXPECT_EQ(call("battlenet_relink_due"), "false");
  fs::remove(roster() / "account-characters.json");
  EXPECT_EQ(call("battlenet_relink_due"), "false");
}

}  // namespace
