// Linking and unlinking the ChatGPT plan, the flows behind the switched
// commands, end to end: the application on the headless platform, the fake
// Talvon service and the stand-in browser, all real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "auth/auth.h"
#include "fakes/browser.h"
#include "fakes/code_name.h"
#include "handoff/handoff.h"
#include "shell/harness.h"
#include "support/browser_address.h"
#include "support/deadline.h"
#include "support/net_client.h"

namespace {

using namespace std::chrono_literals;
using fakes::FakeBrowser;
using fakes::FakeCodeName;
using shell_test::Harness;
using testing_support::query_param;
using testing_support::read_file;
using testing_support::visit_again;
using testing_support::write_file;
using Visit = FakeBrowser::Visit;

// What the page gets after linking with the fake's default account. provider stays null and ready
// false here even though linking sets ai_provider to chatgpt in the settings, so the tests check
// that choice separately.
const std::string kLinked =
    R"({"provider":null,"ready":false,"chatgpt":{"connected":true,"email":"ada@example.com",)"
    R"("name":"Ada","sharing":true},"keys":{}})";
const std::string kUnlinked =
    R"({"provider":null,"ready":false,"chatgpt":{"connected":false,"email":null,"name":null,)"
    R"("sharing":false},"keys":{}})";

const std::string kSuccessPage = handoff::page("Talvon is connected", "You can close this tab.");
const std::string kFailurePage =
    handoff::page("Talvon isn't connected", "Go back to Quillory and try again.");

using testing_support::test_client;

struct ChatgptLink : testing::Test {
  FakeCodeName site;
  auth::Limits limits{.port = 0, .handoff = {.wait = 20s}, .request_timeout = 5s};
  std::string site_url;  // empty: the fake's
  std::unique_ptr<Harness> h;
  std::unique_ptr<FakeBrowser> browser;

  void start(Visit visit = Visit::Plain) {
    h = std::make_unique<Harness>(shell_test::quiet([this](shell::Registry& r) {
                                    creds = auth::install(
                                        r, {.client = test_client(), .limits = limits});
                                  }),
                                  false);
    // The fake's address gets a trailing slash here, while the connect address is expected to
    // start with site.url() + "/api": the application must not double the slash.
    h->env["TALVON_SITE_URL"] = site_url.empty() ? site.url() + "/" : site_url;
    h->start();
    // Drops what starting up logged, so that tests can compare the whole window log.
    h->hl->clear_window_log();
    browser = std::make_unique<FakeBrowser>(*h->hl, visit);
  }
  void TearDown() override {
    // A request may still be held at a gate, as after Token::Gated; opening both lets it end
    // before the rest is torn down. The browser goes before the harness whose platform it was
    // given.
    site.token_gate().open();
    site.disconnect_gate().open();
    browser.reset();
  }

  // Filled by the installer that start() passes on, so auth() and seed_link() may only be used
  // after it.
  std::shared_ptr<auth::Auth> creds;
  auth::Auth& auth() { return *creds; }
  std::filesystem::path link_file() { return h->data() / "chatgpt" / "talvon-link.json"; }

  // The sign-in flow on a thread of its own, as its task runs it; the test's
  // thread keeps the main loop going.
  std::future<Result<std::string>> begin(bool new_account = false) {
    // launch::async forces a thread; a deferred run would only begin at get() and never become
    // ready for finish(). A future from std::async also waits in its destructor, so a stuck flow
    // holds the test until it ends by itself.
    return std::async(std::launch::async, [this, new_account] {
      return auth::chatgpt_sign_in(h->handles(), auth(), new_account);
    });
  }
  template <class T>
  std::optional<T> finish(std::future<T>& run, std::chrono::milliseconds limit = 15s) {
    // A bare get() would leave the main loop standing while the flow may need it, so the loop is
    // pumped and the future only polled.
    if (!h->hl->pump_until([&] { return run.wait_for(0s) == std::future_status::ready; }, limit)) {
      ADD_FAILURE() << "the flow did not end";
      return std::nullopt;
    }
    // Runs what the flow queued just before it ended; without it events and window calls could be
    // missing when the test looks.
    h->hl->run_pending();
    return run.get();
  }
  Result<std::string> sign_in(bool new_account = false) {
    auto run = begin(new_account);
    auto r = finish(run);
    return r ? *r : Err("no answer");
  }
  bool opened(size_t n = 1) {
    return h->hl->pump_until([&] { return h->hl->opened_urls().size() >= n; }, 10s);
  }
  std::vector<platform::headless::Event> events(std::string_view name) {
    return h->hl->events_named(name);
  }
  void seed_link(bool sharing = true) {
    ASSERT_TRUE(auth().save_link(
        {.token = "link-old", .email = "old@example.com", .sharing = sharing, .saved_at = 1}));
  }
};

TEST_F(ChatgptLink, CompletesChoosesChatgptAndShowsTheWindow) {
  start();
  testing::internal::CaptureStderr();
  const auto r = sign_in(true);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, kLinked);

