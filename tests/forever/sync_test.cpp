// The member and guild sync against the roster service: the guild roster
// request and its query, the own characters' details, the guild pass with
// its 404s, failures, stale and missing details, and the stop byte.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "fakes/maker.h"
#include "forever/forever.h"
#include "json/json.h"
#include "support/net_client.h"
#include "support/temp_dir.h"
#include "wow/wtf.h"

namespace {

namespace fs = std::filesystem;
using fakes::FakeMaker;
using forever::GuildFile;
using forever::MemberResponse;
using forever::Own;
using forever::Region;
using json::Value;
using Reply = FakeMaker::Reply;
using Roster = FakeMaker::Roster;
using Seen = FakeMaker::Seen;
using State = forever::Stop::State;
using testing_support::read_file;
using testing_support::TempDir;

// Just after the fake's member details were fetched: they are fresh.
constexpr uint64_t kNow = FakeMaker::MEMBER_FETCHED_AT + 1000;
constexpr auto US = Region::Us;
constexpr auto EU = Region::Eu;

using testing_support::test_client;

// With no guild given the character still gets its details but takes no part in the guild pass.
Own own(Region region, std::string slug, std::optional<std::string> guild = std::nullopt) {
  return {.slug = std::move(slug), .guild = std::move(guild), .region = region};
}

// The default level is well above the lowest one asked for. WhichMembersAreAskedFor shows the
// limit: level 9 is left out and level 10 is asked for.
struct Member {
  std::string slug;
  int64_t level = 60;
};

// A roster answer of the guild `slug` with these members.
std::string roster(std::string_view slug, const std::vector<Member>& members,
                   uint64_t fetched_at = kNow - 5) {
  // Name and rank are the same in every row; the tests tell members apart by slug and level. The
  // memberCount is taken from the number of rows, so the two agree.
  std::vector<Value> rows;
  for (const Member& m : members) {
    rows.push_back(
        Value::object({{"name", "N"}, {"slug", Value(m.slug)}, {"level", m.level}, {"rank", 2}}));
  }
  return json::to_string(Value::object({
      {"fetchedAt", static_cast<int64_t>(fetched_at)},
      {"guild", Value::object({{"id", 7},
                               {"name", "Night Watch"},
                               {"slug", Value(slug)},
                               {"memberCount", static_cast<int64_t>(members.size())}})},
      {"members", Value::array(std::move(rows))},
  }));
}

// Sends the fake's record through the program's own decoder, so the result can be compared
// directly with what a sync stored. The record must decode, as the result is dereferenced
// untested.
MemberResponse details(std::string_view slug, uint64_t fetched_at) {
  return *forever::decode_member(FakeMaker::member_record(slug, fetched_at));
}

std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  for (const Value& v : list.as_array()) out.emplace_back(*v.as_string());
  return out;
}

TEST(FormEncode, EveryByteButTheSafeOnes) {
  EXPECT_EQ(forever::form_encode({{"region", "us"}, {"character", "ana-bell"}}),
            "region=us&character=ana-bell");
  // A space becomes a plus sign and the slash is escaped, so a path can travel as one value.
  EXPECT_EQ(forever::form_encode({{"part", "characters/Ana Bell"}}), "part=characters%2FAna+Bell");
  // The four marks *-._ stay as they are, while the tilde is escaped, as in HTML form encoding.
  // Other bytes turn into a percent sign and two upper-case hex digits, byte by byte, so the
  // two-byte letter gives %C3%A9. Keys are encoded like values.
  EXPECT_EQ(forever::form_encode({{"a b", "*-._~!&=+%\xc3\xa9\x01"}}),
            "a+b=*-._%7E%21%26%3D%2B%25%C3%A9%01");
  EXPECT_EQ(forever::form_encode({}), "");
  // An empty value keeps its equals sign; an empty list of pairs gives an empty text.
  EXPECT_EQ(forever::form_encode({{"empty", ""}}), "empty=");
}

