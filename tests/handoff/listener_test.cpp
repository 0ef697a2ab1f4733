// The loopback listener against raw sockets: what browsers and stray pages
// send, in whole heads, pieces, silence and junk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fakes/raw.h"
#include "handoff/handoff.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fakes::Raw;
using namespace std::string_literals;

// Tests compare the whole answer with this, so a changed or added header in the listener's 404
// fails them.
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Port 0 lets the system choose a free port. A failure is thrown because fatal gtest checks work
// only in functions that return void; gtest reports the exception as a failed test.
handoff::Listener bound(uint16_t preferred = 0) {
  auto l = handoff::listen(preferred);
  if (!l) throw std::runtime_error(l.error().text);
  return std::move(*l);
}

// The length comes from the string_view, so a target holding a NUL goes out whole.
std::string head_for(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

struct Accepted {
  std::expected<handoff::Callback, handoff::AcceptFailure> result;
  Clock::duration took;
};

// The default wait of 10 s only keeps a broken listener from hanging the test. Tests that care
// about speed check took against a much shorter bound.
Accepted accept_on(handoff::Listener& listener, handoff::Limits limits = {},
                   std::chrono::milliseconds wait = 10s, const handoff::Cancel* cancel = nullptr) {
  const auto start = Clock::now();
  auto r = handoff::accept_callback(listener, {.cancel = cancel, .deadline = Clock::now() + wait},
                                    limits);
  return {std::move(r), Clock::now() - start};
}

TEST(Listen, FallsBackToAFreePortWhenThePreferredIsTaken) {
  auto first = bound(0);
  auto second = bound(first.port());
  EXPECT_NE(second.port(), first.port());
  EXPECT_NE(second.port(), 0);
  const uint16_t port = first.port();
  { auto gone = std::move(first); }
  EXPECT_EQ(bound(port).port(), port);
}

TEST(Accept, AnswersOtherPaths404AndGoesOn) {
  auto listener = bound();
  std::string icon;
  fakes::Answer page;
  // The port is copied into the thread, so the listener itself is used by the main thread alone.
  // The favicon answer is read to its end before the callback connects, which proves the 404 is
  // sent while accept_callback is still running.
  std::thread browser([&, port = listener.port()] {
    Raw favicon(port);
    favicon.send(head_for("/favicon.ico"));
    icon = favicon.read_to_end().value_or("(none)");
    Raw callback(port);
    callback.send(head_for("/auth/callback?state=s&code=c"));
    page = fakes::parse_answer(callback.read_to_end().value_or(""));
  });
  auto got = accept_on(listener);
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->query, (handoff::Query{{"code", "c"}, {"state", "s"}}));
  const std::string body = "<p>caf\xc3\xa9</p>";  // 12 bytes, 11 characters
  // The answer must go out before the join, since the browser thread is still reading and ends
  // only when its connection does.
  handoff::answer_browser(got.result->connection, body);
  browser.join();

  EXPECT_EQ(icon, kNotFound);
  EXPECT_EQ(page.status, 200);
  // Content-Length counts bytes, so é adds two. The expected head leaves out the blank line that
  // closes it.
  EXPECT_EQ(page.head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Cache-Control: no-store\r\nContent-Length: 12\r\nConnection: close");
  EXPECT_EQ(page.body, body);
}

TEST(Accept, JunkNeverEndsTheWait) {
  auto listener = bound();
  std::vector<std::string> answers;
  std::thread sender([&, port = listener.port()] {
    // The first two entries fill the head limit without a blank line. The others are complete
    // heads whose target is absent or does not start with /auth/callback.
    const std::string junk[] = {
        std::string(handoff::HEAD_BYTES, 'j'),
        std::string(handoff::HEAD_BYTES, '\xff'),
        "\0\0\0\0 /favicon\0.ico\r\n\r\n"s,
        "GET\r\n\r\n",
        "\r\n\r\n",
        "GET /auth/cal HTTP/1.1\r\n\r\n",
        "GET /%zz%00 HTTP/1.1\r\n\r\n",
    };
    for (const auto& j : junk) {
      Raw raw(port);
      raw.send(j);
      answers.push_back(raw.read_to_end(3s).value_or("(none)"));
    }
    {
      Raw more(port);  // more than a head holds: cut, answered, dropped
      more.send(std::string(3 * handoff::HEAD_BYTES, 'm'));
      // The answer is not compared: closing a socket with unread bytes can reset the connection
      // and lose what was sent.
      more.read_to_end(3s);
    }
    Raw empty(port);  // connects and closes at once
    empty.close();
    Raw callback(port);
    callback.send(head_for("/auth/callback?state=s&code=%zz\0"s));
    callback.read_to_end(2s);
  });
  auto got = accept_on(listener);
  // Closing the connection ends the sender's last read. The join comes before the fatal checks,
  // because leaving the test with a joinable thread would terminate the process.
  if (got.result) got.result->connection.close();
  sender.join();
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->query.at("code"), "%zz\0"s);
  // The sender filled answers without a lock, which is sound only because it has been joined by
  // now.
  ASSERT_EQ(answers.size(), 7u);
  for (const auto& a : answers) EXPECT_EQ(a, kNotFound);
}

