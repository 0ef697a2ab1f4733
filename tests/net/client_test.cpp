// The HTTP client against fake services on 127.0.0.1.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "fakes/server.h"
#include "fakes/test_ca.h"
#include "net/net.h"

namespace {

using namespace std::chrono_literals;
using fakes::Server;
using Clock = std::chrono::steady_clock;

// Makes a new client on each call. It throws because ASSERT works only in functions returning
// void; gtest reports the exception as a failure of the running test. With false no CA file is
// named, so a certificate signed by the test CA has nothing to vouch for it.
std::shared_ptr<net::Client> client(bool trust_test_ca = true) {
  net::ClientOptions options{.user_agent = "Quillory-Test/1"};
  if (trust_test_ca) options.ca_file = fakes::TestCa::get().ca_file();
  auto c = net::Client::create(options);
  if (!c) throw std::runtime_error(c.error().text);
  return *c;
}

std::string gzip(std::string_view bytes) {
  z_stream z{};
  // 15 selects the largest window, 32 KiB, and adding 16 makes zlib write a gzip header and
  // trailer instead of its own.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound gives an upper limit for compressing the input in one go, so the single deflate
  // call with Z_FINISH has room to complete. It needs the stream set up first, as the limit
  // depends on those settings.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer from the upper limit down to the bytes really written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The handler runs later, when this function has returned, so it captures status and body by copy.
void answer(Server& s, const std::string& path, int status, std::string body) {
  s.route("GET", path, [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/octet-stream");
  });
}

// The target may be a full URL or a bare path such as "/loop". It is captured by copy for the same
// reason as in answer.
void redirect(Server& s, const std::string& path, std::string to) {
  s.route("GET", path,
          [=](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); });
}

// The handler sends the body and the X-Thing value back, so one exchange checks both directions.
// The server's log then shows the headers as they arrived, including what the client adds or
// leaves out by itself.
TEST(Client, SendsUserAgentHeadersAndBody) {
  Server s;
  s.route("POST", "/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Seen", req.get_header_value("X-Thing"));
    res.set_content(req.body, "application/json");
  });
  net::Request r{.method = "POST", .url = s.url() + "/echo", .body = R"({"a":1})"};
  r.header("Content-Type", "application/json").header("X-Thing", "thing");
  auto got = client()->send(r);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->body, R"({"a":1})");
  EXPECT_EQ(got->header("x-seen"), "thing");

  const auto logged = s.log_of("/echo").at(0);
  EXPECT_EQ(logged.header("User-Agent"), "Quillory-Test/1");
  EXPECT_EQ(logged.header("Content-Type"), "application/json");
  EXPECT_EQ(logged.header("Expect"), std::nullopt);
  EXPECT_EQ(logged.body, R"({"a":1})");
}

// A POST with no body still has to state a length of 0, but must not claim a content type that the
// caller did not set.
TEST(Client, PostWithoutBodyCarriesNoFormType) {
  Server s;
  s.route("POST", "/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  auto got = client()->send({.method = "POST", .url = s.url() + "/empty"});
  ASSERT_TRUE(got) << got.error().detail;
  const auto logged = s.log_of("/empty").at(0);
  EXPECT_EQ(logged.header("Content-Type"), std::nullopt);
  EXPECT_EQ(logged.header("Content-Length"), "0");
}

TEST(Client, DecodesGzip) {
  Server s;
  const std::string text(100'000, 'q');
  s.route("GET", "/gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(text), "application/octet-stream");
  });
  auto got = client()->send({.url = s.url() + "/gz"});
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->body, text);
  // The client must also offer gzip in its request. The empty default makes a missing header fail
  // the check instead of reading an empty optional.
  EXPECT_NE(s.log_of("/gz").at(0).header("Accept-Encoding").value_or("").find("gzip"),
            std::string::npos);
}

