// The records the backend answers the pages with, each written by its real
// writer from a small fixed value. Records with optional members come twice:
// every member set, and every member absent (null on the wire).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "account/account.h"
#include "addons/commands.h"
#include "addons/status.h"
#include "ai/ai.h"
#include "ai/errors.h"
#include "ai/models.h"
#include "auth/auth.h"
#include "config/config.h"
#include "forever/forever.h"
#include "forever/page.h"
#include "forever/records.h"
#include "golden.h"
#include "settings/settings.h"
#include "sheet/sheet.h"
#include "shell/assistant.h"
#include "shell/events.h"
#include "shell/harness.h"
#include "sightings/worker/worker.h"
#include "support/temp_dir.h"
#include "updates/updates.h"
#include "wow/characters.h"
#include "wow/detect.h"
#include "wow/find_item.h"
#include "wow/screenshot.h"
#include "wow/views.h"
#include "wow/wow.h"

namespace contract_test {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// `text` with `from` replaced by `to`, which must occur: folders and the
// version differ from build to build, the files must not.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Replaces the first occurrence alone. A function that returns a value can't use ASSERT, so a
  // missing `from` is recorded as a failure and the text comes back unchanged.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " not in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Contract, Settings) {
  const settings::Settings full{
      .hotkey = "Alt+Q",
      .wow_path = "/games/World of Warcraft/_forever_",
      .onboarded = true,
      .selected_character = "Thrall-Realm",
      .ai_provider = "openai",
      .models = {{"anthropic", "claude-sonnet"}, {"openai", "gpt-5"}},
      .plan_notice_seen = true,
      .addons = {"quillory", "talvon"},
      .share_sightings = false,
      .sightings_choice_seen = true,
  };
  expect_golden("settings", settings::to_compact(full));
  settings::Settings nulls;
  // Cleared by hand, so the file shows this member as null whatever value a new Settings starts
  // with.
  nulls.sightings_choice_seen = std::nullopt;
  expect_golden("settings-nulls", settings::to_compact(nulls));
}

TEST(Contract, AccountStatus) {
  expect_golden(
      "account-status",
      account::to_json({.signed_in = true, .email = "ada@example.com", .battletag = "Ada#1234"}));
  expect_golden("account-status-nulls", account::to_json(account::AccountStatus{}));
}

TEST(Contract, AiStatus) {
  auth::AiStatus full;
  full.provider = "openai";
  full.ready = true;
  full.chatgpt.connected = true;
  full.chatgpt.email = "ada@example.com";
  full.chatgpt.name = "Ada";
  full.chatgpt.sharing = true;
  full.keys = {{"anthropic", "\u2026-ant"}, {"openai", "\u20262345"}};
  expect_golden("ai-status", auth::to_json(full));
  expect_golden("ai-status-nulls", auth::to_json(auth::AiStatus{}));
}

// Shared by the character list and the character sheet, so a change to a value here changes both
// the "characters" and the "sheet" golden files. The fractions 38.5 and 1200.5 are exact in binary
// floating point, which keeps their written form short and stable.
sheet::CharacterSummary full_summary() {
  return {
      .key = "Thrall-Realm",
      .name = "Thrall",
      .level = 42,
      .class_ = "SHAMAN",
      .race = "Orc",
      .sex = 2,
      .faction = "Horde",
      .guild = "Earthcallers",
      .zone = "Stranglethorn Vale",
      .subzone = "Booty Bay",
      .money = 1'234'567,
      .xp = 15'000,
      .xp_max = 42'000,
      .rested = 1200.5,
      .hardcore = true,
      .played = 864'000,
      .saved_at = 1'700'000'000,
      .sections = {"bags", "gear", "identity"},
      .item_level = 38.5,
      .professions = {{.name = "Alchemy", .rank = 150, .max = 225}},
      .quests = {{.title = "Bloodscalp Insurance", .complete = false},
                 {.title = "Raptor Mastery", .complete = true}},
      .bag_slots = sheet::BagSlots{.used = 30, .total = 64},
  };
}