TEST(Accept, LongHeadIsCutAndStillRead) {
  auto listener = bound();
  std::thread sender([port = listener.port()] {
    Raw raw(port);
    // No blank line is ever sent, so a limit has to end this head. The request line stands before
    // the 30,000 filler bytes and survives the cut.
    raw.send("GET /auth/callback?state=s HTTP/1.1\r\nX-Long: " + std::string(30'000, 'a'));
    raw.read_to_end(2s);
  });
  auto got = accept_on(listener);
  if (got.result) got.result->connection.close();
  sender.join();
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->query.at("state"), "s");
}

TEST(Accept, HeadInPieces) {
  auto listener = bound();
  std::thread sender([port = listener.port()] {
    Raw raw(port);
    const std::string head = head_for("/auth/callback?state=split&code=c");
    // The head is 67 bytes, so it goes out in ten pieces. The fourth ends after 28 bytes, at
    // "state=spl"; a reader that did not wait for the blank line could take that for the state.
    for (size_t at = 0; at < head.size(); at += 7) {
      raw.send(head.substr(at, 7));
      std::this_thread::sleep_for(10ms);
    }
    raw.read_to_end(2s);
  });
  auto got = accept_on(listener);
  if (got.result) got.result->connection.close();
  sender.join();
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->query.at("state"), "split");
}

// A browser's pre-connection that says nothing must not keep the callback
// waiting behind it.
TEST(Accept, SilentConnectionDoesNotHoldTheCallbackBack) {
  auto listener = bound();
  Raw silent(listener.port());
  ASSERT_TRUE(silent.connected());
  std::thread sender([port = listener.port()] {
    std::this_thread::sleep_for(50ms);
    Raw raw(port);
    raw.send(head_for("/auth/callback?state=s"));
    raw.read_to_end(2s);
  });
  // With a head limit of 10 s the silent connection cannot time out before the 3 s bound below, so
  // the callback has to be read alongside it.
  auto got = accept_on(listener, {.head = 10s});
  if (got.result) got.result->connection.close();
  sender.join();
  ASSERT_TRUE(got.result);
  EXPECT_LT(got.took, 3s);
}

// One deadline for the whole head: a sender that trickles a byte now and
// then is cut off, and what it sent by then is used.
TEST(Accept, TricklingSenderIsCutAtTheHeadLimit) {
  auto listener = bound();
  std::atomic<bool> done{false};
  std::thread sender([&, port = listener.port()] {
    Raw raw(port);
    raw.send("GET /auth/callback?state=slow&code=c HTTP/1.1\r\nX-Slow: ");
    // Left alone, this loop would run for about 5 s. The done flag stops it early, as does a
    // failed send.
    for (int i = 0; i < 100 && !done; ++i) {
      std::this_thread::sleep_for(50ms);
      if (!raw.send("z")) break;
    }
  });
  // A limit restarted by each byte would never run out here, since a byte comes every 50 ms and
  // the limit is 300 ms.
  auto got = accept_on(listener, {.head = 300ms});
  done = true;
  sender.join();
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->query.at("state"), "slow");
  // The lower bound shows that the listener kept waiting for the rest of the head instead of
  // settling for the request line.
  EXPECT_GE(got.took, 250ms);
  EXPECT_LT(got.took, 3s);
}

