#include "rt/rt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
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

namespace {

// The process's anonymous memory in KiB, as the kernel counts it.
long anonymous_kib() {
  FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "Anonymous: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// A buffer grown piece by piece, as a whole file or a document's text is,
// touched throughout, then freed.
void build_and_drop(size_t bytes) {
  std::string text;
  const std::string piece(64 << 10, 'x');
  while (text.size() < bytes) text += piece;
  volatile char sink = text[text.size() / 2];
  (void)sink;
}

}  // namespace

TEST(LargeBlocks, FreedBuffersGoBackWhicheverThreadBuiltThem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed blocks on purpose";
#endif
  rt::map_large_blocks();
  constexpr size_t kBuffer = size_t{20} << 20;
  // One large block freed first: by default that alone lets later blocks of
  // its size come from the threads' own arenas.
  build_and_drop(kBuffer + (4 << 20));
  const long before = anonymous_kib();
  ASSERT_GT(before, 0);

  // Four threads alive at once, each building and dropping one buffer in
  // turn, as reloads land on whatever pool thread is free.
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return turn == k; });
      build_and_drop(kBuffer);
      ++turn;
      cv.notify_all();
      cv.wait(lock, [&] { return turn == 4; });
    });
  }
  for (auto& t : threads) t.join();

  const long grown_kib = anonymous_kib() - before;
  EXPECT_LT(grown_kib, long{kBuffer >> 10})
      << "kept after the buffers were freed: " << grown_kib << " KiB";
}