struct Sync : testing::Test {
  FakeMaker maker;
  // Uses maker.url(), so maker has to be declared before it: members are initialized in the order
  // of their declaration. The same holds for dir and roster_dir.
  forever::Relay relay{.site = maker.url(), .token = "tok", .client = test_client()};
  TempDir dir;
  // Not created here; a sync makes the folder when it writes. Tests that need another place assign
  // to it before run.
  fs::path roster_dir = dir / "forever";
  std::string log;

  // The sync is given kNow as its time, so ages of kept details can be set to the exact second. By
  // default the guild pass is on and nothing is asked for as fresh.
  State run(const std::vector<Own>& own_list, bool guild_pass = true, bool fresh = false) {
    testing::internal::CaptureStderr();
    const State s = forever::sync(roster_dir, own_list, kNow, relay, fresh, guild_pass);
    log = testing::internal::GetCapturedStderr();
    return s;
  }
  std::vector<Seen> requests(Roster route) { return maker.roster_requests(route); }
  // The slugs of each members request, in order.
  std::vector<std::vector<std::string>> batches() {
    // Reads maker alone. Tests that point the relay at another service gather their requests
    // themselves.
    std::vector<std::vector<std::string>> out;
    for (const Seen& s : requests(Roster::Members)) out.push_back(texts(s.json["characters"]));
    return out;
  }
  // The `character` of each guild request, in order.
  std::vector<std::string> guild_asks() {
    std::vector<std::string> out;
    // at() throws when the parameter is missing, so a guild request without a character fails the
    // test instead of being skipped.
    for (const Seen& s : requests(Roster::Guild)) out.push_back(s.query.at("character"));
    return out;
  }
  fs::path guild_file(Region region, std::string_view slug) {
    return forever::guild_path(roster_dir, region, slug);
  }
  std::optional<GuildFile> read_guild(Region region, std::string_view slug) {
    return forever::read_guild_file(guild_file(region, slug));
  }
};

TEST_F(Sync, OwnDetailsEuFirstThenNoGuildPass) {
  // Two characters have a guild, so the empty guild route below is due to the pass being off. One
  // members request carries one region, which is why three characters need two requests.
  const State s = run(
      {own(EU, "bob-bell", "Night Watch"), own(US, "ana-bell", "Night Watch"), own(US, "cid-bell")},
      false, true);
  EXPECT_EQ(s, State::Go);
  EXPECT_EQ(batches(),
            (std::vector<std::vector<std::string>>{{"bob-bell"}, {"ana-bell", "cid-bell"}}));
  const auto sent = requests(Roster::Members);
  EXPECT_EQ(sent[0].json["region"], Value("eu"));
  EXPECT_EQ(sent[1].json["fresh"], sent[1].json["characters"]);
  for (const auto& [region, slug] :
       {std::pair{EU, "bob-bell"}, std::pair{US, "ana-bell"}, std::pair{US, "cid-bell"}}) {
    SCOPED_TRACE(slug);
    // The whole decoded record is compared, fetch time included, so the file must hold what the
    // service sent and not the time of the sync.
    EXPECT_EQ(forever::read_character_file(forever::character_path(roster_dir, region, slug)),
              details(slug, FakeMaker::MEMBER_FETCHED_AT));
  }
  EXPECT_TRUE(requests(Roster::Guild).empty());
  // The us folder holds its own two characters and no guild file; Bob's file lies under eu.
  EXPECT_EQ(wow_test::names_in(roster_dir / "us"),
            (std::vector<std::string>{"character-ana-bell.json", "character-cid-bell.json"}));
  EXPECT_EQ(log, "");
}