  // The browser went to the connect page, asking for a fresh account.
  ASSERT_EQ(h->hl->opened_urls().size(), 1u);
  const std::string url = h->hl->opened_urls()[0];
  EXPECT_TRUE(url.starts_with(site.url() + "/api/chatgpt/connect?state=")) << url;
  EXPECT_TRUE(url.ends_with("&fresh=1")) << url;
  EXPECT_EQ(query_param(url, "state").size(), 43u);
  EXPECT_EQ(query_param(url, "challenge").size(), 43u);
  auto page = browser->page();
  ASSERT_TRUE(page);
  // The limits ask for port 0, so the address must carry the port really taken, and the browser
  // must come back to that one.
  EXPECT_EQ(page->url.find("http://127.0.0.1:" + query_param(url, "port") + "/auth/callback?"), 0u);
  EXPECT_EQ(page->body, kSuccessPage);

  // The exchange: code and verifier in that order, through the given client.
  const auto exchange = site.server().log_of("/api/app/token").at(0);
  EXPECT_EQ(exchange.body.find("{\"code\":\"code-1\",\"verifier\":\""), 0u) << exchange.body;
  EXPECT_EQ(exchange.header("User-Agent"), "Quillory-Test/1");
  // The message is only evaluated on failure, so front() is not called on an empty list.
  EXPECT_TRUE(site.problems().empty()) << site.problems().front();

