/*
 * Feeds short Lua texts to luasv::parse and compares the outcome, printed as compact JSON, with an
 * expected literal. One helper takes a whole file; the other puts "x = " before a value and reads
 * back the global x. Both turn a failed parse into a string starting with "error: ", so a table of
 * cases can mix good and bad input and compare plain text. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.h"
#include "luasv/luasv.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The globals as compact JSON (keys in byte order), or the error text.
std::string read(std::string_view file) {
  // A failed parse comes back as text instead of stopping the test, so a mismatch shows the
  // parser's own message beside the JSON that was expected.
  auto globals = luasv::parse(file);
  if (!globals) return "error: " + globals.error().text;
  std::vector<std::pair<std::string, json::Value>> members(globals->begin(), globals->end());
  return json::to_string(json::Value::object(std::move(members)));
}

// The value of x in "x = <text>".
std::string value_of(std::string_view lua) {
  // The s suffix makes a temporary std::string that can be appended to. The prefix adds no line
  // break, so line numbers in error texts are those of the value itself.
  auto globals = luasv::parse("x = "s.append(lua));
  if (!globals) return "error: " + globals.error().text;
  return json::to_string(globals->at("x"));
}

// Both fields are views of string literals, which live as long as the program, so a Case owns
// nothing. In the error tests the second field holds only the tail of the message, and the loop
// there adds the common start.
struct Case {
  std::string_view lua;
  std::string_view json;
};

// Uses EXPECT, not ASSERT, so one bad case does not hide those after it. The trace names the Lua
// text, which the comparison alone would not show.
void check_values(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lua);
    EXPECT_EQ(value_of(c.lua), c.json);
  }
}

// Assignments need no separator, and the last one to a name wins. A global set to nil stays as
// null, unlike a nil inside a table, which is dropped. A long comment left open runs to the end
// without an error, while a long string left open is one. A leading UTF-8 byte order mark is
// skipped.
TEST(LuasvFile, BlanksCommentsAndAssignments) {
  struct FileCase {
    std::string lua;
    std::string_view json;
  };
  const FileCase cases[] = {
      {"", "{}"},
      {" \t\r\n\f-- only a comment", "{}"},
      {"--[==[ long\n comment ]==] --[[ never closed", "{}"},
      {"\xEF\xBB\xBFx = 1", R"({"x":1})"},
      {"x = 1 x = 2", R"({"x":2})"},
      {"x = nil", R"({"x":null})"},
      {"b = 1\na = 'a'\n_z9 = true", R"({"_z9":true,"a":"a","b":1})"},
      // A line comment ends at its line feed; one at the very end needs none.
      {"x = -- note\n 3 -- last", R"({"x":3})"},
      // "--[" without a second bracket is a line comment.
      {"--[ x = 1\ny = 2", R"({"y":2})"},
      {"x\n=\n{\n}\n", R"({"x":{}})"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.lua);
    EXPECT_EQ(read(c.lua), c.json);
  }
}

// true, false and nil are taken whole and only whole; a lone blank is
// stepped over wherever one may stand, a comment right after it included.
TEST(LuasvFile, WordsAndLoneBlanksAtTheirEdges) {
  // The nil in {true,false,nil,true} uses up position 3 but stores nothing. The keys left are 1, 2
  // and 4, which have a gap, so the table reads as an object with text keys.
  check_values({
      {"true", "true"},
      {"false", "false"},
      {"{true,false,nil,true}", R"({"1":true,"2":false,"4":true})"},
      {"{nil}", "{}"},
      {"{false}", "[false]"},
      {"truex", "error: SavedVariables parse error at line 1: unexpected word truex"},
      {"true_", "error: SavedVariables parse error at line 1: unexpected word true_"},
      {"nil9", "error: SavedVariables parse error at line 1: unexpected word nil9"},
      {"fals", "error: SavedVariables parse error at line 1: unexpected word fals"},
      {"{ 1 , 2 }", "[1,2]"},
      {"{\t1\t;\t2}", "[1,2]"},
      {"{1 --[[c]] , 2 --c\n}", "[1,2]"},
      {"{ -1, [ 2 ] = 2 }", "[-1,2]"},
      {"1 ", "1"},
      {"1 --", "1"},
  });
}

// A table reads as an array when its kept keys are the integers 1 to n, once each, in whatever
// order they were written: [3], [1], [2] gives ["a","b","c"]. A gap, another kind of key or a
// repeated key makes it an object, and so does having no entries. With a repeated key the later
// value wins.
TEST(LuasvTables, ArraysAndObjects) {
  // Entries without a key count 1, 2, 3 on their own, whatever explicit keys stand between them:
  // in {x = 1, 'p', [5] = 'q'} the 'p' gets key 1. So {[1] = 7, 8} writes key 1 twice and ends as
  // 8. A nil entry is skipped and does not erase an earlier one, so {[1]='a', [1]=nil} keeps "a".
  // Keys meet as text in the object: 1 and '1' collide, while 2.0 stays "2.0".
  check_values({
      {"{}", "{}"},
      {"{nil}", "{}"},
      {"{1, nil}", "[1]"},
      {"{nil, 2}", R"({"2":2})"},
      {"{1 2 3}", "[1,2,3]"},
      {"{[3]='c', [1]='a', [2]='b'}", R"(["a","b","c"])"},
      {"{[1]='a', [1]='b'}", R"({"1":"b"})"},
      {"{[1] = 7, 8}", R"({"1":8})"},
      {"{8, [1] = 7}", R"({"1":7})"},
      {"{[2]='b'}", R"({"2":"b"})"},
      {"{[0]='z', 'a'}", R"({"0":"z","1":"a"})"},
      {"{[1]='a', [1]=nil}", R"(["a"])"},
      {"{[-1]=5}", R"({"-1":5})"},
      {"{[true]=1, [false]=0}", R"({"false":0,"true":1})"},
      {"{[2.5]=1}", R"({"2.5":1})"},
      {"{[2.0]=1}", R"({"2.0":1})"},
      {"{[1e100]=1}", R"({"1e+100":1})"},
      {"{[nil]=1, [{}]=2}", R"({"null":2})"},
      {"{[1]=1, ['1']=2}", R"({"1":2})"},
      {"{['1']=2, [1]=1}", R"({"1":1})"},
      {"{[ [[k]] ] = 1}", R"({"k":1})"},
      {"{[9223372036854775807]=1, [-9223372036854775808]=2}",
       R"({"-9223372036854775808":2,"9223372036854775807":1})"},
      {"{a = 1; b = 2,}", R"({"a":1,"b":2})"},
      {"{a\t\r\n=\n1}", R"({"a":1})"},
      {"{_ = 1, a_1 = 2, A = 3}", R"({"A":3,"_":1,"a_1":2})"},
      {"{a = 1, a = 2}", R"({"a":2})"},
      {"{x = 1, 'p', [5] = 'q'}", R"({"1":"p","5":"q","x":1})"},
      {"{[[long]], 'two'}", R"(["long","two"])"},
      {"{{}, {1}, {a = {}}}", R"([{},[1],{"a":{}}])"},
      {"{ 'a', -- [1]\n 'b', -- [2]\n}", R"(["a","b"])"},
      {"{nil, nil, 3, x = nil}", R"({"3":3})"},
      // A dropped entry's text key does not keep the rest from an array.
      {"{'a', x = nil, 'b'}", R"(["a","b"])"},
      {"{[2]='b', ['k']=nil, [1]={}}", R"([{},"b"])"},
      {"{x = {}, [1] = 1}", R"({"1":1,"x":{}})"},
  });
}

// Whole decimals stay integers while they fit 64 signed bits; one past either end turns into a
// float, so 9223372036854775808 prints with ".0". Hex that does not fit becomes null instead,
// though leading zeros do not count against it. Integer -0 loses its sign and -0.0 keeps it. In
// {1.#INF, 2} the null is dropped like nil but still takes position 1, leaving only key 2.
TEST(LuasvNumbers, IntegersFloatsAndNonFinite) {
  check_values({
      {"5", "5"},
      {"5.0", "5.0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"+5", "5"},
      {"007", "7"},
      {"5.", "5.0"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"1e5", "1e+05"},
      {"1E+2", "100.0"},
      {"2.5e-3", "0.0025"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808.0"},
      {"-9223372036854775809", "-9223372036854775808.0"},
      {"0x1F", "31"},
      {"0X1f", "31"},
      {"-0x10", "-16"},
      {"+0x10", "16"},
      {"0x7FFFFFFFFFFFFFFF", "9223372036854775807"},
      {"0x00000000000000000001", "1"},
      {"0x", "null"},
      {"0x8000000000000000", "null"},
      {"0x10000000000000000", "null"},
      // Overflow is non-finite (null); underflow is zero; subnormals stay.
      {"1e309", "null"},
      {"-1e309", "null"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0.000001e-400", "0.0"},
      {"4.9e-324", "5e-324"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"1e99999999999999999999", "null"},
      {"0e99999999999999999999", "0.0"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"-inf", "null"},
      {"+INF", "null"},
      {"-Infinity", "null"},
      {"-nan", "null"},
      {"1.#INF", "null"},
      {"-1.#IND", "null"},
      {"1.#QNAN", "null"},
      {"inf", "null"},
      {"nan", "null"},
      {"{1.#INF, 2}", R"({"2":2})"},
  });
}

TEST(LuasvStrings, QuotesAndEscapes) {
  check_values({
      {R"("plain")", R"("plain")"},
      {R"('single "inner"')", R"("single \"inner\"")"},
      {R"("it's")", R"("it's")"},
      {"\"raw\nline\"", R"("raw\nline")"},
      {R"("\a\b\f\n\r\t\v")", R"("\u0007\b\f\n\r\t\u000b")"},
      {"\"a\\\nb\"", R"("a\nb")"},
      {"\"a\\\r\nb\"", R"("a\nb")"},
      {"\"a\\\rb\"", R"("a\nb")"},
      {R"("\x41\x4a\x4A")", R"("AJJ")"},
      {R"("\0677")", R"("C7")"},
      {R"("\300")", R"(",")"},
      {R"("\65\066x")", R"("ABx")"},
      {R"("\0")", R"("\u0000")"},
      {"\"nul\0inside\""sv, R"("nul\u0000inside")"},
      {"\"a\\z  \n\t  b\"", R"("ab")"},
      {R"("\\")", R"("\\")"},
      {R"("\q\"\'")", R"("q\"'")"},
      {R"("\u{41}")", R"("u{41}")"},
      {"\"\xC3\xA9\"", "\"\xC3\xA9\""},
      {"\"\xC3\x28\"", "\"\xEF\xBF\xBD(\""},
      {R"("\xC3\x28")", "\"\xEF\xBF\xBD(\""},
      {"\"\xF0\x9F\x98\"", "\"\xEF\xBF\xBD\""},
      {"\"\xFF\xFE\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"{[\"\xC3\"] = 1}", "{\"\xEF\xBF\xBD\":1}"},
  });
}

// Only a closing bracket with the same number of = signs ends the string, and backslashes inside
// are plain text. One line break right after the opening is dropped: LF, CR, or CR LF as a pair.
// LF CR is not such a pair, so its CR stays.
TEST(LuasvStrings, LongBrackets) {
  check_values({
      {"[[plain]]", R"("plain")"},
      {"[==[a ]] ]=] b]==]", R"("a ]] ]=] b")"},
      {"[=[\\n stays]=]", R"("\\n stays")"},
      {"[[\nfirst line lost]]", R"("first line lost")"},
      {"[[\r\nCR LF lost]]", R"("CR LF lost")"},
      {"[[\rCR lost]]", R"("CR lost")"},
      {"[[\n\rLF only]]", R"("\rLF only")"},
      {"[[\n\nsecond kept]]", R"("\nsecond kept")"},
      {"[[]]", R"("")"},
      {"[[\xC3\x28]]", "\"\xEF\xBF\xBD(\""},
  });
}

// Text that ends too early is reported at the line where the input ran out, not where the string
// or table began. Blanks and line breaks may stand between a field name and its =, but a comment
// may not, so {a --c fails on the word a. Hex digits stop at the first other letter: 0x1Fg reads
// as 0x1F, then g as the next global's name. A decimal takes the letters along, so 5abc is one bad
// number.
TEST(LuasvErrors, DetailsAndLines) {
  const Case cases[] = {
      {"x", "line 1: expected = after x"},
      {"a.b = 1", "line 1: expected = after a"},
      {"x = 1; y = 2", "line 1: unexpected character ';'"},
      {";", "line 1: unexpected character ';'"},
      {"1 = 2", "line 1: unexpected character '1'"},
      {"x = ", "line 1: unexpected end of file"},
      {"x = {a = }", "line 1: unexpected character '}'"},
      {"x = {a = 1", "line 1: unterminated table"},
      {"x = {\n1,\n2,\n", "line 4: unterminated table"},
      {"x = {a --c\n = 1}", "line 1: unexpected word a"},
      {"x = {true = 1}", "line 1: unexpected character '='"},
      {"x = {nil = 1}", "line 1: unexpected character '='"},
      {"x = {,1}", "line 1: unexpected character ','"},
      {"x = {1,,2}", "line 1: unexpected character ','"},
      {"x = {a == 1}", "line 1: unexpected word a"},
      {"x = {foo}", "line 1: unexpected word foo"},
      {"x = {abc", "line 1: unexpected word abc"},
      {"x = True", "line 1: unexpected word True"},
      {"x = NIL", "line 1: unexpected word NIL"},
      {"x = infinity", "line 1: unexpected word infinity"},
      {"x = [5]", "line 1: unexpected ["},
      {"x = [=5]", "line 1: unexpected ["},
      {"x = {[1 = 2}", "line 1: expected ]"},
      {"x = {[1] 2}", "line 1: expected ="},
      {"x = {[1]", "line 1: expected ="},
      {"x = {[", "line 1: unexpected end of file"},
      {"x = {[1]=", "line 1: unexpected end of file"},
      {"x = \"abc", "line 1: unterminated string"},
      {"x = \"a\nb\nc", "line 3: unterminated string"},
      {"x = 'a\"", "line 1: unterminated string"},
      {"x = \"a\\", "line 1: unterminated string"},
      {"x = \"\\z  \n ", "line 2: unterminated string"},
      {"x = \"\\x4\"", "line 1: bad \\x escape"},
      {"x = \"\\xg0\"", "line 1: bad \\x escape"},
      {"x = \"\\x4", "line 1: bad \\x escape"},
      {"x = [==[abc]]\n\n", "line 3: unterminated long string"},
      {"x = [[abc]=]", "line 1: unterminated long string"},
      {"x = 5abc", "line 1: bad number \"5abc\""},
      {"x = -", "line 1: bad number \"-\""},
      {"x = +", "line 1: bad number \"+\""},
      {"x = 1e", "line 1: bad number \"1e\""},
      {"x = 1e+", "line 1: bad number \"1e+\""},
      {"x = .", "line 1: bad number \".\""},
      {"x = 1..2", "line 1: bad number \"1..2\""},
      {"x = 1.5.2", "line 1: bad number \"1.5.2\""},
      {"x = 0x1Fg", "line 1: expected = after g"},
      {"x = 12 .", "line 1: unexpected character '.'"},
      {"\n\nx = @", "line 3: unexpected character '@'"},
      {"@", "line 1: unexpected character '@'"},
      // Positions: the start of a bad number, just after an unexpected word,
      // just after the x of a bad escape.
      {"x = {\n5abc\n}", "line 2: bad number \"5abc\""},
      {"x = {\nfoo\n}", "line 2: unexpected word foo"},
      {"x = \"\n\\x\nq\"", "line 2: bad \\x escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lua);
    // Completes each tail from the table with the start that these messages share.
    EXPECT_EQ(read(c.lua), "error: SavedVariables parse error at "s.append(c.json));
  }
}

TEST(LuasvErrors, OffendingCharacterIsQuotedReadably) {
  const Case cases[] = {
      {"\0"sv, R"('\0')"},
      {"\x01", R"('\u{1}')"},
      {"\v", R"('\u{b}')"},
      {"\\", R"('\\')"},
      {"'", R"('\'')"},
      {"\"", R"('"')"},
      {"\x7F", R"('\u{7f}')"},
      {"\x85", R"('\u{85}')"},
      {"\xA0", R"('\u{a0}')"},
      {"\xAD", R"('\u{ad}')"},
      {"\xE9", "'\xC3\xA9'"},
      {"\xFF", "'\xC3\xBF'"},
      {"~", "'~'"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes NUL and other raw bytes, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.lua)));
    EXPECT_EQ(read(c.lua),
              "error: SavedVariables parse error at line 1: unexpected character "s.append(c.json));
    // The same byte where a table entry's value must start (quotes would
    // start a string there).
    if (c.lua == "'" || c.lua == "\"") continue;
    // The table is closed, so the byte itself is the only thing that can fail. The message must
    // match the one at the top level.
    EXPECT_EQ(read("x = {"s.append(c.lua).append("}")),
              "error: SavedVariables parse error at line 1: unexpected character "s.append(c.json));
  }
}

TEST(LuasvErrors, NestingIsBounded) {
  // The deepest allowed nesting reads; one more level fails at its brace,
  // key expressions counting like values.
  std::string deepest =
      "x = " + std::string(luasv::MAX_DEPTH, '{') + std::string(luasv::MAX_DEPTH, '}');
  auto ok = luasv::parse(deepest);
  // Has to stop the test on failure, because the next line reads through the result.
  ASSERT_TRUE(ok) << ok.error();
  const json::Value* v = &ok->at("x");
  // Each outer table holds one entry without a key, so it reads as an array and index 0 goes one
  // level in. Starting at 1 makes MAX_DEPTH - 1 steps: for {{{}}}, two steps reach the innermost
  // table, which is empty and therefore an object.
  for (size_t d = 1; d < luasv::MAX_DEPTH; ++d) v = &(*v)[size_t{0}];
  EXPECT_TRUE(v->is_object());

  const std::string too_deep_error =
      "error: SavedVariables parse error at line 2: too deeply nested";
  EXPECT_EQ(read("x = " + std::string(luasv::MAX_DEPTH, '{') + "\n{}"), too_deep_error);
  EXPECT_EQ(read("x = " + std::string(luasv::MAX_DEPTH, '{') + "[\n{}] = 1"), too_deep_error);
  // A hostile file: nothing recursive may run off the stack.
  EXPECT_EQ(read("x = " + std::string(100'000, '{')),
            "error: SavedVariables parse error at line 1: too deeply nested");
}

}  // namespace
