// ai_models and save_ai_key against the fakes: the lists the picker gets,
// the checks a typed key goes through, and what is stored and announced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ai_app.h"
#include "support/temp_dir.h"

namespace ai_test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

std::string list_path(const std::string& provider) {
  if (provider == "anthropic") return "/models";
  if (provider == "gemini") return "/models";
  return "/models";
}

TEST(Models, EachProvidersListThroughTheCommand) {
  struct Row {
    std::string provider;
    std::string target;  // as sent
    std::pair<std::string, std::optional<std::string>> credential;
  };
  const std::vector<Row> rows = {
      {"chatgpt", "/api/app/chatgpt/models", {"Authorization", "Bearer link-token-1"}},
      {"openai", "/openai/v1/models", {"Authorization", "Bearer sk-proj-0123456789abcdefXYZ"}},
      {"anthropic", "/anthropic/v1/models?limit=1000", {"x-api-key", key_of("anthropic")}},
      {"gemini", "/gemini/v1beta/models?pageSize=1000", {"x-goog-api-key", key_of("gemini")}},
      {"openrouter",
       "/openrouter/api/v1/models",
       {"Authorization", "Bearer " + key_of("openrouter")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.provider);
    AiApp app;
    app.start();
    app.ready(row.provider);
    const auto list = Script::json(200, fakes::ai_fixture("models/" + row.provider + ".json"));
    if (row.provider == "chatgpt") {
      app.code_name.models(list);
    } else {
      app.providers.answer(row.provider, "GET", list_path(row.provider), list);
    }
    const auto answer = app.h->call("ai_models", R"({"provider":null})");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_GT(parsed(answer.json).size(), 1u);
    EXPECT_TRUE(answer.json.starts_with(R"([{"slug":)")) << answer.json;

    auto& server = row.provider == "chatgpt" ? app.code_name.server() : app.providers.server();
    const auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, row.target);
    EXPECT_EQ(log[0].header(row.credential.first), row.credential.second);
    EXPECT_EQ(log[0].header("User-Agent"), std::string(config::USER_AGENT));
  }
}

TEST(Models, WhichProviderAndWhatFails) {
  AiApp app;
  app.limits.list_cap = 4096;
  app.limits.read_timeout = 500ms;
  app.start();
  app.store_key("openai", key_of("openai"));
  app.store_key("gemini", key_of("gemini"));
  app.providers.answer("openai", "GET", "/models",
                       Script::json(200, fakes::ai_fixture("models/openai.json")));
  const std::string openai_list =
      R"([{"slug":"gpt-6","name":"gpt-6"},{"slug":"gpt-6-mini","name":"gpt-6-mini"},)"
      R"({"slug":"gpt-6-pro","name":"gpt-6-pro"}])";

  // No provider given and none chosen; an unknown one; no key.
  EXPECT_EQ(record(app.h->call("ai_models")),
            plain("signin", "Choose an AI in Quillory to start asking."));
  EXPECT_EQ(record(app.h->call("ai_models", R"({"provider":"OpenAI"})")),
            plain("invalid", "Quillory doesn't know that AI."));
  EXPECT_EQ(record(app.h->call("ai_models", R"({"provider":"anthropic"})")),
            plain("signin", "Add your key in Quillory to start asking."));
  EXPECT_TRUE(app.providers.server().log().empty());

  // The given provider, else the chosen one.
  app.choose("gemini");
  EXPECT_EQ(app.h->call("ai_models", R"({"provider":"openai"})").json, openai_list);
  app.choose("openai");
  EXPECT_EQ(app.h->call("ai_models").json, openai_list);

  struct Row {
    std::string name;
    Script script;
    shell::AiError error;
    std::string line;  // the start of the diagnostic line, if any
  };
  Script hanging = Script::json(200, R"({"data":[)");
  hanging.end = Script::End::Hang;
  Script rate =
      Script::json(429, R"({"error":{"message":"Slow down","code":"rate_limit_exceeded"}})");
  rate.headers = {{"request-id", "req_77"}};
  const std::vector<Row> rows = {
      {"a 2xx that is not JSON", Script::json(200, "<html>maintenance</html>"),
       plain("other", "OpenAI sent something unexpected. Try again."), "openai: "},
      {"a list of the wrong shape", Script::json(200, "[]"), {}, ""},
      {"an error answer",
       rate,
       {.kind = "limit",
        .status = 429,
        .code = "rate_limit_exceeded",
        .message = "Slow down",
        .request_id = "req_77"},
       ""},
      {"a list over its cap reads as empty",
       Script::json(200, R"({"data":[)" + std::string(5000, ' ') + "]}"),
       plain("other", "OpenAI sent something unexpected. Try again."), "openai: "},
      {"a list that never ends reads as empty", hanging,
       plain("other", "OpenAI sent something unexpected. Try again."), "openai: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app.providers.answer("openai", "GET", "/models", row.script);
    testing::internal::CaptureStderr();
    const auto answer = app.h->call("ai_models");
    const std::string err = testing::internal::GetCapturedStderr();
    if (row.error.kind.empty()) {
      EXPECT_EQ(answer.json, "[]");
    } else {
      EXPECT_EQ(record(answer), row.error);
    }
    if (row.line.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_THAT(err, StartsWith(row.line));
    }
  }
}

TEST(Models, AnAnswerThatNeverBeginsIsOffline) {
  AiApp app;
  app.limits.read_timeout = 300ms;
  app.start();
  app.ready("openrouter");
  Script no_head = Script::json(200, "{}");
  no_head.hold_head = true;
  app.providers.answer("openrouter", "GET", "/models", no_head);
  testing::internal::CaptureStderr();
  EXPECT_EQ(record(app.h->call("ai_models")),
            plain("network", "Can't reach OpenRouter. Check your internet connection."));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), StartsWith("request: "));
}

