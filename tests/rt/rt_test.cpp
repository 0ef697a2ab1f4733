#include "rt/rt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(FifoMutex, WaitersAcquireInArrivalOrder) {
  rt::FifoMutex m;
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  std::atomic<int> queued = 0;
  {
    auto held = m.lock();
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        ++queued;
        auto g = m.lock();
        std::lock_guard l(order_mu);
        order.push_back(i);
      });
      // Each waiter takes its ticket before the next one starts.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (queued.load() != i + 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(m.try_lock().has_value());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST(WakeSignal, ManySignalsCollapseIntoOneWakeUp) {
  rt::WakeSignal s;
  s.signal();
  s.signal();
  EXPECT_TRUE(s.wait_for(0ms));
  EXPECT_FALSE(s.wait_for(30ms));
}

TEST(WakeSignal, SignalFromAnotherThreadWakesAWaiter) {
  rt::WakeSignal s;
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    s.signal();
  });
  EXPECT_TRUE(s.wait_for(5s));
  t.join();
}

TEST(WakeSignal, DeadlineWaitTimesOut) {
  rt::WakeSignal s;
  const auto start = rt::Clock::now();
  EXPECT_FALSE(s.wait_until(start + 50ms));
  EXPECT_GE(rt::Clock::now() - start, 50ms);
}

TEST(Blocking, ValuesAndThrownErrorsComeBackThroughTheFuture) {
  auto ok = rt::blocking([] { return 41 + 1; });
  testing::internal::CaptureStderr();
  auto bad = rt::blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_EQ(ok.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ok.get(), 42);
  auto err = bad.get();
  // The exception's text is a detail for the diagnostic line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "blocking job: disk on fire\n");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text, "the job threw: disk on fire");

  Result<int> flat =
      rt::run_blocking([]() -> Result<int> { return Err("No game folder."); }, "Something failed.");
  EXPECT_EQ(flat.error(), "No game folder.");
  Checked<int> checked = rt::run_blocking([]() -> Checked<int> { return Bad("short read"); });
  EXPECT_EQ(checked.error(), "short read");
}

// A job that throws never hands its exception's text to the user: the
// waiting side answers with its own sentence.
TEST(Blocking, AThrownJobAnswersTheCallersSentence) {
  testing::internal::CaptureStderr();
  Result<int> r =
      rt::run_blocking([]() -> Result<int> { throw std::length_error("basic_string::_M_create"); },
                       "Something failed.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "blocking job: basic_string::_M_create\n");
  EXPECT_EQ(r.error(), "Something failed.");
  Checked<int> c = rt::run_blocking(
      []() -> Checked<int> { throw std::length_error("basic_string::_M_create"); });
  EXPECT_EQ(c.error().text, "the job threw: basic_string::_M_create");
}

TEST(Blocking, PoolNeverRunsMoreThanItsLimit) {
  rt::Pool pool(2);
  std::atomic<int> running = 0, peak = 0, done = 0;
  for (int i = 0; i < 6; ++i) {
    pool.submit([&] {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(10ms);
      --running;
      ++done;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (done.load() < 6 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.load(), 6);
  EXPECT_LE(peak.load(), 2);
}

TEST(Spawn, AStrayExceptionIsContained) {
  std::promise<void> reached;
  rt::spawn("test task", [&] {
    reached.set_value();
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(reached.get_future().wait_for(5s), std::future_status::ready);
}