  // The link, chosen, announced, the main window forward.
  auto saved = auth::read_link(read_file(link_file()));
  ASSERT_TRUE(saved);
  // saved_at is copied from the link itself so that this compares the other fields; the time is
  // checked on its own, within 60 seconds.
  EXPECT_EQ(*saved, (auth::Link{.token = "link-1",
                                .email = "ada@example.com",
                                .name = "Ada",
                                .sharing = true,
                                .saved_at = saved->saved_at}));
  EXPECT_NEAR(static_cast<double>(saved->saved_at), static_cast<double>(std::time(nullptr)), 60);
  EXPECT_EQ(h->state().snapshot().ai_provider, "chatgpt");
  EXPECT_EQ(events("settings-changed").size(), 1u);
  ASSERT_EQ(events("account-changed").size(), 1u);
  EXPECT_EQ(events("account-changed")[0].payload, kLinked);
  EXPECT_EQ(h->hl->window_log(),
            (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  // No secret in any log line.
  const auto body = json::parse(exchange.body);
  // The connect address has the challenge, not the verifier, so the verifier is taken from the
  // exchange's body.
  ASSERT_TRUE(body);
  for (const std::string& secret :
       {query_param(url, "state"), std::string(*(*body)["verifier"].as_string()),
        std::string("code-1"), std::string("link-1")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// Any 2xx with a good body is success, unlike the maker account's exchange.
TEST_F(ChatgptLink, CreatedCountsAsSuccess) {
  site.token(FakeCodeName::Token::Created);
  site.chatgpt(std::nullopt, std::nullopt, false);
  start();
  const auto r = sign_in(false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"provider":null,"ready":false,"chatgpt":{"connected":true,"email":null,)"
                R"("name":null,"sharing":false},"keys":{}})");
  EXPECT_EQ(h->hl->opened_urls().at(0).find("fresh"), std::string::npos);
  EXPECT_EQ(h->state().snapshot().ai_provider, "chatgpt");
  EXPECT_EQ(events("account-changed").size(), 1u);
  EXPECT_EQ(h->hl->window_log().size(), 3u);
}

TEST_F(ChatgptLink, DeniedByTheUser) {
  site.connect(FakeCodeName::Connect::Denied);
  start();
  testing::internal::CaptureStderr();
  EXPECT_EQ(sign_in(), Err(std::string(auth::DENIED)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "callback error: denied\n");
  EXPECT_EQ(browser->page()->body, kFailurePage);
  EXPECT_FALSE(std::filesystem::exists(link_file()));
  EXPECT_TRUE(site.server().log_of("/api/app/token").empty());
}

// Every other way the callback and the exchange fail: the user's sentence,
// the log, the failure page, and the link as it was.
TEST_F(ChatgptLink, FailuresTable) {
  using T = FakeCodeName::Token;
  using C = FakeCodeName::Connect;
  struct Case {
    std::string name;
    C connect;
    T token;
    std::string log;  // the log's one line, or its start
  };
  const std::string didnt(auth::DIDNT_FINISH);
  // In the first two rows the callback itself fails, so the token script Ok is never reached. Rows
  // ending in a line break give the whole line; the other two stop before a position in the text.
  const Case cases[] = {
      {"another error, escaped", C::Error, T::Ok, "callback error: server_error\\x0a\\x1b[2Jx\n"},
      {"no code", C::NoCode, T::Ok, "sign-in callback: no code\n"},
      {"400", C::Redirect, T::BadRequest, "sign-in token: 400 Bad Request\n"},
      {"500", C::Redirect, T::ServerError, "sign-in token: 500 Internal Server Error\n"},
      {"empty token", C::Redirect, T::EmptyToken, "sign-in token: empty token\n"},
      {"duplicate key", C::Redirect, T::DuplicateKey, "sign-in token: duplicate key `token` at "},
      {"no sharing", C::Redirect, T::NoSharing, "sign-in token: `sharing` is missing\n"},
      {"trailing text", C::Redirect, T::TrailingText, "sign-in token: trailing characters at "},
  };
  // A real line break and an escape character. The log must show them as \x0a and \x1b, otherwise
  // the error text would start a second line and fail the count of one.
  site.connect_error("server_error\n\x1b[2Jx");
  start();
  seed_link();
  const std::string before = read_file(link_file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.connect(c.connect);
    site.token(c.token);
    // Counted before the sign-in, the number is the index of the page this case brings; without it
    // an earlier case's page could be read.
    const size_t pages = browser->pages().size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sign_in(), Err(didnt));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.starts_with(c.log)) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    auto page = browser->page(pages);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, kFailurePage);
    EXPECT_EQ(read_file(link_file()), before);
  }
  EXPECT_TRUE(events("account-changed").empty());
  EXPECT_TRUE(events("settings-changed").empty());
  EXPECT_TRUE(h->hl->window_log().empty());
}

// The exchange has a limit of its own: a service that never answers is one
// that cannot be reached.
TEST_F(ChatgptLink, ExchangeThatNeverAnswers) {
  // Set before start(), which hands the limits on. The gate stays shut until TearDown, so only
  // this limit can end the exchange.
  limits.request_timeout = 300ms;
  site.token(FakeCodeName::Token::Gated);
  start();
  testing::internal::CaptureStderr();
  EXPECT_EQ(sign_in(), Err(std::string(auth::UNREACHABLE)));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("sign-in token: ")) << log;
  EXPECT_EQ(browser->page()->body, kFailurePage);
  EXPECT_FALSE(std::filesystem::exists(link_file()));
}

TEST_F(ChatgptLink, LinkThatCannotBeSaved) {
  start();
  // A folder under the name of the temporary file makes the save fail, even for a user whom
  // permissions would not stop.
  std::filesystem::create_directories(h->data() / "chatgpt" / "talvon-link.tmp");
  std::filesystem::permissions(h->data() / "chatgpt", std::filesystem::perms::owner_all);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sign_in(), Err(std::string(auth::COULDNT_SAVE_LINK)));
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("link: "));
  EXPECT_EQ(browser->page()->body, kFailurePage);
  EXPECT_EQ(h->state().snapshot().ai_provider, std::nullopt);
}

// The choice of ChatGPT is part of the sign-in, and of the sign-out its
// clearing: a settings save that fails is the answer, the link as it is.
TEST_F(ChatgptLink, SettingsThatCannotBeSaved) {
  start();
  // The same obstacle for the settings only. The link is saved before the choice, so it stays
  // although the sign-in answers with an error, and nothing is announced.
  std::filesystem::create_directories(h->data() / "settings.tmp");
  testing::internal::CaptureStderr();
  EXPECT_EQ(sign_in(), Err(std::string("Couldn't save your settings.")));
  EXPECT_EQ(auth().load_link()->token, "link-1");
  EXPECT_TRUE(events("account-changed").empty());
  EXPECT_TRUE(h->hl->window_log().empty());

  // Cleared for a moment so that ChatGPT can be chosen, then put back for the sign-out. There the
  // link goes first, and the failing save leaves the choice standing.
  std::filesystem::remove(h->data() / "settings.tmp");
  ASSERT_TRUE(h->state().change([](settings::Settings& s) { s.ai_provider = "chatgpt"; }));
  std::filesystem::create_directories(h->data() / "settings.tmp");
  auto out = std::async(std::launch::async,
                        [this] { return auth::chatgpt_sign_out(h->handles(), auth()); });
  EXPECT_EQ(finish(out), Result<bool>(Err(std::string("Couldn't save your settings."))));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(link_file()));
  EXPECT_EQ(h->state().snapshot().ai_provider, "chatgpt");
  EXPECT_TRUE(events("account-changed").empty());
}

