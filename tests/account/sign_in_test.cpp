// The account commands end to end: the application on the headless
// platform, the fake maker service and the stand-in browser, all real HTTP
// on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "account/account.h"
#include "fakes/browser.h"
#include "fakes/maker.h"
#include "handoff/handoff.h"
#include "shell/harness.h"
#include "shell/platform_errors.h"
#include "support/browser_address.h"

namespace {

using namespace std::chrono_literals;
using fakes::FakeBrowser;
using fakes::FakeMaker;
using platform::Answer;
using shell_test::error_text;
using shell_test::Harness;
using shell_test::woken;
using testing_support::query_param;
using testing_support::read_file;
using testing_support::visit_again;
using Visit = FakeBrowser::Visit;

// Answers and event payloads are compared as whole strings, so the key order and the explicit
// nulls are part of what the tests hold fixed.
const std::string kSignedOut = R"({"signedIn":false,"email":null,"battletag":null})";
const std::string kAda = R"({"signedIn":true,"email":"ada@example.com","battletag":"Ada#1234"})";

// Both pages come from handoff::page, the builder the program has too, so a comparison tells which
// page was served and with which words, and does not pin the markup.
const std::string kSuccessPage =
    handoff::page("You're signed in", "You can close this tab and go back to Quillory.");
const std::string kFailurePage =
    handoff::page("You're not signed in", "Go back to Quillory and try again.");

// Takes text that is already JSON. A command with nothing to return is therefore expected as
// ok("null"), and a string would need its own quotes.
Answer ok(std::string json) {
  return {.ok = true, .json = std::move(json)};
}

// Each test runs one path: start() builds the program against the fake maker, begin() invokes the
// command without waiting, the browser follows the opened address back to the program's own port,
// and finish() waits for the command's answer. The tests then compare that answer with what the
// maker logged, what was saved on disk, and the events and window calls the platform recorded.
// Settings in `limits` must be changed before start(), which hands them to account::install.
struct SignIn : testing::Test {
  FakeMaker maker;
  // Port 0 lets the system pick a free port, so a test must read the real one out of the opened
  // address. The 20 s wait is longer than the 15 s finish() allows, so a sign-in left waiting by
  // mistake fails in finish() instead of passing as a time-out.
  account::Limits limits{.port = 0, .handoff = {.wait = 20s}, .request_timeout = 5s};
  std::unique_ptr<Harness> h;
  // Built over the platform inside `h`, so it has to go before `h` does.
  std::unique_ptr<FakeBrowser> browser;

  // `browser` comes last because it needs h->hl. Tests that want the sign-in to stay waiting pass
  // Visit::None.
  void start(Visit visit = Visit::Plain) {
    h = std::make_unique<Harness>(
        shell_test::quiet([this](shell::Registry& r) {
          // A name of its own, so that the exchange's User-Agent header can be matched against it.
          auto client = net::Client::create({.user_agent = "Quillory-Test/1"});
          acct = account::install(r, {.client = *client, .limits = limits});
        }),
        false);
    // The slash at the end is deliberate: StatusReadsTheFileEveryTime expects site() without it.
    // The variable has to be in place before h->start().
    h->env["QUILLORY_SITE_URL"] = maker.url() + "/";
    h->start();
    // Drops what starting up did to the windows, so that the log holds only what a sign-in does
    // and can be compared whole.
    h->hl->clear_window_log();
    browser = std::make_unique<FakeBrowser>(*h->hl, visit);
  }
  void TearDown() override { browser.reset(); }

  std::shared_ptr<account::Account> acct;
  account::Account& account() { return *acct; }
  std::filesystem::path file() { return h->data() / "account.json"; }
  // Writes through the account's own save(), so it works only after start(). `site` must be the
  // maker's address, since a file for another site counts as signed out. A failed ASSERT here
  // leaves this helper only, and the test goes on.
  void seed(std::string token) {
    ASSERT_TRUE(account().save({.token = std::move(token),
                                .email = "old@example.com",
                                .battletag = "Old#1",
                                .saved_at = 1,
                                .site = maker.url()}));
  }