TEST_F(Sync, TheGuildOfTheSecondCharacter) {
  // Ana and Bob name the same guild. A 404 for Ana means no roster through her, so the sync tries
  // the next character of the group.
  maker.script(Roster::Guild, {.status = 404});
  maker.script(Roster::Guild, {.body = roster("night-watch", {{"ana-bell"}, {"bob-bell"}})});
  const State s = run({own(US, "ana-bell", "Night Watch"), own(US, "bob-bell", "Night Watch")});
  EXPECT_EQ(s, State::Go);
  EXPECT_EQ(guild_asks(), (std::vector<std::string>{"ana-bell", "bob-bell"}));
  const Seen ask = requests(Roster::Guild)[0];
  // The exact target pins the parameter order: region first, then character.
  EXPECT_EQ(ask.target, "/api/app/forever/guild?region=us&character=ana-bell");
  EXPECT_EQ(ask.authorization, "Bearer tok");
  EXPECT_FALSE(ask.version_sent);

  // Both members got their details in phase 1: the roster asks for nobody.
  EXPECT_EQ(batches(), (std::vector<std::vector<std::string>>{{"ana-bell", "bob-bell"}}));
  const auto file = read_guild(US, "night-watch");
  ASSERT_TRUE(file);
  // The time comes from the service's answer, five seconds before kNow, not from the sync's own
  // clock.
  EXPECT_EQ(file->fetched_at, kNow - 5);
  EXPECT_EQ(file->members.size(), 2u);
  // The details fetched for the own characters are used again in the guild file, so this needs no
  // further request.
  EXPECT_EQ(file->details.at("ana-bell"), details("ana-bell", FakeMaker::MEMBER_FETCHED_AT));
  EXPECT_EQ(file->details.at("bob-bell"), details("bob-bell", FakeMaker::MEMBER_FETCHED_AT));
  EXPECT_EQ(wow_test::names_in(roster_dir / "us"),
            (std::vector<std::string>{"character-ana-bell.json", "character-bob-bell.json",
                                      "guild-night-watch.json"}));
  // The 404 for Ana leaves no line, because Bob's answer gave the group its roster.
  EXPECT_EQ(log, "");
}

TEST_F(Sync, NoRosterForTheGroup) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::vector<std::string> asked;
    std::string log;
  };
  // A 404 passes the question on to the next character, while any other failure here ends the
  // group at once, so Bob is not asked. Such a failure has a line of its own before the group's
  // "not found". In the last case the object is level 1, so the 127th bracket is level 128; five
  // characters come before the brackets, which puts it at column 132.
  const Case cases[] = {
      {"every character 404",
       {{.status = 404}, {.status = 404}},
       {"ana-bell", "bob-bell"},
       "forever guild us/Night Watch: not found\n"},
      {"500 ends the group",
       {{.status = 500, .body = R"({"error":{"code":"busy"}})"}},
       {"ana-bell"},
       "forever guild us/ana-bell: 500 busy\nforever guild us/Night Watch: not found\n"},
      {"a roster of the wrong shape",
       {{.body = R"({"fetchedAt":1,"guild":{},"members":[]})"}},
       {"ana-bell"},
       "forever guild us/ana-bell: guild.id: missing\nforever guild us/Night Watch: not found\n"},
      {"a roster nested too deep",
       {{.body = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}"}},
       {"ana-bell"},
       "forever guild us/ana-bell: nesting deeper than 127 levels at line 1 column 132\n"
       "forever guild us/Night Watch: not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A service for each case keeps its scripted replies and request record apart. The variable
    // has nothing to do with the fresh argument, which is false here.
    FakeMaker fresh;
    relay.site = fresh.url();
    // The scripted replies are used up first, and the fallback set next answers whatever follows.
    // A case must therefore script exactly as many replies as the first group uses, or cid-bell
    // would get one of them.
    for (const Reply& r : c.replies) fresh.script(Roster::Guild, r);
    // The next guild is still asked for.
    fresh.otherwise(Roster::Guild, Reply{.body = roster("old-guard", {})});
    testing::internal::CaptureStderr();
    const State s =
        forever::sync(roster_dir,
                      {own(US, "ana-bell", "Night Watch"), own(US, "bob-bell", "Night Watch"),
                       own(US, "cid-bell", "Old Guard")},
                      kNow, relay, false, true);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, State::Go);
    std::vector<std::string> asked;
    for (const Seen& seen : fresh.roster_requests(Roster::Guild)) {
      asked.push_back(seen.query.at("character"));
    }
    std::vector<std::string> expected = c.asked;
    // Cid is the one character of the second guild, so a last request for cid-bell shows that the
    // first group's failure did not stop the pass.
    expected.push_back("cid-bell");
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(log, c.log);
    EXPECT_FALSE(read_guild(US, "night-watch"));
    EXPECT_TRUE(read_guild(US, "old-guard"));
  }
}

