/*
 * Checks the command table and the way page calls travel through it: the name is looked up, the
 * arguments are checked, the body runs inline or as a task, and one answer comes back as JSON.
 * Tests that need the application start a Harness, whose install function can register further
 * bodies before any call is made. Calls then go in through the headless platform, which also
 * records opened addresses, hotkeys and events, so a test can tell that a refused call left no
 * trace. The last test checks the provider names and the account-changed event.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <stdexcept>

#include "addons/addons.h"
#include "harness.h"

namespace shell_test {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

// Expected from the commands behind the switch while it is off. Answers are JSON, so the rows
// compare against json::to_string of it, quotes included.
constexpr std::string_view kOff = "Quillory can't do that yet.";

TEST(CommandTable, FortySevenNamesTwentySixInline) {
  std::set<std::string_view> names;
  int inline_count = 0;
  for (const auto& c : shell::COMMANDS) {
    // The set counts a repeated name once, whereas inline_count goes up for each row of the table.
    names.insert(c.name);
    if (c.run == shell::Run::Inline) ++inline_count;
  }
  EXPECT_EQ(names.size(), 47u);
  EXPECT_EQ(inline_count, 26);
}

// Which commands have a body in this build. The rest belong to subsystems
// that register their own bodies when they are built; until then the
// platform answers them as unknown.
// The shell's own bodies; the modules register the rest.
TEST(CommandTable, RegisteredBodies) {
  // Started without modules, so what is registered comes from the shell itself.
  Harness h;
  const auto registered = h.app->commands().registered();
  std::cout << "registered " << registered.size() << " of " << shell::COMMANDS.size() << ":";
  for (auto name : registered) std::cout << ' ' << name;
  std::cout << "\nnot registered:";
  for (const auto& c : shell::COMMANDS) {
    if (!h.app->commands().find(c.name)) std::cout << ' ' << c.name;
  }
  std::cout << '\n';
  // ElementsAreArray also fixes the order, so moving a registration changes the outcome as much as
  // adding one.
  EXPECT_THAT(registered,
              ElementsAreArray<std::string_view>(
                  {"get_settings", "update_settings", "set_hotkey", "resume_hotkey",
                   "suspend_hotkey", "hotkey_error", "retry_sync", "use_ai", "set_ai_model",
                   "open_usage", "open_external", "app_info", "show_main", "show_overlay",
                   "hide_overlay", "ask_in_overlay", "take_question"}));
}

TEST(CommandTableDeathTest, AWrongRegistrationStopsTheStart) {
  // In this style the child process runs the test binary anew instead of carrying on from a fork,
  // which matters once threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A valid body, so that the name is the only thing that can stop the registration. EXPECT_DEATH
  // looks for the message, with that name in it, on stderr.
  auto body = [](const shell::Args&) { return shell::ok_null(); };
  EXPECT_DEATH(Harness(quiet([&](shell::Registry& r) {
                 r.commands({{"wow_sheets", body}});
               })),
               "commands: cannot register wow_sheets");
  // The shell's own body is there already.
  EXPECT_DEATH(Harness(quiet([&](shell::Registry& r) {
                 r.commands({{"get_settings", body}});
               })),
               "commands: cannot register get_settings");
}

TEST(Dispatch, NamesArgumentsAndTheSwitch) {
  // The addons module is plugged in to give addons_choose a body; the account commands still have
  // none and are answered as unknown.
  Harness h(quiet([](shell::Registry& r) { addons::install(r, {}); }));
  struct Row {
    const char* command;
    const char* args;
    bool ok;
    std::vector<std::string> error_parts;  // for errors: pieces of the text
    std::string exact;                     // or the exact answer JSON
  };
  // The rows pin down the order of the checks. An accelerator of 5 fails on its type before the
  // switch is looked at, while "not keys at all" is a text and gets the switch's answer, so the
  // keys themselves aren't judged yet. For use_ai a missing or null provider passes the argument
  // check, but 7 doesn't. Names are case-sensitive, and arguments given as a list or with a
  // repeated key are refused for get_settings too.
  const std::vector<Row> rows = {
      {"Get_Settings", "{}", false, {"Get_Settings"}, ""},
      {"no_such_command", "{}", false, {"no_such_command"}, ""},
      {"account_sign_in", R"({"battlenet":true})", false, {"account_sign_in"}, ""},
      {"set_hotkey", "{}", false, {"set_hotkey", "accelerator", "missing"}, ""},
      {"set_hotkey", R"({"accelerator":5})", false, {"set_hotkey", "accelerator", "text"}, ""},
      {"set_hotkey", R"({"accelerator":"not keys at all"})", false, {}, json::to_string(kOff)},
      {"use_ai", "{}", false, {}, json::to_string(kOff)},
      {"use_ai", R"({"provider":null})", false, {}, json::to_string(kOff)},
      {"use_ai", R"({"provider":"openai"})", false, {}, json::to_string(kOff)},
      {"use_ai", R"({"provider":7})", false, {"use_ai", "provider"}, ""},
      {"ask_in_overlay", "{}", false, {}, json::to_string(kOff)},
      {"ask_in_overlay", R"({"question":"hi","character":null})", false, {}, json::to_string(kOff)},
      {"open_usage", "{}", false, {}, json::to_string(kOff)},
      {"addons_choose", R"({"ids":["talvon"]})", true, {}, ""},
      {"addons_choose", R"({"ids":"talvon"})", false, {"addons_choose", "ids"}, ""},
      {"get_settings", R"([1])", false, {"get_settings"}, ""},
      {"get_settings", R"({"a":1,"a":2})", false, {"get_settings"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    const auto answer = h.call(row.command, row.args);
    EXPECT_EQ(answer.ok, row.ok) << answer.json;
    // An empty exact means the full answer isn't compared; the addons_choose row that succeeds
    // checks only ok.
    if (!row.exact.empty()) {
      EXPECT_EQ(answer.json, row.exact);
    }
    for (const auto& part : row.error_parts) EXPECT_THAT(answer.json, HasSubstr(part));
  }
  // The refused commands changed nothing and opened nothing.
  EXPECT_TRUE(h.hl->opened_urls().empty());
  EXPECT_TRUE(h.hl->hotkeys().empty());
  EXPECT_EQ(h.overlay().take_pending(), std::nullopt);
  EXPECT_EQ(h.state().snapshot().hotkey, "CommandOrControl+Shift+Space");
  EXPECT_EQ(h.hl->double_answers(), 0);
}

TEST(Dispatch, AWrongArgumentNamesWhatWasSent) {
  Harness h;
  // Whole and fractional numbers share one wording, and the list and object rows show that nested
  // values are named by kind, not quoted back.
  const std::pair<const char*, const char*> rows[] = {
      {"null", "null"},    {"true", "a boolean"}, {"5", "a number"},
      {"5.5", "a number"}, {"[\"a\"]", "a list"}, {"{}", "an object"},
  };
  for (const auto& [sent, named] : rows) {
    SCOPED_TRACE(sent);
    // Doubled braces come out as single ones, so 5 gives {"accelerator":5}. The "{}" row is
    // inserted as data and not read as a placeholder.
    const auto answer = h.call("set_hotkey", fmt::format(R"({{"accelerator":{}}})", sent));
    EXPECT_FALSE(answer.ok);
    const std::string text = fmt::format(
        "The arguments of set_hotkey are not valid: accelerator must be a text, not {}.", named);
    EXPECT_EQ(answer.json, json::to_string(json::Value(text)));
  }
}

TEST(Dispatch, InlineOnTheMainThreadTasksOffItAndThrowsBecomeErrors) {
  // Shared between the test and the waiting body: the body blocks on it until the test signals.
  auto release = std::make_shared<rt::WakeSignal>();
  // Stand-in bodies under the names of commands no module of this suite
  // registers.
  Harness h(quiet([release](shell::Registry& r) {
    // Reports the thread it runs on, so one body can serve an inline and a task command and the
    // answer tells them apart.
    auto where = [desktop = r.handles().desktop](const shell::Args&) {
      return shell::ok_json(desktop->on_main_thread() ? "\"main\"" : "\"task\"");
    };
    r.commands({
        {"account_status", where},  // inline
        {"wow_detect", where},      // task
        {"account_cancel_sign_in",
         [](const shell::Args&) -> Answer { throw std::runtime_error("inline boom"); }},
        {"wow_inspect", [](const shell::Args&) -> Answer { throw std::out_of_range("task boom"); }},
        {"wow_characters",
         [release](const shell::Args&) {
           return shell::ok_json(release->wait_for(10s) ? "\"released\"" : "\"timed out\"");
         }},
    });
  }));
  EXPECT_EQ(h.call("account_status").json, "\"main\"");
  EXPECT_EQ(h.call("wow_detect").json, "\"task\"");

  // Capture covers just the two throwing calls. The page gets the fixed COMMAND_CRASHED text,
  // while the exception's own text goes to stderr with the command's name.
  testing::internal::CaptureStderr();
  const auto crashed = error_text(shell::COMMAND_CRASHED);
  EXPECT_EQ(h.call("account_cancel_sign_in"), crashed);
  EXPECT_EQ(h.call("wow_inspect"), crashed);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("command account_cancel_sign_in: inline boom"));
  EXPECT_THAT(err, HasSubstr("command wow_inspect: task boom"));

  // A long task does not hold up the page's other calls.
  auto slow = h.hl->invoke("wow_characters");
  EXPECT_TRUE(h.call("get_settings").ok);
  // A second task gets through while the first still waits, so tasks don't queue behind one
  // another.
  EXPECT_EQ(h.call("wow_detect").json, "\"task\"");
  // Has to come before the signal; it shows that the calls above were answered while the slow one
  // was still open.
  EXPECT_FALSE(slow->answered());
  release->signal();
  auto answer = h.hl->wait(slow);
  ASSERT_TRUE(answer);
  // "released" rather than "timed out" proves that the signal ended the wait, not the ten-second
  // limit.
  EXPECT_EQ(answer->json, "\"released\"");
  EXPECT_EQ(h.hl->double_answers(), 0);
}

TEST(Assistant, ProviderCheckAndAnnounce) {
  for (auto id : {"chatgpt", "openai", "anthropic", "gemini", "openrouter"}) {
    EXPECT_EQ(shell::provider_arg(id), id);
  }
  // Ids match exactly: capitals, a leading space and the display name of anthropic in lower case
  // are all refused.
  for (auto id : {"OpenAI", " openai", "", "claude"}) {
    EXPECT_EQ(shell::provider_arg(id).error(), "Quillory doesn't know that AI.") << id;
  }
  EXPECT_EQ(shell::provider_name("anthropic"), "Claude");

  Harness h;
  FakeCredentials credentials;
  // The returned status and the event's payload must be the same JSON, and one call sends one
  // event.
  const auto status = shell::announce(h.app->events(), credentials);
  const auto events = h.hl->events_named("account-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, status.json);
  EXPECT_EQ(events[0].target, "");
}

}  // namespace
}  // namespace shell_test
