// The switch as the program ships it: the three assistant commands that
// would reach a provider refuse, and nothing else happens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "ai_app.h"

namespace ai_test {
namespace {

const std::string kOffRecord = R"({"kind":"unavailable","status":null,"code":null,"param":null,)"
                               R"("message":"Quillory can't do that yet.","requestId":null})";

// Every file under the data folder with its modification time.
std::map<std::string, std::filesystem::file_time_type> files_of(const std::filesystem::path& d) {
  std::map<std::string, std::filesystem::file_time_type> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(d)) {
    out[e.path().string()] = std::filesystem::last_write_time(e.path());
  }
  return out;
}

TEST(Switch, OffAsShipped) {
  AiApp app;
  app.assistant = false;
  app.start();
  EXPECT_FALSE(app.h->app->assistant_on());
  app.ready("openai");
  app.providers.answer("openai", "POST", "/responses", Script::transcript("responses-text"));
  app.providers.answer("openai", "GET", "/models", Script::json(200, R"({"data":[]})"));
  const auto before = files_of(app.h->data());
  app.h->hl->clear_events();

  EXPECT_EQ(app.stream(R"({"model":"gpt-6"})"),
            (platform::Answer{.ok = false, .json = kOffRecord}));
  EXPECT_EQ(app.h->call("ai_models", R"({"provider":"openai"})"),
            (platform::Answer{.ok = false, .json = kOffRecord}));
  EXPECT_EQ(app.h->call("ai_models"), (platform::Answer{.ok = false, .json = kOffRecord}));
  EXPECT_EQ(app.h->call("save_ai_key", R"({"provider":"openai","key":"sk-0123456789abcdefghij"})"),
            shell_test::error_text("Quillory can't do that yet."));
  // The arguments are still read first.
  EXPECT_THAT(app.h->call("save_ai_key", R"({"provider":"openai"})").json,
              testing::HasSubstr("key"));
  EXPECT_THAT(app.h->call("ai_stream", R"({"requestId":"r1","body":{}})").json,
              testing::HasSubstr("onEvent"));
  // Another page's channel is not this page's to use.
  EXPECT_THAT(app.h->call("ai_stream", app.stream_args("{}"), "overlay").json,
              testing::HasSubstr("onEvent"));

  EXPECT_TRUE(app.providers.server().log().empty());
  EXPECT_TRUE(app.code_name.server().log().empty());
  EXPECT_TRUE(app.messages().empty());
  EXPECT_EQ(app.requests().size(), 0u);
  EXPECT_TRUE(app.h->hl->events().empty());
  EXPECT_EQ(files_of(app.h->data()), before);

  // Stop is not switched: it answers, and registers nothing.
  EXPECT_EQ(app.h->call("ai_cancel", R"({"requestId":"r1"})").json, "null");
  EXPECT_EQ(app.requests().size(), 0u);
}

TEST(Switch, TheAssistantsCommandsComeWithIt) {
  AiApp app;
  app.assistant = false;
  app.start();
  for (auto name : {"ai_stream", "ai_models", "save_ai_key", "ai_cancel"}) {
    EXPECT_TRUE(app.h->app->commands().find(name)) << name;
  }
  // On only where a test built the registry so.
  AiApp on;
  on.start();
  EXPECT_TRUE(on.h->app->assistant_on());
}

}  // namespace
}  // namespace ai_test
