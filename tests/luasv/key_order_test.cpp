// The object keys of a table come out unique and in byte order however
// they arrive: in an order the reader has seen before, in a new order under
// the same key shape, with repeats, with long shared beginnings, in tables
// large and small. A plain reference (Value::object, later member wins)
// says what each table must give.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "luasv/luasv.h"
#include "support/xorshift.h"
#include "text/text.h"

namespace {

using Pairs = std::vector<std::pair<std::string, int64_t>>;

// One table of string keys as the game writes it.
std::string table_lua(const Pairs& pairs) {
  std::string lua = "{\n";
  for (const auto& [key, value] : pairs) {
    lua += "[" + luasv::quote(key) + "] = " + std::to_string(value) + ",\n";
  }
  return lua + "}";
}

json::Value reference(const Pairs& pairs) {
  std::vector<std::pair<std::string, json::Value>> members;
  for (const auto& [key, value] : pairs) members.emplace_back(text::decode_lossy(key), value);
  return json::Value::object(std::move(members));
}

// Reads the tables as the elements of one global, in order, and checks each.
void expect_tables(const std::vector<Pairs>& tables) {
  std::string lua = "x = {\n";
  for (const Pairs& t : tables) lua += table_lua(t) + ",\n";
  lua += "}\n";
  auto globals = luasv::parse(lua);
  ASSERT_TRUE(globals) << globals.error();
  const json::Value& x = globals->at("x");
  ASSERT_EQ(x.size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE("table " + std::to_string(i));
    ASSERT_EQ(json::to_string(x[i]), json::to_string(reference(tables[i])));
  }
}

TEST(LuasvKeyOrder, ShapesSeenBeforeAndTheirLookAlikes) {
  const std::string p = "aaaaaaaa";  // a full prefix that every key shares
  expect_tables({
      // The same keys in the same order, again and again.
      {{"zeta", 1}, {"alpha", 2}, {"mid", 3}},
      {{"zeta", 4}, {"alpha", 5}, {"mid", 6}},
      {{"zeta", 7}, {"alpha", 8}, {"mid", 9}},
      // Same lengths and prefixes in source order, other keys: the order
      // remembered for the first gives the wrong order for the second.
      {{p + "1", 1}, {p + "2", 2}, {p + "3", 3}},
      {{p + "3", 1}, {p + "2", 2}, {p + "1", 3}},
      {{p + "2", 1}, {p + "3", 2}, {p + "1", 3}},
      // The same shape again, now with a repeated key: the later one wins.
      {{p + "1", 1}, {p + "1", 2}, {p + "3", 3}},
      {{p + "3", 1}, {p + "1", 2}, {p + "3", 4}},
      // A key that is the start of another, and keys that differ only past
      // a zero byte.
      {{"a", 1}, {std::string("a\0", 2), 2}, {std::string("a\0\0", 3), 3}},
      {{std::string("a\0", 2), 1}, {"a", 2}, {std::string("a\0\0", 3), 3}},
      {{p + std::string("\0", 1), 1}, {p, 2}},
  });
}

TEST(LuasvKeyOrder, LongKeysDecidedAtTheirLastByte) {
  // Keys of every length around the word sizes, and one of 100,000 bytes,
  // that agree up to their last byte.
  std::vector<Pairs> tables;
  for (size_t length : {1, 7, 8, 9, 15, 16, 17, 24, 63, 64, 65, 100000}) {
    const std::string base(length - 1, 'k');
    tables.push_back({{base + "b", 1}, {base + "a", 2}, {base + "c", 3}, {base + "a", 4}});
    tables.push_back({{base + "c", 1}, {base + "a", 2}, {base + "b", 3}});
    tables.push_back({{base, 1}, {base + "a", 2}, {base.substr(0, length / 2), 3}});
  }
  expect_tables(tables);
}

TEST(LuasvKeyOrder, NonAsciiKeysAndValues) {
  expect_tables({
      {{"\xD0\xB6\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C", 1}, {"ascii", 2}, {"\xC3\xA9t\xC3\xA9", 3}},
      // Ill-formed keys are mended the same way wherever the bad byte sits
      // in a word, and a mended key may then equal another.
      {{"abcdefg\xFF", 1}, {"abcdefg\xEF\xBF\xBD", 2}},
      {{"\xD0\xB6\xD0\xB6\xD0\xB6\xD0", 1}, {"\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6", 2}},
      {{"\xE0\x80\x80x", 1}, {"\xED\xA0\x80", 2}, {"\xF4\x90\x80\x80", 3}, {"\xF0\x9F\x98\x80", 4}},
  });
  // String values with a non-ASCII run that breaks off at each offset.
  for (size_t at = 0; at < 20; ++at) {
    std::string raw;
    for (size_t i = 0; i < at; ++i) raw += i % 3 == 0 ? "\xD0\xB6" : "a";
    raw += "\xD0";  // a lead byte without its continuation
    raw += "tail";
    SCOPED_TRACE(at);
    auto globals = luasv::parse("x = " + luasv::quote(raw));
    ASSERT_TRUE(globals) << globals.error();
    EXPECT_EQ(*globals->at("x").as_string(), text::decode_lossy(raw));
  }
}

// Large key sets are ordered a byte at a time over only the byte values
// that occur: keys whose bytes sit at both ends of the range, only a few
// values wide, or all alike up to a late byte.
TEST(LuasvKeyOrder, LargeKeySetsAcrossTheByteRange) {
  std::vector<Pairs> tables(4);
  const std::vector<std::string> kEnds = {"\x01", "\x7F", "\xF4\x8F\xBF\xBF", "\xC2\x80",
                                          "0",    "~",    "\xEF\xBF\xBD"};
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string((i * 7919) % 1000);
    tables[0].push_back({kEnds[i % kEnds.size()] + n + kEnds[(i / 7) % kEnds.size()], i});
    tables[1].push_back({std::string(1, static_cast<char>('0' + i % 3)) + n, i});
    tables[2].push_back({"same prefix and then " + n, i});
    tables[3].push_back({std::string(i % 40, '\x7F') + n, i});
  }
  tables[2].push_back({"same prefix and then 17", -1});  // a repeat, late
  // Longer shared beginnings than are ordered eight bytes at a time, keys
  // that end where a word of them does, and ones that go on with a zero
  // byte there, which the zero padding of an ended key must not equal.
  Pairs deep;
  for (size_t length : {8, 16, 24, 72, 80, 200}) {
    const std::string base(length, 'k');
    for (int i = 0; i < 20; ++i) deep.push_back({base + std::to_string(i % 17), i});
    deep.push_back({base, 1});
    deep.push_back({base + std::string(1, '\0'), 2});
    deep.push_back({base + std::string(8, '\0'), 3});
  }
  tables.push_back(deep);
  // The last key of a long run sorted by its second word, beside a key
  // whose first word is that same word and whose second word is too.
  Pairs neighbours;
  for (int i = 0; i < 20; ++i)
    neighbours.push_back({"PPPPPPPPA000000" + std::to_string(i % 10), i});
  neighbours.push_back({"PPPPPPPPZZZZZZZZ", 1});
  neighbours.push_back({"ZZZZZZZZZZZZZZZZ", 2});
  tables.push_back(neighbours);
  expect_tables(tables);
}

