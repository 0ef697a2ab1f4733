// The registry of running answers and their stops.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/requests.h"

namespace {

using namespace std::chrono_literals;

TEST(Requests, RegisterReplacesRemoveDropsWhicheverSignal) {
  ai::Requests requests;
  auto first = requests.add("r1");
  auto second = requests.add("r1");
  requests.wake("r1");
  EXPECT_FALSE(first->take());
  EXPECT_TRUE(second->take());
  // Any number of wakes before a wait count as one.
  requests.wake("r1");
  requests.wake("r1");
  EXPECT_TRUE(second->take());
  EXPECT_FALSE(second->take());

  // The first request ends: the id goes, though it holds the second's
  // signal.
  requests.remove("r1");
  EXPECT_FALSE(requests.running("r1"));
  EXPECT_EQ(requests.size(), 0u);
}

TEST(Requests, AStopBeforeTheRequestRegistersIsKeptForIt) {
  ai::Requests requests;
  requests.wake("early");
  EXPECT_EQ(requests.size(), 0u);
  auto signal = requests.add("early");
  EXPECT_TRUE(signal->take());
  // Used once: a later request under the id starts unwoken.
  requests.remove("early");
  EXPECT_FALSE(requests.add("early")->take());
  EXPECT_FALSE(requests.add("other")->take());
}

TEST(Requests, EarlyStopsAreFewAndShortLived) {
  ai::Requests requests({.early_stops = 3, .early_stop_life = 200ms});
  for (auto id : {"a", "b", "c", "d"}) requests.wake(id);
  // The oldest went to make room.
  EXPECT_FALSE(requests.add("a")->take());
  EXPECT_TRUE(requests.add("d")->take());
  EXPECT_TRUE(requests.add("b")->take());
  requests.wake("e");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(requests.add("c")->take());
  EXPECT_FALSE(requests.add("e")->take());
}

TEST(Cancel, AWakeIsKeptAndReachesTheAttachedStream) {
  ai::Cancel cancel;
  int woken = 0;
  cancel.attach([&] { ++woken; });
  cancel.wake();
  EXPECT_EQ(woken, 1);
  cancel.detach();
  cancel.wake();
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(cancel.take());
  EXPECT_FALSE(cancel.take());
}

}  // namespace