  // Returns while the call is still pending, which lets a test cancel, sign out or click again
  // before it calls finish().
  std::shared_ptr<platform::headless::PendingCall> begin(bool battlenet = false) {
    return h->hl->invoke("account_sign_in",
                         battlenet ? R"({"battlenet":true})" : R"({"battlenet":false})");
  }
  Answer finish(const std::shared_ptr<platform::headless::PendingCall>& call,
                std::chrono::milliseconds limit = 15s) {
    auto a = h->hl->wait(call, limit);
    if (!a) {
      // Without an answer the failure is recorded and a value is returned that equals none of the
      // expected ones, so the test carries on without reading an empty result.
      ADD_FAILURE() << "the sign-in did not end";
      return {.ok = false, .json = "\"no answer\""};
    }
    // Runs what is still queued on the platform after the answer, before the caller looks at
    // events and windows.
    h->hl->run_pending();
    return *a;
  }
  // Waits until the sign-in has opened its `n`-th address.
  bool opened(size_t n = 1) {
    // Counts the addresses opened since start(), not those of the latest call: a second sign-in in
    // the same test needs n = 2.
    return h->hl->pump_until([&] { return h->hl->opened_urls().size() >= n; }, 10s);
  }
  std::vector<platform::headless::Event> signin_events() {
    return h->hl->events_named("signin-changed");
  }
};

TEST_F(SignIn, CompletesAndWakesTheWorkers) {
  start();
  // The capture spans the whole sign-in, as the search for secrets at the end is worth something
  // only if the log is complete.
  testing::internal::CaptureStderr();
  const Answer a = finish(begin());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a, ok(kAda));

