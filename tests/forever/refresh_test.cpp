// One roster refresh through the headless shell against the roster
// service: when it asks nothing, the account's list and its failures, the
// sign-out step, the own characters, the wait line and the page's events.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "fakes/maker.h"
#include "forever/forever.h"
#include "json/json.h"
#include "shell/events.h"
#include "shell/harness.h"
#include "support/temp_dir.h"
#include "wow/wow.h"
#include "wow/wtf.h"

namespace {

namespace fs = std::filesystem;
using fakes::FakeMaker;
using forever::AccountCharacters;
using forever::Region;
using json::Value;
using Reply = FakeMaker::Reply;
using Roster = FakeMaker::Roster;
using Seen = FakeMaker::Seen;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The kept list stores forever::owner of this address rather than being checked against the text
// itself, so the tests compare the account field with forever::owner(kEmail).
const std::string kEmail = "Ada@Example.com";
constexpr std::string_view CHANGED = "battlenet-characters-changed";
constexpr std::string_view RELINK = "battlenet-relink-due";

// Each entry is pasted in as it stands, so it has to be valid JSON text already. Without a
// fetched_at the key is left out instead of being written as null: no characters and no time give
// {"characters":[]}.
std::string characters_answer(const std::vector<std::string>& characters,
                              std::optional<uint64_t> fetched_at) {
  std::string body = "{";
  if (fetched_at) body += R"("fetchedAt":)" + std::to_string(*fetched_at) + ",";
  body += R"("characters":[)";
  for (size_t i = 0; i < characters.size(); ++i) body += (i ? "," : "") + characters[i];
  return body + "]}";
}

// A tracker file with one character of level 60 in region US.
std::string tracker(std::string_view name, std::string_view surname) {
  // The names go into the Lua text unescaped, so they must hold no quotes or backslashes. "Eve"
  // and "Moss" become the entry "Realm-Eve", which the refresh later asks for under the slug
  // eve-moss.
  return "TalvonDB = { characters = { [\"Realm-" + std::string(name) +
         "\"] = { identity = { name = \"" + std::string(name) + "\", surname = \"" +
         std::string(surname) + "\", region = \"US\" }, progress = { level = 60 } } } }";
}

// Every element has to be a string, since the result of as_string is dereferenced without a test.
std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  for (const Value& v : list.as_array()) out.emplace_back(*v.as_string());
  return out;
}

// The order within a test is SetUp, start, sign_in, then run. Tests with a table of cases call
// SetUp again for each case, which replaces the harness and the account but keeps maker and game,
// so requests seen by maker add up over the cases.
struct Refresh : testing::Test {
  FakeMaker maker;
  TempDir game;
  std::unique_ptr<shell_test::Harness> h;
  // Read through a callback when a refresh runs, so a test can still change it after SetUp.
  addons::Features features;
  // What the last run wrote to stderr; the next run replaces it.
  std::string log;
  // This and loads are set inside the callback handed to the harness, so they belong to the latest
  // SetUp. The tests use them after start.
  std::shared_ptr<account::Account> acct;
  std::shared_ptr<wow::LoadCache> loads;

  void SetUp() override {
    h = std::make_unique<shell_test::Harness>(
        shell_test::quiet([this](shell::Registry& r) {
          auto client = net::Client::create({.user_agent = "Quillory-Test/1"});
          acct = account::install(r, {.client = *client});
          loads = wow::install(r);
          forever::install(r, acct, loads,
                           {.features = [this] { return features; }, .task = false});
        }),
        false);
    // Has to be in place before start, so that the program talks to the fake service. A test with
    // a service of its own overwrites it between SetUp and start.
    h->env["QUILLORY_SITE_URL"] = maker.url();
  }

