// Answers read as they arrive, against fake services on 127.0.0.1: the
// head before the body, the body in order, a wake that ends a wait at once,
// and the ways a stream fails.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fakes/provider.h"
#include "fakes/server.h"
#include "net/net.h"

namespace {

using namespace std::chrono_literals;
using fakes::Script;
using fakes::Scripted;
using fakes::Server;
using Clock = std::chrono::steady_clock;
using Step = net::Stream::Step;

std::shared_ptr<net::Client> client() {
  auto c = net::Client::create({.user_agent = "Quillory-Test/1"});
  if (!c) throw std::runtime_error(c.error().text);
  return *c;
}

std::unique_ptr<net::Stream> open(const std::string& url) {
  auto s = net::Stream::open(*client(), {.url = url, .encoding = net::Encoding::Identity});
  EXPECT_TRUE(s) << s.error().detail;
  return s ? std::move(*s) : nullptr;
}

// The whole body, or the failure's kind as text.
std::string read_all(net::Stream& s, Clock::duration limit = 10s) {
  std::string body;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto next = s.next(deadline);
    if (!next) return "failed: " + next.error().detail;
    if (next->step == Step::Chunk) body.append(next->bytes);
    if (next->step == Step::End) return body;
  }
}

TEST(Stream, HeadFirstThenTheBodyInOrder) {
  Server server;
  Scripted scripts(server);
  Script s;
  s.status = 201;
  s.headers = {{"x-request-id", "req-1"}};
  s.body = std::string(100000, 'a') + "tail";
  s.splits = {1, 2, 5000};
  s.pause = 5ms;
  scripts.answer("GET", "/s", s);
  auto stream = open(server.url() + "/s");
  ASSERT_TRUE(stream);
  auto first = stream->next(Clock::now() + 10s);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->step, Step::Head);
  EXPECT_EQ(stream->head().status, 201);
  bool found = false;
  for (const auto& [name, value] : stream->head().headers) {
    found = found || (name == "x-request-id" && value == "req-1");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(read_all(*stream), s.body);
  // Nothing after the end.
  EXPECT_EQ(stream->next(Clock::now() + 1s)->step, Step::End);
}

TEST(Stream, AWakeEndsTheWaitAtOnce) {
  Server server;
  Scripted scripts(server);
  Script s;
  s.hold_head = true;
  s.body = "late";
  scripts.answer("GET", "/held", s);
  auto stream = open(server.url() + "/held");
  ASSERT_TRUE(stream);
  // The request goes out while the stream is waited on; once the service
  // holds it, it is woken.
  auto waker = std::async(std::launch::async, [&] {
    const bool arrived = scripts.head_gate().arrived();
    stream->wake();
    return arrived;
  });
  // The deadline is far: only the wake can end this wait in time for the
  // test's own deadline.
  auto woken = stream->next(Clock::now() + 60s);
  EXPECT_TRUE(waker.get());
  ASSERT_TRUE(woken);
  EXPECT_EQ(woken->step, Step::Woken);
  // The answer goes on.
  scripts.head_gate().open();
  auto head = stream->next(Clock::now() + 10s);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->step, Step::Head);
  EXPECT_EQ(read_all(*stream), "late");

  // Wakes with no wait running are kept for the next one, any number of
  // them as one.
  auto kept = open(server.url() + "/held");
  kept->wake();
  kept->wake();
  EXPECT_EQ(kept->next(Clock::now() + 10s)->step, Step::Woken);
  EXPECT_EQ(kept->next(Clock::now() + 10s)->step, Step::Head);
}

// The whole-answer reads pass over wakes and hold the body to its cap: a
// body exactly at the cap reads, one byte more does not.
TEST(Stream, ReadWholeWithoutWakes) {
  Server server;
  Scripted scripts(server);
  Script s;
  s.body = std::string(5000, 'b');
  s.splits = {1, 2000};
  scripts.answer("GET", "/whole", s);
  struct Row {
    size_t cap;
    bool reads;
  };
  for (const Row& row : {Row{5000, true}, Row{4999, false}}) {
    SCOPED_TRACE(row.cap);
    auto stream = open(server.url() + "/whole");
    ASSERT_TRUE(stream);
    stream->wake();
    const auto deadline = Clock::now() + 10s;
    ASSERT_TRUE(stream->read_head(deadline));
    EXPECT_EQ(stream->head().status, 200);
    stream->wake();
    auto body = stream->read_body(deadline, row.cap);
    if (row.reads) {
      ASSERT_TRUE(body) << body.error().detail;
      EXPECT_EQ(*body, s.body);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().kind, net::FailureKind::TooLarge);
    }
  }
}

TEST(Stream, WhatEndsAStream) {
  Server server;
  Scripted scripts(server);
  Script silent;
  silent.body = "some";
  silent.end = Script::End::Hang;
  scripts.answer("GET", "/silent", silent);
  Script broken;
  broken.body = "part of it";
  broken.end = Script::End::Close;
  scripts.answer("GET", "/broken", broken);
  server.route("GET", "/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/elsewhere");
  });

  auto s1 = open(server.url() + "/silent");
  EXPECT_EQ(s1->next(Clock::now() + 10s)->step, Step::Head);
  EXPECT_EQ(s1->next(Clock::now() + 10s)->bytes, "some");
  auto timed = s1->next(Clock::now() + 200ms);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, net::FailureKind::TimedOut);

  auto s2 = open(server.url() + "/broken");
  EXPECT_TRUE(read_all(*s2).starts_with("failed: "));

  // A redirect is the answer.
  auto s3 = open(server.url() + "/moved");
  EXPECT_EQ(s3->next(Clock::now() + 10s)->step, Step::Head);
  EXPECT_EQ(s3->head().status, 302);
  EXPECT_TRUE(server.log_of("/elsewhere").empty());

  auto s4 = open("http://127.0.0.1:9/nothing");
  auto refused = s4->next(Clock::now() + 10s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::FailureKind::Connect);
  scripts.release();
}

}  // namespace
