#pragma once
// The JSON value model all game data lives in: null, bool, int64, finite
// double, UTF-8 string, array, object with unique keys in byte order. An
// integer and a float are different values (5 != 5.0).
//
// Values are immutable once built and cheap to copy: strings, arrays and
// objects are shared, reference-counted blocks (or parts of a tree built by a
// TreeBuilder, counted as a whole), so copying a Value or handing out a
// subtree never copies the data. sizeof(Value) == 16. A string, array
// or object holds at most 2^32 - 1 bytes, elements or members; building a
// longer one throws std::length_error.
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"

namespace json {

enum class Kind : uint8_t { Null, Bool, Int, Double, String, Array, Object };

class Member;

template <class I>
concept OtherIndex = std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, size_t>;

class Value {
 public:
  Value() noexcept;  // null
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept;
  Value(int i) noexcept : Value(static_cast<int64_t>(i)) {}
  Value(int64_t i) noexcept;
  Value(uint32_t i) noexcept : Value(static_cast<int64_t>(i)) {}
  // A non-finite double becomes null: the model holds finite floats only.
  Value(double d) noexcept;
  // Strings are always valid UTF-8: ill-formed input is decoded lossily
  // (U+FFFD per maximal subpart).
  Value(std::string_view s);
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(std::string&& s);

  // An array of the given elements.
  static Value array(std::vector<Value> elements);
  // An object of the given members in any order; members are sorted by key
  // (byte order) and, where a key repeats, the later member wins.
  static Value object(std::vector<std::pair<std::string, Value>> members);
  static Value empty_object();

  // Builders for callers that already hold their data in final form, which
  // skip the checks and the copy of `array` and `object` above. Both move
  // the values out of the given range (leaving nulls behind), so a caller
  // can reuse one scratch buffer for every container it builds.
  static Value array_from(std::span<Value> elements);
  // The keys must be valid UTF-8 and strictly increasing in byte order (no
  // repeats); that is the caller's promise and is only checked in debug
  // builds. The key bytes are copied.
  static Value object_from_sorted(std::span<std::pair<std::string_view, Value>> members);

  Value(const Value&) noexcept;
  Value(Value&&) noexcept;
  Value& operator=(const Value&) noexcept;
  Value& operator=(Value&&) noexcept;
  ~Value();

  // The tag byte holds the kind's number for every kind but a short string
  // (see json/repr.h).
  Kind kind() const noexcept {
    const unsigned char tag = repr_[15];
    return tag >= 0x10 ? Kind::String : static_cast<Kind>(tag);
  }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_int() const noexcept { return kind() == Kind::Int; }
  bool is_double() const noexcept { return kind() == Kind::Double; }
  bool is_number() const noexcept { return is_int() || is_double(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  std::optional<bool> as_bool() const noexcept;
  std::optional<int64_t> as_int() const noexcept;    // Int only
  std::optional<double> as_double() const noexcept;  // Double only
  std::optional<double> as_number() const noexcept;  // Int or Double, as double
  std::optional<std::string_view> as_string() const noexcept;
  std::span<const Value> as_array() const noexcept;    // empty unless an array
  std::span<const Member> as_object() const noexcept;  // empty unless an object

  // Object member by key (binary search); nullptr when absent or not an object.
  const Value* find(std::string_view key) const noexcept;
  // Object member by key; null when absent or not an object.
  const Value& operator[](std::string_view key) const noexcept;
  const Value& operator[](const char* key) const noexcept { return (*this)[std::string_view(key)]; }
  // Array element; null when out of range or not an array.
  const Value& operator[](size_t index) const noexcept;
  // Any other integer type (v[0], v[i] with an int): the literal 0 would
  // otherwise be as good a match for the const char* key.
  template <OtherIndex I>
  const Value& operator[](I index) const noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (index < 0) return (*this)[SIZE_MAX];
    }
    return (*this)[static_cast<size_t>(index)];
  }
  // Number of elements or members; 0 for scalars.
  size_t size() const noexcept;

  // Deep equality of the model (no recursion, any depth).
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  // A tag byte and an 8-byte payload, or a short string held inline; the
  // layout lives in json/repr.h. The all-zero bytes are null.
  alignas(8) unsigned char repr_[16];
  friend class Member;
  friend struct Access;

  // Copies and releases are the hot path of every tree walk: the test for a
  // shared block is inline, the reference counting is not.
  void set_words(uint64_t payload, uint8_t tag) noexcept;
  bool holds_block() const noexcept {
    const unsigned char tag = repr_[15];
    if (tag < 4 || tag > 6) return false;
    uint64_t payload;
    std::memcpy(&payload, repr_, sizeof payload);
    return payload != 0;
  }
  void retain_block() const noexcept;
  void release_block() noexcept;
};

static_assert(sizeof(Value) == 16);

inline Value::Value() noexcept {
  std::memset(repr_, 0, sizeof repr_);
}

// Scalars are written as two whole words: a value is read back as one
// 16-byte unit right after, which piecewise stores would hold up.
inline void Value::set_words(uint64_t payload, uint8_t tag) noexcept {
  const uint64_t words[2] = {payload, uint64_t{tag} << 56};
  std::memcpy(repr_, words, sizeof words);
}

inline Value::Value(bool b) noexcept {
  set_words(b ? 1 : 0, static_cast<uint8_t>(Kind::Bool));
}

inline Value::Value(int64_t i) noexcept {
  set_words(static_cast<uint64_t>(i), static_cast<uint8_t>(Kind::Int));
}

inline Value::Value(double d) noexcept {
  // Finite: the exponent bits are not all ones.
  const auto bits = std::bit_cast<uint64_t>(d);
  if ((bits & 0x7FF0'0000'0000'0000ull) != 0x7FF0'0000'0000'0000ull) {
    set_words(bits, static_cast<uint8_t>(Kind::Double));
  } else {
    set_words(0, static_cast<uint8_t>(Kind::Null));
  }
}

inline Value::Value(const Value& o) noexcept {
  std::memcpy(repr_, o.repr_, sizeof repr_);
  if (holds_block()) retain_block();
}

inline Value::Value(Value&& o) noexcept {
  std::memcpy(repr_, o.repr_, sizeof repr_);
  std::memset(o.repr_, 0, sizeof o.repr_);
}

inline Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    unsigned char taken[sizeof repr_];
    std::memcpy(taken, o.repr_, sizeof taken);
    std::memset(o.repr_, 0, sizeof o.repr_);
    if (holds_block()) release_block();
    std::memcpy(repr_, taken, sizeof repr_);
  }
  return *this;
}

