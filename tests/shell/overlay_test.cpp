/*
 * Drives the overlay and main windows on the headless platform and reads back window states, the
 * log of window steps, and events. Some tests go through page commands with Harness::call, others
 * call the overlay functions directly, which also gets past the switch that the commands obey.
 * Window setup comes first, then the log is cleared where it matters, then one action runs and its
 * traces are compared. A question takes two steps: asking stores it and brings the overlay
 * forward, and take_question hands it out once.
 */
#include "shell/overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "harness.h"
#include "support/assistant.h"
#include "text/text.h"

namespace shell_test {
namespace {

using platform::Hotkey;
using platform::KeyState;
using platform::headless::WindowState;
using testing::ElementsAre;

// Visible and focused are kept apart because the hotkey treats them differently: it shows a hidden
// overlay and one that is behind, and hides only one in front.
constexpr WindowState kHidden{};
constexpr WindowState kFront{.visible = true, .minimized = false, .focused = true};
constexpr WindowState kBehind{.visible = true, .minimized = false, .focused = false};
constexpr WindowState kMinimized{.visible = true, .minimized = true, .focused = false};

// The same three steps run from each starting state, even when the window isn't minimized, and
// their order is part of the check.
TEST(Overlay, ShowMainRestoresShowsAndFocuses) {
  Harness h;
  for (auto start : {kHidden, kMinimized, WindowState{.visible = false, .minimized = true}}) {
    h.hl->set_window("main", start);
    // Cleared after the setup, so that the log holds only the command's own steps.
    h.hl->clear_window_log();
    EXPECT_EQ(h.call("show_main").json, "null");
    EXPECT_THAT(h.hl->window_log(), ElementsAre("unminimize main", "show main", "focus main"));
    const auto w = *h.hl->window("main");
    EXPECT_TRUE(w.visible && w.focused && !w.minimized);
  }

  // Errors of each step are ignored; the next step still runs.
  h.hl->set_window("main", kMinimized);
  // With the first two steps failing, focus is the one effect left to look for.
  h.hl->fail(Op::Unminimize);
  h.hl->fail(Op::Show);
  EXPECT_EQ(h.call("show_main").json, "null");
  EXPECT_TRUE(h.hl->window("main")->focused);
}

TEST(Overlay, ShowMainFromATaskIsDoneOnTheMainThread) {
  Harness h;
  // Joined at once, so the call has returned before the next check, yet the window is still
  // hidden: the work was only queued. It takes effect when run_pending drains the queue on the
  // main thread.
  std::thread([&] { overlay::show_main(h.app->windows()); }).join();
  EXPECT_FALSE(h.hl->window("main")->visible);
  h.hl->run_pending();
  EXPECT_TRUE(h.hl->window("main")->visible);
}

TEST(Overlay, HideTable) {
  struct Row {
    const char* name;
    std::optional<WindowState> main;
    std::optional<WindowState> overlay;
    std::optional<Op> failing;
    bool app_hidden;
  };
  // The app is hidden unless the main window is known to be visible and not known to be minimized.
  // So a failed visibility query counts as not visible and hides the app, while a failed minimized
  // query counts as not minimized and keeps it. Focus plays no part: kBehind is enough to keep the
  // app.
  const std::vector<Row> rows = {
      {"main in front", kBehind, std::nullopt, std::nullopt, false},
      {"main hidden", kHidden, std::nullopt, std::nullopt, true},
      {"main minimized", kMinimized, std::nullopt, std::nullopt, true},
      {"no main window", std::nullopt, std::nullopt, std::nullopt, true},
      {"visibility unknown", kBehind, std::nullopt, Op::IsVisible, true},
      {"minimized unknown", kBehind, std::nullopt, Op::IsMinimized, false},
      {"overlay over main", kBehind, kFront, std::nullopt, false},
      {"overlay alone", kHidden, kFront, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new application for each row, since injected failures and the app_hidden count would
    // otherwise carry over.
    Harness h;
    if (row.main) {
      h.hl->set_window("main", *row.main);
    } else {
      h.hl->remove_window("main");
    }
    if (row.overlay) h.hl->create_window("overlay", *row.overlay);
    if (row.failing) h.hl->fail(*row.failing);
    EXPECT_EQ(h.call("hide_overlay").json, "null");
    // Compares a count, so hiding the app twice would fail as well.
    EXPECT_EQ(h.hl->app_hidden(), row.app_hidden ? 1 : 0);
    if (row.overlay) {
      EXPECT_FALSE(h.hl->window("overlay")->visible);
    }
  }
}

TEST(Overlay, ShowOverlayCommandDoesNothing) {
  Harness h;
  // The window exists here, so the empty log can't be put down to a missing overlay.
  h.hl->create_window("overlay");
  h.hl->clear_window_log();
  EXPECT_EQ(h.call("show_overlay").json, "null");
  EXPECT_TRUE(h.hl->window_log().empty());
  EXPECT_TRUE(h.hl->events().empty());
}

TEST(Overlay, ShowTellsOnlyTheOverlayPage) {
  Harness h;
  h.hl->clear_window_log();
  overlay::show(h.app->windows());  // no overlay window: nothing
  EXPECT_TRUE(h.hl->events().empty());
  EXPECT_TRUE(h.hl->window_log().empty());

  // Starting minimized shows that the overlay goes through the same three steps as the main
  // window, followed by one event addressed to its page.
  h.hl->create_window("overlay", kMinimized);
  h.hl->clear_window_log();
  overlay::show(h.app->windows());
  EXPECT_THAT(h.hl->window_log(),
              ElementsAre("unminimize overlay", "show overlay", "focus overlay"));
  EXPECT_THAT(h.hl->events(),
              ElementsAre(platform::headless::Event{
                  .target = "overlay", .name = "overlay-shown", .payload = "null"}));
}

TEST(Overlay, HotkeyPressTogglesTheOverlay) {
  struct Row {
    const char* name;
    std::optional<WindowState> overlay;
    KeyState key;
    std::optional<Op> failing;
    const char* expected;  // "show", "hide" or "nothing"
  };
  // Hiding needs both answers, visible and focused. If either query fails the press shows the
  // overlay, so an error can't leave the user without it.
  const std::vector<Row> rows = {
      {"no overlay", std::nullopt, KeyState::Pressed, std::nullopt, "nothing"},
      {"release", kHidden, KeyState::Released, std::nullopt, "nothing"},
      {"hidden", kHidden, KeyState::Pressed, std::nullopt, "show"},
      {"behind", kBehind, KeyState::Pressed, std::nullopt, "show"},
      {"in front", kFront, KeyState::Pressed, std::nullopt, "hide"},
      {"focus unknown", kFront, KeyState::Pressed, Op::IsFocused, "show"},
      {"visibility unknown", kFront, KeyState::Pressed, Op::IsVisible, "show"},
  };
  const Hotkey key{.modifiers = platform::kControl, .key = "space"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.hl->set_window("main", kBehind);
    if (row.overlay) h.hl->create_window("overlay", *row.overlay);
    // The headless platform has to know the key before it can be pressed. The failure is injected
    // only afterwards, so it affects just the press.
    ASSERT_TRUE(h.hl->register_hotkey(key));
    if (row.failing) h.hl->fail(*row.failing);
    h.hl->clear_window_log();
    ASSERT_TRUE(h.hl->press_hotkey(key, row.key));
    const auto log = h.hl->window_log();
    const std::string expected = row.expected;
    if (expected == "nothing") {
      EXPECT_TRUE(log.empty());
    }
    if (expected == "show") {
      // Only the show step is looked for, since its neighbours have their own test; the hide case
      // below demands the exact log.
      EXPECT_THAT(log, testing::Contains("show overlay"));
    }
    if (expected == "hide") {
      EXPECT_THAT(log, ElementsAre("hide overlay"));
    }
  }
}

TEST(Overlay, ParseTable) {
  struct Row {
    const char* text;
    std::optional<Hotkey> expected;
  };
  using platform::kAlt;
  using platform::kControl;
  using platform::kShift;
  using platform::kSuper;
  // Modifiers come first, in any letter case and without repeats, and exactly one key comes last;
  // a key alone is fine, as F24 shows. Keys are stored under the platform's names: A becomes a,
  // PageDown becomes Page_Down. Function keys end at 24, with F0 and F25 refused. A doubled or
  // trailing plus leaves an empty part, which is an error, so the plus key has to be spelled out
  // as Plus.
  const std::vector<Row> rows = {
      {"CommandOrControl+Shift+Space", Hotkey{kControl | kShift, "space"}},
      {"cmdorctrl+shift+space", Hotkey{kControl | kShift, "space"}},
      {"Alt+F5", Hotkey{kAlt, "F5"}},
      {"Ctrl+Shift+A", Hotkey{kControl | kShift, "a"}},
      {"Super+7", Hotkey{kSuper, "7"}},
      {"Shift+PageDown", Hotkey{kShift, "Page_Down"}},
      {"Control+Plus", Hotkey{kControl, "plus"}},
      {"F24", Hotkey{0, "F24"}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"+A", std::nullopt},
      {"Ctrl++A", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"A+B", std::nullopt},
      {"Ctrl+A+Shift", std::nullopt},
      {"Ctrl+Ctrl+A", std::nullopt},
      {"Hyper+A", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+Ä", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = overlay::parse(row.text);
    if (row.expected) {
      // Shows the parser's message on failure and keeps the next line from reading a value that
      // isn't there.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *row.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "Those keys can't be used. Try another combination.");
    }
  }
}

TEST(Overlay, SetHotkeyBehindTheSwitch) {
  Harness h;
  // Registered by hand, so that there is a working hotkey to lose in the steps below.
  const Hotkey old_key = *overlay::parse("CommandOrControl+Shift+Space");
  ASSERT_TRUE(h.hl->register_hotkey(old_key));
  // Left over on purpose: the successful change at the end has to clear it.
  h.overlay().set_hotkey_error("earlier failure");

  // Unusable text is refused before anything is released, so the old key stays registered.
  auto bad = overlay::set_hotkey(h.app->windows(), h.app->settings(), "Ctrl+");
  EXPECT_EQ(bad.error(), "Those keys can't be used. Try another combination.");
  EXPECT_THAT(h.hl->hotkeys(), ElementsAre(old_key));

  // The failure lasts until heal(), so it hits both the new key and the attempt to put the old one
  // back. That leaves no key registered, while the stored setting keeps the old text.
  h.hl->fail(platform::HotkeyFailure::Taken);
  auto taken = overlay::set_hotkey(h.app->windows(), h.app->settings(), "Alt+K");
  EXPECT_EQ(taken.error(), "Another app already uses those keys. Try another combination.");
  h.hl->heal(Op::RegisterHotkey);
  EXPECT_TRUE(h.hl->hotkeys().empty());  // the old one could not come back either
  EXPECT_EQ(h.state().snapshot().hotkey, "CommandOrControl+Shift+Space");

  // The setting keeps the text as typed, Alt+K, while the registered key is the parsed k. Of the
  // three attempts only this one sends settings-changed.
  auto ok = overlay::set_hotkey(h.app->windows(), h.app->settings(), "Alt+K");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->hotkey, "Alt+K");
  EXPECT_THAT(h.hl->hotkeys(), ElementsAre(Hotkey{platform::kAlt, "k"}));
  EXPECT_EQ(h.overlay().hotkey_error(), std::nullopt);
  EXPECT_EQ(h.hl->events_named("settings-changed").size(), 1u);
}

TEST(Overlay, AskAndTakeQuestion) {
  Harness h;
  h.hl->create_window("overlay");
  std::string accents;
  // Each é takes two bytes in UTF-8, so a limit counted in bytes would cut at 250 letters instead
  // of 500.
  for (int i = 0; i < 600; ++i) accents += "é";

  struct Row {
    std::optional<std::string> question;
    std::optional<std::string> character;
    std::string expected;
  };
  // Trimming covers the ideographic space U+3000 too, and a question of blanks becomes null. Such
  // an ask still stores an object with null fields, which differs from the bare null that means
  // nothing is waiting.
  const std::vector<Row> rows = {
      {"\u3000 What drops here? \n", "Ann-Realm",
       R"({"question":"What drops here?","character":"Ann-Realm"})"},
      {" \t ", std::nullopt, R"({"question":null,"character":null})"},
      {std::nullopt, std::nullopt, R"({"question":null,"character":null})"},
      {accents, std::nullopt,
       R"({"question":")" + std::string(text::truncate_chars(accents, 500)) +
           R"(","character":null})"},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(overlay::ask(h.app->windows(), h.app->settings(), row.question, row.character));
    EXPECT_EQ(h.call("take_question").json, row.expected);
    // The second take finds nothing, because the first one removed the question.
    EXPECT_EQ(h.call("take_question").json, "null");
  }
  // The expected text above is cut by truncate_chars itself, so its length is checked separately.
  EXPECT_EQ(text::char_count(text::truncate_chars(accents, 500)), 500u);
  // Only the first row named a character; the later asks without one must not clear the selection.
  EXPECT_EQ(h.state().snapshot().selected_character, "Ann-Realm");
  EXPECT_EQ(h.hl->events_named("overlay-shown").size(), rows.size());
}

TEST(Overlay, AskInOverlayWithTheSwitchOnThroughTheCommands) {
  // With the assistant on, ask_in_overlay gets past the switch and really stores the question.
  Harness h(quiet(testing_support::assistant_on()));
  // Without the overlay window the question waits all the same; nobody is told.
  EXPECT_EQ(
      h.call("ask_in_overlay", R"({"question":"  Where is Kesh? ","character":"Kesh-Realm"})").json,
      "null");
  EXPECT_TRUE(h.hl->events_named("overlay-shown").empty());
  EXPECT_EQ(h.state().snapshot().selected_character, "Kesh-Realm");
  EXPECT_EQ(h.call("take_question", "{}", "overlay").json,
            R"({"question":"Where is Kesh?","character":"Kesh-Realm"})");
  EXPECT_EQ(h.call("take_question", "{}", "overlay").json, "null");

  // With it, the window comes forward and its page alone is told, once per question.
  h.hl->create_window("overlay");
  EXPECT_EQ(h.call("ask_in_overlay", R"({"question":"Any gold?"})").json, "null");
  // One event in total: the earlier ask, made without a window, sent none and isn't made up for
  // later.
  EXPECT_THAT(h.hl->events_named("overlay-shown"),
              ElementsAre(platform::headless::Event{
                  .target = "overlay", .name = "overlay-shown", .payload = "null"}));
  EXPECT_TRUE(h.hl->window("overlay")->visible);
  // The character is null although Kesh-Realm is still selected: the answer carries what was sent
  // with the question, not the current selection.
  EXPECT_EQ(h.call("take_question", "{}", "overlay").json,
            R"({"question":"Any gold?","character":null})");
  EXPECT_EQ(h.call("take_question", "{}", "overlay").json, "null");
}

TEST(Overlay, HotkeyErrorIsNullUntilSet) {
  Harness h;
  EXPECT_EQ(h.call("hotkey_error").json, "null");
  h.overlay().set_hotkey_error("Keys taken");
  // The answer is JSON, so the text arrives in quotes, unlike the bare null before it was set.
  EXPECT_EQ(h.call("hotkey_error").json, "\"Keys taken\"");
  EXPECT_EQ(h.call("resume_hotkey").json, "null");
  EXPECT_EQ(h.call("suspend_hotkey").json, "null");
}

}  // namespace
}  // namespace shell_test
