// The providers' model lists as the picker gets them, and the request
// bodies as each provider is sent them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/models.h"
#include "ai/provider.h"
#include "ai/stream.h"
#include "fakes/provider.h"

namespace {

using ai::Model;
using ai::Provider;

// Text that does not parse is recorded as a failure and read as an empty list. The record matters
// to the test that wants empty lists: without it, a typing slip in a row would pass as "no
// models". ASSERT_TRUE cannot be used here, since it returns no value.
std::vector<Model> read(Provider p, std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? ai::read_models(p, *v) : std::vector<Model>{};
}

// Lists are compared whole, so order counts and repeats stay: "b" is wanted twice from the ChatGPT
// fixture. A model may carry its own id as its name, as claude-fable-5 does.
TEST(ModelLists, EachProvidersReader) {
  struct Row {
    Provider provider;
    std::string fixture;
    std::vector<Model> models;
  };
  const std::vector<Row> rows = {
      {Provider::Chatgpt,
       "chatgpt",
       {{"gpt-6", "GPT-6"},
        {"b", "b"},
        {"gpt-6-thinking", "GPT-6 Thinking"},
        {"hidden-null", "hidden-null"},
        {"b", "b"}}},
      {Provider::Openai,
       "openai",
       {{"gpt-6", "gpt-6"}, {"gpt-6-mini", "gpt-6-mini"}, {"gpt-6-pro", "gpt-6-pro"}}},
      {Provider::Anthropic,
       "anthropic",
       {{"claude-sonnet-5-5", "Claude Sonnet 5.5"},
        {"claude-opus-5", "Claude Opus 5"},
        {"claude-fable-5", "claude-fable-5"}}},
      {Provider::Gemini,
       "gemini",
       {{"gemini-3-flash", "Gemini 3 Flash"},
        {"gemini-3-pro", "Gemini 3 Pro"},
        {"gemini-3-flash-lite", "gemini-3-flash-lite"}}},
      {Provider::Openrouter,
       "openrouter",
       {{"~anthropic/claude-sonnet-latest", "Anthropic: Claude Sonnet (latest)"},
        {"openrouter/free", "openrouter/free"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    EXPECT_EQ(read(row.provider, fakes::ai_fixture("models/" + row.fixture + ".json")), row.models);
  }
  // The two shapes of the OpenAI reader are the ChatGPT reader's too.
  EXPECT_EQ(read(Provider::Chatgpt, fakes::ai_fixture("models/openai.json")).size(), 3u);
}

// A wrong shape gives an empty list, not an error. In the ChatGPT row `models` is null but
// present, and that is enough to keep the usable `data` beside it from being read.
TEST(ModelLists, AnswersOfAnotherShapeGiveNone) {
  const std::vector<std::pair<Provider, std::string>> rows = {
      {Provider::Openai, "[]"},
      {Provider::Openai, R"([{"id":"gpt-6"}])"},
      {Provider::Openai, R"({"data":{"id":"gpt-6"}})"},
      {Provider::Chatgpt, R"({"models":null,"data":[{"id":"gpt-6"}]})"},
      {Provider::Anthropic, R"({"models":[{"id":"claude"}]})"},
      {Provider::Gemini, R"({"data":[]})"},
      {Provider::Gemini, R"("models")"},
      {Provider::Openrouter, "{}"},
      {Provider::Openrouter, "null"},
  };
  for (const auto& [p, text] : rows) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(read(p, text).empty());
  }
  EXPECT_EQ(ai::to_json({{"a", "A \"1\""}, {"b", "b"}}),
            R"([{"slug":"a","name":"A \"1\""},{"slug":"b","name":"b"}])");
}

// Gives the prepared body as text, or the refusal's message behind "error: ", so both outcomes can
// be compared as strings. The wanted texts have their keys in alphabetical order, whatever the
// order sent.
std::string posted(Provider p, std::string_view body) {
  auto v = json::parse(body);
  EXPECT_TRUE(v);
  auto prepared = ai::prepare(p, *v);
  if (!prepared) return "error: " + prepared.error().message;
  return json::to_string(prepared->body);
}

TEST(Bodies, EditsPerProvider) {
  // `stream` and `store` are sent as the opposite of what ChatGPT and OpenAI bodies must end up
  // with, so a value merely passed through would show. OpenRouter and Anthropic bodies get only
  // `stream` forced; their `store` stays true.
  const std::string body =
      R"({"model":"gpt-6","stream":false,"store":true,"temperature":0.2,"metadata":{"a":1},)"
      R"("user":"u","previous_response_id":"resp_1","top_p":1,"input":[],"fallbacks":"default"})";
  EXPECT_EQ(posted(Provider::Chatgpt, body),
            R"({"fallbacks":"default","input":[],"model":"gpt-6","store":false,"stream":true})");
  EXPECT_EQ(posted(Provider::Openai, body),
            R"({"fallbacks":"default","input":[],"metadata":{"a":1},"model":"gpt-6",)"
            R"("previous_response_id":"resp_1","store":false,"stream":true,"temperature":0.2,)"
            R"("top_p":1,"user":"u"})");
  EXPECT_EQ(posted(Provider::Openrouter, R"({"stream":false,"store":true})"),
            R"({"store":true,"stream":true})");
  EXPECT_EQ(posted(Provider::Anthropic, R"({"stream":false,"store":true})"),
            R"({"store":true,"stream":true})");
  // Gemini's `stream` is its own business.
  EXPECT_EQ(posted(Provider::Gemini, R"({"model":"gemini-3-flash","stream":false})"),
            R"({"stream":false})");

  // Every one of the sixteen keys goes from a ChatGPT body.
  const std::string all =
      R"({"background":1,"conversation":1,"max_output_tokens":1,"max_tool_calls":1,)"
      R"("metadata":1,"moderation":1,"multi_agent":1,"prompt":1,"prompt_cache_retention":1,)"
      R"("safety_identifier":1,"temperature":1,"top_logprobs":1,"top_p":1,"truncation":1,)"
      R"("user":1,"previous_response_id":1,"kept":1})";
  // `store` and `stream` are set even though this body has neither. `kept` stays, so keys are
  // removed by name and an unknown one passes through.
  EXPECT_EQ(posted(Provider::Chatgpt, all), R"({"kept":1,"store":false,"stream":true})");

  // These are all valid JSON but not objects, so there are no keys to edit and the body is
  // refused.
  for (auto text : {"null", "[]", R"("text")", "1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(posted(Provider::Openai, text), "error: Something went wrong. Try asking again.");
  }
}

// The key's presence decides, not its value, so a null `fallbacks` sets the flag as well. The same
// bodies leave it unset for the other two providers tried.
TEST(Bodies, ClaudeFallbackHeaderWhenTheBodyHasFallbacks) {
  for (auto [text, wanted] :
       std::vector<std::pair<std::string, bool>>{{R"({"fallbacks":"default"})", true},
                                                 {R"({"fallbacks":null})", true},
                                                 {R"({"model":"claude-sonnet-5-5"})", false}}) {
    SCOPED_TRACE(text);
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(ai::prepare(Provider::Anthropic, *v)->fallback, wanted);
    EXPECT_FALSE(ai::prepare(Provider::Openai, *v)->fallback);
    EXPECT_FALSE(ai::prepare(Provider::Openrouter, *v)->fallback);
  }
}

// The name becomes part of the URL, so a slash, a question mark, a space or a non-ASCII letter is
// refused. Leading "models/" is stripped first, even when repeated, and the length is counted
// after that: "models/" plus 120 letters passes at 127 characters, while 121 bare letters fail.
// "models/" alone leaves nothing and is refused.
TEST(Bodies, GeminiModelNames) {
  const std::string longest(120, 'g');
  struct Row {
    std::string model;  // the JSON of `model`, or empty for none
    std::optional<std::string> path;
  };
  const std::vector<Row> rows = {
      {R"("gemini-3-flash")", "/models/gemini-3-flash:streamGenerateContent?alt=sse"},
      {R"("models/models/gemini-3-pro")", "/models/gemini-3-pro:streamGenerateContent?alt=sse"},
      {R"("Gemini_3.0-Flash")", "/models/Gemini_3.0-Flash:streamGenerateContent?alt=sse"},
      {"\"" + longest + "\"", "/models/" + longest + ":streamGenerateContent?alt=sse"},
      {"\"models/" + longest + "\"", "/models/" + longest + ":streamGenerateContent?alt=sse"},
      {"\"" + longest + "g\"", std::nullopt},
      {R"("gemini 3")", std::nullopt},
      {"3", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {R"("models/")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("gemini/../../key")", std::nullopt},
      {R"("gemini-3?alt=json")", std::nullopt},
      {R"("gemini-3-flash\u00e9")", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    // `row.model` is pasted in as raw JSON, which lets a row send a number or null; an empty one
    // leaves the key out altogether.
    const std::string text =
        row.model.empty() ? R"({"contents":[]})" : R"({"contents":[],"model":)" + row.model + "}";
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    const auto prepared = ai::prepare(Provider::Gemini, *v);
    if (!row.path) {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error().kind, "invalid");
      EXPECT_EQ(prepared.error().message, "Choose a Gemini model in Quillory.");
      continue;
    }
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->path, *row.path);
    // The model now stands in the path, so it must be gone from the body.
    EXPECT_EQ(json::to_string(prepared->body), R"({"contents":[]})");
  }
}

}  // namespace

namespace {

// Each provider's calls go to its own address with its own credential
// header: the rows are matched by id, never by where they stand.
TEST(Providers, EachGoesToItsOwnAddressWithItsOwnHeader) {
  // Each provider gets a host of its own, so an address taken from the wrong one shows in the URL.
  ai::Context context{.endpoints = {.openai = "https://o.test",
                                    .anthropic = "https://a.test",
                                    .gemini = "https://g.test",
                                    .openrouter = "https://r.test"},
                      .chatgpt = "https://c.test"};
  struct Row {
    Provider provider;
    std::string id;
    std::string name;
    std::string models_url;
    std::string header;
  };
  const Row rows[] = {
      {Provider::Chatgpt, "chatgpt", "ChatGPT", "https://c.test/api/app/chatgpt/models",
       "Authorization"},
      {Provider::Openai, "openai", "OpenAI", "https://o.test/models", "Authorization"},
      {Provider::Anthropic, "anthropic", "Claude", "https://a.test/models?limit=1000", "x-api-key"},
      {Provider::Gemini, "gemini", "Gemini", "https://g.test/models?pageSize=1000",
       "x-goog-api-key"},
      {Provider::Openrouter, "openrouter", "OpenRouter", "https://r.test/models", "Authorization"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(ai::id(row.provider), row.id);
    EXPECT_EQ(ai::name(row.provider), row.name);
    // Reading an id back must give the provider it came from.
    EXPECT_EQ(ai::provider_arg(row.id), row.provider);
    EXPECT_EQ(context.models_url(row.provider), row.models_url);
    net::Request request;
    ai::with_auth(request, row.provider, "secret-credential");
    // Stops the test here if no header was added, since front() on an empty list is undefined.
    ASSERT_FALSE(request.headers.empty());
    EXPECT_EQ(request.headers.front().first, row.header);
  }
}

}  // namespace
