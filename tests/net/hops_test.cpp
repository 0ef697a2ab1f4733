// The request options that callers with rules of their own use: redirects
// followed hop by hop under a policy, a body sink that may stop the
// transfer, what the response declares, the identity encoding and the
// connect-to map.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/server.h"
#include "fakes/test_ca.h"
#include "net/net.h"

namespace {

using namespace std::chrono_literals;
using fakes::Server;
using Clock = std::chrono::steady_clock;

std::shared_ptr<net::Client> client(std::vector<net::ConnectTo> connect_to = {}) {
  auto c = net::Client::create({.user_agent = "Quillory-Test/1",
                                .ca_file = fakes::TestCa::get().ca_file(),
                                .connect_to = std::move(connect_to)});
  if (!c) throw std::runtime_error(c.error().text);
  return *c;
}

void answer(Server& s, const std::string& path, std::string body) {
  s.route("GET", path, [=](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
}

void redirect(Server& s, const std::string& method, const std::string& path, std::string to,
              int status = 302) {
  s.route(method, path, [=](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(to, status);
    res.set_content("moved", "text/plain");
  });
}

// Records what it is given and stops where it is told to.
struct Recorder : net::BodySink {
  std::vector<net::Head> heads;
  std::vector<std::string> head_headers;
  std::string url;
  std::string body;
  int calls_after_stop = 0;
  net::Stop stop_at_head;
  size_t stop_after = SIZE_MAX;
  bool stopped = false;

  net::Stop head(const net::Head& h) override {
    if (stopped) ++calls_after_stop;
    heads.push_back(h);
    url = std::string(h.url);
    heads.back().url = url;
    if (stop_at_head) stopped = true;
    return stop_at_head;
  }
  net::Stop chunk(std::string_view bytes) override {
    if (stopped) ++calls_after_stop;
    if (heads.empty()) return "chunk before head";
    body.append(bytes);
    if (body.size() > stop_after) {
      stopped = true;
      return "enough";
    }
    return std::nullopt;
  }
};

TEST(Hops, PolicySeesTheChainAndRelativeAddressesResolve) {
  Server s;
  redirect(s, "GET", "/a", "/b");
  redirect(s, "GET", "/b", "sub/c", 307);
  redirect(s, "GET", "/sub/c", "../d?x=1", 301);
  answer(s, "/d", "landed");
  std::vector<std::vector<std::string>> asked;
  net::Request r{.url = s.url() + "/a"};
  r.follow = [&](std::span<const std::string> chain, std::string_view next) {
    asked.emplace_back(chain.begin(), chain.end());
    asked.back().emplace_back(next);
    return true;
  };
  auto got = client()->send(r);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "landed");
  EXPECT_EQ(got->url, s.url() + "/d?x=1");
  const std::string u = s.url();
  const std::vector<std::vector<std::string>> expected{
      {u + "/a", u + "/b"},
      {u + "/a", u + "/b", u + "/sub/c"},
      {u + "/a", u + "/b", u + "/sub/c", u + "/d?x=1"},
  };
  EXPECT_EQ(asked, expected);
  // The bodies of the redirects were not taken for the answer.
  EXPECT_EQ(s.log().size(), 4u);
}

TEST(Hops, ARefusedHopIsTheAnswer) {
  Server s;
  redirect(s, "GET", "/a", "/b");
  redirect(s, "GET", "/b", "/c", 308);
  answer(s, "/c", "never");
  net::Request r{.url = s.url() + "/a"};
  r.follow = [](std::span<const std::string> chain, std::string_view) { return chain.size() < 2; };
  Recorder sink;
  r.sink = &sink;
  auto got = client()->send(r);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->status, 308);
  EXPECT_EQ(got->url, s.url() + "/b");
  EXPECT_EQ(got->header("Location"), "/c");
  EXPECT_TRUE(s.log_of("/c").empty());
  // The sink meets the refused redirect as the final response, once.
  ASSERT_EQ(sink.heads.size(), 1u);
  EXPECT_EQ(sink.heads[0].status, 308);
  EXPECT_EQ(sink.url, s.url() + "/b");
  EXPECT_EQ(sink.body, "moved");
}

TEST(Hops, SchemeRuleHoldsUnderAPolicyAndTheChainHasAnEnd) {
  Server plain;
  Server secure(Server::Scheme::Https);
  answer(plain, "/landing", "plain");
  redirect(secure, "GET", "/down", plain.url() + "/landing");
  redirect(plain, "GET", "/loop", "/loop");
  auto yes = [](std::span<const std::string>, std::string_view) { return true; };

  net::Request down{.url = secure.url() + "/down", .follow = yes};
  auto got = client()->send(down);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->status, 302);
  EXPECT_TRUE(plain.log_of("/landing").empty());

  net::Request loop{.url = plain.url() + "/loop", .follow = yes};
  auto looped = client()->send(loop);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, net::FailureKind::Redirect);
  EXPECT_EQ(plain.log_of("/loop").size(), 1u + net::MAX_REDIRECTS);
}

