/*
 * Checks the JSON reader against fixed tables and random input. The tables pair a text with the
 * value or the exact error message it must give, including line and column, and run first with
 * default options, then with a nesting limit and with duplicate keys refused. Random decimals are
 * compared with the standard library's conversion, and random trees are written out and read back,
 * which ties the reader to the writer and to compact_size. Parsing returns either a value or an
 * error string, so a result is checked before it is used. The generators have fixed seeds, so a
 * failing case comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "json/json.h"
#include "json/test_build.h"

namespace {

using json::Value;

using json_test::arr;
using json_test::obj;

struct Valid {
  std::string text;
  Value value;
};

TEST(Reader, ReadsValidTexts) {
  // An integer token stays an integer while it fits 64 signed bits; 9223372036854775808 is one too
  // many and becomes a double. A surrogate pair is joined: D83D DE00 gives 0x10000 + 0x3D * 0x400
  // + 0x200 = 0x1F600. In the bytes C3 28 only C3 is replaced, since 28 is a good "(" of its own.
  const Valid cases[] = {
      // numbers
      {"0", Value(0)},
      {"-0", Value(0)},  // an integer token that fits: the integer zero
      {"-0.0", Value(-0.0)},
      {"9223372036854775807", Value(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808", Value(std::numeric_limits<int64_t>::min())},
      {"9223372036854775808", Value(9223372036854775808.0)},
      {"-9223372036854775809", Value(-9223372036854775808.0)},
      {"123456789012345678901234567890", Value(1.2345678901234568e29)},
      {"5.0", Value(5.0)},
      {"1E2", Value(100.0)},
      {"1e+21", Value(1e21)},
      {"1e-07", Value(1e-7)},
      {"2.5e-3", Value(0.0025)},
      {"1.7976931348623157e308", Value(1.7976931348623157e308)},
      {"5e-324", Value(5e-324)},
      {"3e-324", Value(5e-324)},  // rounds to the smallest subnormal
      {"1e-400", Value(0.0)},     // underflow is zero, not an error
      {"0e999999", Value(0.0)},   // zero stays zero whatever its exponent
      {"0." + std::string(400, '0') + "1", Value(0.0)},
      // literals and white space around the value
      {" \t\r\n true \n", Value(true)},
      {"false", Value(false)},
      {"null", Value()},
      // strings
      {R"("\"\\\/\b\f\n\r\t")", Value("\"\\/\b\f\n\r\t")},
      {R"("\u00e9\u20AC\uD83D\uDE00")", Value("é€😀")},
      {R"("\u0000")", Value(std::string(1, '\0'))},
      {R"("\uD800")", Value("\uFFFD")},               // lone high surrogate
      {R"("\uDC00x")", Value("\uFFFDx")},             // lone low surrogate
      {R"("\uD800\u0041")", Value("\uFFFDA")},        // high then not a low
      {R"("\uD800\uD83D\uDE00")", Value("\uFFFD😀")},  // high then a whole pair
      {"\"\xC3\x28\"", Value("\uFFFD(")},             // ill-formed UTF-8 is mended
      {"\"a longer text \xF0\x9F\x98 cut\"", Value("a longer text \uFFFD cut")},
      {"\"\xFF\\n\"", Value("\uFFFD\n")},
      {"\"plain ascii text that is long enough to be read eight bytes at a time\"",
       Value("plain ascii text that is long enough to be read eight bytes at a time")},
      // containers
      {"[]", arr({})},
      {"{}", Value::empty_object()},
      {"[ 1 , [ ] , { } ]", arr({1, arr({}), Value::empty_object()})},
      {R"({"b":1,"a":{"d":[true],"c":null}})",
       obj({{"a", obj({{"c", Value()}, {"d", arr({true})}})}, {"b", 1}})},
      {R"({"k\u0041":1,"k\n":2})", obj({{"kA", 1}, {"k\n", 2}})},
      {R"({"a":1,"b":2,"a":3})", obj({{"a", 3}, {"b", 2}})},  // the later duplicate wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = json::parse(c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.value);
    // The kind is checked as well, so that an integer read as a double is caught whatever equality
    // makes of the two.
    EXPECT_EQ(r->kind(), c.value.kind());
  }
  // Zero and minus zero compare equal as doubles, so the sign has to be looked at directly. It
  // must also survive underflow, as in -1e-400.
  EXPECT_TRUE(std::signbit(*json::parse("-0.0")->as_double()));
  EXPECT_TRUE(std::signbit(*json::parse("-1e-400")->as_double()));
}

// Short decimals take a quicker path than long ones; both must give the
// nearest double, as the library's own conversion does.
TEST(Reader, DecimalTextsReadAsTheNearestDouble) {
  std::mt19937_64 rng(77);
  for (int i = 0; i < 50'000; ++i) {
    // The first digit is 1 to 9, because JSON refuses a leading zero before more digits. Up to 20
    // more follow, which is beyond what a 64-bit integer holds.
    std::string digits = std::to_string(1 + rng() % 9);
    for (size_t n = rng() % 21; n > 0; --n) digits += static_cast<char>('0' + rng() % 10);
    std::string text = (rng() % 2 ? "-" : "") + digits.substr(0, 1 + rng() % digits.size());
    // The digits not yet used go after the point; the subtraction takes the sign out of the count.
    // With digits 4071 and text "-40", 3 - 1 = 2 are used and the result is "-40.71".
    text += "." + digits.substr(text.size() - (text[0] == '-'));
    // When every digit went before the point nothing follows it, and JSON does not allow "40.".
    if (text.back() == '.') text += "0";
    if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    SCOPED_TRACE(text);
    double expected = 0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), expected).ec, std::errc());
    const auto r = json::parse(text);
    ASSERT_TRUE(r && r->is_double()) << text;
    // Comparing bits demands the same double exactly; a neighbour one step away fails.
    ASSERT_EQ(std::bit_cast<uint64_t>(*r->as_double()), std::bit_cast<uint64_t>(expected));
  }
}

struct Invalid {
  std::string text;
  std::string error;
};

TEST(Reader, RefusesInvalidTextsNamingLineAndColumn) {
  // Columns start at 1. Input that runs out reports the number of characters read, so "[1,2" gives
  // 4 and an empty text 0. A wrong character reports its own place, but a bad literal or an
  // out-of-range number reports where it starts, as in "[trux]" at column 2. In the case with é€
  // the x is the 7th character, though the 10th byte.
  const Invalid cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[]]", "trailing characters at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"Infinity", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[trux]", "expected value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 1"},
      {"[-1.5e400]", "number out of range at line 1 column 2"},
      {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000",
       "number out of range at line 1 column 1"},
      {"\"a\nb\"", "control character in a string at line 1 column 3"},
      {"\"a\\\x01\"", "invalid escape at line 1 column 4"},
      {R"("\x41")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\uD800\u12G4")", "invalid escape at line 1 column 12"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\"é€\" x]", "expected `,` or `]` at line 1 column 7"},  // columns count characters
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},   // no byte-order mark in JSON
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = json::parse(c.text);
    // The streamed part runs only when the check fails, and then r does hold a value to print.
    ASSERT_FALSE(r) << json::to_string(*r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// Builds depth copies of open, then inner, then as many of close: depth 2 with "[", "0" and "]"
// gives "[[0]]".
std::string nested(size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(Reader, NestingIsLimited) {
  EXPECT_TRUE(json::parse(nested(512, "[", "", "]")));
  EXPECT_TRUE(json::parse(nested(512, "{\"a\":", "1", "}")));
  EXPECT_EQ(json::parse(nested(513, "[", "", "]")).error(),
            "nesting deeper than 512 levels at line 1 column 513");
  // The column is still 513, so reading stops at the first bracket too many, however many follow.
  EXPECT_EQ(json::parse(nested(100'000, "[", "", "]")).error(),
            "nesting deeper than 512 levels at line 1 column 513");
  // Each opening is 5 characters, so three of them take 15 and the inner brace at column 16 starts
  // a fourth level.
  EXPECT_EQ(json::parse(nested(3, "{\"k\":", "{}", "}"), {.max_depth = 3}).error(),
            "nesting deeper than 3 levels at line 1 column 16");
  EXPECT_EQ(json::parse("[]", {.max_depth = 0}).error(),
            "nesting deeper than 0 levels at line 1 column 1");
  // The limit counts containers only, so a bare number passes even at 0.
  EXPECT_EQ(json::parse("7", {.max_depth = 0}).value(), Value(7));
  // A raised limit is honoured without recursion.
  const auto deep = json::parse(nested(1'000'000, "[", "0", "]"), {.max_depth = 1'000'000});
  ASSERT_TRUE(deep);
  // A million brackets on each side and one digit make 2,000,001 bytes. Measuring the value, and
  // freeing it afterwards, have to cope with the same depth.
  EXPECT_EQ(json::compact_size(*deep), 2'000'001u);
}

TEST(Reader, DuplicateKeysCanBeRefused) {
  const json::ParseOptions strict{.reject_duplicate_keys = true};
  const Invalid cases[] = {
      {R"({"a":1,"b":2,"a":3})", "duplicate key `a` at line 1 column 14"},
      {"{\"x\":{\n \"b\":1, \"a\":2, \"b\":3, \"a\":4}}", "duplicate key `b` at line 2 column 16"},
      {R"({"a-long-key-name":1,"a-long-key-name":2})",
       "duplicate key `a-long-key-name` at line 1 column 22"},
      {R"({"\u0061":1,"a":2})", "duplicate key `a` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::parse(c.text, strict).error(), c.error);
    // By default the same texts are accepted, so it is the option that refuses them.
    EXPECT_TRUE(json::parse(c.text));
  }
  // The two b keys belong to different objects, so they are no repeat.
  EXPECT_TRUE(json::parse(R"({"b":1,"a":{"b":2}})", strict));
}

// One named object directly under the root may repeat its keys, the later
// member winning; everywhere else a repeat is still refused.
TEST(Reader, OneObjectMayRepeatItsKeys) {
  const json::ParseOptions options{.reject_duplicate_keys = true, .later_wins_under = "map"};
  EXPECT_EQ(json::parse(R"({"map":{"b":1,"a":2,"b":3},"x":0})", options).value(),
            obj({{"map", obj({{"a", 2}, {"b", 3}})}, {"x", 0}}));
  // The exception covers neither a second "map" key in the root nor objects nested inside the map.
  // It also does not apply when "map" sits deeper, under an array root, or holds an array.
  const Invalid refused[] = {
      {R"({"map":{},"map":{}})", "duplicate key `map` at line 1 column 11"},
      {R"({"map":{"a":{"k":1,"k":2}}})", "duplicate key `k` at line 1 column 20"},
      {R"({"other":{"a":1,"a":2}})", "duplicate key `a` at line 1 column 17"},
      {R"({"x":{"map":{"a":1,"a":2}}})", "duplicate key `a` at line 1 column 20"},
      {R"([{"map":{"a":1,"a":2}}])", "duplicate key `a` at line 1 column 16"},
      {R"({"map":[{"a":1,"a":2}]})", "duplicate key `a` at line 1 column 16"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::parse(c.text, options).error(), c.error);
  }
}

// Random trees through the writer and back: every shape, key length and
// string length the reader has a separate path for.
Value random_value(std::mt19937_64& rng, int depth) {
  // Gives 0 to n - 1. The cast keeps the remainder unsigned, like the generator's output.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  auto random_text = [&] {
    static const std::string_view pieces[] = {
        "a", "key", "\"", "\\", "\n", "\x01", "é", "😀", "\xFF", "0123456789abcdef", "/"};
    std::string s;
    for (int i = pick(12); i > 0; --i) s += pieces[pick(std::size(pieces))];
    return s;
  };
  // At depth 0 only cases 0 to 4 can be drawn, which are plain values, so the recursion ends.
  // Above that, 5 and 6 give objects and 7 falls to the default, an array.
  switch (depth > 0 ? pick(8) : pick(5)) {
    case 0:
      return Value();
    case 1:
      return Value(pick(2) == 1);
    case 2: {
      const int64_t i = static_cast<int64_t>(rng());
      // Half the integers use the full 64-bit range; the others stay within -999 to 999, so short
      // numbers are tried too.
      return Value(pick(2) ? i : i % 1000);
    }
    case 3: {
      double d;
      const uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
      // Either any 64 bits taken as a double, or a multiple of 1/8 up to 124.875, which a double
      // holds exactly.
      return Value(pick(2) ? d : static_cast<double>(pick(1000)) / 8);
    }
    case 4:
      return Value(random_text());
    case 5:
    case 6: {
      std::vector<std::pair<std::string, Value>> members;
      for (int i = pick(6); i > 0; --i)
        members.emplace_back(random_text(), random_value(rng, depth - 1));
      return obj(std::move(members));
    }
    default: {
      std::vector<Value> elements;
      for (int i = pick(6); i > 0; --i) elements.push_back(random_value(rng, depth - 1));
      return arr(std::move(elements));
    }
  }
}

TEST(Reader, WrittenTextsReadBackEqual) {
  std::mt19937_64 rng(20240607);
  for (int i = 0; i < 3000; ++i) {
    const Value v = random_value(rng, 4);
    const std::string compact = json::to_string(v);
    SCOPED_TRACE(compact);
    // The size is worked out apart from the writing, so the two must agree to the byte.
    ASSERT_EQ(json::compact_size(v), compact.size());
    const auto back = json::parse(compact);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(*back, v);
    // Writing the value read back must give the same bytes, so one round trip already settles the
    // text.
    ASSERT_EQ(json::to_string(*back), compact);
    // The pretty text differs in white space alone, so it must read as the same value.
    ASSERT_EQ(json::parse(json::to_pretty(v)).value(), v);
  }
}

}  // namespace
