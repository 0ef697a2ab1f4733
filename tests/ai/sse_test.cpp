// Server-sent events: one block read into its value, and answers cut into
// blocks however their bytes arrive.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ai/sse.h"
#include "fakes/provider.h"

namespace {

std::optional<std::string> event(std::string_view block) {
  auto v = ai::sse_event(block);
  if (!v) return std::nullopt;
  return json::to_string(*v);
}

TEST(SseEvent, DataLinesIntoOneValue) {
  struct Row {
    std::string name;
    std::string block;
    std::optional<std::string> value;
  };
  const std::vector<Row> rows = {
      {"one space after the colon", "data: {\"a\":1}\n\n", R"({"a":1})"},
      {"no space", "data:{\"a\":1}\n\n", R"({"a":1})"},
      {"two spaces keep one", "data:  \"x\"\n\n", R"("x")"},
      {"two spaces inside a text", "data:  \" x\"\n\n", R"(" x")"},
      {"two data lines make one object", "data: {\"a\":\ndata: 1}\n\n", R"({"a":1})"},
      {"event, id, retry and comments are not data",
       "event: delta\nid: 7\nretry: 10\n: keep-alive\ndata: [1]\n\n", "[1]"},
      {"a carriage return ends a line", "event: x\r\ndata: 2\r\n\r\n", "2"},
      {"\"data\" without a colon is not data", "data\ndata: 3\n", "3"},
      {"[DONE]", "data: [DONE]\n\n", std::nullopt},
      {"[DONE] with white space around", "data:  [DONE] \n\n", std::nullopt},
      {"no data lines", "event: ping\n\n", std::nullopt},
      {"only a comment", ": OPENROUTER PROCESSING\n\n", std::nullopt},
      {"nothing", "", std::nullopt},
      {"data that is not JSON", "data: {\"a\":\n\n", std::nullopt},
      {"something after the value", "data: {} {}\n\n", std::nullopt},
      {"a repeated key is not relayed", "data: {\"a\":1,\"a\":2}\n\n", std::nullopt},
      {"an empty data line", "data:\n\n", std::nullopt},
      {"invalid UTF-8 is replaced", "data: \"caf\xe9\"\n\n", "\"caf\xef\xbf\xbd\""},
      {"no closing empty line", "data: {\"end\":true}", R"({"end":true})"},
      {"Data in capitals is not data", "Data: 1\n\n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(event(row.block), row.value);
  }
  // The reader's depth limit holds: a nesting too deep to read is dropped,
  // not a crash.
  EXPECT_EQ(event("data: " + std::string(100000, '[') + "\n\n"), std::nullopt);
}

// Everything the cutter gives for `pieces` fed in order, read as events,
// then what is left at the end.
std::vector<std::string> cut(const std::vector<std::string_view>& pieces) {
  ai::Cutter cutter;
  std::vector<std::string> out;
  for (auto piece : pieces) {
    cutter.feed(piece);
    while (auto block = cutter.next()) {
      if (auto v = event(*block)) out.push_back(*v);
    }
  }
  if (auto v = event(cutter.rest())) out.push_back(*v);
  return out;
}

std::vector<std::string> expected_events(const std::string& name) {
  auto list = json::parse(fakes::ai_fixture(name + ".events.json"));
  EXPECT_TRUE(list) << name;
  std::vector<std::string> out;
  if (!list) return out;
  for (const auto& v : list->as_array()) out.push_back(json::to_string(v));
  return out;
}

const std::vector<std::string> kTranscripts = {
    "responses-text",    "responses-tools",      "responses-refusal", "responses-cut",
    "responses-error",   "responses-openrouter", "anthropic-text",    "anthropic-tools",
    "anthropic-refusal", "anthropic-cut",        "anthropic-error",   "gemini-text",
    "gemini-tools",      "gemini-refusal",       "gemini-cut",        "gemini-error",
};

TEST(Cutter, EveryTranscriptSplitAnywhereGivesItsEvents) {
  for (const auto& name : kTranscripts) {
    SCOPED_TRACE(name);
    const std::string body = fakes::ai_fixture(name + ".sse");
    const auto want = expected_events(name);
    ASSERT_FALSE(want.empty());
    const std::string_view all(body);
    EXPECT_EQ(cut({all}), want);
    for (size_t k = 1; k < body.size(); ++k) {
      const auto got = cut({all.substr(0, k), all.substr(k)});
      if (got != want) {
        ADD_FAILURE() << "split at byte " << k;
        break;
      }
    }
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < body.size(); ++i) bytes.push_back(all.substr(i, 1));
    EXPECT_EQ(cut(bytes), want) << "one byte at a time";
    // Random splits into many pieces, over and over.
    std::mt19937 random(static_cast<unsigned>(body.size()));
    for (int round = 0; round < 50; ++round) {
      std::vector<std::string_view> pieces;
      for (size_t at = 0; at < body.size();) {
        const size_t n = std::min<size_t>(body.size() - at, 1 + random() % 300);
        pieces.push_back(all.substr(at, n));
        at += n;
      }
      ASSERT_EQ(cut(pieces), want) << "round " << round;
    }
  }
}

TEST(Cutter, CarriageReturnsGoOnArrival) {
  // CR LF CR LF ends a block like LF LF, also when the CRs and LFs arrive
  // apart.
  EXPECT_EQ(cut({"data: 1\r\n\r", "\n", "data: 2\r\n\r\n"}), (std::vector<std::string>{"1", "2"}));
  // Carriage returns alone never end a line or a block: the whole answer
  // is one block, read when it ends.
  EXPECT_EQ(cut({"data: {\"a\":\r\r", "1}\r\r"}), (std::vector<std::string>{R"({"a":1})"}));
  EXPECT_EQ(cut({"data: 1\r\rdata: 2\r\r"}), (std::vector<std::string>{}));
  ai::Cutter c;
  c.feed("data: 1\r\r\r\rdata: 2\r\r");
  EXPECT_EQ(c.next(), std::nullopt);
  EXPECT_EQ(c.rest(), "data: 1data: 2");
}

TEST(Cutter, BlocksAndWhatIsHeld) {
  ai::Cutter c;
  c.feed("a\n");
  EXPECT_EQ(c.next(), std::nullopt);
  c.feed("\nb");
  EXPECT_EQ(c.next(), "a\n\n");
  EXPECT_EQ(c.next(), std::nullopt);
  EXPECT_EQ(c.held(), 1u);
  c.feed("\n\n\n\nc\n");
  EXPECT_EQ(c.next(), "b\n\n");
  EXPECT_EQ(c.next(), "\n\n");
  EXPECT_EQ(c.next(), std::nullopt);
  EXPECT_EQ(c.rest(), "c\n");
  // Held bytes survive the cut blocks being dropped from the front.
  for (int i = 0; i < 1000; ++i) {
    c.feed("\ndata: " + std::to_string(i) + "\n");
    auto block = c.next();
    ASSERT_TRUE(block);
    EXPECT_EQ(event(*block), i == 0 ? std::nullopt : std::optional(std::to_string(i - 1)));
  }
  EXPECT_EQ(c.rest(), "data: 999\n");
}

}  // namespace
