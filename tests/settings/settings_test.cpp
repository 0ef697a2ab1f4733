/*
 * Checks how a settings record is read from JSON text, written back, loaded, saved, patched and
 * migrated, mostly through tables whose rows run under SCOPED_TRACE so that a failure tells which
 * row broke. Records are compared whole, so an expected value starts from the default record, from
 * old_file() or from a shared base and changes just the members the row is about. Written text is
 * compared byte for byte. The tests that touch the disk work in their own TempDir, and stderr is
 * captured around the single call that may print to it.
 */
#include "settings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "print.h"
#include "support/temp_dir.h"

namespace {

using settings::Settings;
using settings::SettingsPatch;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// What a readable file without any key means.
Settings old_file() {
  // A file without keys is not the same as no file. The default record carries three addons and a
  // choice of false, while a readable file lacking those keys means just "talvon" and no recorded
  // choice. Expected values for partial files must therefore start here and not from Settings{}.
  Settings s;
  s.addons = {"talvon"};
  s.sightings_choice_seen = std::nullopt;
  return s;
}

// Rows with a record must read to exactly that record. Rows without one must be refused as a
// whole, since one bad key, a repeated key or text after the value leaves nothing usable.
TEST(SettingsRead, Table) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<Settings> expected;  // none: unusable
  };
  // Members not set here are those the row gives as null or false, which equal their defaults. The
  // row names every key, so starting from Settings{} instead of old_file() makes no difference.
  Settings full;
  full.hotkey = "Alt+K";
  full.wow_path = "/games/wow";
  full.onboarded = true;
  full.models = {{"openai", "gpt-x"}};
  full.addons = {"quillory"};
  full.share_sightings = false;
  full.sightings_choice_seen = true;
  full.ai_mode = "apikey";

  // Positions follow the key order: hotkey, wowPath, onboarded and so on. A list may stop early,
  // and the members it doesn't reach get the same values as missing keys.
  Settings positional = old_file();
  positional.hotkey = "Ctrl+A";
  positional.wow_path = std::nullopt;
  positional.onboarded = true;

  // The same values given by position must yield the same record as the keyed form. Eleven
  // elements are the limit: a twelfth is refused even when it is null.
  Settings eleven = full;

  // The unknown key holds a nested list and object, so the reader has to skip a whole value and
  // still pick up the key that follows it.
  Settings unknown_key = old_file();
  unknown_key.onboarded = true;

  // A null choice reads like a missing one. Null is not accepted everywhere: hotkey, onboarded and
  // models refuse it in the rows below.
  Settings choice_null = old_file();

  const std::vector<Row> rows = {
      {"empty object", "{}", old_file()},
      {"spaces around", " \n\t{} \r\n", old_file()},
      {"every key",
       R"({"hotkey":"Alt+K","wowPath":"/games/wow","onboarded":true,"selectedCharacter":null,
          "aiProvider":null,"models":{"openai":"gpt-x"},"planNoticeSeen":false,
          "addons":["quillory"],"shareSightings":false,"sightingsChoiceSeen":true,
          "aiMode":"apikey"})",
       full},
      {"unknown key with any value", R"({"later":[1,{"a":null}],"onboarded":true})", unknown_key},
      {"null choice", R"({"sightingsChoiceSeen":null})", choice_null},
      {"list by position", R"(["Ctrl+A",null,true])", positional},
      {"list of eleven",
       R"(["Alt+K","/games/wow",true,null,null,{"openai":"gpt-x"},false,["quillory"],false,true,"apikey"])",
       eleven},
      {"list of twelve",
       R"(["Alt+K","/games/wow",true,null,null,{},false,[],false,true,null,null])", std::nullopt},
      {"null hotkey", R"({"hotkey":null})", std::nullopt},
      {"null onboarded", R"({"onboarded":null})", std::nullopt},
      {"null models", R"({"models":null})", std::nullopt},
      {"number as folder", R"({"wowPath":5})", std::nullopt},
      {"model not a text", R"({"models":{"openai":1}})", std::nullopt},
      {"addon not a text", R"({"addons":["talvon",2]})", std::nullopt},
      {"repeated key", R"({"onboarded":true,"onboarded":false})", std::nullopt},
      {"text after the value", "{} x", std::nullopt},
      {"two values", "{}{}", std::nullopt},
      {"a number", "5", std::nullopt},
      {"not json", "hotkey = 1", std::nullopt},
      {"wrong type in the list", R"([null])", std::nullopt},
      // Mending would change the folder name behind the user's back.
      {"not UTF-8 in a text", "{\"wowPath\":\"/games/W\xF6rld\"}", std::nullopt},
      {"not UTF-8 in a key", "{\"\xC3(\":1}", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = settings::read(row.text);
    if (row.expected) {
      // The assertion must come before the dereference below, because a refused text holds an
      // error and no record. It also ends the test, so later rows don't run after such a failure.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *row.expected);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

// Separates "no file", which is normal and gives defaults without a problem, from "a file that
// can't be used", which gives the same defaults but sets the problem text.
TEST(SettingsLoad, MissingUnreadableAndUnusableFiles) {
  TempDir dir;
  const auto path = dir / "settings.json";

  auto none = settings::load(std::nullopt);
  EXPECT_EQ(none.settings, Settings{});
  EXPECT_FALSE(none.problem);

  // Nothing there is nothing to keep.
  auto missing = settings::load(path);
  EXPECT_EQ(missing.settings, Settings{});
  EXPECT_FALSE(missing.problem);
  // A regular file stands where a folder is needed, so the path below it cannot exist. That counts
  // as a missing file, not as a problem.
  write_file(dir / "plain", "x");
  EXPECT_FALSE(settings::load(dir / "plain" / "settings.json").problem);

  write_file(path, R"({"hotkey":"Alt+K","wowPath":"/games/wow"})");
  auto good = settings::load(path);
  EXPECT_EQ(good.settings.wow_path, "/games/wow");
  EXPECT_FALSE(good.problem);

  // A file that is there but cannot be used gives the defaults and says why.
  write_file(path, R"({"hotkey":null,"wowPath":"/games/wow"})");
  auto bad = settings::load(path);
  // The folder in this text is valid, yet it is dropped too: no part of a refused file reaches the
  // record.
  EXPECT_EQ(bad.settings, Settings{});
  ASSERT_TRUE(bad.problem);
  EXPECT_THAT(*bad.problem, testing::HasSubstr("hotkey"));

  // The file has to go first, as a folder can't be created under a name that is taken. What then
  // stands at the path exists but is not readable as a file, so a problem is expected.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto folder = settings::load(path);
  EXPECT_EQ(folder.settings, Settings{});
  EXPECT_TRUE(folder.problem);
}

// Pins the layout: fixed key order, two spaces per level, null for absent values and no newline
// after the last brace.
TEST(SettingsWrite, PrettyFormByteForByte) {
  Settings s;
  s.wow_path = "/games/World of Warcraft/_forever_";
  s.onboarded = true;
  // The quote, the backslash and the newline must be escaped, while the apostrophe and the
  // non-ASCII letter go out unchanged.
  s.selected_character = "Zul'jin-Ünter \"Ace\"\\\n";
  // Listed with openai first, but expected with anthropic first: models are written in key order,
  // so the output does not depend on the order of insertion.
  s.models = {{"openai", "gpt-y"}, {"anthropic", "claude-x"}};
  s.addons = {"quillory", "talvon"};
  s.sightings_choice_seen = std::nullopt;
  s.ai_mode = "apikey";  // never written
  const std::string expected =
      "{\n"
      "  \"hotkey\": \"CommandOrControl+Shift+Space\",\n"
      "  \"wowPath\": \"/games/World of Warcraft/_forever_\",\n"
      "  \"onboarded\": true,\n"
      "  \"selectedCharacter\": \"Zul'jin-Ünter \\\"Ace\\\"\\\\\\n\",\n"
      "  \"aiProvider\": null,\n"
      "  \"models\": {\n"
      "    \"anthropic\": \"claude-x\",\n"
      "    \"openai\": \"gpt-y\"\n"
      "  },\n"
      "  \"planNoticeSeen\": false,\n"
      "  \"addons\": [\n"
      "    \"quillory\",\n"
      "    \"talvon\"\n"
      "  ],\n"
      "  \"shareSightings\": true,\n"
      "  \"sightingsChoiceSeen\": null\n"
      "}";
  EXPECT_EQ(settings::to_pretty(s), expected);

  // Empty containers stay on one line as {} and []. The addons need clearing because the default
  // record has some.
  Settings empty;
  empty.addons.clear();
  EXPECT_EQ(settings::to_pretty(empty),
            "{\n"
            "  \"hotkey\": \"CommandOrControl+Shift+Space\",\n"
            "  \"wowPath\": null,\n"
            "  \"onboarded\": false,\n"
            "  \"selectedCharacter\": null,\n"
            "  \"aiProvider\": null,\n"
            "  \"models\": {},\n"
            "  \"planNoticeSeen\": false,\n"
            "  \"addons\": [],\n"
            "  \"shareSightings\": true,\n"
            "  \"sightingsChoiceSeen\": false\n"
            "}");
}

TEST(SettingsWrite, CompactFormAndRoundTrip) {
  Settings s;
  s.models = {{"openai", "gpt-y"}};
  s.ai_mode = "chatgpt";
  EXPECT_EQ(settings::to_compact(s),
            R"({"hotkey":"CommandOrControl+Shift+Space","wowPath":null,"onboarded":false,)"
            R"("selectedCharacter":null,"aiProvider":null,"models":{"openai":"gpt-y"},)"
            R"("planNoticeSeen":false,"addons":["quillory","talvon","quillory-search"],)"
            R"("shareSightings":true,"sightingsChoiceSeen":false})");
  // Reads the pretty text, although the compact one was checked above. Both the addons and the
  // choice are written out, so they come back as they were and not as the values for missing keys.
  auto back = settings::read(settings::to_pretty(s));
  ASSERT_TRUE(back);
  // The mode is readable but never written, so the record read back has none and the original must
  // lose it before the comparison.
  s.ai_mode.reset();
  EXPECT_EQ(*back, s);
}

TEST(SettingsSave, WritesSharedFileAndReportsFailures) {
  TempDir dir;
  // The folder "deep" does not exist yet, so saving has to create it.
  const auto path = dir / "deep" / "settings.json";
  Settings s;
  s.onboarded = true;
  ASSERT_TRUE(settings::save(path, s));
  EXPECT_EQ(read_file(path), settings::to_pretty(s));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file mode is 0644 less the bits of the process umask: a umask of 022 leaves 0644, one of
  // 077 leaves 0600. A fixed expected number would fail under a stricter umask.
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        // The umask can be read only by setting it, so it becomes 0 for a moment and is put back
        // at once.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());

  // Without a path the save fails with the same message for the user, but prints nothing. The
  // blocked folder below adds one diagnostic line.
  testing::internal::CaptureStderr();
  auto no_file = settings::save(std::nullopt, s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error(), "Couldn't save your settings.");

  write_file(dir / "plain", "x");
  testing::internal::CaptureStderr();
  auto blocked = settings::save(dir / "plain" / "settings.json", s);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Couldn't save your settings.");
  EXPECT_THAT(err, testing::StartsWith("settings: "));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

// An absolute XDG_DATA_HOME wins. A relative one is passed over in favour of HOME, an empty HOME
// counts as unset, and a temporary folder is no substitute, so the result can be no path at all.
TEST(SettingsFile, FollowsTheDataFolderWithoutFallback) {
  struct Row {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/com.talvon.desktop/settings.json"},
      {{{"HOME", "/h"}}, "/h/.local/share/com.talvon.desktop/settings.json"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}},
       "/h/.local/share/com.talvon.desktop/settings.json"},
      {{{"TMPDIR", "/tmp"}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
  };
  for (const auto& row : rows) {
    files::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      // The map is keyed by std::string and has no lookup by string_view, hence the temporary
      // string.
      auto it = row.env.find(std::string(name));
      if (it == row.env.end()) return std::nullopt;
      return it->second;
    };
    auto got = settings::file(env);
    SCOPED_TRACE(row.expected.value_or("none"));
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, row.expected);
  }
}

TEST(SettingsPatch, ReadAndApplyTable) {
  struct Row {
    const char* name;
    const char* patch;
    Settings start;
    std::optional<Settings> expected;  // none: the patch is refused
  };
  // Both texts are set so that a null in a patch, which clears them, can be told from an absent
  // key, which leaves them alone.
  Settings base;
  base.wow_path = "/old";
  base.selected_character = "Old-Realm";

  auto with = [&](auto edit) {
    // Works on a copy, so the edit of one row can't leak into the base that other rows start from.
    Settings s = base;
    edit(s);
    return s;
  };
  Settings legacy = base;  // a file older than the sharing choice
  legacy.sightings_choice_seen = std::nullopt;

  const std::vector<Row> rows = {
      {"empty", "{}", base, base},
      {"folder cleared", R"({"wowPath":null})", base,
       with([](Settings& s) { s.wow_path.reset(); })},
      {"folder set", R"({"wowPath":"/new"})", base, with([](Settings& s) { s.wow_path = "/new"; })},
      {"onboarded null changes nothing", R"({"onboarded":null})", base, base},
      {"onboarded on a legacy record", R"({"onboarded":true})", legacy,
       [&] {
         // Onboarding a record without a recorded choice turns the absent choice into false. This
         // matters for search_sharing: with onboarded set, an absent choice would mean sharing is
         // on, whereas false keeps it off until a choice is made.
         Settings s = legacy;
         s.onboarded = true;
         s.sightings_choice_seen = false;
         return s;
       }()},
      {"onboarded keeps a made choice", R"({"onboarded":true})", base,
       with([](Settings& s) { s.onboarded = true; })},
      {"sharing marks the choice", R"({"shareSightings":false})", legacy,
       [&] {
         // Setting the switch marks the choice as made, even when the patch turns sharing off.
         Settings s = legacy;
         s.share_sightings = false;
         s.sightings_choice_seen = true;
         return s;
       }()},
      {"character cleared", R"({"selectedCharacter":null})", base,
       with([](Settings& s) { s.selected_character.reset(); })},
      {"notice seen", R"({"planNoticeSeen":true})", base,
       with([](Settings& s) { s.plan_notice_seen = true; })},
      {"other keys ignored", R"({"hotkey":"X","aiProvider":"openai"})", base, base},
      {"list of five", R"([null,true,"New-Realm",null,null])", base, with([](Settings& s) {
         // In the list form, null clears the folder just as in the keyed form, and the two
         // trailing nulls change nothing. Exactly five elements are needed; four or six are
         // refused.
         s.wow_path.reset();
         s.onboarded = true;
         s.selected_character = "New-Realm";
       })},
      {"list of four", R"([null,true,"x",null])", base, std::nullopt},
      {"list of six", R"([null,null,null,null,null,null])", base, std::nullopt},
      {"number as folder", R"({"wowPath":3})", base, std::nullopt},
      {"text as switch", R"({"onboarded":"yes"})", base, std::nullopt},
      {"a text", R"("x")", base, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto value = json::parse(row.patch);
    // Each patch text is valid JSON, so a refusal can come only from read_patch and not from the
    // parser.
    ASSERT_TRUE(value);
    auto patch = settings::read_patch(*value);
    if (!row.expected) {
      EXPECT_FALSE(patch);
      continue;
    }
    ASSERT_TRUE(patch) << patch.error();
    Settings s = row.start;
    settings::apply(s, *patch);
    EXPECT_EQ(s, *row.expected);
  }
}

// The old mode is turned into a provider only if its credential exists: "apikey" needs the stored
// key and "chatgpt" the link. A provider already set wins, and an unknown mode gives none.
TEST(SettingsMigration, AiModeTable) {
  struct Row {
    std::optional<std::string> mode;
    std::optional<std::string> provider;
    bool linked;
    bool key;
    std::optional<std::string> expected;
    bool migrated;
  };
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, true, true, std::nullopt, false},
      {"apikey", std::nullopt, false, true, "openai", true},
      {"apikey", std::nullopt, true, false, std::nullopt, true},
      {"chatgpt", std::nullopt, true, false, "chatgpt", true},
      {"chatgpt", std::nullopt, false, true, std::nullopt, true},
      {"apikey", "gemini", false, true, "gemini", true},
      {"other", std::nullopt, true, true, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode.value_or("no mode"));
    Settings s;
    s.ai_mode = row.mode;
    s.ai_provider = row.provider;
    const bool migrated =
        settings::migrate_ai_mode(s, {.chatgpt_linked = [&] { return row.linked; },
                                      .openai_key_stored = [&] { return row.key; }});
    // True means that a mode was there and has been consumed, not that a provider was found:
    // "apikey" with a link but no key returns true and leaves the provider empty.
    EXPECT_EQ(migrated, row.migrated);
    EXPECT_EQ(s.ai_provider, row.expected);
    EXPECT_FALSE(s.ai_mode);
  }
}

// The rows amount to share and seen, with onboarded standing in for seen when no choice is
// recorded. So share on, no choice and onboarded gives true, while a recorded false gives false
// even when onboarded.
TEST(SettingsSharing, DerivedSwitch) {
  struct Row {
    bool share;
    std::optional<bool> seen;
    bool onboarded;
    bool expected;
  };
  const std::vector<Row> rows = {
      {true, true, false, true},        {true, false, true, false},
      {true, std::nullopt, true, true}, {true, std::nullopt, false, false},
      {false, true, true, false},       {false, std::nullopt, true, false},
  };
  for (const auto& row : rows) {
    Settings s;
    s.share_sightings = row.share;
    s.sightings_choice_seen = row.seen;
    s.onboarded = row.onboarded;
    EXPECT_EQ(settings::search_sharing(s), row.expected)
        << row.share << " " << row.seen.has_value() << " " << row.onboarded;
  }
}

}  // namespace
