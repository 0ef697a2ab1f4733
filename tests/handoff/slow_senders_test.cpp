// A whole browser sign-in while other local processes hold connections to
// its listener: each sends one byte of a request head and then nothing, or
// a byte now and then, some opened before the browser's callback and some
// right after it, while the callback's own head follows its connection a
// moment later. The callback must be read and answered, and the sign-in
// finish within its limit, every time.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/raw.h"
#include "handoff/handoff.h"

namespace {

using namespace std::chrono_literals;
using fakes::Raw;

// The test's own ends of up to a thousand connections, plus the listener's.
bool enough_descriptors(rlim_t wanted) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= wanted) return true;
  if (lim.rlim_max < wanted) return false;
  lim.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// Connections that each send one byte of a head; every other one then goes
// on with a byte every 300 ms, the rest say nothing more.
class SlowSenders {
 public:
  explicit SlowSenders(int port) : port_(port), trickler_([this] { trickle(); }) {}
  ~SlowSenders() {
    {
      std::lock_guard guard(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    trickler_.join();
  }
  SlowSenders(const SlowSenders&) = delete;
  SlowSenders& operator=(const SlowSenders&) = delete;

  void open(int n) {
    for (int i = 0; i < n; ++i) {
      Raw raw(port_);
      raw.send("G");
      std::lock_guard guard(mu_);
      (++opened_ % 2 == 0 ? trickling_ : silent_).push_back(std::move(raw));
    }
  }

 private:
  void trickle() {
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, 300ms, [&] { return stop_; })) {
      for (auto& raw : trickling_) raw.send("E");
    }
  }

  const int port_;
  std::mutex mu_;
  int opened_ = 0;
  std::vector<Raw> silent_;
  std::vector<Raw> trickling_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread trickler_;
};

std::string parameter(const std::string& address, const std::string& name) {
  const size_t at = address.find(name + "=");
  const size_t from = at + name.size() + 1;
  return address.substr(from, address.find('&', from) - from);
}

struct Outcome {
  std::expected<void, handoff::Unfinished> result;
  std::optional<std::string> page;
  int redeemed = 0;
};

// One sign-in with `before` slow senders opened before the browser's
// callback and `after` right after its connection, whose head follows 2 ms
// later.
Outcome sign_in_among(int before, int after) {
  const handoff::Service service{.page = "/sign-in",
                                 .choice = "",
                                 .done = {"Done", "done"},
                                 .failed = {"Failed", "failed"},
                                 .mismatch_line = "mismatch"};
  handoff::Waiting slot;
  handoff::Flow flow{
      .site = "http://127.0.0.1:9", .choice = false, .port = 0, .limits = {}, .waiting = &slot};
  // The whole sign-in, the callback's reading and answer included.
  flow.limits.wait = 2s;

  Outcome run{.result = {}, .page = std::nullopt, .redeemed = 0};
  std::optional<SlowSenders> senders;
  std::thread browser;
  run.result = handoff::sign_in(
      service, flow,
      [&](const std::string& address) -> Checked<void> {
        const int port = std::stoi(parameter(address, "port"));
        senders.emplace(port);
        senders->open(before);
        browser = std::thread([&, port, state = parameter(address, "state")] {
          Raw callback(port);
          std::thread late([&] { senders->open(after); });
          std::this_thread::sleep_for(2ms);
          callback.send("GET /auth/callback?state=" + state +
                        "&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
          late.join();
          if (auto answer = callback.read_to_end(5s)) run.page = fakes::parse_answer(*answer).body;
        });
        return {};
      },
      [&](const handoff::Query& query, const std::string&) {
        ++run.redeemed;
        return query.contains("code");
      });
  if (browser.joinable()) browser.join();
  return run;
}

TEST(SlowSenders, RealCallbackIsAnsweredAndTheSignInFinishes) {
  if (!enough_descriptors(4096)) GTEST_SKIP() << "needs 4096 descriptors";
  const std::string done = handoff::page("Done", "done");
  for (const int senders : {63, 200, 1000}) {
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE(testing::Message() << senders << " senders, run " << run);
      const Outcome r = sign_in_among(senders / 2, senders - senders / 2);
      ASSERT_TRUE(r.result) << "the sign-in did not finish";
      EXPECT_EQ(r.redeemed, 1);
      EXPECT_EQ(r.page, done);
    }
  }
}

}  // namespace