// Sets the two names and the save time and leaves the other members at their defaults. It is the
// second character in "characters" and the sole one in "characters-nulls" and "sheet-nulls".
sheet::CharacterSummary bare_summary() {
  return {.key = "Nameless-Realm", .name = "Nameless", .saved_at = 1'700'000'000};
}

TEST(Contract, CharacterList) {
  const wow::CharactersPayload full{
      .folder = "/games/World of Warcraft/_forever_",
      .files = 2,
      .characters = {full_summary(), bare_summary()},
      .problem = "Quillory couldn't read the saved data of ACCOUNT2.",
      .sample = true,
      .addon = addons::AddonInfo{.installed = true, .version = "1.4.2"},
  };
  expect_golden("characters", wow::to_json(full));
  // One bare character stays in the list, so the file shows the absent members of the payload as
  // well as those of a character inside it.
  const wow::CharactersPayload nulls{.characters = {bare_summary()}};
  expect_golden("characters-nulls", wow::to_json(nulls));
}

TEST(Contract, CharacterSheet) {
  const sheet::Stack hearthstone{.id = 6948, .quality = 1, .name = "Hearthstone", .count = 1};
  // A stack known by name alone. It is placed in the bags, the bank and the mail, so the missing
  // id and quality are pinned in each of the three places even in the full sheet.
  const sheet::Stack linen{
      .id = std::nullopt, .quality = std::nullopt, .name = "Linen Cloth", .count = 20};
  const sheet::CharacterSheet full{
      .summary = full_summary(),
      .gear =
          {{.slot = "Head", .id = 16866, .name = "Helm of Might", .quality = 4},
           {.slot = "Neck", .id = std::nullopt, .name = "Plain Chain", .quality = std::nullopt}},
      .item_level = 38.5,
      .bags = std::vector{hearthstone, linen},
      .bank = std::vector{linen},
      .mail = sheet::Mail{.letters = 2, .money = 500, .items = {linen}},
      .quests =
          std::vector<sheet::Quest>{
              {.title = "Bloodscalp Insurance",
               .level = 40,
               .zone = "Stranglethorn Vale",
               .complete = false,
               .objectives = {{.text = "Bloodscalp Tusks: 3/10", .done = false}}},
              {.title = "Untitled", .level = std::nullopt, .zone = std::nullopt, .complete = true}},
      .professions = {{.name = "Alchemy", .rank = 150, .max = 225}},
      .reputation =
          {{.name = "Booty Bay", .standing = "Friendly", .rank = 5, .value = 1200, .max = 6000}},
  };
  expect_golden("sheet", sheet::to_json(full));
  // Gives nothing but the summary, so the file shows how the writer treats sections that were
  // never filled in.
  expect_golden("sheet-nulls", sheet::to_json(sheet::CharacterSheet{.summary = bare_summary()}));
}

TEST(Contract, FolderInfo) {
  const wow::FolderInfo info{
      .path = "/games/World of Warcraft/_forever_",
      .accounts = {"ACCOUNT1", "ACCOUNT2"},
      .saved_files = 1,
      .characters = 3,
      .addon = {.installed = false, .version = std::nullopt},
  };
  expect_golden("folder-info", wow::to_json(info));
}

TEST(Contract, AddonStatusList) {
  // The first entry sets each member named here to a value. The second gives an id and a name and
  // leaves the rest to the defaults, apart from the version, which is explicitly absent.
  const std::vector<addons::AddonStatus> list{
      {.update_failed = true,
       .id = "quillory",
       .name = "Quillory",
       .available = true,
       .installed = true,
       .version = "1.4.2"},
      {.id = "brennick", .name = "Brennick", .version = std::nullopt},
  };
  expect_golden("addon-status", addons::to_json(list));
}

TEST(Contract, ItemHits) {
  // The square brackets inside the item texts reach the golden file unchanged, because indented
  // copies quoted text as it is and breaks lines at brackets outside it.
  const std::vector<wow::ItemResult> hits{
      {.character = "Thrall", .count = 3, .item = "[Hearthstone] (item 6948)", .place = "bags"},
      {.character = "Jaina", .count = 20, .item = "[Linen Cloth] (item 2589)", .place = "bank"},
  };
  expect_golden("item-hits", wow::to_json(hits));
}

TEST(Contract, Screenshot) {
  const wow::Screenshot shot{.name = "WoWScrnShot_010124_120000.jpg",
                             .taken_at = 1'700'000'000,
                             .mime = "image/jpeg",
                             .data = "/9j/4AAQSkZJRg=="};
  expect_golden("screenshot", wow::to_json(shot));
}

TEST(Contract, AssistantError) {
  const shell::AiError full{.kind = "limit",
                            .status = 429,
                            .code = "rate_limit_exceeded",
                            .param = "model",
                            .message = "Too many requests. Try again in a minute.",
                            .request_id = "req-1"};
  expect_golden("ai-error", shell::to_json(full));
  // Taken from the function that makes this error rather than typed in here, so a change to its
  // wording or members shows up in the file.
  expect_golden("ai-error-off", shell::to_json(shell::ai_off_error()));
}

// The sentences and codes the pages compare the backend's answers with:
// the pages take them from these files rather than keep copies, so a
// change on this side reaches them, and a kind they do not handle fails
// their tests.
TEST(Contract, SentencesThePagesCompare) {
  json::Writer w;
  w.begin_object();
  w.key("noFolder").value(json::Value(shell::NO_FOLDER));
  w.key("folderGone").value(json::Value(shell::FOLDER_GONE));
  w.end_object();
  expect_golden("sentences", w.take());

  json::Writer kinds;
  kinds.begin_array();
  // Written in the order of ai::kind::ALL, so moving a kind changes the file just as adding one
  // does.
  for (std::string_view kind : ai::kind::ALL) kinds.value(json::Value(kind));
  kinds.end_array();
  expect_golden("ai-error-kinds", kinds.take());
}

// Goes through the real reading path: a saved variables file is written to a temporary game folder
// and three views are taken of it. The answers are compared without `replaced`, so none of them
// may contain the temporary path, which differs from run to run.
TEST(Contract, AssistantViews) {
  TempDir client;
  testing_support::write_file(
      client.path() / "WTF" / "Account" / "ACC" / "SavedVariables" / "Talvon.lua",
      R"(TalvonDB = { characters = { ["Thrall-Realm"] = {
           identity = { name = "Thrall", class = "SHAMAN", guid = "Player-1" },
           money = 12345,
           gear = { slots = { HeadSlot = "|cffa335ee|Hitem:16866::|h[Helm of Might]|h|r" } },
           notes = "hello",
           seen = { _last = 1700000000 },
         } } })");
  wow::LoadCache cache;
  const std::string folder = client.path().string();
  // The current time is passed in as a fixed number, 600 seconds after the `_last` value in the
  // saved file, so anything worked out from the distance between the two is the same on each run.
  auto overview = wow::character_view(cache, folder, "Thrall-Realm", 1'700'000'600);
  ASSERT_TRUE(overview) << overview.error();
  expect_golden("character-view", json::to_string(*overview));
  auto section = wow::section_view(cache, folder, "Thrall-Realm", "identity");
  ASSERT_TRUE(section) << section.error();
  expect_golden("section-view", json::to_string(*section));
  // The saved character above has no `bank` entry. A section that is absent must still come back
  // as a value for the page, not as an error, which is why this is asserted like the others.
  auto missing = wow::section_view(cache, folder, "Thrall-Realm", "bank");
  ASSERT_TRUE(missing) << missing.error();
  expect_golden("section-missing", json::to_string(*missing));
}