  // The browser went where it should, and got the success page.
  ASSERT_EQ(h->hl->opened_urls().size(), 1u);
  const std::string url = h->hl->opened_urls()[0];
  EXPECT_TRUE(url.starts_with(maker.url() + "/app/desktop?state=")) << url;
  EXPECT_EQ(query_param(url, "state").size(), 43u);
  EXPECT_EQ(query_param(url, "challenge").size(), 43u);
  // Without the link the parameter is left out altogether; it is not sent as 0.
  EXPECT_EQ(url.find("battlenet"), std::string::npos);
  auto page = browser->page();
  ASSERT_TRUE(page);
  // A find() that gives 0 means the page's address begins with this text. The port is taken from
  // the opened address because the system chose it.
  EXPECT_EQ(page->url.find("http://127.0.0.1:" + query_param(url, "port") + "/auth/callback?"), 0u);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, kSuccessPage);

  // The exchange: code and verifier in that order, nothing else.
  const auto exchange = maker.server().log_of("/api/app/token").at(0);
  const auto body = json::parse(exchange.body);
  ASSERT_TRUE(body);
  // Index 0 is the opening brace, so finding the key at 1 means `code` comes first with no space
  // before it.
  EXPECT_EQ(exchange.body.find("\"code\""), 1u);
  EXPECT_EQ((*body)["verifier"].as_string()->size(), 86u);
  EXPECT_EQ(exchange.header("User-Agent"), "Quillory-Test/1");
  // GoogleTest evaluates the streamed message only when the check fails, so front() is not called
  // on an empty list.
  EXPECT_TRUE(maker.problems().empty()) << maker.problems().front();

  // Saved, announced, the workers woken, the main window forward.
  auto saved = account::read_saved(read_file(file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->token, "token-1");
  EXPECT_EQ(saved->battletag, "Ada#1234");
  EXPECT_EQ(saved->site, maker.url());
  // saved_at is in seconds since the epoch; a minute either way allows for a slow machine.
  EXPECT_NEAR(static_cast<double>(saved->saved_at), static_cast<double>(std::time(nullptr)), 60);
  EXPECT_EQ(signin_events(), (std::vector<platform::headless::Event>{
                                 {.target = "", .name = "signin-changed", .payload = kAda}}));
  EXPECT_TRUE(woken(h->kick().sightings_wake));
  EXPECT_TRUE(h->kick().uploads_due.load());
  EXPECT_TRUE(woken(h->kick().roster_wake));
  // The order counts as well as the calls: the vectors are equal only if the window is restored,
  // then shown, then focused.
  EXPECT_EQ(h->hl->window_log(),
            (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  // No secret in any log line.
  for (const std::string& secret :
       {query_param(url, "state"), std::string(*(*body)["verifier"].as_string()),
        std::string(*(*body)["code"].as_string()), std::string("token-1")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SignIn, BattlenetAsksForTheLink) {
  start();
  EXPECT_EQ(finish(begin(true)), ok(kAda));
  EXPECT_TRUE(h->hl->opened_urls().at(0).ends_with("&battlenet=1"));
  // Leaving the argument out is an error and does not mean false.
  EXPECT_EQ(h->call("account_sign_in", "{}"),
            error_text(shell::bad_arguments_text("account_sign_in", "battlenet is missing")));
}

TEST_F(SignIn, WithoutBattletagSavesButWakesNothing) {
  // The account has an email but no battletag. That is enough to be signed in, saved and
  // announced, but the workers and the main window are left alone.
  maker.account("bo@example.com", std::nullopt);
  start();
  const std::string bo = R"({"signedIn":true,"email":"bo@example.com","battletag":null})";
  EXPECT_EQ(finish(begin()), ok(bo));
  EXPECT_EQ(account::read_saved(read_file(file()))->battletag, std::nullopt);
  EXPECT_EQ(signin_events().size(), 1u);
  EXPECT_FALSE(woken(h->kick().sightings_wake));
  EXPECT_FALSE(h->kick().uploads_due.load());
  EXPECT_TRUE(h->hl->window_log().empty());
  // The status agrees with the answer the sign-in gave, with battletag still an explicit null.
  EXPECT_EQ(h->call("account_status"), ok(bo));
}

// Every way the hand-off and the exchange can fail: the user's sentence, the
// log line, the browser's page, and no file.
TEST_F(SignIn, FailuresTable) {
  struct Case {
    std::string name;
    std::function<void(FakeMaker&)> script;
    std::string sentence;
    std::string log;  // the whole of the log, "" for nothing
    bool page = true;
  };
  // The table follows one split: `didnt` goes with a sign-in that was refused or came back without
  // a code, `broken` with an answer from the service that the program cannot use.
  const std::string didnt = std::string(account::DIDNT_FINISH);
  const std::string broken = std::string(account::NOT_WORKING);
  using T = FakeMaker::Token;
  // Makes a script out of one token mode. The inner lambda copies `t`, because it is run long
  // after this call has returned.
  auto token = [](T t) { return [t](FakeMaker& m) { m.token(t); }; };
  const Case cases[] = {
      {"201 is no success", token(T::Created), broken, "account token: 201 \n"},
      {"invalid code", token(T::InvalidCode), didnt, "account token: invalid_code\n"},
      {"too many tries", token(T::TooMany), std::string(account::TOO_MANY), ""},
      {"500 without JSON", token(T::ServerError), broken, "account token: 500 \n"},
      {"empty token", token(T::EmptyToken), broken, "account token: empty token\n"},
      {"no email", token(T::NoEmail), broken, "account token: no email\n"},
      {"error from the service",
       [](FakeMaker& m) {
         m.desktop(FakeMaker::Desktop::Error);
         // The error text comes from outside and is logged, so control characters must be escaped:
         // the newline is expected as \x0a and the escape character as \x1b. Unescaped, the text
         // could start a log line of its own or drive a terminal.
         m.desktop_error("access_denied\n\x1b[2Jfake line");
       },
       didnt, "account callback: access_denied\\x0a\\x1b[2Jfake line\n"},
      {"no code", [](FakeMaker& m) { m.desktop(FakeMaker::Desktop::NoCode); }, didnt,
       "account callback: no code\n"},
  };
  // Tokens the answer decodes to that no header may carry: never saved.
  std::vector<Case> tokens;
  // The length 3 is needed for the token with a NUL inside: built from the bare literal, the
  // string would end at the NUL and be just "t", which is a valid token.
  for (std::string bad : {std::string("t\xEF\xBF\xBDk"), std::string("t\0k", 3),
                          std::string("t\r\nX-Injected: yes"), std::string("t k")}) {
    tokens.push_back({"token " + testing::PrintToString(bad),
                      [bad](FakeMaker& m) { m.fixed_token(bad); }, broken,
                      "account token: `token` holds characters a bearer token cannot\n"});
  }
  // One program and one browser serve all the cases, so the state they leave behind has to be
  // dealt with inside the loop.
  start();
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), tokens.begin(), tokens.end());
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    // Back to a maker that would succeed. A script changes only what its own case needs, so
    // without these three lines the mode of an earlier case would carry over.
    maker.desktop(FakeMaker::Desktop::Redirect);
    maker.token(T::Ok);
    maker.fixed_token(std::nullopt);
    c.script(maker);
    // The number of pages seen so far is the index of the next one. Asking for that index keeps a
    // case from being judged by the page of the case before.
    const size_t pages = browser->pages().size();
    testing::internal::CaptureStderr();
    const Answer a = finish(begin());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, error_text(c.sentence));
    // Compared whole, so an extra line fails too; for "too many tries" the log must be empty.
    EXPECT_EQ(log, c.log);
    auto page = browser->page(pages);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, kFailurePage);
    EXPECT_FALSE(std::filesystem::exists(file()));
  }
  // Checked once after the loop, because both lists gather over the cases: one stray event or
  // window call in any case would show here.
  EXPECT_TRUE(signin_events().empty());
  EXPECT_TRUE(h->hl->window_log().empty());

  // A body that is no JSON: the reader's detail, escaped.
  maker.desktop(FakeMaker::Desktop::Redirect);
  maker.token(T::Garbage);
  testing::internal::CaptureStderr();
  EXPECT_EQ(finish(begin()), error_text(broken));
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("account token: "));
}

