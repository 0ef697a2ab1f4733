// The signed-in client: the owner key, relays and sessions from the saved
// sign-in, the headers of its requests and the collector feeds.
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "config/config.h"
#include "fakes/server.h"
#include "forever/forever.h"
#include "support/net_client.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using fakes::Server;
using testing_support::TempDir;

using testing_support::test_client;

// Equal keys in several rows are the point: spelling, surrounding blanks and case must not split
// one person into two owners. Blanks include U+00A0 and U+2003, and lower-casing goes beyond
// ASCII.
TEST(Owner, KeyOfTheTrimmedLowerCasedEmail) {
  struct Case {
    std::string email;
    std::string key;
  };
  // The literals are split after an escape because a hex escape takes in as many hex digits as
  // follow: "\xa0ADA" would read the "A" as part of the number.
  const Case cases[] = {
      {"ada@example.com", "b5fc85e55755f9e0d030a10ab4429b6b"},
      {"  Ada@Example.COM\n", "b5fc85e55755f9e0d030a10ab4429b6b"},
      {"\xc2\xa0"
       "ADA@EXAMPLE.COM\xe2\x80\x83",
       "b5fc85e55755f9e0d030a10ab4429b6b"},
      {"\xc3\x84"
       "B@X",
       "f110ac2ecc8068fed2b709ab2dad46a3"},  // "ÄB@X" is "äb@x"
      {"\xc3\xa4"
       "b@x",
       "f110ac2ecc8068fed2b709ab2dad46a3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    EXPECT_EQ(forever::owner(c.email), c.key);
  }
  // An empty address still gives a key of full length, so the form of the key says nothing about
  // whether there was an address.
  EXPECT_EQ(forever::owner("").size(), 32u);
  EXPECT_EQ(forever::owner("x").find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Owner, LowerCasesTheSameInEveryLocale) {
  // The root mapping of "İ" is "i" and a combining dot; a Turkish one would
  // drop the dot and give another key.
  UErrorCode status = U_ZERO_ERROR;
  // Copied into a string, since the pointer belongs to ICU and need not hold after the default
  // changes.
  const std::string before = uloc_getDefault();
  uloc_setDefault("tr_TR", &status);
  const std::string key = forever::owner("\xc4\xb0@x");
  // The default locale belongs to the process, so it is put back before the check and later tests
  // do not run under the Turkish one.
  uloc_setDefault(before.c_str(), &status);
  EXPECT_EQ(key, "474a6c297d70e56869fd530fed82c6bc");
}

// The members are built in this order: the account needs the folder for its path and the running
// server for its address, so it has to come last.
struct Signed : testing::Test {
  TempDir dir;
  Server service;
  account::Account account{dir / "account.json", service.url(), test_client()};

  // The address is saved with a leading space and capitals, so the owner key checked below also
  // shows that the session cleans it up.
  void save(std::optional<std::string> battletag) {
    ASSERT_TRUE(account.save({.token = "tok",
                              .email = " Ada@Example.com",
                              .battletag = std::move(battletag),
                              .saved_at = 1,
                              .site = service.url()}));
  }
};

// Being signed in is not enough: with a token but no battletag, status() says signed in while
// session() and relay() still give nothing.
TEST_F(Signed, OnlyWithABattletag) {
  EXPECT_FALSE(forever::session(account));
  EXPECT_FALSE(forever::relay(account));

  save(std::nullopt);
  EXPECT_TRUE(account.status().signed_in);
  EXPECT_FALSE(forever::session(account));
  EXPECT_FALSE(forever::relay(account));

  save("Ada#1234");
  auto session = forever::session(account);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->site, service.url());
  EXPECT_EQ(session->token, "tok");
  EXPECT_EQ(session->client, account.client());
  EXPECT_EQ(session->owner, "b5fc85e55755f9e0d030a10ab4429b6b");
  auto relay = forever::relay(account);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->token, "tok");
}