// ---- save_ai_key ----

struct SaveKey : testing::Test {
  AiApp app;
  void SetUp() override { app.start(); }
  platform::Answer save(const std::string& provider, const std::string& key) {
    return app.h->call(
        "save_ai_key",
        json::to_string(json::Value::object({{"provider", provider}, {"key", key}})));
  }
  std::filesystem::path keys() { return app.h->data() / "ai-keys.json"; }
};

TEST_F(SaveKey, RefusedBeforeAnythingIsSent) {
  struct Row {
    std::string provider;
    std::string key;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"chatgpt", "sk-0123456789abcdefghij", "ChatGPT connects with Continue with ChatGPT."},
      {"Gemini", "AIzaSy0123456789abcdefXYZ", "Quillory doesn't know that AI."},
      {"openai", "pk-0123456789abcdefghij", "That isn't a OpenAI key. OpenAI keys start with sk-"},
      {"anthropic", "sk-0123456789abcdefghij",
       "That isn't a Claude key. Claude keys start with sk-ant-"},
      {"openrouter", "sk-o", "That isn't a OpenRouter key. OpenRouter keys start with sk-or-"},
      {"openai", "sk-0123456789abcdef", "That doesn't look like a OpenAI key."},
      {"openai", "sk-0123456789 abcdefghij", "That doesn't look like a OpenAI key."},
      {"openai", "sk-0123456789\u00a0abcdefghij", "That doesn't look like a OpenAI key."},
      {"gemini", "AIzaSy0123456789abc", "That doesn't look like a Gemini key."},
      // What a paste from a web page or a password manager can bring: a
      // character no header can carry.
      {"gemini", "AIzaSy01234567\u200b89abcdefXYZ", "That doesn't look like a Gemini key."},
      {"gemini", "\ufeffAIzaSy0123456789abcdefXYZ", "That doesn't look like a Gemini key."},
      {"gemini",
       std::string("AIzaSy0123456789\x01"
                   "abcdefXYZ"),
       "That doesn't look like a Gemini key."},
      {"gemini",
       std::string("AIzaSy0123456789\x7f"
                   "abcdefXYZ"),
       "That doesn't look like a Gemini key."},
      {"gemini", std::string("AIzaSy0123456789\0abcdefXYZ", 26),
       "That doesn't look like a Gemini key."},
      {"openai", "sk-0123456789abcdef\u00e9ghij", "That doesn't look like a OpenAI key."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.provider + " " + row.key);
    EXPECT_EQ(save(row.provider, row.key), shell_test::error_text(row.error));
  }
  EXPECT_TRUE(app.providers.server().log().empty());
  EXPECT_TRUE(app.code_name.server().log().empty());
  EXPECT_FALSE(std::filesystem::exists(keys()));
  EXPECT_TRUE(app.h->hl->events().empty());
}