TEST_F(SignIn, ServiceOutOfReach) {
  // The gate holds back the maker's answer and is opened only after the sign-in has ended, so it
  // is the 300 ms limit that ends the exchange.
  limits.request_timeout = 300ms;
  maker.token(FakeMaker::Token::Gated);
  start();
  testing::internal::CaptureStderr();
  const Answer a = finish(begin());
  const std::string log = testing::internal::GetCapturedStderr();
  maker.gate().open();
  EXPECT_EQ(a, error_text("Quillory can't reach quillory.example. Check your connection."));
  EXPECT_TRUE(log.starts_with("account /api/app/token: ")) << log;
  EXPECT_EQ(browser->page()->body, kFailurePage);
}

TEST_F(SignIn, AnswerOverTheCapIsUnexpected) {
  // The answer's email alone is longer than 16 bytes. An answer cut off by the cap is reported as
  // one that makes no sense, not as a service out of reach.
  limits.answer_cap = 16;
  start();
  testing::internal::CaptureStderr();
  const Answer a = finish(begin());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a, error_text(account::NOT_WORKING));
  EXPECT_TRUE(log.starts_with("account token: ")) << log;
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// Any web page can send the browser to the callback: without the right
// state it gets the failure page, and the sign-in goes on waiting for the
// real one.
TEST_F(SignIn, WrongStateIsTurnedAwayAndTheWaitGoesOn) {
  maker.desktop(FakeMaker::Desktop::WrongState);
  start();
  testing::internal::CaptureStderr();
  auto call = begin();
  auto turned_away = browser->page();
  ASSERT_TRUE(turned_away);
  EXPECT_EQ(turned_away->body, kFailurePage);
  // The stray callback has had its page, yet the command is still pending: the refusal went to the
  // browser only.
  EXPECT_FALSE(call->answered());

  // Now the real callback.
  maker.desktop(FakeMaker::Desktop::Redirect);
  // The browser sees the same address again (the user retries the tab).
  std::thread retry(
      [&] { visit_again(h->hl->opened_urls().at(0), maker.server().port(), "/app/desktop"); });
  const Answer a = finish(call);
  retry.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a, ok(kAda));
  // The refused callback accounts for the only line; the one that succeeds logs nothing.
  EXPECT_EQ(log, "account callback: state mismatch\n");
}

TEST_F(SignIn, NoAnswerTimesOutAndFreesThePort) {
  limits.handoff.wait = 500ms;
  start(Visit::None);
  testing::internal::CaptureStderr();
  const Answer a = finish(begin());
  // The wording is fixed and does not follow the limit, which is 500 ms here.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "account sign-in: no answer in 10 minutes\n");
  EXPECT_EQ(a, error_text(account::DIDNT_FINISH));

  const int port = std::stoi(query_param(h->hl->opened_urls().at(0), "port"));
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // SO_REUSEADDR is not set, so the bind would fail if the program were still listening on the
  // port.
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_TRUE(signin_events().empty());
}