// The same path is asked three ways, and the log keeps the order. request() sends the token and
// the version, bearer_request() the token alone, and the feed neither, so the token does not
// travel with feed requests.
TEST_F(Signed, RequestHeadersNextToFeedHeaders) {
  save("Ada#1234");
  service.route("GET", "/api/app/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  const auto relay = *forever::relay(account);
  ASSERT_TRUE(relay.client->send(relay.request("GET", "/api/app/x?page=2")));
  ASSERT_TRUE(relay.client->send(relay.bearer_request("GET", "/api/app/x")));
  // The built-in site differs from the relay's, so the feed is asked from this server and not from
  // a download host.
  EXPECT_TRUE(relay.collector_feed("policy.json", "/api/app/x",
                                   {.builtin_site = "https://quillory.example"}));

  const auto log = service.log_of("/api/app/x");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/api/app/x?page=2");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(log[0].header("X-Quillory-Version"), config::VERSION);
  EXPECT_EQ(log[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(log[1].header("X-Quillory-Version"), std::nullopt);
  EXPECT_EQ(log[2].header("Authorization"), std::nullopt);
  EXPECT_EQ(log[2].header("X-Quillory-Version"), std::nullopt);
  for (const auto& l : log) EXPECT_EQ(l.header("User-Agent"), "Quillory-Test/1");
}

// The download host is asked first, and the service only after a missing route, an answer that is
// not JSON, or a time-out. The counts of requests matter as much as the value: they show that a
// good first answer ends the search and that another site leaves the download host alone.
TEST(CollectorFeed, OrderAndStatuses) {
  using Handler = Server::Handler;
  auto json_answer = [](int status, std::string body) -> Handler {
    return [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
  };
  // Each row's gate, for the answer that comes too late.
  auto gate = std::make_shared<fakes::Gate>();
  // The gate is captured by reference because each row installs a new one after this handler is
  // made. The handler then keeps its own shared copy, so the gate it waits on lives until it is
  // done. Its wait of up to 5 s is far beyond the feed's 300 ms.
  const Handler slow = [&gate](const httplib::Request&, httplib::Response& res) {
    auto g = gate;
    g->pass(5s);
    res.set_content(R"({"from":"download"})", "application/json");
  };
  struct Case {
    std::string name;
    bool production;
    Handler download;  // none: the route is missing (404)
    Handler service;
    std::optional<std::string> value;  // compact JSON
    int download_asked;
    int service_asked;
  };
  const Case cases[] = {
      {"download host first", true, json_answer(200, R"({"from":"download"})"),
       json_answer(200, R"({"from":"service"})"), R"({"from":"download"})", 1, 0},
      {"404 falls back", true, nullptr, json_answer(200, R"({"from":"service"})"),
       R"({"from":"service"})", 1, 1},
      {"no JSON falls back", true, json_answer(200, "<html>"),
       json_answer(200, R"({"from":"service"})"), R"({"from":"service"})", 1, 1},
      {"time-out falls back", true, slow, json_answer(200, R"({"from":"service"})"),
       R"({"from":"service"})", 1, 1},
      {"both fail", true, json_answer(503, "{}"), json_answer(200, "nope"), std::nullopt, 1, 1},
      {"another site asks only itself", false, json_answer(200, R"({"from":"download"})"),
       json_answer(200, R"({"from":"service"})"), R"({"from":"service"})", 0, 1},
      {"399 is parsed", false, nullptr, json_answer(399, "[1]"), "[1]", 0, 1},
      {"400 is none", false, nullptr, json_answer(400, "[1]"), std::nullopt, 0, 1},
      {"599 is none", false, nullptr, json_answer(599, "[1]"), std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gate = std::make_shared<fakes::Gate>();
    Server download;
    Server service;
    if (c.download) download.route("GET", "/collector/known/123/enUS.json", c.download);
    service.route("GET", "/api/app/sightings/known", c.service);
    // A relay counts as the production one when its site equals the built-in site, so the row's
    // flag is turned into an equal or a different address.
    const std::string builtin = c.production ? service.url() : "https://quillory.example";
    const forever::Relay relay{.site = service.url(), .token = "tok", .client = test_client()};
    auto got = relay.collector_feed(
        "known/123/enUS.json", "/api/app/sightings/known?build=123&locale=enUS",
        {.builtin_site = builtin, .download_host = download.url(), .timeout = 300ms});
    EXPECT_EQ(got ? std::optional(json::to_string(*got)) : std::nullopt, c.value);
    // An unrouted path is logged too: the 404 row expects one request at the download host.
    EXPECT_EQ(download.log().size(), static_cast<size_t>(c.download_asked));
    EXPECT_EQ(service.log().size(), static_cast<size_t>(c.service_asked));
    if (c.service_asked) {
      EXPECT_EQ(service.log()[0].target, "/api/app/sightings/known?build=123&locale=enUS");
    }
    gate->open();  // before the servers go: a held answer would keep them
  }
}

}  // namespace
