/*
 * Pins the exact bytes of JSON output, both from finished values and from a writer that is fed a
 * record call by call. Values come out with their keys in byte order, whereas the record writer
 * keeps the order of the calls, and a value put inside a record still follows its own order. The
 * compact size is checked against the written text, and deep nesting is parsed back to compare
 * with its source.
 */
#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"
#include "json/test_build.h"

namespace {

using json::Value;

using json_test::arr;
using json_test::obj;

// A float with a whole value keeps ".0" or an exponent, so its text cannot be taken for an
// integer.
TEST(Writer, FloatTextIsPinned) {
  struct Case {
    double d;
    std::string_view text;
  };
  // In these rows the shorter notation wins: 1e7 takes five characters against eight digits, while
  // 9007199254740992 takes 16 against 21 with an exponent. The literal ending in 993 is 2^53 + 1,
  // which no double can hold, so it is already rounded to 2^53 before formatting.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {100.0, "100.0"},
      {123456.0, "123456.0"},
      {1e7, "1e+07"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992.0"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::format_double(c.d), c.text);
    // For infinity the two checks take different paths: format_double writes null itself, while
    // the value has become null on construction.
    EXPECT_EQ(json::to_string(Value(c.d)), c.text);
  }
}

struct TextCase {
  const char* name;
  Value value;
  std::string_view compact;
};

const std::vector<TextCase>& text_cases() {
  // Built on the first call and kept, with the expected texts as views of string literals that
  // live as long. The zero byte is appended separately because the literal before it is read only
  // up to its first zero. The byte 0x7f is expected unescaped.
  static const std::vector<TextCase> cases = {
      {"null", Value(), "null"},
      {"booleans", arr({true, false}), "[true,false]"},
      {"int extremes",
       arr({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0}),
       "[-9223372036854775808,9223372036854775807,0]"},
      {"int and float", arr({5, 5.0}), "[5,5.0]"},
      {"escapes", Value(std::string("\"\\\b\f\n\r\t\x01\x1f\x7f/é😀") + std::string(1, '\0')),
       R"("\"\\\b\f\n\r\t\u0001\u001f)"
       "\x7f/é😀"
       R"(\u0000")"},
      {"long text with one escape at the end", Value(std::string(30, 'a') + "\n"),
       "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\n\""},
      {"keys in byte order, escaped too",
       obj({{"z", 1}, {"a\"b", arr({})}, {"B", Value::empty_object()}, {"é", "x"}}),
       R"({"B":{},"a\"b":[],"z":1,"é":"x"})"},
      {"nested", arr({obj({{"k", arr({arr({}), 1.5})}}), Value()}), R"([{"k":[[],1.5]},null])"},
  };
  return cases;
}

TEST(Writer, CompactTextAndItsSize) {
  for (const auto& c : text_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::to_string(c.value), c.compact);
    EXPECT_EQ(json::compact_size(c.value), c.compact.size());
    // write appends, so text already in the string has to survive.
    std::string appended = "prefix:";
    json::write(appended, c.value);
    EXPECT_EQ(appended, "prefix:" + std::string(c.compact));
  }
}

// Two spaces for each level, empty containers closed on the same line, and no newline at the end.
TEST(Writer, PrettyTextIsByteExact) {
  const Value v = obj({{"b", arr({1, arr({}), obj({{"x", Value()}})})},
                       {"a", 1},
                       {"c", Value::empty_object()},
                       {"d", "tab\there"}});
  EXPECT_EQ(json::to_pretty(v),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    [],\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": \"tab\\there\"\n"
            "}");
  EXPECT_EQ(json::to_pretty(Value(2.0)), "2.0");
  EXPECT_EQ(json::to_pretty(arr({})), "[]");
}

TEST(Writer, RecordsKeepTheirKeyOrderInBothStyles) {
  // Takes the writer by value, so one sequence of calls serves both styles and each run starts
  // with a fresh writer.
  auto record = [](json::Writer w) {
    w.begin_object()
        .key("zeta")
        .value(1)
        .key("alpha")
        .begin_array()
        .value("x")
        .begin_object()
        .end_object()
        .value(obj({{"b", 2}, {"a", arr({1})}}))
        .end_array()
        .key("empty")
        .begin_array()
        .end_array()
        .key("none")
        .null()
        .key("ratio")
        .value(0.5)
        .end_object();
    return w.take();
  };
  EXPECT_EQ(record(json::Writer()),
            R"({"zeta":1,"alpha":["x",{},{"a":[1],"b":2}],"empty":[],"none":null,"ratio":0.5})");
  // The value written inside the array takes its indent from the record around it: its members
  // stand at six spaces, three levels deep.
  EXPECT_EQ(record(json::Writer(json::Writer::Style::Pretty)),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    \"x\",\n"
            "    {},\n"
            "    {\n"
            "      \"a\": [\n"
            "        1\n"
            "      ],\n"
            "      \"b\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": null,\n"
            "  \"ratio\": 0.5\n"
            "}");
}

TEST(Writer, RecordWriterStartsAfreshAfterTake) {
  json::Writer w;
  w.begin_object().key("a\n\xFF").value(1).end_object();
  EXPECT_EQ(w.take(), "{\"a\\n\xEF\xBF\xBD\":1}");
  // Nothing may carry over from the first text, neither its bytes nor a comma before the new
  // array.
  w.begin_array().value(2).end_array();
  EXPECT_EQ(w.take(), "[2]");
}

TEST(Writer, PrettyDeepNestingNeedsNoStack) {
  // The pretty text grows with the square of the depth, so this stays
  // moderate; the compact writer is taken to a million levels elsewhere.
  Value v = Value(1);
  // With 3000 levels the indents alone come to about 18 million bytes.
  for (int i = 0; i < 3000; ++i) v = arr({std::move(v)});
  const std::string text = json::to_pretty(v);
  EXPECT_EQ(text.substr(0, 6), "[\n  [\n");
  // The depth limit equals the number of levels exactly, so raising the loop count means raising
  // it too.
  EXPECT_EQ(json::parse(text, {.max_depth = 3000}).value(), v);
}

}  // namespace