  // Starts the application with these settings: the chosen addons and, with
  // a tracker file, the game folder holding it.
  void start(const std::vector<std::string>& addons, std::optional<std::string> saved = {},
             bool talvon_installed = false) {
    // The settings are put together as text: the addon names are not escaped, and the closing
    // brace is added when the file is written, after the optional wowPath.
    std::string list;
    // The comma belongs to the following name, so talvon and brennick give "talvon","brennick" and
    // no addons give an empty array.
    for (const auto& a : addons) list += (list.empty() ? "\"" : ",\"") + a + "\"";
    std::string settings = R"({"addons":[)" + list + "]";
    if (saved) {
      wow_test::write_saved(game.path(), "ACC", *saved);
      // The path goes through the JSON writer because it can hold backslashes, which must be
      // escaped inside a JSON string.
      settings += R"(,"wowPath":)" + json::to_string(Value(game.path().string()));
    }
    if (talvon_installed) wow_test::write_toc(game.path(), "Talvon", "Talvon.toc");
    write_file(h->settings_path(), settings + "}");
    // Comes last: the settings, the saved tracker data and the addon's toc file must exist before
    // the program starts.
    h->start();
  }
  void sign_in(std::string token = "tok") {
    // Saves the account directly, with the fake service as its site. A failed ASSERT in a helper
    // leaves this function but not the test that called it.
    ASSERT_TRUE((*acct).save({.token = std::move(token),
                              .email = kEmail,
                              .battletag = "Ada#1234",
                              .saved_at = 1,
                              .site = maker.url()}));
  }
  uint64_t run(bool fresh = false) {
    // Drops the events of the start and of earlier runs, so that events() shows this refresh
    // alone.
    h->hl->clear_events();
    testing::internal::CaptureStderr();
    // Calls the refresh directly on the test's thread, so everything it did can be checked once
    // this returns. The result is the wait until the next refresh: REFRESH_SECS, or
    // NO_CHARACTERS_SECS when the account has none.
    const uint64_t delay =
        forever::refresh_forever({h->handles(), acct, loads}, fresh, [this] { return features; });
    log = testing::internal::GetCapturedStderr();
    return delay;
  }
  fs::path roster() const { return h->data() / "archive" / "forever"; }
  fs::path list_file() const { return roster() / "account-characters.json"; }
  // Keeps the three events these tests are about, in the order they were sent, each as its name, a
  // space and its payload. Other events are passed over, so they cannot upset the exact
  // comparisons.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : h->hl->events()) {
      if (e.name == CHANGED || e.name == RELINK || e.name == "signin-changed") {
        out.push_back(e.name + " " + e.payload);
      }
    }
    return out;
  }
  // Adds up the list, guild and members routes, so zero means that none of the three was asked.
  size_t requests() {
    size_t n = 0;
    for (Roster r : {Roster::Characters, Roster::Guild, Roster::Members}) {
      n += maker.roster_requests(r).size();
    }
    return n;
  }
  // One inner list for each members request, in the order sent. Comparing the whole result checks
  // how the slugs were split into requests as well as which were asked for.
  std::vector<std::vector<std::string>> batches() {
    std::vector<std::vector<std::string>> out;
    for (const Seen& s : maker.roster_requests(Roster::Members)) {
      out.push_back(texts(s.json["characters"]));
    }
    return out;
  }
  // Puts a list on disk as an earlier refresh would have left it, fetched 100 seconds and saved 50
  // seconds ago. The email decides whose list it is: a refresh falls back to it when the owner
  // matches the account signed in. The character must be valid JSON.
  void keep_list(const std::string& email, const std::string& character) {
    const uint64_t now = wow::now();
    ASSERT_TRUE(
        forever::write(list_file(), AccountCharacters{.fetched_at = now - 100,
                                                      .saved_at = now - 50,
                                                      .account = forever::owner(email),
                                                      .characters = {*json::parse(character)}}));
  }
};

const std::string kAna =
    R"({"region":"us","slug":"ana-bell","level":60,"guild":{"name":"Night Watch"}})";