// The cap is inclusive: 10,000 bytes pass a cap of 10,000 and fail one of 9,999. The gzip case has
// a cap of 65,536 for a body of 1,048,576 zeros, which compresses to far less than the cap, so
// only a count of the unpacked bytes can refuse it.
TEST(Client, BodyCapCountsDecodedBytes) {
  Server s;
  answer(s, "/big", 200, std::string(10'000, 'b'));
  s.route("GET", "/bomb", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(std::string(1 << 20, '\0')), "application/octet-stream");
  });
  auto c = client();
  auto exact = c->send({.url = s.url() + "/big", .body_cap = 10'000});
  ASSERT_TRUE(exact) << exact.error().detail;
  EXPECT_EQ(exact->body.size(), 10'000u);

  auto over = c->send({.url = s.url() + "/big", .body_cap = 9'999});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, net::FailureKind::TooLarge);

  // A small compressed body that would unpack to 1 MiB.
  auto bomb = c->send({.url = s.url() + "/bomb", .body_cap = 64 << 10});
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().kind, net::FailureKind::TooLarge);
}

TEST(Client, TimeOutEndsAWaitingRequest) {
  Server s;
  fakes::Gate gate;
  s.route("GET", "/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.pass(10s);
    res.set_content("late", "text/plain");
  });
  const auto start = Clock::now();
  auto got = client()->send({.url = s.url() + "/slow", .timeout = 300ms});
  const auto took = Clock::now() - start;
  // Opened before the checks, because a failed ASSERT leaves the test at once and would skip it.
  gate.open();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, net::FailureKind::TimedOut);
  // The lower bound shows that the client really waited, with 50 ms of slack for timing. The upper
  // bound lies well under the handler's 10 s, so it was the time-out that ended the request.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}

TEST(Client, CancelEndsAWaitingRequest) {
  Server s;
  fakes::Gate gate;
  s.route("GET", "/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.pass(10s);
    res.set_content("late", "text/plain");
  });
  auto token = std::make_shared<net::CancelToken>();
  // Waits until the request has reached the handler, so the cancel hits one that is waiting for
  // its answer and not one still to be sent.
  std::thread canceller([&] {
    if (gate.arrived(10s)) token->cancel();
  });
  const auto start = Clock::now();
  auto got = client()->send({.url = s.url() + "/slow", .cancel = token});
  const auto took = Clock::now() - start;
  // Joined before any ASSERT can return, since destroying a thread that is still joinable ends the
  // whole program.
  canceller.join();
  gate.open();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, net::FailureKind::Cancelled);
  EXPECT_LT(took, 5s);

  // Cancelled before it starts: it never gets anywhere.
  auto again = client()->send({.url = s.url() + "/slow", .cancel = token});
  // A used token stays cancelled. The gate is open by now, so a request that did go out would be
  // answered with "late" and fail here.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, net::FailureKind::Cancelled);
}

TEST(Client, RedirectsKeepOrRaiseTheScheme) {
  Server plain;
  Server secure(Server::Scheme::Https);
  answer(plain, "/landing", 200, "plain landing");
  answer(secure, "/landing", 200, "secure landing");
  redirect(secure, "/down", plain.url() + "/landing");
  redirect(plain, "/up", secure.url() + "/landing");
  redirect(plain, "/loop", "/loop");

  auto c = client();
  auto up = c->send({.url = plain.url() + "/up"});
  ASSERT_TRUE(up) << up.error().detail;
  EXPECT_EQ(up->body, "secure landing");

  // From https to plain http is refused before anything is sent.
  auto down = c->send({.url = secure.url() + "/down"});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, net::FailureKind::Redirect);
  // The upgrade case landed on the secure server, so any entry here could only come from following
  // the refused redirect.
  EXPECT_TRUE(plain.log_of("/landing").empty());

  auto loop = c->send({.url = plain.url() + "/loop"});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, net::FailureKind::Redirect);
  // The first request plus one for each redirect followed: a limit of 5 would log 6.
  EXPECT_EQ(plain.log_of("/loop").size(), 1u + net::MAX_REDIRECTS);
}

