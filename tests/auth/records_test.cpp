// The credentials' records: their exact file and page forms, and the
// readers' refusals.
#include <gtest/gtest.h>

#include <string>

#include "auth/auth.h"

namespace {

using auth::AiStatus;
using auth::Link;

TEST(KeyHint, Table) {
  struct Row {
    std::string key;
    std::optional<std::string> hint;
  };
  // A hint is an ellipsis and the last four characters of the trimmed key, so "  sk-12345  " ends
  // in 2345. A key of four characters or fewer shows whole, and one that trims to nothing has no
  // hint. Each emoji takes four bytes of UTF-8, so cutting by bytes would leave one where four are
  // expected.
  const Row rows[] = {
      {"abc", "\u2026abc"},
      {"abcd", "\u2026abcd"},
      {"  sk-12345  ", "\u20262345"},
      // Characters, not bytes; Unicode white space is trimmed too.
      {"\u3000ключ-日本語\u00a0", "\u2026-日本語"},
      {"sk-\U0001F511\U0001F511\U0001F511\U0001F511",
       "\u2026\U0001F511\U0001F511\U0001F511\U0001F511"},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(auth::key_hint(row.key), row.hint);
  }
}

TEST(AiStatusRecord, CompactInOrder) {
  EXPECT_EQ(auth::to_json(AiStatus{}),
            R"({"provider":null,"ready":false,)"
            R"("chatgpt":{"connected":false,"email":null,"name":null,"sharing":false},"keys":{}})");
  AiStatus full;
  full.provider = "openai";
  full.ready = true;
  full.chatgpt.connected = true;
  full.chatgpt.email = "ada@example.com";
  full.chatgpt.name = "Ada";
  full.chatgpt.sharing = true;
  // Given with openai first and written with anthropic first: the order comes from the ids, not
  // from insertion.
  full.keys = {{"openai", "\u20262345"}, {"anthropic", "\u2026abc"}};
  EXPECT_EQ(auth::to_json(full),
            "{\"provider\":\"openai\",\"ready\":true,\"chatgpt\":{\"connected\":true,"
            "\"email\":\"ada@example.com\",\"name\":\"Ada\",\"sharing\":true},"
            "\"keys\":{\"anthropic\":\"\u2026abc\",\"openai\":\"\u20262345\"}}");
  // Ids in byte order: upper case first, non-ASCII last.
  AiStatus ids;
  // Ordered by first byte: Z is 0x5A, z is 0x7A, and the accented letter starts with 0xC3.
  ids.keys = {{"\u00e9", "\u2026e"}, {"z", "\u2026z"}, {"Z", "\u2026Z"}};
  EXPECT_TRUE(auth::to_json(ids).ends_with(
      "\"keys\":{\"Z\":\"\u2026Z\",\"z\":\"\u2026z\",\"\u00e9\":\"\u2026e\"}}"));
}

TEST(KeyFile, PrettyInByteOrder) {
  // No keys give a bare {} without a line break; otherwise each id has its own line, indented by
  // two spaces, with no line break at the end.
  EXPECT_EQ(auth::keys_json({}), "{}");
  EXPECT_EQ(
      auth::keys_json({{"openai", "sk-1"}, {"Zed", "z"}, {"\u00e9", "e"}, {"anthropic", "a"}}),
      "{\n  \"Zed\": \"z\",\n  \"anthropic\": \"a\",\n  \"openai\": \"sk-1\",\n"
      "  \"\u00e9\": \"e\"\n}");
  // Quotes are escaped and the outer spaces survive the round trip: the file keeps a key as given,
  // while key_hint trims.
  const auth::KeyMap keys{{"openai", " sk \"quoted\" "}, {"gemini", "g"}};
  EXPECT_EQ(auth::read_keys(auth::keys_json(keys)), keys);
}

TEST(KeyFile, ReaderRefuses) {
  const std::string big = R"({"openai":")" + std::string(2 << 20, 'k') + "\"}";
  // One wrong value refuses the whole file: in the number row the good openai key is not returned
  // either. An empty file is an error and not an empty map, which is written as {}.
  const std::pair<std::string, std::string> bad[] = {
      {"an array", R"(["sk-1"])"},
      {"a number value", R"({"openai":"sk-1","gemini":5})"},
      {"a null value", R"({"openai":null})"},
      {"trailing text", R"({"openai":"sk-1"} x)"},
      {"a second object", R"({"openai":"sk-1"}{})"},
      {"invalid UTF-8", "{\"openai\":\"sk-\xff\"}"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(auth::read_keys(bytes));
  }
  // White space around the object is fine; a repeated id keeps its later key.
  EXPECT_EQ(auth::read_keys(" \n{\"openai\":\"a\",\"openai\":\"b\"}\n"),
            (auth::KeyMap{{"openai", "b"}}));
  // The reader takes any size; the file's cap is the store's.
  EXPECT_TRUE(auth::read_keys(big));
}

TEST(LinkFile, ExactForm) {
  const Link full{.token = "tok",
                  .email = "ada@example.com",
                  .name = "Ada",
                  .sharing = true,
                  .saved_at = 1'700'000'000};
  EXPECT_EQ(auth::to_json(full),
            "{\n  \"token\": \"tok\",\n  \"email\": \"ada@example.com\",\n  \"name\": \"Ada\",\n"
            "  \"sharing\": true,\n  \"saved_at\": 1700000000\n}");
  EXPECT_EQ(auth::read_link(auth::to_json(full)), full);
  // Only the token is set: missing texts are written as null, and the reader must turn null back
  // into nothing for the round trip to hold.
  const Link bare{.token = "tok"};
  EXPECT_EQ(auth::to_json(bare),
            "{\n  \"token\": \"tok\",\n  \"email\": null,\n  \"name\": null,\n"
            "  \"sharing\": false,\n  \"saved_at\": 0\n}");
  EXPECT_EQ(auth::read_link(auth::to_json(bare)), bare);
  // Keys it does not know are skipped; e-mail and name may be absent.
  EXPECT_EQ(auth::read_link(R"({"saved_at":5,"sharing":false,"token":"t","plan":"plus"})"),
            (Link{.token = "t", .sharing = false, .saved_at = 5}));
}

TEST(LinkFile, ReaderRefuses) {
  // token, sharing and saved_at are required; email and name may be missing or null but not of
  // another type. saved_at has to be a whole number of zero or more. Unlike in the key file, a
  // repeated key is refused here. The array row holds fitting values in field order, which must
  // not be read by position.
  const std::pair<std::string, std::string> bad[] = {
      {"duplicate key", R"({"token":"a","token":"b","sharing":true,"saved_at":1})"},
      {"token a number", R"({"token":5,"sharing":true,"saved_at":1})"},
      {"sharing a text", R"({"token":"a","sharing":"yes","saved_at":1})"},
      {"email a number", R"({"token":"a","email":5,"sharing":true,"saved_at":1})"},
      {"negative saved_at", R"({"token":"a","sharing":true,"saved_at":-1})"},
      {"fractional saved_at", R"({"token":"a","sharing":true,"saved_at":1.5})"},
      {"saved_at a text", R"({"token":"a","sharing":true,"saved_at":"1"})"},
      {"no sharing", R"({"token":"a","saved_at":1})"},
      {"no saved_at", R"({"token":"a","sharing":true})"},
      {"no token", R"({"sharing":true,"saved_at":1})"},
      {"trailing text", R"({"token":"a","sharing":true,"saved_at":1}])"},
      {"an array", R"(["a",null,null,true,1])"},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(auth::read_link(bytes));
  }
}

TEST(SiteStatusRecord, BothReaders) {
  const auto value = json::parse(R"({"email":null,"sharing":true,"extra":[1]})");
  ASSERT_TRUE(value);
  // This overload takes a parsed value, the one below raw text, which the explicit string_view
  // selects. A null email and a missing name both count as absent, and the unknown field extra is
  // skipped.
  EXPECT_EQ(auth::read_site_status(*value), (auth::SiteStatus{.sharing = true}));
  EXPECT_EQ(auth::read_site_status(std::string_view(R"({"name":"Ada","sharing":false} )")),
            (auth::SiteStatus{.name = "Ada", .sharing = false}));

  // sharing is the one required field. A trailing space passes above, trailing text does not.
  const std::pair<std::string, std::string> bad[] = {
      {"no sharing", R"({"email":"a@b"})"},
      {"sharing a text", R"({"sharing":"true"})"},
      {"duplicate key", R"({"sharing":true,"sharing":false})"},
      {"trailing text", R"({"sharing":true} x)"},
      {"not an object", "true"},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(auth::read_site_status(std::string_view(bytes)));
  }
}

TEST(IssuedRecord, Reader) {
  auto issued = auth::read_issued(R"({"token":"t","chatgpt":{"email":"a@b","sharing":true}})");
  ASSERT_TRUE(issued) << issued.error();
  EXPECT_EQ(issued->token, "t");
  EXPECT_EQ(issued->chatgpt, (auth::SiteStatus{.email = "a@b", .sharing = true}));

  const std::pair<std::string, std::string> bad[] = {
      {"duplicate key", R"({"token":"t","token":"u","chatgpt":{"sharing":true}})"},
      {"duplicate inside", R"({"token":"t","chatgpt":{"sharing":true,"sharing":true}})"},
      {"no sharing", R"({"token":"t","chatgpt":{"email":"a@b"}})"},
      {"no chatgpt", R"({"token":"t"})"},
      {"no token", R"({"chatgpt":{"sharing":true}})"},
      {"trailing text", R"({"token":"t","chatgpt":{"sharing":true}} {})"},
      // The token as it decodes: only what a bearer token may hold.
      {"lone low surrogate", R"({"token":"t\udfffk","chatgpt":{"sharing":true}})"},
      {"lone high surrogate", R"({"token":"t\ud800k","chatgpt":{"sharing":true}})"},
      {"NUL", R"({"token":"t\u0000k","chatgpt":{"sharing":true}})"},
      {"line break", R"({"token":"t\r\nX-Injected: yes","chatgpt":{"sharing":true}})"},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(auth::read_issued(bytes));
  }
}

TEST(LegacyKeyFile, Reader) {
  struct Row {
    std::string name;
    std::string bytes;
    std::optional<std::string> key;
  };
  // Two shapes are read: an object with one api_key, other fields skipped, or an array of exactly
  // one text. The key comes back untrimmed, spaces included. A repeated api_key gives nothing
  // rather than either value.
  const Row rows[] = {
      {"object", R"({"api_key":" sk-old ","model":"gpt"})", " sk-old "},
      {"array", " [\"sk-old\"]\n", "sk-old"},
      {"api_key twice", R"({"api_key":"a","api_key":"b"})", std::nullopt},
      {"two elements", R"(["a","b"])", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"no api_key", R"({"key":"a"})", std::nullopt},
      {"api_key a number", R"({"api_key":5})", std::nullopt},
      {"trailing text", R"({"api_key":"a"}x)", std::nullopt},
      {"a bare text", R"("sk-old")", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto key = auth::read_legacy_key(row.bytes);
    EXPECT_EQ(key ? std::optional<std::string>(*key) : std::nullopt, row.key);
  }
}

}  // namespace
