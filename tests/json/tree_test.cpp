// Trees built in memory of their own: the values are the same as those of
// the general builders, and any part of a tree keeps the whole alive for as
// long as it is held, on any thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/test_build.h"
#include "text/text.h"

namespace {

using json::TreeBuilder;
using json::Value;
using json_test::arr;
using json_test::obj;

using Members = std::vector<std::pair<std::string_view, Value>>;

// Strings and keys across the lengths where their layout changes: inline
// keys end at 6 bytes, a member's inline string at 8, any inline string at
// 15; with bytes beyond ASCII and ill-formed ones.
const std::vector<std::string> kTexts = {"",
                                         "k",
                                         "sixsix",
                                         "seven77",
                                         "eight888",
                                         "nine99999",
                                         "fifteen-bytes!!",
                                         "sixteen-bytes!!!",
                                         "a rather longer text for a block",
                                         "caf\xC3\xA9",
                                         "bad \xC3\x28 byte"};

Value built_by(TreeBuilder& tree) {
  std::vector<Value> strings;
  for (const std::string& t : kTexts) strings.push_back(tree.string(t));
  Members members;
  std::vector<std::string> keys;
  for (const std::string& t : kTexts) {
    if (t.empty() || t.find('\xC3') != std::string::npos) continue;
    keys.push_back(t);
  }
  std::sort(keys.begin(), keys.end());
  for (const std::string& k : keys) members.emplace_back(k, tree.string(k + " as a value"));
  Members nested;
  nested.emplace_back("list", tree.array(strings));
  nested.emplace_back("map", tree.object(members));
  nested.emplace_back("n", Value(5));
  return tree.object(nested);
}

Value built_in_general() {
  std::vector<Value> strings;
  for (const std::string& t : kTexts) strings.emplace_back(t);
  std::vector<std::pair<std::string, Value>> members;
  for (const std::string& t : kTexts) {
    if (t.empty() || t.find('\xC3') != std::string::npos) continue;
    members.emplace_back(t, Value(t + " as a value"));
  }
  return obj({{"list", arr(strings)}, {"map", obj(members)}, {"n", 5}});
}

TEST(Tree, ValuesEqualTheGeneralBuildersAndReadTheSame) {
  TreeBuilder tree;
  const Value built = built_by(tree);
  const Value expected = built_in_general();
  EXPECT_EQ(built, expected);
  EXPECT_EQ(json::to_string(built), json::to_string(expected));
  for (const std::string& t : kTexts) {
    SCOPED_TRACE(t);
    if (t.empty() || t.find('\xC3') != std::string::npos) continue;
    const Value* v = built["map"].find(t);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->as_string(), t + " as a value");
  }
  EXPECT_EQ(built["list"][9].as_string(), "caf\xC3\xA9");
  EXPECT_EQ(built["list"][10].as_string(), "bad \xEF\xBF\xBD( byte");
}

// Short strings as member values, whose bytes would otherwise meet the key.
TEST(Tree, MemberValuesOfEveryShortLengthKeepTheirKeys) {
  TreeBuilder tree;
  std::vector<std::string> keys, texts;
  for (int n = 0; n <= 16; ++n) {
    keys.push_back(std::string(1, static_cast<char>('a' + n)) + std::string(n, 'k'));
    texts.push_back(std::string(n, static_cast<char>('A' + n)));
  }
  Members members;
  std::vector<std::pair<std::string, Value>> general;
  for (size_t i = 0; i < keys.size(); ++i) {
    members.emplace_back(keys[i], tree.string(texts[i]));
    general.emplace_back(keys[i], Value(texts[i]));
  }
  const Value built = tree.object(members);
  const Value expected = obj(general);
  for (const Value* v : {&built, &expected}) {
    ASSERT_EQ(v->size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(keys[i]);
      EXPECT_EQ(v->as_object()[i].key(), keys[i]);
      EXPECT_EQ(v->as_object()[i].value().as_string(), texts[i]);
      EXPECT_EQ((*v)[keys[i]].as_string(), texts[i]);
    }
  }
  EXPECT_EQ(built, expected);
}

TEST(Tree, AnyPartKeepsTheTreeAfterTheBuilderAndTheRootAreGone) {
  Value list, text;
  std::vector<json::Member> members;
  {
    TreeBuilder tree;
    const Value root = built_by(tree);
    list = root["list"];
    text = root["list"][8];
    for (const json::Member& m : root["map"].as_object()) members.push_back(m);
  }
  EXPECT_EQ(list[8].as_string(), "a rather longer text for a block");
  EXPECT_EQ(text.as_string(), "a rather longer text for a block");
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members.back().key(), "sixteen-bytes!!!");
  EXPECT_EQ(members.back().value().as_string(), "sixteen-bytes!!! as a value");
  // Into a general container and out again.
  const Value mixed = arr({list, obj({{"t", text}})});
  list = Value();
  text = Value();
  members.clear();
  EXPECT_EQ(mixed[0][8].as_string(), "a rather longer text for a block");
  EXPECT_EQ(mixed[1]["t"].as_string(), "a rather longer text for a block");
}

