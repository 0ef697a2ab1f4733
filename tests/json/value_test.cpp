/*
 * Checks the JSON value type through its public calls: building scalars, arrays and objects,
 * reading them back by kind, key or index, and comparing them. Failed reads give an empty result,
 * a null value or an empty range, so the tests check for absence as well as for content. Later
 * tests drop the source of a copy, share one tree among threads and nest a million levels, to show
 * that parts keep what they need and that no walk depends on stack depth. The last ones cover
 * builders that take presorted input and edits that yield a new object while sharing its values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "json/edit.h"
#include "json/json.h"
#include "json/test_build.h"

namespace {

using json::Value;

using json_test::arr;
using json_test::obj;

TEST(Value, ScalarsKeepTheirKindAndContent) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(Value(true).as_bool(), true);
  // Compared with EXPECT_EQ because the accessor returns an optional: a held false still counts as
  // present, so EXPECT_FALSE would test for the wrong thing.
  EXPECT_EQ(Value(false).as_bool(), false);
  EXPECT_EQ(Value(int64_t{-7}).as_int(), -7);
  EXPECT_EQ(Value(std::numeric_limits<int64_t>::min()).as_int(),
            std::numeric_limits<int64_t>::min());
  // Above the 32-bit signed maximum of 2147483647, so a conversion through int would give
  // -294967296 instead.
  EXPECT_EQ(Value(uint32_t{4'000'000'000u}).as_int(), 4'000'000'000);
  EXPECT_EQ(Value(2.5).as_double(), 2.5);
  // An integer is not a float and the reverse: only as_number bridges them.
  EXPECT_FALSE(Value(5).as_double());
  EXPECT_FALSE(Value(5.0).as_int());
  EXPECT_EQ(Value(5).as_number(), 5.0);
  // Text is not parsed as a number, even when it spells one.
  EXPECT_FALSE(Value("5").as_number());
  EXPECT_FALSE(Value(1).as_bool());
}

// JSON has no spelling for infinity or NaN, so the constructor already turns them into null and
// the writer meets no such double inside a value.
TEST(Value, NonFiniteDoublesBecomeNull) {
  for (double d :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(d);
    EXPECT_TRUE(Value(d).is_null());
  }
  // -0.0 == 0.0 holds, so only the sign bit can show that the sign was kept.
  EXPECT_TRUE(std::signbit(*Value(-0.0).as_double()));
}

TEST(Value, StringsAreValidUtf8AtEveryLength) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The explicit length 3 carries the text past its zero byte, where a plain literal would end. In
  // "\xC3\x28" the first byte opens a two-byte sequence that the second cannot continue, so only
  // \xC3 is replaced by U+FFFD and the "(" stays.
  const Case cases[] = {
      {"", ""},
      {"fifteen bytes!!", "fifteen bytes!!"},    // longest inline text
      {"sixteen bytes!!!", "sixteen bytes!!!"},  // first one on the heap
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xC3\x28", "\xEF\xBF\xBD("},
      {"a long text with a bad byte \xFF in it", "a long text with a bad byte \xEF\xBF\xBD in it"},
      {"Straße Œ 😀", "Straße Œ 😀"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Value v(c.in);
    ASSERT_TRUE(v.is_string());
    EXPECT_EQ(v.as_string(), c.out);
    EXPECT_EQ(Value(std::string(c.in)).as_string(), c.out);  // the rvalue constructor
  }
}

// Equality follows kind first and content second. The nested case also lists its members in
// opposite orders, which must not matter because objects are kept sorted.
TEST(Value, EqualityIsTheModels) {
  struct Case {
    const char* name;
    Value a;
    Value b;
    bool equal;
  };
  const std::string long_text(40, 'x');
  const Case cases[] = {
      {"int and float differ", Value(5), Value(5.0), false},
      {"same ints", Value(5), Value(int64_t{5}), true},
      {"zero signs compare as numbers", Value(0.0), Value(-0.0), true},
      {"null is not false", Value(), Value(false), false},
      {"empty array is not empty object", arr({}), Value::empty_object(), false},
      {"long strings by content", Value(long_text), Value(std::string(long_text)), true},
      {"strings differ in the last byte", Value(long_text + "a"), Value(long_text + "b"), false},
      {"nested by content", obj({{"a", arr({1, 2.0, "x"})}, {"b", Value()}}),
       obj({{"b", Value()}, {"a", arr({1, 2.0, "x"})}}), true},
      {"deep int against float", arr({arr({obj({{"k", 1}})})}), arr({arr({obj({{"k", 1.0}})})}),
       false},
      {"same values, other key", obj({{"a", 1}}), obj({{"b", 1}}), false},
      {"longer array", arr({1, 2}), arr({1, 2, 3}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both directions are tried, so a comparison that looks only at the kind or length of its left
    // side would be caught.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

// Of the seven pairs four keys remain: "a" goes from 4 to 6 and "b" from 1 over 5 to 7. Byte order
// puts "B" (0x42) before "a" (0x61), and "é" last as its first byte is 0xC3.
TEST(Value, ObjectsSortKeysByBytesAndTheLaterDuplicateWins) {
  const Value v = obj({{"b", 1}, {"é", 2}, {"B", 3}, {"a", 4}, {"b", 5}, {"a", 6}, {"b", 7}});
  std::vector<std::string_view> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string_view>{"B", "a", "b", "é"}));
  EXPECT_EQ(v["a"], Value(6));
  EXPECT_EQ(v["b"], Value(7));
  // Keys are mended like any text, so two ill-formed keys can become one.
  const Value mended = obj({{"\xFF", 1}, {"\xFE", 2}});
  ASSERT_EQ(mended.size(), 1u);
  EXPECT_EQ(mended["\xEF\xBF\xBD"], Value(2));
}

// find tells a missing key from a null member by returning nullptr, while indexing gives a null
// value in both cases and can therefore be chained without checks.
TEST(Value, LookupsOnMissingOrWrongKinds) {
  const Value o = obj({{"present", arr({10, 20})}});
  EXPECT_EQ(o.find("absent"), nullptr);
  EXPECT_TRUE(o["absent"].is_null());
  EXPECT_EQ(o["present"][1], Value(20));
  EXPECT_TRUE(o["present"][2].is_null());
  // A negative index does not count from the end.
  EXPECT_TRUE(o["present"][-1].is_null());
  EXPECT_TRUE(Value(3)["x"].is_null());
  EXPECT_TRUE(Value("text")[size_t{0}].is_null());
  EXPECT_TRUE(Value(3).as_object().empty());
  // The size counts elements or members, not the bytes of a string.
  EXPECT_EQ(Value("abc").size(), 0u);
}

// Keys of every length class (inline, cached, too long to cache), many more
// than the per-thread cache holds, so evicted and colliding entries are hit.
TEST(Value, ManyDistinctKeysAllStayFindable) {
  // For i below 20000 the keys have 2 to 6 bytes when i % 3 is 0, 15 to 19 when it is 1 and 72 to
  // 76 when it is 2. The number keeps them distinct.
  auto key_of = [](int i) {
    std::string k = "k" + std::to_string(i);
    if (i % 3 == 1) k += "-a-medium-key";
    if (i % 3 == 2) k += std::string(70, 'z');
    return k;
  };
  std::vector<std::pair<std::string, Value>> members;
  for (int i = 0; i < 20'000; ++i) members.emplace_back(key_of(i), i);
  const Value v = obj(std::move(members));
  ASSERT_EQ(v.size(), 20'000u);
  for (int i = 0; i < 20'000; ++i) {
    // The key is built anew for the lookup, so it must be found by its bytes and not by the
    // address of the text used at insertion.
    const Value* found = v.find(key_of(i));
    ASSERT_NE(found, nullptr) << key_of(i);
    ASSERT_EQ(*found, Value(i));
  }
}

TEST(Value, CopiesShareAndOutliveTheirSource) {
  Value inner;
  // The tree dies when the lambda returns, so the copied member must by itself keep both its key
  // text and its value.
  json::Member member = [] {
    const Value tree = obj({{"a-long-key-name", arr({"a string longer than fifteen", 2})}});
    return tree.as_object()[0];
  }();
  {
    const Value tree = obj({{"list", arr({"a string longer than fifteen", obj({{"k", 1}})})}});
    inner = tree["list"];
  }
  EXPECT_EQ(inner[0].as_string(), "a string longer than fifteen");
  EXPECT_EQ(inner[1]["k"], Value(1));
  EXPECT_EQ(member.key(), "a-long-key-name");
  EXPECT_EQ(member.value()[0].as_string(), "a string longer than fifteen");
  // Assigning a value's own subtree to it must not free the subtree first.
  Value self = arr({arr({"only reference to this long text"})});
  // The right side refers into the tree that self alone holds. The assignment must take its share
  // of the subtree before it lets go of the old one, or the source would be gone midway.
  self = self[0];
  EXPECT_EQ(self[0].as_string(), "only reference to this long text");
  self = self[0];
  EXPECT_EQ(self.as_string(), "only reference to this long text");
}

// Eight threads with 200 rounds over 200 items make and drop 320000 element copies, so reference
// counts that are not atomic would drift and free an item early or not at all.
TEST(Value, SharedTreesCanBeCopiedAndDroppedOnManyThreads) {
  std::vector<Value> items;
  for (int i = 0; i < 200; ++i) {
    items.push_back(
        obj({{"name-of-item", "item number " + std::to_string(i) + " text"}, {"n", i}}));
  }
  const Value tree = arr(std::move(items));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&tree] {
      for (int round = 0; round < 200; ++round) {
        std::vector<Value> copies(tree.as_array().begin(), tree.as_array().end());
        Value whole = tree;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Read after the joins: an item released once too often would no longer hold its text here.
  EXPECT_EQ(tree[199]["name-of-item"].as_string(), "item number 199 text");
}

// A million levels would overflow the stack of any recursive walk.
constexpr int kDeep = 1'000'000;

// Wraps the leaf in the given number of one-element arrays, using a loop so that building needs no
// stack either; depth 0 returns the leaf itself.
Value deep_array(int depth, Value leaf) {
  Value v = std::move(leaf);
  for (int i = 0; i < depth; ++i) v = arr({std::move(v)});
  return v;
}

TEST(Value, DeepTreesAreReleasedComparedAndWrittenWithoutRecursion) {
  {
    const Value a = deep_array(kDeep, Value(1));
    const Value b = deep_array(kDeep, Value(1));
    // Differs from a only in the kind of the innermost leaf, so the comparison has to go all the
    // way down to find it.
    const Value c = deep_array(kDeep, Value(1.0));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    const std::string text = json::to_string(a);
    // One opening and one closing bracket for each level plus the digit: 2000001 bytes. The digit
    // stands at offset 1000000, so five bytes from 999998 show the middle.
    EXPECT_EQ(text.size(), 2u * kDeep + 1);
    EXPECT_EQ(json::compact_size(a), text.size());
    EXPECT_EQ(text.substr(kDeep - 2, 5), "[[1]]");
  }
  {
    // Objects and arrays mixed, a container child that is not the last one
    // at every level, and a subtree still shared from outside when the rest
    // goes away.
    Value shared;
    {
      Value v = Value("bottom of the tree, long enough for the heap");
      for (int i = 0; i < kDeep / 10; ++i) {
        v = obj({{"child-key-" + std::to_string(i % 7), std::move(v)},
                 {"sibling", arr({"another text held on the heap", i})},
                 {"z", i}});
        // Taken at i = 50000, this holds the inner 50001 levels. Dropping v then releases the
        // 49999 levels above and must stop at the shared one.
        if (i == kDeep / 20) shared = v;
      }
    }
    // Member 0 is the way down at each level, since "child-key-" sorts before "sibling" and "z".
    const Value* bottom = &shared;
    while (bottom->is_object()) bottom = &bottom->as_object()[0].value();
    EXPECT_EQ(bottom->as_string(), "bottom of the tree, long enough for the heap");
  }
}

}  // namespace

namespace {

// The builders for already-ordered input give the same values as the
// checking ones and leave the scratch buffer holding nulls for reuse.
TEST(Value, PresortedBuildersMatchTheCheckingOnes) {
  const std::string long_key(40, 'k');
  // The keys must already ascend by bytes, as "a", the run of "k" and "z" do here.
  std::vector<std::pair<std::string_view, Value>> members{
      {"a", Value(1)}, {long_key, Value("a string longer than fifteen bytes")}, {"z", Value(2.5)}};
  const Value built = Value::object_from_sorted(members);
  EXPECT_EQ(built, obj({{"z", Value(2.5)},
                        {"a", Value(1)},
                        {long_key, Value("a string longer than fifteen bytes")}}));
  EXPECT_EQ(built[std::string_view(long_key)].as_string(), "a string longer than fifteen bytes");
  // The values were moved out, not copied, while the keys are only views and own nothing.
  for (const auto& m : members) EXPECT_TRUE(m.second.is_null());

  // Here built goes in as a copy, so it stays usable for the comparison below after its element
  // has been emptied.
  std::vector<Value> elements{Value(1), Value("x"), built};
  const Value array = Value::array_from(elements);
  EXPECT_EQ(array, arr({Value(1), Value("x"), built}));
  for (const auto& e : elements) EXPECT_TRUE(e.is_null());
}

// Taking members out and putting one in keep the rest of the object, in
// key order, and share its values.
TEST(Value, EditedObjectsKeepTheRest) {
  const Value shared =
      obj({{"deep", arr({Value(1), Value("a string longer than fifteen bytes")})}});
  const Value o = obj({{"b", Value(1)}, {"d", shared}, {"f", Value("x")}});
  const std::string_view bd[] = {"b", "d"};
  // One absent key before the first member, one between two members and one after the last.
  const std::string_view none[] = {"a", "c", "g"};
  EXPECT_EQ(json::without(o, bd), obj({{"f", Value("x")}}));
  EXPECT_EQ(json::without(o, "f"), obj({{"b", Value(1)}, {"d", shared}}));
  // An empty optional means that nothing was taken out, which differs from the empty object left
  // when the only member goes.
  EXPECT_EQ(json::without(o, none), std::nullopt);
  EXPECT_EQ(json::without(Value(1), "b"), std::nullopt);
  EXPECT_EQ(json::without(obj({{"b", Value(1)}}), "b"), Value::empty_object());

  struct Case {
    std::string key;
    Value expected;
  };
  // Covers insertion before, between and after the members, and replacement of the first and the
  // last one.
  const Case cases[] = {
      {"a", obj({{"a", Value(0)}, {"b", Value(1)}, {"d", shared}, {"f", Value("x")}})},
      {"b", obj({{"b", Value(0)}, {"d", shared}, {"f", Value("x")}})},
      {"c", obj({{"b", Value(1)}, {"c", Value(0)}, {"d", shared}, {"f", Value("x")}})},
      {"f", obj({{"b", Value(1)}, {"d", shared}, {"f", Value(0)}})},
      {"g", obj({{"b", Value(1)}, {"d", shared}, {"f", Value("x")}, {"g", Value(0)}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(json::with_member(o, c.key, Value(0)), c.expected);
  }
  // A null value is treated as an object without members.
  EXPECT_EQ(json::with_member(Value(), "k", Value(2)), obj({{"k", Value(2)}}));
  // The member's value is the same tree, not a copy of it.
  EXPECT_EQ(json::with_member(o, "a", Value(0))["d"]["deep"][1].as_string()->data(),
            o["d"]["deep"][1].as_string()->data());
}

}  // namespace