// A callback without the sign-in's state gets the failure page, and the
// wait goes on for the real one.
TEST_F(ChatgptLink, WrongStateIsTurnedAwayAndTheWaitGoesOn) {
  site.connect(FakeCodeName::Connect::WrongState);
  start();
  testing::internal::CaptureStderr();
  auto run = begin();
  auto turned_away = browser->page();
  ASSERT_TRUE(turned_away);
  EXPECT_EQ(turned_away->body, kFailurePage);
  EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);

  site.connect(FakeCodeName::Connect::Redirect);
  // Opens the same address again, now that the fake sends the right state. It runs on a thread
  // because this one has to pump the main loop in finish().
  std::thread retry(
      [&] { visit_again(h->hl->opened_urls().at(0), site.server().port(), "/api/chatgpt"); });
  auto r = finish(run);
  retry.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "callback: state mismatch\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, kLinked);
}

TEST_F(ChatgptLink, CancelledFromThePage) {
  start(Visit::None);
  seed_link(false);
  testing::internal::CaptureStderr();
  auto run = begin();
  // Waits until the sign-in has opened its address; a cancel sent earlier might find nothing to
  // cancel.
  ASSERT_TRUE(opened());
  EXPECT_EQ(h->call("chatgpt_cancel_sign_in"), (platform::Answer{.ok = true, .json = "null"}));
  EXPECT_EQ(finish(run), Err(std::string(auth::CANCELLED)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(auth().load_link()->token, "link-old");
  EXPECT_TRUE(h->hl->events().empty());
}

// A second sign-in while the first waits ends the first as cancelled.
TEST_F(ChatgptLink, ReplacedByANewerSignIn) {
  start(Visit::None);
  auto first = begin();
  ASSERT_TRUE(opened(1));
  // The first address was left unvisited; only from here does the browser follow what is opened,
  // so the second sign-in alone can complete.
  browser->visit(Visit::Plain);
  auto second = begin(true);
  EXPECT_EQ(finish(first), Err(std::string(auth::CANCELLED)));
  auto r = finish(second);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, kLinked);
  EXPECT_EQ(events("account-changed").size(), 1u);
}

TEST_F(ChatgptLink, NoAnswerTakesTooLong) {
  // Shorter than the limits of the helpers, so the sign-in's own wait runs out first. No visit
  // comes, and the timeout is not logged.
  limits.handoff.wait = 400ms;
  start(Visit::None);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sign_in(), Err(std::string(auth::TOO_LONG)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ChatgptLink, BrowserThatWillNotOpen) {
  start();
  h->hl->fail(platform::OpenFailure::NoHandler);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sign_in(), Err(std::string(auth::NO_BROWSER)));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("sign-in browser: ")) << log;
  // The address holds the state, so the log line must not quote it.
  EXPECT_EQ(log.find("state="), std::string::npos);
  // The slot is free again: a cancel finds nothing.
  EXPECT_TRUE(h->call("chatgpt_cancel_sign_in").ok);
}

// ---- the sign-out ----

TEST_F(ChatgptLink, DisconnectTable) {
  using D = FakeCodeName::Disconnect;
  // gone is the answer expected of sign_out: true when the service revoked the link or refuses it
  // with 401, false otherwise. The local link is removed either way.
  struct Case {
    std::string name;
    D script;
    bool gone;
  };
  const Case cases[] = {
      {"revoked", D::Revoked, true},   {"not revoked", D::NotRevoked, false},
      {"no word", D::NoAnswer, false}, {"401", D::Unauthorized, true},
      {"500", D::ServerError, false},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.disconnect(c.script);
    seed_link();
    const size_t sent = site.disconnected().size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(auth().sign_out(), c.gone);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // One request for each sign-out: an unclear answer is not retried.
    EXPECT_EQ(site.disconnected().size(), sent + 1);
    EXPECT_EQ(site.disconnected().back(), "link-old");
    EXPECT_FALSE(std::filesystem::exists(link_file()));
  }
  EXPECT_TRUE(site.problems().empty()) << site.problems().front();
}

