#include "platform/headless/headless.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::headless::Headless;
using platform::headless::Op;
using namespace std::chrono_literals;

TEST(Headless, PostedWorkRunsInOrderOnlyWhenPumped) {
  Headless hl;
  std::vector<int> ran;
  std::thread other([&] {
    EXPECT_FALSE(hl.on_main_thread());
    for (int i = 0; i < 3; ++i) hl.post([&ran, i] { ran.push_back(i); });
  });
  other.join();
  EXPECT_TRUE(ran.empty());
  hl.post([&] { hl.post([&] { ran.push_back(9); }); });
  EXPECT_EQ(hl.run_pending(), 5u);
  EXPECT_THAT(ran, testing::ElementsAre(0, 1, 2, 9));
  EXPECT_TRUE(hl.on_main_thread());
}

// A desktop restarts on its main thread: a restart asked for anywhere else
// is a fault of the caller, and does not count.
TEST(Headless, RestartsCountOnTheMainThreadOnly) {
  Headless hl;
  std::thread other([&] {
    hl.restart();
    hl.post([&] { hl.restart(); });
  });
  other.join();
  EXPECT_EQ(hl.restarts(), 0);
  hl.run_pending();
  EXPECT_EQ(hl.restarts(), 1);
}

TEST(Headless, PumpGivesUpAtItsDeadline) {
  Headless hl;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hl.pump_until([] { return false; }, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(Headless, MissingWindowsAndInjectedFailures) {
  Headless hl;
  hl.show("main");  // nothing there: nothing done
  EXPECT_EQ(hl.is_visible("main"), std::nullopt);
  EXPECT_TRUE(hl.window_log().empty());

  hl.create_window("main");
  hl.fail(Op::Show);
  hl.show("main");
  EXPECT_FALSE(hl.window("main")->visible);
  EXPECT_TRUE(hl.window_log() == std::vector<std::string>{"create main"});
  hl.fail(Op::IsVisible);
  EXPECT_EQ(hl.is_visible("main"), std::nullopt);
  hl.heal(Op::Show);
  hl.heal(Op::IsVisible);
  hl.show("main");
  EXPECT_EQ(hl.is_visible("main"), true);

  hl.fail(Op::Emit);
  hl.emit_all("settings-changed", "null");
  EXPECT_TRUE(hl.events().empty());
  hl.heal(Op::Emit);
  hl.emit_to("main", "settings-changed", "null");
  EXPECT_EQ(hl.events().size(), 1u);

  EXPECT_FALSE(hl.request_close("main"));  // no application to keep it
  EXPECT_FALSE(hl.window("main"));
}

TEST(Headless, CodedOperationsFailWithTheCodeTheyAreGiven) {
  Headless hl;
  const platform::Hotkey key{.modifiers = platform::kAlt, .key = "k"};

  hl.fail(platform::HotkeyFailure::Taken);
  EXPECT_EQ(hl.register_hotkey(key).error(), platform::HotkeyFailure::Taken);
  hl.heal(Op::RegisterHotkey);
  EXPECT_TRUE(hl.register_hotkey(key));
  EXPECT_EQ(hl.register_hotkey(key).error(), platform::HotkeyFailure::AlreadyRegistered);
  hl.unregister_hotkeys();
  EXPECT_TRUE(hl.hotkeys().empty());

  hl.fail(platform::OpenFailure::NoHandler);
  EXPECT_EQ(hl.open_url("https://example.com/").error(), platform::OpenFailure::NoHandler);
  EXPECT_TRUE(hl.opened_urls().empty());

  hl.fail(platform::TrayFailure::Unavailable);
  EXPECT_EQ(hl.set_tray({}).error(), platform::TrayFailure::Unavailable);
  EXPECT_FALSE(hl.tray());

  // Told to fail without a code: the operation's first one.
  hl.fail(Op::Build);
  EXPECT_EQ(hl.build({}, {}).error(), platform::StartFailure::NoPages);

  const auto channel_arg = hl.open_channel();
  auto channel = hl.channel(channel_arg, "main");
  ASSERT_TRUE(channel);
  hl.fail(platform::SendFailure::PageGone);
  EXPECT_EQ(channel->send("1").error(), platform::SendFailure::PageGone);
  hl.heal(Op::ChannelSend);
  EXPECT_TRUE(channel->send("2"));
  EXPECT_EQ(hl.channel_messages(channel_arg), std::vector<std::string>{"2"});
}

TEST(Headless, CallsWithoutAnApplicationAreAnsweredAsUnknown) {
  Headless hl;
  // With nobody to word it, the answer names the failure.
  auto answer = hl.call("get_settings");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (platform::Answer{.ok = false, .json = R"("unknown-command")"}));

  // The application words it, knowing the command and the calling window.
  ASSERT_TRUE(hl.build(config::Context{}, {.refusal_text = [](const platform::Refusal& r) {
                         return std::string(platform::name(r.failure)) + " " + r.command + " " +
                                r.window + " " + r.detail;
                       }}));
  EXPECT_EQ(hl.call("get_settings"),
            (platform::Answer{.ok = false, .json = R"("unknown-command get_settings main ")"}));
  EXPECT_EQ(
      hl.call("get_settings", "[1]"),
      (platform::Answer{
          .ok = false, .json = R"("bad-arguments get_settings main they are not a JSON object")"}));
}

}  // namespace