// Many tables with a few shapes and random changes to them (keys swapped,
// replaced by a look-alike of the same length and prefix, repeated), small
// and large: every path through the ordering, thousands of times.
TEST(LuasvKeyOrder, ThousandsOfPerturbedTables) {
  testing_support::Xorshift next{0x2545F4914F6CDD1Dull};
  const auto key = [&](uint64_t r) {
    // Few distinct keys, many sharing their first eight bytes or more.
    static const std::string stems[] = {"", "k", "shared__", "shared__prefix_", "\xD0\xB6\xD0\xB6"};
    std::string k = stems[r % 5];
    for (uint64_t n = (r >> 3) % 4; n > 0; --n) k += static_cast<char>('a' + (r >> (8 + n)) % 3);
    return k;
  };
  std::vector<Pairs> shapes;
  for (size_t size : {2, 3, 5, 16, 17, 40, 127, 128, 300, 5000}) {
    Pairs shape;
    for (size_t i = 0; i < size; ++i) shape.emplace_back(key(next()) + std::to_string(i), 0);
    shapes.push_back(std::move(shape));
  }
  std::vector<Pairs> tables;
  for (int round = 0; round < 3000; ++round) {
    Pairs t = shapes[next() % shapes.size()];
    if (t.size() > 1000 && round % 50 != 0) continue;  // the largest seldom
    for (auto& [k, v] : t) v = static_cast<int64_t>(next() % 1000);
    switch (next() % 5) {
      case 0:
        break;  // as before
      case 1:
        std::swap(t[next() % t.size()], t[next() % t.size()]);
        break;
      case 2: {
        std::string& k = t[next() % t.size()].first;
        if (!k.empty()) k.back() = static_cast<char>('a' + next() % 26);
        break;
      }
      case 3:
        t[next() % t.size()].first = t[next() % t.size()].first;
        break;
      default:
        for (auto& [k, v] : t) k = key(next());  // mostly repeats
        break;
    }
    tables.push_back(std::move(t));
  }
  expect_tables(tables);
}

}  // namespace
