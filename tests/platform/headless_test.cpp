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

TEST(Headless, PumpGivesUpAtItsDeadline) {
  Headless hl;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hl.pump_until([] { return false; }, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(Headless, MissingWindowsAndInjectedFailures) {
  Headless hl;
  EXPECT_TRUE(hl.show("main"));  // nothing there: nothing done, no error
  EXPECT_FALSE(hl.is_visible("main"));
  EXPECT_TRUE(hl.window_log().empty());

  hl.create_window("main");
  hl.fail(Op::Show, "cannot show");
  EXPECT_EQ(hl.show("main").error(), "cannot show");
  EXPECT_FALSE(hl.window("main")->visible);
  hl.heal(Op::Show);
  EXPECT_TRUE(hl.show("main"));
  EXPECT_EQ(hl.is_visible("main"), true);
  EXPECT_FALSE(hl.request_close("main"));  // no application to keep it
  EXPECT_FALSE(hl.window("main"));
}

TEST(Headless, CallsWithoutAnApplicationAreAnsweredAsUnknown) {
  Headless hl;
  auto answer = hl.call("get_settings");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_THAT(answer->json, testing::HasSubstr("get_settings"));
}

}  // namespace
