// Provider failures as records: the error answer's reading by its order of
// precedence, the request id and the texts of codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/errors.h"

namespace {

using ai::Provider;

// One error answer and the record it must become. An empty optional means the field has to be
// absent, not an empty text.
struct ErrorRow {
  std::string name;
  int status;
  std::string body;
  std::string kind;
  std::optional<std::string> code;
  std::optional<std::string> param;
  std::string message;
};

// The body can overrule the status: a 429 with `insufficient_quota` is billing, not limit, and a
// 400 whose message says the key is not valid is signin, not invalid. The record's code comes from
// `code`, then `type`, then `status`, so the first list row gives "400" and not INVALID_ARGUMENT.
TEST(HttpError, ReadsTheAnswerByItsOrderOfPrecedence) {
  // A `type` of null still counts as present, so the UNAUTHENTICATED beside it is passed over and
  // the answer is a plain 400; without `type`, the same status word gives signin. A body that
  // yields nothing, such as HTML, `[]` or a bare text, leaves kind and message to the status
  // alone.
  const std::vector<ErrorRow> rows = {
      {"empty body", 503, "", "unavailable", std::nullopt, std::nullopt, "HTTP 503"},
      {"a list: its first element, a numeric code as its digits", 400,
       R"([{"error":{"code":400,"message":"API Key not valid. Please pass a valid API key.",)"
       R"("status":"INVALID_ARGUMENT"}}])",
       "signin", "400", std::nullopt, "API Key not valid. Please pass a valid API key."},
      {"an empty list stays a list", 400, "[]", "invalid", std::nullopt, std::nullopt, "HTTP 400"},
      {"letter case does not hide the words", 400,
       R"({"error":{"type":"invalid_request_error","message":"Your Credit Balance is too low"}})",
       "billing", "invalid_request_error", std::nullopt, "Your Credit Balance is too low"},
      {"the code table before the status", 429,
       R"({"error":{"code":"insufficient_quota","type":"insufficient_quota","message":"Quota"}})",
       "billing", "insufficient_quota", std::nullopt, "Quota"},
      {"detail when there is no message", 401, R"({"detail":"Unauthorized"})", "signin",
       std::nullopt, std::nullopt, "Unauthorized"},
      {"an error that is a text is not read", 500, R"({"error":"upstream fell over"})",
       "unavailable", std::nullopt, std::nullopt, "HTTP 500"},
      {"a present type hides the status, null or not", 400,
       R"({"error":{"type":null,"status":"UNAUTHENTICATED"}})", "invalid", std::nullopt,
       std::nullopt, "HTTP 400"},
      {"the status when there is no type", 400,
       R"({"error":{"status":"UNAUTHENTICATED","message":"m"}})", "signin", "UNAUTHENTICATED",
       std::nullopt, "m"},
      {"param and a code that is no entry of the table", 400,
       R"({"error":{"code":"unknown_parameter","param":"include","message":"Unknown include"}})",
       "invalid", "unknown_parameter", "include", "Unknown include"},
      {"billing type", 400, R"({"error":{"type":"billing_error","message":"m"}})", "billing",
       "billing_error", std::nullopt, "m"},
      {"insufficient credits", 402, R"({"error":{"message":"Insufficient credits left"}})",
       "billing", std::nullopt, std::nullopt, "Insufficient credits left"},
      {"authentication type", 400, R"({"error":{"type":"authentication_error","message":"m"}})",
       "signin", "authentication_error", std::nullopt, "m"},
      {"failed precondition", 400, R"({"error":{"status":"FAILED_PRECONDITION","message":"m"}})",
       "noteligible", "FAILED_PRECONDITION", std::nullopt, "m"},
      {"an unsupported place", 400,
       R"({"error":{"message":"User location is not supported for the API use."}})", "noteligible",
       std::nullopt, std::nullopt, "User location is not supported for the API use."},
      {"a sharing code", 403, R"({"error":{"code":"subscription_sharing_user_not_eligible"}})",
       "noteligible", "subscription_sharing_user_not_eligible", std::nullopt, "HTTP 403"},
      {"not JSON", 502, "<html>bad gateway</html>", "unavailable", std::nullopt, std::nullopt,
       "HTTP 502"},
      {"a message that is a number", 400, R"({"error":{"message":12}})", "invalid", std::nullopt,
       std::nullopt, "12"},
      {"a body that is no object", 429, R"("slow down")", "limit", std::nullopt, std::nullopt,
       "HTTP 429"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // One provider serves every row, though the bodies differ in shape: the list with a `status`
    // word and the object with a `type` are both read under Openai.
    const auto e = ai::http_error(Provider::Openai, row.status, "req-7", row.body);
    EXPECT_EQ(e.kind, row.kind);
    EXPECT_EQ(e.status, row.status);
    EXPECT_EQ(e.code, row.code);
    EXPECT_EQ(e.param, row.param);
    EXPECT_EQ(e.message, row.message);
    // The id is handed in beside the body, so it has to survive even a body that cannot be read,
    // like the HTML of the 502 row.
    EXPECT_EQ(e.request_id, "req-7");
  }
}

// With an empty body only the status and the provider can decide. 403 is the one row where the
// columns part. Server errors are single statuses, not a range: 500, 502, 503, 504 and 529 are
// unavailable, while 501 is other.
TEST(HttpError, StatusesPerProvider) {
  struct Row {
    int status;
    std::string chatgpt;  // ChatGPT's kind
    std::string others;   // every key provider's
  };
  const std::vector<Row> rows = {
      {400, "invalid", "invalid"},
      {404, "invalid", "invalid"},
      {413, "invalid", "invalid"},
      {422, "invalid", "invalid"},
      {401, "signin", "signin"},
      {402, "billing", "billing"},
      {403, "other", "signin"},
      {429, "limit", "limit"},
      {500, "unavailable", "unavailable"},
      {502, "unavailable", "unavailable"},
      {503, "unavailable", "unavailable"},
      {504, "unavailable", "unavailable"},
      {529, "unavailable", "unavailable"},
      {418, "other", "other"},
      {501, "other", "other"},
      {302, "other", "other"},
  };
  for (const auto& row : rows) {
    // Walks the shared provider list, so a provider added there is held to the `others` column
    // with no change here.
    for (Provider p : ai::PROVIDERS) {
      SCOPED_TRACE(std::to_string(row.status) + " " + std::string(ai::id(p)));
      const auto e = ai::http_error(p, row.status, std::nullopt, "");
      EXPECT_EQ(e.kind, p == Provider::Chatgpt ? row.chatgpt : row.others);
      EXPECT_EQ(e.message, "HTTP " + std::to_string(row.status));
      EXPECT_EQ(e.request_id, std::nullopt);
    }
  }
}

// `x-request-id` is looked for before `request-id`, wherever they stand in the list and whatever
// their letter case. Once present it decides for good: a value with the bytes c3 a9 gives no id at
// all, even with a usable `request-id` next to it. Tab and space pass, 0x01 does not.
TEST(RequestId, TheFirstNamePresentDecides) {
  using Headers = std::vector<net::Header>;
  struct Row {
    std::string name;
    Headers headers;
    std::optional<std::string> id;
  };
  const std::vector<Row> rows = {
      {"none", {{"content-type", "application/json"}}, std::nullopt},
      {"x-request-id", {{"X-Request-Id", "req_1"}}, "req_1"},
      {"request-id", {{"Request-Id", "req_2"}}, "req_2"},
      {"both: x-request-id first", {{"request-id", "req_2"}, {"x-request-id", "req_1"}}, "req_1"},
      {"a byte above 0x7E hides request-id too",
       {{"x-request-id", "req\xc3\xa9"}, {"request-id", "req_2"}},
       std::nullopt},
      {"a control character", {{"x-request-id", "a\x01"}}, std::nullopt},
      {"tab and space are fine", {{"x-request-id", "a\tb c"}}, "a\tb c"},
      {"the first of two", {{"x-request-id", "one"}, {"x-request-id", "two"}}, "one"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ai::request_id(row.headers), row.id);
  }
}

// A number must fit a signed 64-bit integer: 9223372036854775807 passes, one more does not. It
// must also be written as a whole number, so 400.0 and 1e3 give nothing though their values are
// whole.
TEST(AsText, TextsAndWholeNumbersOnly) {
  struct Row {
    std::string json;
    std::optional<std::string> text;
  };
  const std::vector<Row> rows = {
      {R"("rate_limit")", "rate_limit"},
      {"429", "429"},
      {"-12", "-12"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"400.0", std::nullopt},
      {"1e3", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"a":1})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    const auto v = json::parse(row.json);
    ASSERT_TRUE(v);
    EXPECT_EQ(ai::as_text(&*v), row.text);
  }
  // A null pointer stands for no value at all and gives the same empty result as an unusable one.
  EXPECT_EQ(ai::as_text(nullptr), std::nullopt);
}

// The whole text is compared, so key names and their order are fixed here. `request_id` goes out
// as `requestId`, and an absent `param` is written as null, not left out. The code is the inner
// `rate_limit_error`; the outer `type` of "error" is not taken for it.
TEST(AiError, ItsRecordOnThePage) {
  const auto e = ai::http_error(Provider::Anthropic, 429, "req_9",
                                R"({"type":"error","error":{"type":"rate_limit_error",)"
                                R"("message":"Number of requests has exceeded your rate limit"}})");
  EXPECT_EQ(shell::to_json(e),
            R"({"kind":"limit","status":429,"code":"rate_limit_error","param":null,)"
            R"("message":"Number of requests has exceeded your rate limit","requestId":"req_9"})");
}

}  // namespace