TEST_F(Refresh, SignedOutOnlyPrunes) {
  start({"talvon"});
  // Not a name the program gives its files, so pruning must remove it even with nobody signed in.
  write_file(roster() / "us" / "notes.txt", "x");
  // Taken before the run: last_refresh must be at least this, which shows that a refresh that asks
  // nothing still counts as one.
  const uint64_t before = wow::now();
  EXPECT_EQ(run(), forever::REFRESH_SECS);
  EXPECT_GE(h->kick().last_refresh.load(), before);
  EXPECT_FALSE(fs::exists(roster() / "us" / "notes.txt"));
  EXPECT_EQ(events(), std::vector<std::string>{"battlenet-characters-changed null"});
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(log, "");
}

TEST_F(Refresh, NothingToAskWhileTheTrackerShowsTheCharacters) {
  struct Case {
    std::string name;
    std::vector<std::string> addons;
    bool guild_roster;
  };
  // The guild roster needs both the brennick addon and the switch. Each case has one of the two,
  // and the tracker already shows Ana, so there is no reason left to ask.
  // AFullRefreshWithTheGuildPass has both and does ask.
  const Case cases[] = {
      {"no guild roster wanted", {"talvon"}, true},
      {"the manifest's guild switch off", {"talvon", "brennick"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    features.guild_roster = c.guild_roster;
    start(c.addons, tracker("Ana", "Bell"), true);
    sign_in();
    EXPECT_EQ(run(), forever::REFRESH_SECS);
    EXPECT_EQ(events(), std::vector<std::string>{"battlenet-characters-changed null"});
    EXPECT_EQ(requests(), 0u);
  }
}

TEST_F(Refresh, AFullRefreshWithTheGuildPass) {
  features.guild_roster = true;
  start({"talvon", "brennick"}, tracker("Eve", "Moss"), true);
  sign_in();
  // Taken before the run, so the kept fetched_at must equal now - 100 exactly, while saved_at, set
  // during the run, can only be bounded from below.
  const uint64_t now = wow::now();
  maker.script(Roster::Characters, {.body = characters_answer({kAna}, now - 100)});
  // Builds the answer from the slugs asked for, so it fits however the refresh splits them into
  // requests.
  maker.otherwise(Roster::Members, [](const Seen& s) {
    std::vector<std::pair<std::string, Value>> members;
    for (const auto& slug : texts(s.json["characters"])) {
      members.emplace_back(slug, FakeMaker::member_record(slug, wow::now()));
    }
    return Reply{.body = json::to_string(Value::object({{"members", Value::object(members)}}))};
  });
  // The roster has no member rows, so the guild pass has no details to fetch and the single
  // members request below is the one for the own characters.
  maker.script(Roster::Guild,
               {.body = R"({"fetchedAt":5,"guild":{"id":1,"name":"Night Watch","slug":"nw",)"
                        R"("memberCount":1},"members":[]})"});

  EXPECT_EQ(run(true), forever::REFRESH_SECS);
  // The first event opens the refresh, the next two follow the list's answer, and the last closes
  // the sync. The payload false goes with an answer that has a fetchedAt and a character;
  // RelinkDueAndNoCharacters has neither and gets true.
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "battlenet-characters-changed null", "battlenet-relink-due false",
                "battlenet-characters-changed null", "battlenet-characters-changed null"}));
  const Seen asked = maker.roster_requests(Roster::Characters).at(0);
  EXPECT_EQ(asked.authorization, "Bearer tok");
  EXPECT_FALSE(asked.version_sent);

  const auto kept = forever::read_account_characters(list_file());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->account, forever::owner(kEmail));
  EXPECT_EQ(kept->fetched_at, now - 100);
  EXPECT_GE(kept->saved_at, now);
  // The saved data's character and the list's, in one fresh request.
  EXPECT_EQ(batches(), (std::vector<std::vector<std::string>>{{"ana-bell", "eve-moss"}}));
  // A fresh run names the whole batch again under "fresh", so the two arrays must be equal.
  EXPECT_EQ(maker.roster_requests(Roster::Members)[0].json["fresh"],
            maker.roster_requests(Roster::Members)[0].json["characters"]);
  // Eve is not in the service's list and comes from the tracker file alone, yet gets a character
  // file like the others.
  EXPECT_TRUE(fs::exists(forever::character_path(roster(), Region::Us, "eve-moss")));
  EXPECT_TRUE(forever::read_guild_file(forever::guild_path(roster(), Region::Us, "nw")));
  EXPECT_EQ(log, "");
}