inline Value& Value::operator=(const Value& o) noexcept {
  if (this != &o) {
    Value copy(o);  // first: `o` may live inside this value's tree
    *this = std::move(copy);
  }
  return *this;
}

inline Value::~Value() {
  if (holds_block()) release_block();
}

class Member {
 public:
  Member(const Member&) noexcept;
  Member(Member&&) noexcept;
  Member& operator=(const Member&) noexcept;
  Member& operator=(Member&&) noexcept;
  ~Member();

  std::string_view key() const noexcept;
  const Value& value() const noexcept { return value_; }

 private:
  friend struct Access;
  Member() noexcept { value_.repr_[8] = 1; }  // empty key (see json/repr.h), null value
  // The key lives in the value's unused bytes: up to 6 bytes inline,
  // otherwise a shared string block. Most keys are short, and a member is
  // the unit of a large object.
  Value value_;
};

static_assert(sizeof(Member) == 16);

// How a message names a value's kind: "null", "a boolean", "a number", "a
// text", "an array", "an object". Callers with words of their own for a
// kind say those first.
std::string_view kind_noun(Kind kind);

// Shared, read-only trees handed between threads and caches.
using Ptr = std::shared_ptr<const Value>;

// Builds one tree, such as a parsed file, in memory of its own: its strings,
// arrays and objects are laid out in large chunks that go back to the system
// as a whole once the builder and the last value that refers into the tree
// are gone (copying any value of the tree keeps all of it). A key that
// repeats across the tree is stored once. Values behave exactly like those
// the static builders above make.
//
// A container built here takes only values this builder made (strings,
// arrays, objects) and values without a block of their own (scalars, short
// strings, empty containers). One builder serves one thread.
class TreeBuilder {
 public:
  TreeBuilder();
  ~TreeBuilder();
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // Any bytes; ill-formed UTF-8 is decoded lossily, as by Value(string_view).
  Value string(std::string_view bytes);
  // As Value::array_from and Value::object_from_sorted: the values are moved
  // out of the range, keys are valid UTF-8 in strictly increasing byte order.
  Value array(std::span<Value> elements);
  Value object(std::span<std::pair<std::string_view, Value>> members);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- text forms ----

// Compact JSON: no white space, object keys in byte order, strings escaped as
// \" \\ \b \f \n \r \t and \u00XX for other control characters, everything
// else as UTF-8. Integers without a point; floats in the shortest text that
// reads back to the same float, with ".0" appended when that text has neither
// a point nor an exponent (exponent as std::to_chars writes it: 1e+21, 1e-07).
std::string to_string(const Value& v);
void write(std::string& out, const Value& v);
// Pretty JSON: two-space indent, "key": value, empty containers as {} and [].
std::string to_pretty(const Value& v);
// Length of to_string(v) without building it.
size_t compact_size(const Value& v);
// The float text described above; a non-finite double (never held by a
// Value) gives "null", the value it would become.
std::string format_double(double d);

struct ParseOptions {
  size_t max_depth = 512;
  bool reject_duplicate_keys = false;  // otherwise the later member wins
  // With reject_duplicate_keys, the one object that still takes a repeated
  // key, the later member winning: the value of the root object's member of
  // this name (empty: none). Objects inside it are not exempt. It costs
  // nothing until a repeat is found.
  std::string_view later_wins_under;
};

// Strict JSON (RFC 8259): white space only around the value; integers that
// fit int64 are Int, other numbers Double (too large for a double is an
// error, too small gives zero). Ill-formed UTF-8 and lone surrogates in
// strings become U+FFFD. Nothing in the text can make the reader recurse.
// The error text names the problem and its place, as in
// "expected `,` or `}` at line 3 column 7": lines count from 1, columns
// count characters up to and including the one at fault; at the end of the
// text, the characters of its last line. A repeated key names itself:
// "duplicate key `x` at line 1 column 14".
Checked<Value> parse(std::string_view text, const ParseOptions& options = {});

// A streaming writer for records whose keys have a fixed order (settings,
// summaries, sheets): keys are written in call order, not sorted.
class Writer {
 public:
  enum class Style { Compact, Pretty };
  explicit Writer(Style style = Style::Compact);
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& value(const Value& v);  // any value, objects with sorted keys
  // An optional field of a record: null when absent.
  template <class T>
  Writer& value(const std::optional<T>& v) {
    return v ? value(Value(*v)) : null();
  }
  Writer& null();
  std::string take();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace json
