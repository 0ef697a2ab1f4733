// A credential that is missing or refused: the ChatGPT link is checked with
// the code-name service, and every page hears the credentials' status
// before the request is rejected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai_app.h"
#include "support/temp_dir.h"

namespace ai_test {
namespace {

const std::string kUnlinked =
    R"({"provider":null,"ready":false,"chatgpt":{"connected":false,"email":null,"name":null,)"
    R"("sharing":false},"keys":{}})";

TEST(Signin, NoCredential) {
  struct Row {
    std::string provider;
    std::function<void(AiApp&)> store;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"openai", [](AiApp&) {}, "Add your key in Quillory to start asking."},
      {"openai", [](AiApp& a) { a.store_key("openai", " \t "); },
       "Add your key in Quillory to start asking."},
      {"chatgpt", [](AiApp&) {}, "Connect ChatGPT to start asking."},
      {"chatgpt", [](AiApp& a) { a.link("link-token-1", false); },
       "Talvon can't use your ChatGPT plan yet. Connect ChatGPT again and allow it."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    AiApp app;
    app.start();
    app.choose(row.provider);
    row.store(app);
    const auto answer = app.stream("{}");
    // The status went out before the page hears of the refusal.
    EXPECT_EQ(app.events("account-changed").size(), 1u);
    EXPECT_EQ(record(answer), plain("signin", row.message));
    EXPECT_TRUE(app.providers.server().log().empty());
    // Only a link is asked about, and only how it stands.
    const auto asked = app.code_name.server().log();
    EXPECT_EQ(asked.size(), app.auth().load_link() ? 1u : 0u);
    for (const auto& r : asked) EXPECT_EQ(r.path, "/api/app/chatgpt/status");
  }
}

struct Refused : testing::Test {
  AiApp app;
  void SetUp() override {
    app.auth_limits.request_timeout = 500ms;
    app.start();
    app.ready("chatgpt");
    app.code_name.responses(Script::json(
        401, R"({"error":{"code":"token_expired","message":"Your connection expired."}})"));
  }
  std::optional<auth::Link> link() { return app.auth().load_link(); }
  // ai_stream, refused; the status announced before it answered.
  std::string refused() {
    const auto answer = app.stream("{}");
    const auto announced = app.events("account-changed");
    EXPECT_EQ(announced.size(), 1u);
    const auto e = record(answer);
    EXPECT_EQ(e.kind, "signin");
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(e.message, "Your connection expired.");
    return announced.empty() ? "" : announced.back();
  }
  size_t status_calls() { return app.code_name.server().log_of("/api/app/chatgpt/status").size(); }
};

TEST_F(Refused, TheServiceNoLongerKnowsTheLink) {
  app.code_name.status(fakes::FakeCodeName::Status::Unauthorized);
  EXPECT_EQ(refused(), kUnlinked);
  EXPECT_EQ(link(), std::nullopt);
  const auto asked = app.code_name.server().log_of("/api/app/chatgpt/status");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer link-token-1");
}

TEST_F(Refused, TheAccountChanged) {
  app.code_name.chatgpt("grace@example.com", std::nullopt, true);
  EXPECT_THAT(refused(), testing::HasSubstr(R"("email":"grace@example.com","name":null)"));
  const auto now = link();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->token, "link-token-1");
  EXPECT_EQ(now->email, "grace@example.com");
  EXPECT_EQ(now->name, std::nullopt);
  EXPECT_GT(now->saved_at, 1u);
}

TEST_F(Refused, NothingChangedOrTheServiceFailed) {
  const auto before = link();
  app.code_name.chatgpt("ada@example.com", "Ada", true);
  refused();
  EXPECT_EQ(link(), before);
  app.code_name.status(fakes::FakeCodeName::Status::ServerError);
  app.h->hl->clear_events();
  refused();
  EXPECT_EQ(link(), before);
  EXPECT_EQ(status_calls(), 2u);
}

// The mend: the status is read within the request time, so a service that
// never answers does not hold the refusal (and the link's lock) for good.
TEST_F(Refused, TheServiceStalls) {
  const auto before = link();
  app.code_name.status(fakes::FakeCodeName::Status::Stall);
  refused();
  EXPECT_EQ(link(), before);
  app.code_name.status_gate().open();
}

// The mend: the status is read up to a cap, under the lock.
TEST_F(Refused, AStatusTooLargeChangesNothing) {
  app.auth_limits.status_cap = 16;
  app.start();
  app.ready("chatgpt");
  const auto before = link();
  app.code_name.chatgpt("grace@example.com", "Grace Hopper of a rather long name", true);
  refused();
  EXPECT_EQ(link(), before);
}

// The link was replaced while the status was asked (a new sign-in): the
// answer about the old token neither drops nor overwrites the new link.
TEST_F(Refused, ANewLinkIsNotTheAnswersToChange) {
  app.code_name.status(fakes::FakeCodeName::Status::Stall);
  app.code_name.chatgpt("grace@example.com", "Grace", true);
  auto call = app.start_stream("{}");
  ASSERT_TRUE(app.code_name.status_gate().arrived());
  app.link("link-token-2");
  app.code_name.status_gate().open();
  EXPECT_EQ(record(app.finish(call)).kind, "signin");
  const auto now = link();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->token, "link-token-2");
  EXPECT_EQ(now->email, "ada@example.com");
}

TEST(Signin, AKeyProviderRefusingTheKeyIsAnnouncedAndNothingElse) {
  AiApp app;
  app.start();
  app.ready("gemini");
  app.link("link-token-1");
  app.providers.answer("gemini", "POST", "/models/gemini-3-flash:streamGenerateContent",
                       Script::json(400, R"([{"error":{"code":400,"message":"API key not valid.)"
                                         R"( Please pass a valid API key.","status":)"
                                         R"("INVALID_ARGUMENT"}}])"));
  const auto e = record(app.stream(R"({"model":"gemini-3-flash"})"));
  EXPECT_EQ(e.kind, "signin");
  EXPECT_EQ(e.code, "400");
  EXPECT_EQ(app.events("account-changed").size(), 1u);
  EXPECT_TRUE(app.code_name.server().log().empty());
  EXPECT_TRUE(app.auth().load_link());
}

}  // namespace
}  // namespace ai_test