TEST_F(Refresh, NothingGoesThroughALinkedRosterFolder) {
  // The roster folder leads to a folder of the user's with files of the
  // program's names in it.
  TempDir outside;
  write_file(outside / "account-characters.json", "mine");
  // Ana is in the list the service returns below, so this is the very name a refresh would write
  // for her.
  write_file(outside / "us" / "character-ana-bell.json", "mine too");
  start({"quillory"}, tracker("Eve", "Moss"));
  sign_in();
  // Creates the parent alone, because making the link throws if the roster folder itself already
  // exists.
  fs::create_directories(roster().parent_path());
  fs::create_directory_symlink(outside.path(), roster());
  maker.script(Roster::Characters, {.body = characters_answer({kAna}, wow::now() - 100)});

  EXPECT_EQ(run(), forever::REFRESH_SECS);
  // The prune step reports the link once; the list that could not be kept adds no line of its own.
  EXPECT_EQ(log, "forever prune " + roster().string() + ": a link, left alone\n");
  EXPECT_EQ(read_file(outside / "account-characters.json"), "mine");
  EXPECT_EQ(read_file(outside / "us" / "character-ana-bell.json"), "mine too");
  EXPECT_EQ(wow_test::names_in(outside.path()),
            (std::vector<std::string>{"account-characters.json", "us"}));
  // The fresh list is used in memory; no member details are asked for,
  // since none could be kept.
  EXPECT_TRUE(maker.roster_requests(Roster::Members).empty());
  EXPECT_TRUE(fs::is_symlink(roster()));
}