TEST_F(SaveKey, ATypedKeyIsCheckedTrimmedStoredChosenAndAnnounced) {
  app.providers.answer("gemini", "GET", "/models", Script::json(200, R"({"models":[]})"));
  const std::string typed = "  AIzaSy0123456789abcd\n";  // 20 bytes once trimmed
  const auto answer = save("gemini", typed);
  const std::string status =
      R"({"provider":null,"ready":false,"chatgpt":{"connected":false,"email":null,"name":null,)"
      R"("sharing":false},"keys":{"gemini":"…abcd"}})";
  EXPECT_EQ(answer.json, status);
  EXPECT_TRUE(answer.ok);

  const auto checked = app.providers.server().log();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].target, "/gemini/v1beta/models?pageSize=1000");
  EXPECT_EQ(checked[0].header("x-goog-api-key"), "AIzaSy0123456789abcd");

  EXPECT_EQ(testing_support::read_file(keys()), "{\n  \"gemini\": \"AIzaSy0123456789abcd\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(keys().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(app.h->state().provider(), "gemini");

  const auto events = app.h->hl->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "settings-changed");
  EXPECT_EQ(events[1].name, "account-changed");
  EXPECT_EQ(events[1].payload, status);
}

TEST_F(SaveKey, OpenRouterIsCheckedAtItsKeyAddress) {
  app.providers.answer("openrouter", "GET", "/key", Script::json(200, R"({"data":{}})"));
  EXPECT_TRUE(save("openrouter", key_of("openrouter")).ok);
  const auto checked = app.providers.server().log();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].target, "/openrouter/api/v1/key");
  EXPECT_EQ(checked[0].header("Authorization"), "Bearer " + key_of("openrouter"));
}

TEST_F(SaveKey, ASettingsSaveThatFailsKeepsTheKey) {
  app.providers.answer("openai", "GET", "/models", Script::json(200, R"({"data":[]})"));
  std::filesystem::create_directories(app.h->data() / "settings.tmp");
  testing::internal::CaptureStderr();
  EXPECT_EQ(save("openai", key_of("openai")),
            shell_test::error_text("Couldn't save your settings."));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(app.auth().key("openai"), key_of("openai"));
  EXPECT_EQ(app.h->state().provider(), std::nullopt);
  EXPECT_TRUE(app.events("account-changed").empty());
}

TEST_F(SaveKey, WhatTheLiveCheckSays) {
  struct Row {
    std::string name;
    std::string provider;
    Script answer;
    std::string error;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"401", "openai", Script::json(401, R"({"error":{"code":"invalid_api_key"}})"),
       "OpenAI didn't accept that key. Check it and try again.", ""},
      {"403", "anthropic",
       Script::json(403, R"({"type":"error","error":{"type":"permission_error"}})"),
       "Claude didn't accept that key. Check it and try again.", ""},
      {"Gemini's own words", "gemini",
       Script::json(400, R"({"error":{"code":400,"message":"API Key not valid. Please pass a )"
                         R"(valid API key.","status":"INVALID_ARGUMENT"}})"),
       "Gemini didn't accept that key. Check it and try again.", ""},
      {"429", "openai", Script::json(429, R"({"error":{"message":"Slow\ndown"}})"),
       "OpenAI couldn't check that key right now. Try again in a moment.",
       "check key: openai 429 Slow\\x0adown\n"},
      {"a key echoed back", "openai",
       Script::json(
           503, R"({"error":{"message":"Overloaded for key )" + key_of("openai") + R"( sorry"}})"),
       "OpenAI couldn't check that key right now. Try again in a moment.",
       "check key: openai 503 Overloaded for key [key] sorry\n"},
      {"not JSON", "openrouter", Script::json(200, "<html>"),
       "OpenRouter couldn't check that key right now. Try again in a moment.", "openrouter: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app.providers.answer(row.provider, "GET", row.provider == "openrouter" ? "/key" : "/models",
                         row.answer);
    testing::internal::CaptureStderr();
    EXPECT_EQ(save(row.provider, key_of(row.provider)), shell_test::error_text(row.error));
    const std::string err = testing::internal::GetCapturedStderr();
    if (row.line.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_THAT(err, HasSubstr(row.line));
    }
    EXPECT_THAT(err, testing::Not(HasSubstr(key_of(row.provider))));
  }
  EXPECT_FALSE(std::filesystem::exists(keys()));
  EXPECT_TRUE(app.h->hl->events().empty());
}

TEST(SaveKeyOffline, AProviderThatCannotBeReached) {
  AiApp app;
  app.endpoints_given = app.endpoints();
  app.endpoints_given->anthropic = "http://127.0.0.1:9/v1";
  app.start();
  testing::internal::CaptureStderr();
  EXPECT_EQ(app.h->call("save_ai_key",
                        R"({"provider":"anthropic","key":")" + key_of("anthropic") + R"("})"),
            shell_test::error_text("Can't reach Claude. Check your internet connection."));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), StartsWith("request: "));
}

}  // namespace
}  // namespace ai_test