TEST(Hops, MethodsAndCredentialsAcrossHops) {
  Server s;
  redirect(s, "POST", "/form", "/result", 303);
  redirect(s, "PUT", "/put", "/kept", 307);
  redirect(s, "GET", "/other", s.localhost_url() + "/landing");
  answer(s, "/result", "result");
  answer(s, "/landing", "here");
  s.route("PUT", "/kept", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "text/plain");
  });
  auto yes = [](std::span<const std::string>, std::string_view) { return true; };
  auto c = client();

  net::Request form{.method = "POST", .url = s.url() + "/form", .body = "a=1", .follow = yes};
  auto got = c->send(form);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->body, "result");
  EXPECT_EQ(s.log_of("/result").at(0).method, "GET");

  net::Request put{.method = "PUT", .url = s.url() + "/put", .body = "same", .follow = yes};
  auto kept = c->send(put);
  ASSERT_TRUE(kept) << kept.error().detail;
  EXPECT_EQ(kept->body, "same");

  net::Request other{.url = s.url() + "/other", .follow = yes};
  ASSERT_TRUE(c->send(other.bearer("secret")));
  EXPECT_EQ(s.log_of("/other").at(0).header("Authorization"), "Bearer secret");
  EXPECT_EQ(s.log_of("/landing").at(0).header("Authorization"), std::nullopt);
}

TEST(Hops, TheTimeOutSpansTheWholeChain) {
  Server s;
  s.route("GET", "/slow", [&](const httplib::Request& req, httplib::Response& res) {
    // Each hop takes most of the time; together they take too long.
    std::this_thread::sleep_for(250ms);
    if (req.get_param_value("n") == "4") {
      res.set_content("done", "text/plain");
    } else {
      res.set_redirect("/slow?n=" + std::to_string(std::stoi(req.get_param_value("n")) + 1));
    }
  });
  net::Request r{.url = s.url() + "/slow?n=0", .timeout = 600ms};
  r.follow = [](std::span<const std::string>, std::string_view) { return true; };
  const auto start = Clock::now();
  auto got = client()->send(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, net::FailureKind::TimedOut);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_LT(s.log_of("/slow").size(), 4u);
}

TEST(Sink, HeadFirstThenChunksAndEitherMayStop) {
  Server s;
  const std::string big(300'000, 'z');
  answer(s, "/big", big);
  s.route("GET", "/empty",
          [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  auto c = client();

  Recorder all;
  auto got = c->send({.url = s.url() + "/big", .body_cap = 10, .sink = &all});
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_TRUE(got->body.empty());
  EXPECT_EQ(all.body, big);  // the cap is the Response's, not the sink's
  ASSERT_EQ(all.heads.size(), 1u);
  EXPECT_EQ(all.heads[0].status, 200);
  EXPECT_EQ(all.heads[0].content_length, big.size());
  EXPECT_EQ(all.url, s.url() + "/big");

  Recorder early;
  early.stop_at_head = "not this one";
  auto refused = c->send({.url = s.url() + "/big", .sink = &early});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::FailureKind::Stopped);
  EXPECT_EQ(refused.error().detail, "not this one");
  EXPECT_TRUE(early.body.empty());
  EXPECT_EQ(early.calls_after_stop, 0);

  Recorder part;
  part.stop_after = 1000;
  auto stopped = c->send({.url = s.url() + "/big", .sink = &part});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, net::FailureKind::Stopped);
  EXPECT_EQ(stopped.error().detail, "enough");
  EXPECT_LT(part.body.size(), big.size());
  EXPECT_EQ(part.calls_after_stop, 0);

  // A response without a body still has its head, and a head may stop it.
  Recorder none;
  auto empty = c->send({.url = s.url() + "/empty", .sink = &none});
  ASSERT_TRUE(empty) << empty.error().detail;
  ASSERT_EQ(none.heads.size(), 1u);
  EXPECT_EQ(none.heads[0].status, 204);
  Recorder none_stopped;
  none_stopped.stop_at_head = "no";
  auto empty_stopped = c->send({.url = s.url() + "/empty", .sink = &none_stopped});
  ASSERT_FALSE(empty_stopped);
  EXPECT_EQ(empty_stopped.error().detail, "no");
}

TEST(Sink, DeclaredLengthFinalAddressAndIdentity) {
  Server s;
  answer(s, "/file", "0123456789");
  redirect(s, "GET", "/go", "/file");
  s.route("GET", "/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset < 30) {
        sink.write("0123456789", 10);
      } else {
        sink.done();
      }
      return true;
    });
  });
  auto c = client();
  // libcurl following on its own: the final address is where it landed.
  auto got = c->send({.url = s.url() + "/go", .encoding = net::Encoding::Identity});
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->url, s.url() + "/file");
  EXPECT_EQ(got->content_length, 10u);
  EXPECT_EQ(s.log_of("/file").at(0).header("Accept-Encoding"), std::nullopt);

  auto chunked = c->send({.url = s.url() + "/chunked"});
  ASSERT_TRUE(chunked) << chunked.error().detail;
  EXPECT_EQ(chunked->body.size(), 30u);
  EXPECT_EQ(chunked->content_length, std::nullopt);
}

TEST(ConnectTo, AHostNameReachesTheLoopbackService) {
  Server secure(Server::Scheme::Https);
  answer(secure, "/hello", "hello");
  // The test CA's server certificate names localhost: the check runs
  // against the name in the address, not the place connected to.
  auto got = client({{.host = "localhost", .port = 443, .to_port = secure.port()}})
                 ->send({.url = "https://localhost/hello"});
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(secure.log_of("/hello").at(0).header("Host"), "localhost");
}

}  // namespace