TEST_F(Sync, TooManyKeepsTheGuildAtHandAndSkipsTheRest) {
  maker.script(Roster::Guild, {.body = roster("aa", {{"ana-bell"}, {"zed-rook"}})});
  // Beta's roster is ready to be served, so its absence from the requests shows that the sync
  // stopped by itself.
  maker.otherwise(Roster::Guild, Reply{.body = roster("bb", {})});
  maker.script(Roster::Members, {.body = R"({"members":{}})"});  // phase 1: no details
  maker.script(Roster::Members, {.status = 429});                // the roster's members
  const State s = run({own(US, "ana-bell", "Alpha"), own(US, "bob-bell", "Beta")});
  // The sync just returns the state and prints nothing. The line about being asked to wait comes
  // from the refresh around it, as TooManyInTheGuildPass in the refresh tests shows.
  EXPECT_EQ(s, State::Wait);
  EXPECT_EQ(guild_asks(), std::vector<std::string>{"ana-bell"});
  // The roster had already arrived when the 429 came, so it is written with both members and
  // without details.
  const auto file = read_guild(US, "aa");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->members.size(), 2u);
  EXPECT_TRUE(file->details.empty());
  EXPECT_EQ(log, "");
}

TEST_F(Sync, SignedOutInPhaseOneEndsTheSync) {
  // One 401 is enough: it meets the eu batch, which is sent first.
  maker.script(Roster::Members, {.status = 401});
  EXPECT_EQ(run({own(EU, "bob-bell", "Beta"), own(US, "ana-bell", "Alpha")}), State::SignedOut);
  // The us batch is not sent once the stop byte is set; no guild is asked.
  EXPECT_EQ(requests(Roster::Members).size(), 1u);
  EXPECT_TRUE(requests(Roster::Guild).empty());
}

TEST_F(Sync, WhichMembersAreAskedFor) {
  // Kept details: one a day old to the second, one just under, one 29 days
  // old, one of a member who left.
  const uint64_t day = forever::MEMBER_STALE_SECS;
  GuildFile kept{.fetched_at = kNow - 100,
                 .guild = {.id = 7, .name = "Night Watch", .slug = "nw", .member_count = 9}};
  // An age of exactly one day counts as stale and one second less as fresh, so day-old is asked
  // for again and fresh-one is not. The much older old-one is asked for too, and gone-one is
  // absent from the new roster, so its entry must go.
  kept.details.emplace("day-old", details("day-old", kNow - day));
  kept.details.emplace("fresh-one", details("fresh-one", kNow - (day - 1)));
  kept.details.emplace("old-one", details("old-one", kNow - forever::EXPIRY_SECS));
  kept.details.emplace("gone-one", details("gone-one", kNow - 10));
  ASSERT_TRUE(forever::write(guild_file(US, "nw"), kept));

  // Ana's details come from phase 1, low-one is a level too low, and new-one has just the level
  // needed and no kept details. That leaves day-old, old-one and new-one for the second request,
  // in roster order.
  maker.script(Roster::Guild, {.body = roster("nw", {{"ana-bell"},
                                                     {"day-old"},
                                                     {"fresh-one"},
                                                     {"old-one"},
                                                     {"low-one", 9},
                                                     {"new-one", 10}})});
  run({own(US, "ana-bell", "Night Watch")});
  EXPECT_EQ(batches(), (std::vector<std::vector<std::string>>{{"ana-bell"},
                                                              {"day-old", "old-one", "new-one"}}));
  EXPECT_FALSE(requests(Roster::Members)[1].json.find("fresh"));  // never fresh for the roster
  const auto file = read_guild(US, "nw");
  ASSERT_TRUE(file);
  std::vector<std::string> slugs;
  for (const auto& [slug, d] : file->details) slugs.push_back(slug);
  // The entries are walked in slug order here, unlike the request. There is none for low-one,
  // which was never asked for, and none for gone-one.
  EXPECT_EQ(slugs,
            (std::vector<std::string>{"ana-bell", "day-old", "fresh-one", "new-one", "old-one"}));
  // Kept details that are still fresh pass into the new file unchanged, with their old fetch time;
  // the stale ones are replaced.
  EXPECT_EQ(file->details.at("fresh-one"), details("fresh-one", kNow - (day - 1)));
  EXPECT_EQ(file->details.at("day-old"), details("day-old", FakeMaker::MEMBER_FETCHED_AT));
  // The roster's details are not character files.
  EXPECT_EQ(wow_test::names_in(roster_dir / "us"),
            (std::vector<std::string>{"character-ana-bell.json", "guild-nw.json"}));
}