// Silent connections never fill the listener up: at the cap, once they are
// past their grace, the oldest silent one is answered and dropped for the
// callback waiting behind them.
TEST(Accept, HoldsOnlySoManyConnectionsAndDropsTheOldestSilentOne) {
  auto listener = bound();
  Raw a(listener.port());
  Raw b(listener.port());
  std::thread sender([port = listener.port()] {
    std::this_thread::sleep_for(50ms);
    Raw raw(port);
    raw.send(head_for("/auth/callback?state=s"));
    raw.read_to_end(3s);
  });
  // The two silent connections fill the cap of 2, and their 10 s head limit is too long to free a
  // place in time. Only dropping one lets the callback in.
  auto got = accept_on(listener, {.head = 10s, .connections = 2});
  if (got.result) got.result->connection.close();
  sender.join();
  ASSERT_TRUE(got.result);
  EXPECT_LT(got.took, 3s);
  // The first to connect is the oldest, so it gets the 404. The answer waits in the socket until
  // it is read here.
  EXPECT_EQ(a.read_to_end(2s), kNotFound);
}

// Any web page can make the browser open connections to the listener and
// leave them silent; hundreds of them opened before the callback must not
// keep it waiting.
TEST(Accept, ManyIdleConnectionsDoNotHoldTheCallbackBack) {
  auto listener = bound();
  // The vector keeps every connection open until the test ends. All are made before accepting
  // starts, so they queue ahead of the callback.
  std::vector<Raw> idle;
  for (int i = 0; i < 500; ++i) {
    idle.emplace_back(listener.port());
    ASSERT_TRUE(idle.back().connected());
  }
  std::thread sender([port = listener.port()] {
    Raw raw(port);
    raw.send(head_for("/auth/callback?state=s"));
    raw.read_to_end(5s);
  });
  auto got = accept_on(listener, {}, 30s);
  if (got.result) got.result->connection.close();
  sender.join();
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->query.at("state"), "s");
  EXPECT_LT(got.took, 3s);
}

TEST(Accept, EndsOnCancelAndOnTheDeadline) {
  auto listener = bound();
  auto cancel = handoff::Cancel::create();
  ASSERT_TRUE(cancel);
  Raw silent(listener.port());
  // The thread holds its own copy of the handle, while accept_on gets a plain pointer that the
  // handle in this scope keeps valid.
  std::thread canceller([c = *cancel] {
    std::this_thread::sleep_for(100ms);
    c->fire();
  });
  auto cancelled = accept_on(listener, {}, 10s, cancel->get());
  canceller.join();
  ASSERT_FALSE(cancelled.result);
  // If the error held the other kind of failure, std::get would throw and the test would fail.
  EXPECT_EQ(std::get<handoff::Ended>(cancelled.result.error()), handoff::Ended::Cancelled);
  EXPECT_LT(cancelled.took, 3s);

  // The same listener is used again, so a cancelled wait must leave it able to run another one.
  auto timed_out = accept_on(listener, {}, 200ms);
  ASSERT_FALSE(timed_out.result);
  EXPECT_EQ(std::get<handoff::Ended>(timed_out.result.error()), handoff::Ended::TimedOut);
  EXPECT_LT(timed_out.took, 3s);
}

struct Own {
  // The result starts as an error so that no Callback has to be made up front; accept_own_on
  // overwrites it.
  std::expected<handoff::Callback, handoff::AcceptFailure> result{std::unexpect,
                                                                  handoff::Ended::TimedOut};
  int mismatches = 0;
};