TEST_F(SignIn, PrefersItsPortAndFallsBack) {
  // Stays open to the end of the test, so the preferred port is taken for the whole sign-in.
  auto taken = handoff::listen(0);
  ASSERT_TRUE(taken);
  limits.port = taken->port();
  start();
  EXPECT_EQ(finish(begin()), ok(kAda));
  const std::string port = query_param(h->hl->opened_urls().at(0), "port");
  EXPECT_NE(port, std::to_string(taken->port()));
  // The address must carry the port that was really bound, not the 0 that asks for any free one.
  EXPECT_NE(port, "0");
}

TEST_F(SignIn, BrowsersThatGetInTheWay) {
  for (Visit visit : {Visit::IconFirst, Visit::SilentFirst, Visit::SplitHead}) {
    SCOPED_TRACE(static_cast<int>(visit));
    start(visit);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(finish(begin()), ok(kAda));
    // A silent connection first costs nothing: its 10 seconds run apart.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_EQ(browser->page()->body, kSuccessPage);
    if (visit == Visit::IconFirst) {
      ASSERT_EQ(browser->icon_answers().size(), 1u);
      // The request for the icon gets its own 404 and does not use up the wait for the callback.
      EXPECT_EQ(browser->icon_answers()[0].status, 404);
    }
    // The browser goes first. start() replaces `h` before it replaces `browser`, so without these
    // resets the old browser would outlive the platform it was built on.
    browser.reset();
    h.reset();
  }
}

TEST_F(SignIn, CancelResolvesWithTheStatus) {
  start(Visit::None);
  auto call = begin();
  // Waiting for the address makes sure that the cancel finds a sign-in under way. The same step is
  // needed in the tests that sign out or click twice.
  ASSERT_TRUE(opened());
  EXPECT_EQ(h->call("account_cancel_sign_in"), ok("null"));
  // A cancel is no error: the pending call ends well, with the status as it stands, and one event
  // is sent although nobody was signed in before or after.
  EXPECT_EQ(finish(call), ok(kSignedOut));
  EXPECT_EQ(signin_events().size(), 1u);
  EXPECT_FALSE(woken(h->kick().sightings_wake));
  EXPECT_TRUE(h->hl->window_log().empty());
  // With nothing waiting, a cancel does nothing.
  EXPECT_EQ(h->call("account_cancel_sign_in"), ok("null"));
}

TEST_F(SignIn, BrowserThatWillNotOpen) {
  start();
  // Set after start(), because h->hl does not exist earlier.
  h->hl->fail(platform::OpenFailure::NoHandler);
  testing::internal::CaptureStderr();
  EXPECT_EQ(finish(begin()), error_text(account::DIDNT_FINISH));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("account browser: ")) << log;
  // The address holds the state, so the line about the failure must not quote it.
  EXPECT_EQ(log.find("state="), std::string::npos);
}

TEST_F(SignIn, SignOutWhileTheBrowserIsOpen) {
  start(Visit::None);
  seed("old-token");
  auto call = begin();
  ASSERT_TRUE(opened());
  EXPECT_EQ(h->call("account_sign_out"), ok(kSignedOut));
  EXPECT_EQ(finish(call), ok(kSignedOut));
  EXPECT_EQ(maker.revoked(), std::vector<std::string>{"old-token"});
  EXPECT_FALSE(std::filesystem::exists(file()));
  // One event comes from the sign-out and one from the sign-in it ended. Seeding the file sends
  // none.
  EXPECT_EQ(signin_events().size(), 2u);
}

// Once the code is sent for exchange, a sign-out does not cut the exchange
// off: the token the service issues comes back and is revoked, never kept.
TEST_F(SignIn, SignOutDuringTheExchangeRevokesTheNewToken) {
  maker.token(FakeMaker::Token::Gated);
  start();
  auto call = begin();
  // Once the request is held at the gate the code has been sent, which is the point from which a
  // sign-out can no longer stop the exchange.
  ASSERT_TRUE(maker.gate().arrived());
  EXPECT_EQ(h->call("account_sign_out"), ok(kSignedOut));
  testing::internal::CaptureStderr();
  maker.gate().open();
  const Answer a = finish(call);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "account token: signed out meanwhile\n");
  EXPECT_EQ(a, error_text(account::DIDNT_FINISH));
  // Nothing was seeded, so the new token is the only one to revoke.
  EXPECT_EQ(maker.revoked(), std::vector<std::string>{"token-1"});
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The browser gets its page only after the exchange, so the page can tell how the sign-in really
  // ended.
  EXPECT_EQ(browser->page()->body, kFailurePage);
}