TEST_F(Sync, OneRosterPerGuildNameAndRegion) {
  // Names the guild after the region asked for, so the two guilds called "Same" can be told apart
  // by their files.
  maker.otherwise(Roster::Guild, [](const Seen& s) {
    return Reply{.body = roster(s.query.at("region") + "-guild", {})};
  });
  // Bob's answer serves Cid as well, since both are in the us guild "Same". Ana's guild has the
  // same name but another region, so it needs a request of its own.
  run({own(EU, "ana-bell", "Same"), own(US, "bob-bell", "Same"), own(US, "cid-bell", "Same"),
       own(US, "dan-bell", "Same ")});
  // Guild names are compared exactly: "Same " is a group of its own.
  EXPECT_EQ(guild_asks(), (std::vector<std::string>{"ana-bell", "bob-bell", "dan-bell"}));
  EXPECT_TRUE(read_guild(EU, "eu-guild"));
  EXPECT_TRUE(read_guild(US, "us-guild"));
}

TEST_F(Sync, AGuildSlugNamesOneFileInItsRegionFolder) {
  maker.script(Roster::Guild, {.body = roster("a/b:c d", {})});
  run({own(US, "ana-bell", "Night Watch")});
  // The slash and the colon become underscores and the space stays. The first 8 hex digits of the
  // hash of the unchanged slug follow, so slugs that look alike once changed still get different
  // names.
  EXPECT_EQ(wow_test::names_in(roster_dir / "us"),
            (std::vector<std::string>{
                "character-ana-bell.json",
                "guild-a_b_c d_" + crypto::sha256_hex("a/b:c d").substr(0, 8) + ".json"}));
  // Just the region folder: the slash in the slug must not have made a folder of its own.
  EXPECT_EQ(wow_test::names_in(roster_dir), std::vector<std::string>{"us"});
}

TEST_F(Sync, EveryGuildSlugGetsAFileOfItsOwn) {
  // Slugs that come out alike once made safe, and slugs too long for one
  // file name: each guild is written and read back under its own name.
  std::string four_byte;  // 𝐚 (U+1D41A), a lower-case letter
  // 32 letters of 4 bytes are 128 bytes. Two such runs and the hyphen make a slug of 257 bytes,
  // longer than a file name may be even before "guild-" and ".json" are added.
  for (int i = 0; i < 32; ++i) four_byte += "\xF0\x9D\x90\x9A";
  const std::vector<std::string> slugs = {"..",
                                          ".",
                                          "",
                                          "/",
                                          "~",
                                          "a/b",
                                          "a:b",
                                          "a_b",
                                          std::string(300, 'a'),
                                          four_byte + "-" + four_byte};
  for (size_t i = 0; i < slugs.size(); ++i) {
    SCOPED_TRACE(i);
    maker.script(Roster::Guild, {.body = roster(slugs[i], {{"ana-bell"}})});
    // The same character each time, in a guild of a new name. The folder is kept through the loop,
    // so a file written for one slug could be overwritten by a later one if their names met.
    run({own(US, "ana-bell", "G" + std::to_string(i))});
    EXPECT_EQ(log, "");
    const fs::path path = guild_file(US, slugs[i]);
    // Common file systems allow 255 bytes for one name; size() counts bytes, not letters.
    EXPECT_LE(path.filename().string().size(), 255u);
    const auto file = forever::read_guild_file(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->guild.slug, slugs[i]);
  }
  // One file each, and the character's.
  EXPECT_EQ(wow_test::names_in(roster_dir / "us").size(), slugs.size() + 1);
}