TEST_F(ChatgptLink, DisconnectWithoutALinkSendsNothing) {
  start();
  // Without a link there is nothing to revoke, which counts as success.
  EXPECT_TRUE(auth().sign_out());
  EXPECT_TRUE(site.server().log().empty());
}

TEST_F(ChatgptLink, DisconnectUnreachable) {
  // A port nobody listens on.
  {
    // Port 0 gives a free port. The listener closes at the end of the block, before start(), and
    // its number is then used in the service's address.
    auto closed = handoff::listen(0);
    ASSERT_TRUE(closed);
    site_url = "http://127.0.0.1:" + std::to_string(closed->port());
  }
  start();
  seed_link();
  EXPECT_FALSE(auth().sign_out());
  EXPECT_FALSE(std::filesystem::exists(link_file()));
}

// The disconnect holds the lock every link change waits for: a service that
// never answers must not hold it for good.
TEST_F(ChatgptLink, StalledDisconnectEndsAndFreesTheLock) {
  // The request limit bounds the disconnect as well as the exchange. 300 ms lies far below the 10
  // s given to the call, so an overrun means that the limit is not applied.
  limits.request_timeout = 300ms;
  site.disconnect(FakeCodeName::Disconnect::Stall);
  start();
  seed_link();
  // The call holds the application, in case it overruns.
  auto gone = testing_support::within(10s, [creds = creds] { return creds->sign_out(); });
  ASSERT_TRUE(gone) << "the sign-out did not end";
  EXPECT_FALSE(*gone);
  EXPECT_FALSE(std::filesystem::exists(link_file()));
  EXPECT_TRUE(auth().lock().try_lock());
}

TEST_F(ChatgptLink, SignOutClearsChatgptOnly) {
  start();
  // ChatGPT chosen: the choice goes.
  seed_link();
  ASSERT_TRUE(h->state().change([](settings::Settings& s) { s.ai_provider = "chatgpt"; }));
  h->hl->clear_events();
  auto out = std::async(std::launch::async,
                        [this] { return auth::chatgpt_sign_out(h->handles(), auth()); });
  EXPECT_EQ(finish(out), Result<bool>(true));
  EXPECT_EQ(h->state().snapshot().ai_provider, std::nullopt);
  EXPECT_EQ(events("settings-changed").size(), 1u);
  ASSERT_EQ(events("account-changed").size(), 1u);
  EXPECT_EQ(events("account-changed")[0].payload, kUnlinked);

  // Another provider chosen: left as it is.
  seed_link();
  // The answer false does not hold back the rest: the link goes and account-changed is sent, but
  // without a change of choice there is no settings-changed.
  site.disconnect(FakeCodeName::Disconnect::NotRevoked);
  ASSERT_TRUE(h->state().change([](settings::Settings& s) { s.ai_provider = "openai"; }));
  h->hl->clear_events();
  out = std::async(std::launch::async,
                   [this] { return auth::chatgpt_sign_out(h->handles(), auth()); });
  EXPECT_EQ(finish(out), Result<bool>(false));
  EXPECT_EQ(h->state().snapshot().ai_provider, "openai");
  EXPECT_TRUE(events("settings-changed").empty());
  EXPECT_EQ(events("account-changed").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(link_file()));
}

// The status the assistant's link refresh asks for reads with the strict
// reader.
TEST_F(ChatgptLink, StatusOfTheLinkReads) {
  start();
  ASSERT_TRUE(sign_in());
  // The token comes from the stored link, so this also shows that the service accepts what was
  // saved.
  const std::string token = auth().load_link()->token;
  net::Request request{.url = site.url() + "/api/app/chatgpt/status"};
  request.bearer(token);
  auto got = auth().client()->send(request);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(auth::read_site_status(std::string_view(got->body)),
            (auth::SiteStatus{.email = "ada@example.com", .name = "Ada", .sharing = true}));
  net::Request stranger{.url = site.url() + "/api/app/chatgpt/status"};
  stranger.bearer("link-unknown");
  EXPECT_EQ(auth().client()->send(stranger)->status, 401);
}

}  // namespace