Own accept_own_on(handoff::Listener& listener, std::string_view state,
                  std::chrono::milliseconds wait = 10s) {
  Own own;
  // The last argument runs once for each request turned away. It refers to a local, which is fine
  // because the call has returned before own does.
  own.result =
      handoff::accept_own_callback(listener, {.cancel = nullptr, .deadline = Clock::now() + wait},
                                   {}, state, "turned away", [&] { ++own.mismatches; });
  return own;
}

// A request with someone else's state is answered on its own while the real
// callback's head is still coming in; the real callback then wins.
TEST(AcceptOwn, ForeignStateBetweenThePiecesOfTheRealCallback) {
  auto listener = bound();
  std::vector<std::string> foreign;
  std::thread browser([&, port = listener.port()] {
    Raw real(port);
    const std::string head = head_for("/auth/callback?state=ours&code=c");
    // The first 20 bytes are "GET /auth/callback?s": already a callback by its path, but with no
    // state to judge yet.
    real.send(head.substr(0, 20));
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 3; ++i) {
      auto answer = fakes::raw_get(port, "/auth/callback?state=wrong&code=x", 3s);
      foreign.push_back(answer ? answer->body : "(none)");
    }
    real.send(head.substr(20));
    real.read_to_end(3s);
  });
  auto got = accept_own_on(listener, "ours");
  if (got.result) got.result->connection.close();
  browser.join();
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->query.at("code"), "c");
  EXPECT_EQ(got.mismatches, 3);
  EXPECT_EQ(foreign, std::vector<std::string>(3, "turned away"));
}

// A page that sends wrong-state requests in a loop, as fast as it can, while
// the real callback comes in two pieces.
TEST(AcceptOwn, RealCallbackWinsUnderAFloodOfForeignStates) {
  auto listener = bound();
  std::atomic<bool> stop{false};
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t) {
    flood.emplace_back([&, port = listener.port()] {
      while (!stop) {
        Raw raw(port);
        raw.send(head_for("/auth/callback?state=wrong"));
        // Passing the stop flag lets a blocked read give up early, so the joins at the end are
        // quick.
        raw.read_to_end(2s, &stop);
      }
    });
  }
  std::thread real([port = listener.port()] {
    std::this_thread::sleep_for(100ms);
    Raw raw(port);
    const std::string head = head_for("/auth/callback?state=ours&code=c");
    // The first 25 bytes end right after "state=", so a head judged too early would show an empty
    // state and be turned away.
    raw.send(head.substr(0, 25));
    std::this_thread::sleep_for(100ms);
    raw.send(head.substr(25));
    raw.read_to_end(3s);
  });
  auto got = accept_own_on(listener, "ours", 5s);
  if (got.result) got.result->connection.close();
  // The flood threads loop until this is set, so it has to come before their joins.
  stop = true;
  real.join();
  for (auto& f : flood) f.join();
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->query.at("code"), "c");
  // How many foreign requests get in depends on timing, so only their presence is checked.
  EXPECT_GT(got.mismatches, 0);
}

TEST(Waiting, OneSignInPerSlot) {
  handoff::Waiting slot;
  slot.cancel();  // nothing waits: nothing happens

  auto first = slot.start();
  ASSERT_TRUE(first);
  auto second = slot.start();
  ASSERT_TRUE(second);
  EXPECT_TRUE((*first)->fired());  // replaced: the older sign-in ends
  EXPECT_FALSE((*second)->fired());

  // The older one ending takes only its own cancel out.
  slot.clear(*first);
  EXPECT_FALSE((*second)->fired());
  slot.cancel();
  EXPECT_TRUE((*second)->fired());

  auto third = slot.start();
  ASSERT_TRUE(third);
  slot.clear(*third);
  slot.cancel();
  EXPECT_FALSE((*third)->fired());  // cleared: the cancel found nothing
}

}  // namespace