// The records that only the shell's command bodies write, taken from the
// started application the way a page gets them.
TEST(Contract, ShellAnswers) {
  shell_test::Harness h(shell_test::quiet(wow::install), false);
  // Points the application at the temporary home of the harness, where the next statement creates
  // a game folder for detection to find. Both are done before the application starts.
  h.env["HOME"] = h.home.path().string();
  std::filesystem::create_directories(h.home.path() / "Applications" / "World of Warcraft" /
                                      "_forever_" / "WTF" / "Account");
  h.start();

  const auto detected = h.call("wow_detect");
  ASSERT_TRUE(detected.ok) << detected.json;
  // The temporary home has a new name on each run and becomes a fixed one here. Since `replaced`
  // handles one occurrence, the answer has to hold that path just once for the file to stay the
  // same.
  expect_golden("wow-detect", replaced(detected.json, h.home.path().string(), "/home/player"));

  const auto info = h.call("app_info");
  ASSERT_TRUE(info.ok) << info.json;
  // Matches the whole member, name included, so the same digits elsewhere in the answer are not
  // replaced by mistake.
  expect_golden("app-info", replaced(info.json, fmt::format(R"("version":"{}")", config::VERSION),
                                     R"("version":"<this build's version>")"));

  h.overlay().set_pending({.question = "Where is my Hearthstone?", .character = "Thrall-Realm"});
  expect_golden("take-question", h.call("take_question").json);
  // Sets a pending question whose two members are absent, so the same command now shows the null
  // form of the record.
  h.overlay().set_pending({.question = std::nullopt, .character = std::nullopt});
  expect_golden("take-question-nulls", h.call("take_question").json);
}

// Both times are null until there is a game save and an accepted upload;
// the nulls come from the command in the started application.
TEST(Contract, SyncStatus) {
  expect_golden("sync-status", sightings::worker::to_json({.last_game_save = 1'700'000'000,
                                                           .last_accepted = 1'700'000'100,
                                                           .status = "ready"}));
  shell_test::Harness h(shell_test::quiet(
      [](shell::Registry& r) { sightings::worker::install(r, {}, {.worker = std::nullopt}); }));
  // The record above is built by hand and passes through the writer alone. This one is asked of
  // the running application, so it also covers what the command itself puts into the record.
  const auto answer = h.call("sync_status");
  ASSERT_TRUE(answer.ok) << answer.json;
  expect_golden("sync-status-nulls", answer.json);
}

// The account's Battle.net characters as the roster writes them for the
// page: one with a fresh detail file, one known from the list alone.
TEST(Contract, BattlenetCharacters) {
  // A fixed clock for the whole test. The list is fetched at 1'799'999'900 and saved at
  // 1'799'999'950, and the detail file below is fetched at 1'799'999'940, 60 seconds before `now`.
  constexpr uint64_t now = 1'800'000'000;
  const std::string email = "ada@example.com";
  TempDir roster;
  forever::AccountCharacters list{
      .fetched_at = now - 100, .saved_at = now - 50, .account = forever::owner(email)};
  for (const auto* c : {R"({"region":"us","slug":"ana-bell","level":12})",
                        R"({"region":"eu","slug":"bo","level":3,"guild":{"name":"Old"}})"}) {
    list.characters.push_back(*json::parse(c));
  }
  ASSERT_TRUE(forever::write(roster.path() / forever::ACCOUNT_CHARACTERS_FILE, list));
  // The same character as the first in the list, but at level 60 where the list says 12, so the
  // golden file shows which source the sheet takes. The second piece of equipment has no quality,
  // which pins how a missing one is written.
  const auto member = json::parse(R"({
      "fetchedAt": 1799999940,
      "character": {"slug": "ana-bell", "name": "Ana", "surnameHuman": "Bell", "level": 60,
                    "classId": 8, "raceId": 1, "equippedItemLevel": 62.0,
                    "guild": {"id": 7, "name": "Night Watch", "slug": "night-watch"}},
      "professions": [{"id": 129, "name": "First Aid", "kind": "secondary",
                       "tiers": [{"id": 1, "name": "Apprentice", "skill": 98, "maxSkill": 150,
                                  "recipes": []}]}],
      "equipment": [{"slot": "HEAD", "itemId": 1001, "name": "Cap", "quality": "RARE"},
                    {"slot": "FINGER_1", "itemId": 1002, "name": "Band"}]})");
  ASSERT_TRUE(member);
  const auto decoded = forever::decode_member(*member);
  ASSERT_TRUE(decoded) << decoded.error().text;
  // The region and slug in this path must match "us" and "ana-bell" in the list, since they are
  // what links the detail file to its entry. "bo" gets no such file and is known from the list
  // alone.
  ASSERT_TRUE(forever::write(
      forever::character_path(roster.path(), forever::Region::Us, "ana-bell"), *decoded));
  const auto sheets = forever::battlenet_sheets(roster.path(), email, now);
  // Both characters must come back, the one without a detail file included.
  ASSERT_EQ(sheets.size(), 2u);
  expect_golden("battlenet-characters", forever::to_json(sheets));
}

TEST(Contract, AiModels) {
  expect_golden("ai-models",
                ai::to_json({{.slug = "gpt-5", .name = "GPT-5"}, {.slug = "o3", .name = "o3"}}));
}

// What each of the remaining commands answers in the started application
// of this build (the assistant switched off, nobody signed in, nothing
// waiting), as the envelope the page receives: {"ok": ...} or {"err": ...}.
// And the payloads of the events those calls send.
TEST(Contract, PlainAnswers) {
  shell_test::Harness h(
      [](shell::Registry& r) {
        // auth::install runs first because ai::install needs the credentials it returns. In the
        // same way, the result of account::install is handed to forever::install on the next line.
        const auto credentials = auth::install(r);
        forever::install(r, account::install(r), nullptr, {.task = false});
        addons::install_with(r, {.hooks = {.is_client = wow::is_client}, .period = std::nullopt});
        ai::install(r, credentials);
        updates::install(r, updates::Config{.off = "the contract suite replaces nothing"});
      },
      false);
  const fs::path game = h.home.path() / "game";
  // A bare game folder with nothing in it but an empty WTF/Account. Its path is stored in the
  // settings once the application has started.
  fs::create_directories(game / "WTF" / "Account");
  h.start();
  ASSERT_TRUE(h.state().change([&](settings::Settings& s) { s.wow_path = game.string(); }));
  // A channel opened on the running application, kept as JSON text so that it can be spliced into
  // the arguments of ai_stream as its `onEvent` value.
  const std::string channel = json::to_string(h.hl->open_channel());

  // The calls run from top to bottom in one application, so what one changes a later one can see:
  // use_ai and save_ai_key come before ai_models, and ai_cancel names the request id "r1" that
  // ai_stream used just before. The answers are written in this order too, so moving a row changes
  // the golden file.
  const std::pair<std::string_view, std::string> calls[] = {
      {"suspend_hotkey", "{}"},
      {"resume_hotkey", "{}"},
      {"hotkey_error", "{}"},
      {"set_hotkey", R"({"accelerator":"Alt+Q"})"},
      {"show_overlay", "{}"},
      {"hide_overlay", "{}"},
      {"show_main", "{}"},
      {"ask_in_overlay", R"({"question":"Where is my Hearthstone?","character":null})"},
      {"retry_sync", "{}"},
      {"open_external", R"({"url":"https://example.com/"})"},
      {"open_usage", "{}"},
      {"account_cancel_sign_in", "{}"},
      {"battlenet_relink_due", "{}"},
      {"battlenet_characters", "{}"},
      {"chatgpt_sign_in", R"({"newAccount":false})"},
      {"chatgpt_cancel_sign_in", "{}"},
      {"chatgpt_sign_out", "{}"},
      {"use_ai", R"({"provider":"openai"})"},
      {"save_ai_key", R"({"provider":"openai","key":"sk-contract"})"},
      {"ai_models", R"({"provider":null})"},
      {"ai_stream", R"({"requestId":"r1","body":{},"onEvent":)" + channel + "}"},
      {"ai_cancel", R"({"requestId":"r1"})"},
      {"addons_update", R"({"ids":[]})"},
      {"update_ready", "{}"},
      {"update_restart", "{}"},
  };
  // Forgets the events sent while starting and while storing the folder, so the payloads read
  // below come from the calls in the table.
  h.hl->clear_events();
  std::string answers = "{";
  for (const auto& [command, args] : calls) {
    const auto a = h.call(command, args);
    // A length above 1 means something already follows the opening brace, so each member but the
    // first gets a comma before it.
    if (answers.size() > 1) answers += ',';
    // Doubled braces are single ones to fmt. The answer goes in unquoted because it is JSON
    // already: a successful show_main answering null would give "show_main":{"ok":null}.
    answers += fmt::format(R"("{}":{{"{}":{}}})", command, a.ok ? "ok" : "err", a.json);
  }
  answers += '}';
  expect_golden("plain-answers", answers);

  std::string payloads = "{";
  for (const std::string_view event :
       {shell::events::ADDONS_CHANGED, shell::events::UPDATE_READY}) {
    const auto sent = h.hl->events_named(event);
    // Stops before front() is called on an empty list. An event may have been sent more than once;
    // the first payload is the one recorded.
    ASSERT_FALSE(sent.empty()) << event << " was not sent";
    if (payloads.size() > 1) payloads += ',';
    payloads += fmt::format(R"("{}":{})", event, sent.front().payload);
  }
  payloads += '}';
  expect_golden("event-payloads", payloads);
}

// Every command that needs the game folder answers the page the same two
// sentences: one when no folder is chosen (none stored, or an empty text),
// one when the stored folder is no longer a game folder. The addon status
// answers as usual without a folder and says a gone folder is gone.
TEST(Contract, GameFolderSentences) {
  // Both sentences are spelt out rather than taken from the shell constants, so a change to the
  // wording fails here instead of passing unnoticed.
  const std::string none = "Choose your World of Warcraft folder in Quillory first.";
  const std::string gone = "Quillory can't find your World of Warcraft folder. Choose it again.";
  shell_test::Harness h(shell_test::quiet([](shell::Registry& r) {
    wow::install(r);
    addons::install_with(r,
                         {.hooks = {.is_client = wow::is_existing_client}, .period = std::nullopt});
  }));
  // This path is never created. It stands for a stored folder that has since gone, and the last
  // line of the test checks that no command created it.
  const fs::path moved = h.home.path() / "moved" / "_forever_";
  const std::pair<std::string_view, std::string_view> commands[] = {
      {"wow_character", R"({"key":"Realm-Ada"})"},
      {"wow_sheet", R"({"key":"Realm-Ada"})"},
      {"wow_section", R"({"key":"Realm-Ada","section":"bags"})"},
      {"wow_find_item", R"({"query":"hearthstone"})"},
      {"addons_install", R"({"id":"quillory"})"},
      {"addons_update", "{}"},
  };
  // `stored` is optional so that a row can tell no folder at all from an empty text; both must
  // lead to the same sentence.
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    std::string sentence;
  };
  const Row rows[] = {
      {"no folder", std::nullopt, none},
      {"an empty folder text", "", none},
      {"a folder that went away", moved.string(), gone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row overwrites the folder of the row before, so one running application serves all
    // three.
    ASSERT_TRUE(h.state().change([&](settings::Settings& s) { s.wow_path = row.stored; }));
    for (const auto& [command, args] : commands) {
      SCOPED_TRACE(command);
      // Compares the whole answer, not just its text, so a success carrying the same sentence
      // would fail too. With six commands and three rows this line runs 18 times, and EXPECT lets
      // the rest go on after a mismatch.
      EXPECT_EQ(h.call(command, args), shell_test::error_text(row.sentence));
    }
    const auto status = h.call("addons_status");
    // The addon status stands outside the table because its outcome depends on the row: it fails
    // for the folder that went away and succeeds for the two rows without a folder.
    if (row.sentence == gone) {
      EXPECT_EQ(status, shell_test::error_text(gone));
    } else {
      EXPECT_TRUE(status.ok) << status.json;
    }
  }
  // Six commands were refused for this folder, addons_install and addons_update among them. A
  // refusal must leave nothing behind, not even an empty directory.
  EXPECT_FALSE(fs::exists(moved));
}

}  // namespace
}  // namespace contract_test