TEST_F(Sync, AGuildFileUnderItsEarlierNameIsStillRead) {
  // Written as "guild-a_b.json" before names carried their hash.
  GuildFile kept{.fetched_at = kNow - 100,
                 .guild = {.id = 7, .name = "Night Watch", .slug = "a/b", .member_count = 2}};
  kept.details.emplace("bob-bell", details("bob-bell", kNow - 10));
  // Written to the path by hand, because guild_path now gives another name for this slug.
  ASSERT_TRUE(forever::write(roster_dir / "us" / "guild-a_b.json", kept));
  // Bob is in the roster and would be asked for in a second request if the kept file went unread.
  maker.script(Roster::Guild, {.body = roster("a/b", {{"ana-bell"}, {"bob-bell"}})});
  run({own(US, "ana-bell", "Night Watch")});
  // Bob's kept details are fresh: only Ana is asked for, in phase 1.
  EXPECT_EQ(batches(), (std::vector<std::vector<std::string>>{{"ana-bell"}}));
  // Reads from the current name, so Bob's details must have moved from the earlier file into the
  // new one.
  const auto file = read_guild(US, "a/b");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->details.contains("bob-bell"));
  EXPECT_NE(guild_file(US, "a/b").filename(), "guild-a_b.json");
}

TEST_F(Sync, NothingIsWrittenThroughALinkedFolder) {
  // The batches field also tells the last check of the loop what to expect: it is non-empty
  // exactly when Eve's file can be written.
  struct Case {
    std::string name;
    std::string linked;  // below the data folder
    std::vector<std::vector<std::string>> batches;
  };
  const Case cases[] = {
      // The eu character is still kept; the us one is not asked for.
      {"a region folder", "forever/us", {{"eve-moss"}}},
      {"the roster folder", "forever", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMaker service;
    relay.site = service.url();
    // New folders for each case, so a link made for one does not lie in the way of the next.
    TempDir data, outside;
    roster_dir = data / "forever";
    // For "forever/us" this makes the roster folder as a real one, so that the link sits one level
    // below it. For "forever" the parent is the data folder, which is already there.
    fs::create_directories((data / c.linked).parent_path());
    fs::create_directory_symlink(outside.path(), data / c.linked);
    service.otherwise(Roster::Guild, Reply{.body = roster("nw", {{"ana-bell"}})});
    // Ana has a guild and a roster is ready for it, so the missing guild request is due to the
    // link. A linked folder is passed over without being a failure, so the state stays Go.
    EXPECT_EQ(run({own(US, "ana-bell", "Night Watch"), own(EU, "eve-moss")}), State::Go);
    std::vector<std::vector<std::string>> sent;
    for (const Seen& s : service.roster_requests(Roster::Members)) {
      sent.push_back(texts(s.json["characters"]));
    }
    EXPECT_EQ(sent, c.batches);
    EXPECT_TRUE(service.roster_requests(Roster::Guild).empty());
    EXPECT_EQ(wow_test::names_in(outside.path()), std::vector<std::string>{});
    EXPECT_EQ(fs::exists(roster_dir / "eu" / "character-eve-moss.json"), !c.batches.empty());
  }
}

}  // namespace