TEST(Tree, DroppedOnTheWayOrCopiedOnManyThreads) {
  // Values made and dropped before the tree is done, as a failed read does.
  {
    TreeBuilder tree;
    (void)tree.string("a text long enough to need a block");
    std::vector<Value> some{tree.string("another text long enough for a block"), Value(1)};
    (void)tree.array(some);
  }
  Value root;
  {
    TreeBuilder tree;
    std::vector<Value> items;
    for (int i = 0; i < 500; ++i) {
      Members m;
      m.emplace_back("n", Value(i));
      m.emplace_back("name-of-item", tree.string("item number " + std::to_string(i) + " text"));
      items.push_back(tree.object(m));
    }
    root = tree.array(items);
  }
  std::vector<std::thread> threads;
  std::vector<Value> kept(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&root, &kept, t] {
      for (int round = 0; round < 100; ++round) {
        std::vector<Value> copies(root.as_array().begin(), root.as_array().end());
        kept[t] = copies[static_cast<size_t>(t * 50 + round % 50)];
      }
    });
  }
  for (auto& t : threads) t.join();
  root = Value();  // the copies alone hold the tree now
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(kept[t]["name-of-item"].as_string(),
              "item number " + std::to_string(t * 50 + 99 % 50) + " text");
  }
}

// The memory of trees that are gone serves the trees built after them, on
// any thread: trees of every size, from a few bytes to several large
// chunks, built and dropped in turn while parts of some stay held, each
// read back whole afterwards.
TEST(Tree, MemoryOfGoneTreesServesTheNext) {
  const auto item = [](int thread, int tree, int i) {
    return "thread " + std::to_string(thread) + " tree " + std::to_string(tree) + " item " +
           std::to_string(i) + std::string(static_cast<size_t>(i % 40), '.');
  };
  const auto build = [&](int thread, int tree, int count) {
    TreeBuilder builder;
    std::vector<Value> items;
    for (int i = 0; i < count; ++i) {
      Members m;
      m.emplace_back("a-long-member-key", builder.string(item(thread, tree, i)));
      m.emplace_back("i", Value(i));
      items.push_back(builder.object(m));
    }
    return builder.array(items);
  };
  const auto intact = [&](const Value& root, int thread, int tree, int count) {
    if (root.size() != static_cast<size_t>(count)) return false;
    for (int i = 0; i < count; ++i) {
      const Value& v = root[i];
      if (v["a-long-member-key"].as_string() != item(thread, tree, i) || v["i"].as_int() != i)
        return false;
    }
    return true;
  };
  std::vector<std::thread> threads;
  std::vector<int> broken(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Value held;
      int held_tree = -1, held_count = 0;
      for (int tree = 0; tree < 24; ++tree) {
        const int count = (tree * 7919 + t * 104729) % 5 == 0 ? 30000 : 1 + (tree * 37) % 900;
        Value root = build(t, tree, count);
        if (!intact(root, t, tree, count)) ++broken[t];
        if (tree % 3 == 0) {
          if (held_tree >= 0 && !intact(held, t, held_tree, held_count)) ++broken[t];
          held = root;
          held_tree = tree;
          held_count = count;
        }
      }
      if (!intact(held, t, held_tree, held_count)) ++broken[t];
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(broken, std::vector<int>(4, 0));
}

}  // namespace

// Objects of one shape share their key texts: each key is first compared
// with the key at the same place of an earlier object. Keys that differ
// from that one only in their last byte or their length, keys met at
// another place, and objects wider than the places remembered all keep
// their own text.
TEST(Tree, KeysLikeThoseOfAnEarlierObjectKeepTheirOwnText) {
  TreeBuilder tree;
  std::vector<Value> built;
  std::vector<std::vector<std::string>> expected;
  const auto add = [&](std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    Members members;
    for (const std::string& k : keys) members.emplace_back(k, Value(1));
    built.push_back(tree.object(members));
    expected.push_back(keys);
  };
  std::vector<std::string> wide;
  for (int i = 0; i < 40; ++i) wide.push_back("member-" + std::to_string(100 + i));
  add(wide);
  add(wide);
  for (std::string& k : wide) k.back() = 'x';
  add(wide);
  add({"seven77", "eight888", "sixteen-bytes!!!"});
  add({"seven78", "eight889", "sixteen-bytes!!?"});
  add({"seven77", "eight8888", "sixteen-bytes!!"});
  add({"eight888", "sixteen-bytes!!!", "zzzzzzz"});
  add({"seven77", "eight888", "sixteen-bytes!!!"});
  for (size_t i = 0; i < built.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> keys;
    for (const json::Member& m : built[i].as_object()) keys.emplace_back(m.key());
    EXPECT_EQ(keys, expected[i]);
  }
}

// Texts of up to sixteen bytes are found to be ASCII by two loads: a byte
// beyond ASCII at any place of any such length, well-formed or not, is
// still seen and the text kept or mended as the decoder says.
TEST(Tree, ShortTextsWithAByteBeyondAsciiAnywhere) {
  TreeBuilder tree;
  for (size_t length = 1; length <= 18; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const std::string_view odd : {"\x80", "\xFF", "\xD0\xB6", "\xD0"}) {
        std::string s(length, 'a');
        s.replace(at, 1, odd);
        SCOPED_TRACE(testing::PrintToString(s));
        const std::string expected = text::decode_lossy(s);
        EXPECT_EQ(tree.string(s).as_string(), expected);
        EXPECT_EQ(Value(s).as_string(), expected);
      }
    }
  }
}