TEST_F(Refresh, TooManyInTheGuildPass) {
  features.guild_roster = true;
  start({"brennick"});
  sign_in();
  // Two guilds, so that after the 429 during Alpha's pass there is still one left to skip.
  maker.script(
      Roster::Characters,
      {.body = characters_answer({R"({"region":"us","slug":"ana-bell","guild":{"name":"Alpha"}})",
                                  R"({"region":"us","slug":"bob-bell","guild":{"name":"Beta"}})"},
                                 wow::now())});
  maker.script(Roster::Guild,
               {.body = R"({"fetchedAt":5,"guild":{"id":1,"name":"Alpha","slug":"aa",)"
                        R"("memberCount":2},"members":[{"name":"Zed","slug":"zed-rook",)"
                        R"("level":60,"rank":1}]})"});
  // Scripted replies are used up in order. This one answers the request for ana-bell and bob-bell
  // with no details; the 429 then meets the request for Alpha's member zed-rook.
  maker.script(Roster::Members, {.body = R"({"members":{}})"});
  maker.script(Roster::Members, {.status = 429});
  EXPECT_EQ(run(), forever::REFRESH_SECS);
  EXPECT_EQ(log, "forever: quillory.example asked to wait, trying again next time\n");
  EXPECT_EQ(maker.roster_requests(Roster::Guild).size(), 1u);  // Beta is skipped
  // The file goes by the guild's slug, aa, not by its name. It holds the one member row received,
  // although memberCount says 2, and it is written even though the details were refused.
  const auto file = forever::read_guild_file(forever::guild_path(roster(), Region::Us, "aa"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->members.size(), 1u);
  // The opening event, the one after the list and the closing one: having to wait does not hold
  // back the last.
  EXPECT_EQ(h->hl->events_named(CHANGED).size(), 3u);
}

TEST_F(Refresh, RefusedTokenSignsOut) {
  struct Case {
    std::string name;
    bool replaced;  // signed in again while the answer was on its way
  };
  const Case cases[] = {{"the token still saved", false}, {"a newer token", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    start({"quillory"});
    sign_in();
    // A usable list for this very account. The empty members check below shows that a 401, unlike
    // other failures, does not fall back to it.
    keep_list(kEmail, kAna);
    // Runs while the refresh waits for its answer, so the newer token is saved before the 401
    // arrives. The refusal then concerns a token that is no longer the saved one, and the account
    // must stay signed in.
    maker.otherwise(Roster::Characters, [&](const Seen&) {
      if (c.replaced) sign_in("newer");
      return Reply{.status = 401};
    });
    EXPECT_EQ(run(), forever::REFRESH_SECS);
    const bool signed_in = (*acct).status().signed_in;
    EXPECT_EQ(signed_in, c.replaced);
    // A refused list ends the refresh early: neither the event after the list nor the closing one
    // is sent.
    std::vector<std::string> expected{"battlenet-characters-changed null"};
    if (!c.replaced) {
      expected.push_back(R"(signin-changed {"signedIn":false,"email":null,"battletag":null})");
    }
    EXPECT_EQ(events(), expected);
    EXPECT_TRUE(maker.roster_requests(Roster::Members).empty());
    EXPECT_EQ(log, "");
  }
}

TEST_F(Refresh, AFailedListFallsBackToTheKeptOneOfTheAccount) {
  struct Case {
    std::string name;
    Reply reply;
    std::string kept_for;
    std::string line;
    std::vector<std::vector<std::string>> batches;
  };
  // A character the list keeps whole, nested one level deeper than a
  // roster file may be.
  const std::string deep = R"({"characters":[{"region":"us","slug":"ana-bell","deep":)" +
                           std::string(125, '[') + std::string(125, ']') + "}]}";
  // An object that does not hold the list as a list is held.
  const std::string no_list =
      "forever characters: Other(\"characters: expected a list of characters\")\n";
  // The tracker's Eve is asked for in every case; Ana joins her when the kept list belongs to this
  // account, which it does not in the 500 case. In the last case the outer object, the array and
  // the character are 3 levels, so the 125th bracket is level 128. The text before the brackets is
  // 55 characters long, which puts that bracket at column 180.
  const Case cases[] = {
      {"404", {.status = 404}, kEmail, "forever characters: Missing\n", {{"ana-bell", "eve-moss"}}},
      {"429", {.status = 429}, kEmail, "forever characters: TooMany\n", {{"ana-bell", "eve-moss"}}},
      {"500, another account's list",
       {.status = 500, .body = R"({"error":{"code":"busy"}})"},
       "bob@example.com",
       "forever characters: Other(\"characters: 500\")\n",
       {{"eve-moss"}}},
      {"not JSON",
       {.body = "<html>"},
       kEmail,
       "forever characters: Other(\"characters: expected value at line 1 column 1\")\n",
       {{"ana-bell", "eve-moss"}}},
      {"an array",
       {.body = "[1,2,3]"},
       kEmail,
       "forever characters: Other(\"characters: expected an object\")\n",
       {{"ana-bell", "eve-moss"}}},
      {"a text",
       {.body = R"("characters")"},
       kEmail,
       "forever characters: Other(\"characters: expected an object\")\n",
       {{"ana-bell", "eve-moss"}}},
      {"an error object",
       {.body = R"({"error":"maintenance"})"},
       kEmail,
       no_list,
       {{"ana-bell", "eve-moss"}}},
      {"an empty object", {.body = "{}"}, kEmail, no_list, {{"ana-bell", "eve-moss"}}},
      {"a null list",
       {.body = R"({"characters":null})"},
       kEmail,
       no_list,
       {{"ana-bell", "eve-moss"}}},
      {"nested too deep",
       {.body = deep},
       kEmail,
       "forever characters: Other(\"characters: nesting deeper than 127 levels at line 1 column "
       "180\")\n",
       {{"ana-bell", "eve-moss"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A service for each case, since maker would carry its request record from one case to the
    // next. For the same reason the account is saved here with this service's address instead of
    // through sign_in, and the batches are gathered from it further down.
    FakeMaker service;
    h->env["QUILLORY_SITE_URL"] = service.url();
    start({"quillory"}, tracker("Eve", "Moss"));
    ASSERT_TRUE((*acct).save({.token = "tok",
                              .email = kEmail,
                              .battletag = "A#1",
                              .saved_at = 1,
                              .site = service.url()}));
    keep_list(c.kept_for, kAna);
    // Read after keep_list, so the comparison covers every byte, saved_at included: a failed
    // answer must not even renew the time.
    const std::string before = read_file(list_file());
    service.script(Roster::Characters, c.reply);

    EXPECT_EQ(run(), forever::REFRESH_SECS);
    EXPECT_EQ(log, c.line);
    EXPECT_EQ(read_file(list_file()), before);  // nothing written
    // The opening and the closing event. With no valid list there is no relink-due and no event
    // for a new list, but the sync still runs with the characters at hand.
    EXPECT_EQ(events(), (std::vector<std::string>{"battlenet-characters-changed null",
                                                  "battlenet-characters-changed null"}));
    std::vector<std::vector<std::string>> sent;
    for (const Seen& s : service.roster_requests(Roster::Members)) {
      sent.push_back(texts(s.json["characters"]));
    }
    EXPECT_EQ(sent, c.batches);
  }
}

TEST_F(Refresh, RelinkDueAndNoCharacters) {
  start({"quillory"});
  sign_in();
  // The answer is {"characters":[]}: valid, so it is kept, unlike the failures above.
  maker.script(Roster::Characters, {.body = characters_answer({}, std::nullopt)});
  EXPECT_EQ(run(), forever::NO_CHARACTERS_SECS);
  // No sync, so no closing event.
  EXPECT_EQ(events(), (std::vector<std::string>{"battlenet-characters-changed null",
                                                "battlenet-relink-due true",
                                                "battlenet-characters-changed null"}));
  // Pins the exact text of the file, key order included. The absent fetchedAt is written as null,
  // and saved_at is read back from the file because the test cannot know the second it was saved.
  EXPECT_EQ(read_file(list_file()),
            R"({"fetchedAt":null,"savedAt":)" +
                std::to_string(forever::read_account_characters(list_file())->saved_at) +
                R"(,"account":")" + forever::owner(kEmail) + R"(","characters":[]})");
  EXPECT_TRUE(maker.roster_requests(Roster::Members).empty());
}

TEST_F(Refresh, TheSyncsStops) {
  struct Case {
    std::string name;
    Reply members;
    std::string line;
    bool signed_in;
  };
  // A 429 and a 200 answer with "paused" are treated alike. A 401 signs the account out and says
  // nothing on stderr.
  const Case cases[] = {
      {"asked to wait",
       {.status = 429},
       "forever: quillory.example asked to wait, trying again next time\n",
       true},
      {"paused",
       {.body = R"({"paused":true})"},
       "forever: quillory.example asked to wait, trying again next time\n",
       true},
      {"signed out", {.status = 401}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    start({"quillory"});
    sign_in();
    // One scripted list for each case, used up by its single run, so nothing is left over in the
    // shared maker for the next case.
    maker.script(Roster::Characters, {.body = characters_answer({kAna}, wow::now())});
    maker.otherwise(Roster::Members, c.members);
    EXPECT_EQ(run(), forever::REFRESH_SECS);
    EXPECT_EQ(log, c.line);
    EXPECT_EQ((*acct).status().signed_in, c.signed_in);
    EXPECT_EQ(h->hl->events_named("signin-changed").size(), c.signed_in ? 0u : 1u);
    // Three even for the 401: here the list has already arrived, so its event and the closing one
    // are sent. A 401 on the list itself, as in RefusedTokenSignsOut, leaves just the opening one.
    EXPECT_EQ(h->hl->events_named(CHANGED).size(), 3u);
  }
}

}  // namespace