// A cancel or the time limit during the exchange does not cut it off either:
// the sign-in finishes and keeps its token.
TEST_F(SignIn, ExchangeOutlivesCancelAndTimeLimit) {
  limits.handoff.wait = 1s;
  maker.token(FakeMaker::Token::Gated);
  start();
  auto call = begin();
  ASSERT_TRUE(maker.gate().arrived());
  EXPECT_EQ(h->call("account_cancel_sign_in"), ok("null"));
  // 1200 ms is past the 1 s wait for the browser but well inside the 5 s request_timeout, which
  // would otherwise end the exchange as in ServiceOutOfReach.
  std::this_thread::sleep_for(1200ms);  // past the time limit
  maker.gate().open();
  EXPECT_EQ(finish(call), ok(kAda));
  EXPECT_EQ(account::read_saved(read_file(file()))->token, "token-1");
  EXPECT_TRUE(maker.revoked().empty());
  EXPECT_EQ(browser->page()->body, kSuccessPage);
}

TEST_F(SignIn, SigningInAgainRevokesTheOldTokenAfterThePage) {
  start();
  seed("old-token");
  EXPECT_EQ(finish(begin()), ok(kAda));
  EXPECT_EQ(maker.revoked(), std::vector<std::string>{"old-token"});
  const auto signout = maker.server().log_of("/api/app/signout").at(0);
  // The browser notes the page when its bytes arrive, which on a busy
  // machine can be after the revoke the program sent once the page was
  // written; the order against the exchange is what can be seen here.
  ASSERT_TRUE(browser->page());
  EXPECT_GT(signout.seq, maker.server().log_of("/api/app/token").at(0).seq);
  // The old token authorises its own revocation.
  EXPECT_EQ(signout.header("Authorization"), "Bearer old-token");
  EXPECT_EQ(account::read_saved(read_file(file()))->token, "token-1");

  // The same token again: nothing to revoke.
  maker.fixed_token("token-1");
  EXPECT_EQ(finish(begin()), ok(kAda));
  EXPECT_EQ(maker.revoked(), std::vector<std::string>{"old-token"});
}

// A second click while the first sign-in waits ends the first; the second
// goes on to the end.
TEST_F(SignIn, DoubleClick) {
  start(Visit::None);
  auto first = begin();
  ASSERT_TRUE(opened(1));
  // Changed only after the first address was opened, so the browser follows the second address and
  // leaves the first unvisited.
  browser->visit(Visit::Plain);
  auto second = begin();
  EXPECT_EQ(finish(first), ok(kSignedOut));
  EXPECT_EQ(finish(second), ok(kAda));
  ASSERT_EQ(h->hl->opened_urls().size(), 2u);
  // The port is that of the second address, so the callback reached the second sign-in's listener
  // and not what was left of the first.
  EXPECT_EQ(browser->page()->url.find(
                "http://127.0.0.1:" + query_param(h->hl->opened_urls()[1], "port") + "/"),
            0u);
}

TEST_F(SignIn, SignOutWhileSignedOutStillDeletesAndAnnounces) {
  start();
  // A file for another site: not accepted, not revoked, but deleted.
  testing_support::write_file(
      file(), R"({"token":"t","email":"e@x","savedAt":1,"site":"https://elsewhere.example"})");
  EXPECT_EQ(h->call("account_status"), ok(kSignedOut));
  EXPECT_EQ(h->call("account_sign_out"), ok(kSignedOut));
  EXPECT_FALSE(std::filesystem::exists(file()));
  // A token saved for another site is not sent to this one, not even to revoke it.
  EXPECT_TRUE(maker.revoked().empty());
  // The single event belongs to the sign-out; asking for the status sends none.
  EXPECT_EQ(signin_events().size(), 1u);
  EXPECT_EQ(signin_events()[0].payload, kSignedOut);
}

TEST_F(SignIn, StatusReadsTheFileEveryTime) {
  start();
  // No file yet. The same running program must answer differently below, once seed() has written
  // one.
  EXPECT_EQ(h->call("account_status"), ok(kSignedOut));
  seed("tok");
  EXPECT_EQ(h->call("account_status"),
            ok(R"({"signedIn":true,"email":"old@example.com","battletag":"Old#1"})"));
  // The address rule took the override without its trailing slash.
  EXPECT_EQ(account().site(), maker.url());
}

}  // namespace