TEST(Client, BearerStaysWithItsHost) {
  Server s;
  answer(s, "/landing", 200, "here");
  redirect(s, "/same", s.url() + "/landing");
  redirect(s, "/other", s.localhost_url() + "/landing");
  auto c = client();

  net::Request same{.url = s.url() + "/same"};
  ASSERT_TRUE(c->send(same.bearer("secret")));
  net::Request other{.url = s.url() + "/other"};
  auto got = c->send(other.bearer("secret"));
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->body, "here");

  const auto landed = s.log_of("/landing");
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_EQ(landed[0].header("Authorization"), "Bearer secret");  // 127.0.0.1 again
  // rfind with position 0 looks only at the start, so this is a prefix test that leaves the port
  // open.
  EXPECT_EQ(landed[1].header("Host").value_or("").rfind("localhost:", 0), 0u);
  EXPECT_EQ(landed[1].header("Authorization"), std::nullopt);  // another host
}

TEST(Client, HttpsTrustsOnlyWhatItIsTold) {
  Server secure(Server::Scheme::Https);
  answer(secure, "/hello", 200, "hello");
  // The server's certificate has to hold for both the address and the name.
  for (const auto& url : {secure.url(), secure.localhost_url()}) {
    auto trusted = client(true)->send({.url = url + "/hello"});
    ASSERT_TRUE(trusted) << trusted.error().detail;
    EXPECT_EQ(trusted->body, "hello");
  }
  // The system store does not know the test CA.
  auto untrusted = client(false)->send({.url = secure.url() + "/hello"});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, net::FailureKind::Tls);
  EXPECT_FALSE(untrusted.error().detail.empty());
}

TEST(Client, NothingListening) {
  int port = 0;
  {
    // Started only to learn a port number. The end of the block destroys the server, so the
    // request finds nobody there.
    Server gone;
    port = gone.port();
  }
  auto got = client()->send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, net::FailureKind::Connect);
}

TEST(Client, StatusesAreAnswersNotFailures) {
  Server s;
  answer(s, "/teapot", 418, "short and stout");
  auto got = client()->send({.url = s.url() + "/teapot"});
  // An error status still counts as a result, so callers have to look at status themselves; the
  // error side is for requests that got no usable answer.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 418);
  EXPECT_EQ(got->body, "short and stout");
}

}  // namespace

// The last guard under every caller: a header that would end its line early
// or be cut short at a NUL never goes out, through either way of sending.
TEST(Client, AHeaderWithALineBreakOrNulIsNotSent) {
  Server s;
  answer(s, "/any", 200, "ok");
  // Covers CR LF, a lone LF, a lone CR and a NUL. The last needs its explicit length of 3, or the
  // string would end before the NUL.
  const std::string values[] = {"t\r\nX-Injected: yes", "t\nX-Injected: yes", "t\rk",
                                std::string("t\0k", 3)};
  for (const auto& value : values) {
    SCOPED_TRACE(testing::PrintToString(value));
    // Puts the same bad bytes first into a header's value, then into its name.
    for (const bool as_name : {false, true}) {
      net::Request r{.url = s.url() + "/any"};
      if (as_name) {
        r.header("X-" + value, "v");
      } else {
        r.bearer(value);
      }
      // Captures around both ways of sending, so the log below holds one line from each, which is
      // why the expected text repeats itself.
      testing::internal::CaptureStderr();
      auto sent = client()->send(r);
      auto streamed = net::Stream::open(*client(), r);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(sent);
      EXPECT_FALSE(streamed);
      EXPECT_TRUE(log.starts_with("http request: the ")) << log;
      // A value may be a secret: the line names the header only.
      if (!as_name) {
        EXPECT_EQ(
            log,
            "http request: the \"Authorization\" header holds a line break or NUL; not sent\n"
            "http request: the \"Authorization\" header holds a line break or NUL; not sent\n");
      }
    }
  }
  // Four values, in two places, sent in two ways make 16 attempts, and none may reach the server.
  EXPECT_TRUE(s.log().empty());
}
