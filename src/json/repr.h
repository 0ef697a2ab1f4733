#pragma once
// The inside of json::Value (private to the module).
//
// A Value is 16 bytes: byte 15 is the tag, bytes 0..7 the payload.
//   Null, Bool (byte 0), Int, Double: the payload is the scalar.
//   String, Array, Object: the payload points to a Block; an empty array or
//   object has no block (null pointer).
//   Short string: tag kShort + length (0..15), the bytes inline at 0..14.
// Bytes 8..14 are unused by every kind but a short string of more than eight
// bytes. A Member is a Value whose bytes 8..14 hold its key, so a member
// value is never a short string of more than eight bytes (such a string is
// held in a block instead). The key: byte 8 odd holds (length << 1) | 1 and up
// to 6 bytes inline after it; otherwise bytes 8..14 are the low seven bytes of
// a string Block pointer (blocks are 8-aligned, so the pointer's low bit is
// clear; user-space pointers fit in seven bytes).
//
// A Block is a 4-byte atomic reference count and a 4-byte element count,
// followed by the bytes, Values or Members. Blocks never change once built,
// so sharing them between threads needs nothing but the count.
//
// Blocks of a parsed tree live in the tree's arena (json/arena.h): large
// chunks that go back to the system whole. An arena block's count is
// kArenaRefs and never changes; holding such a block holds its arena, found
// from the block's address.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "json/json.h"

static_assert(std::endian::native == std::endian::little, "the key tag sits in the low byte");

namespace json {

namespace tag {
constexpr uint8_t kNull = 0;
constexpr uint8_t kBool = 1;
constexpr uint8_t kInt = 2;
constexpr uint8_t kDouble = 3;
constexpr uint8_t kString = 4;
constexpr uint8_t kArray = 5;
constexpr uint8_t kObject = 6;
constexpr uint8_t kShort = 0x10;  // + length
}  // namespace tag
static_assert(tag::kString == 4 && tag::kObject == 6, "Value::holds_block tests 4..6");
static_assert(tag::kNull == static_cast<uint8_t>(Kind::Null) &&
                  tag::kBool == static_cast<uint8_t>(Kind::Bool) &&
                  tag::kInt == static_cast<uint8_t>(Kind::Int) &&
                  tag::kDouble == static_cast<uint8_t>(Kind::Double) &&
                  tag::kString == static_cast<uint8_t>(Kind::String) &&
                  tag::kArray == static_cast<uint8_t>(Kind::Array) &&
                  tag::kObject == static_cast<uint8_t>(Kind::Object) && tag::kShort == 0x10,
              "Value::kind reads the tag as the kind");

constexpr size_t kShortMax = 15;
// A member value's short string must leave bytes 8..14 to the key.
constexpr size_t kMemberShortMax = 8;
constexpr size_t kKeyInlineMax = 6;
constexpr size_t kKeyAt = 8;

struct Block {
  std::atomic<uint32_t> refs;
  uint32_t size;  // bytes, elements or members
};
static_assert(sizeof(Block) == 8);

// The count of every block inside an arena; a heap block's count is at least
// one while it lives.
constexpr uint32_t kArenaRefs = 0;

// Counts are 32-bit; a longer string or container is refused at build time.
constexpr size_t kMaxCount = UINT32_MAX;

inline uint32_t count_of(const Block* b) noexcept {
  return b->size;
}

inline char* chars_of(Block* b) noexcept {
  return reinterpret_cast<char*>(b + 1);
}
inline const char* chars_of(const Block* b) noexcept {
  return reinterpret_cast<const char*>(b + 1);
}
inline Value* values_of(Block* b) noexcept {
  return reinterpret_cast<Value*>(b + 1);
}
inline const Value* values_of(const Block* b) noexcept {
  return reinterpret_cast<const Value*>(b + 1);
}
inline Member* members_of(Block* b) noexcept {
  return reinterpret_cast<Member*>(b + 1);
}
inline const Member* members_of(const Block* b) noexcept {
  return reinterpret_cast<const Member*>(b + 1);
}

// The arena's side of holding one of its blocks (json/arena.cpp).
void arena_retain_block(const Block* b) noexcept;
void arena_release_block(const Block* b) noexcept;

inline void retain(Block* b) noexcept {
  if (b->refs.load(std::memory_order_relaxed) == kArenaRefs) {
    arena_retain_block(b);
    return;
  }
  b->refs.fetch_add(1, std::memory_order_relaxed);
}

// True when the caller held the last reference to a heap block and must free
// it. A count of one means no other owner exists who could copy it
// concurrently, so the common unshared case skips the read-modify-write. An
// arena block is never freed alone: the reference goes to its arena.
inline bool release_is_last(Block* b) noexcept {
  const uint32_t refs = b->refs.load(std::memory_order_acquire);
  if (refs == kArenaRefs) {
    arena_release_block(b);
    return false;
  }
  if (refs == 1) return true;
  return b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// The count of a new block; throws std::length_error past kMaxCount.
uint32_t checked_count(size_t n);

// Allocation of heap blocks; throws std::bad_alloc like operator new.
Block* allocate_block(size_t payload_bytes, uint32_t count);
void free_block(Block* b) noexcept;
// Drops one reference to a container block (tag kArray or kObject) and frees
// the whole tree below it without recursion when that was the last one.
void release_container(Block* b, uint8_t tag) noexcept;

// A heap string block holding `s` (valid UTF-8), reference count one.
Block* make_string_block(std::string_view s);

// A heap key block for `s`: frequent keys repeat across a whole document, so
// keys of a moderate length are shared through a small per-thread cache.
Block* make_key_block(std::string_view s);

// Whether `s` is valid UTF-8, cheap for long ASCII runs.
bool valid_utf8(std::string_view s) noexcept;
// A hash of a key of any length, for the tables that share keys.
uint64_t hash_key(std::string_view s) noexcept;

// Copies up to 16 bytes with fixed-size moves only: short texts are the
// most frequent thing built, and a library call per text shows.
inline void copy_small(unsigned char* to, const char* from, size_t n) noexcept {
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = static_cast<unsigned char>(from[0]);
    to[n / 2] = static_cast<unsigned char>(from[n / 2]);
    to[n - 1] = static_cast<unsigned char>(from[n - 1]);
  }
}

// The seven key bytes of a member (an inline key or a block pointer) as the
// low seven bytes of a word; the top byte is zero.
struct KeyBits {
  uint64_t word;
};
constexpr uint64_t kKeyMask = 0x00FF'FFFF'FFFF'FFFFull;

struct Access {
  static uint8_t tag(const Value& v) noexcept { return v.repr_[15]; }
  static void set_tag(Value& v, uint8_t t) noexcept { v.repr_[15] = t; }

  static Block* block(const Value& v) noexcept {
    Block* b;
    std::memcpy(&b, v.repr_, sizeof b);
    return b;
  }
  static bool holds_block(const Value& v) noexcept {
    const uint8_t t = tag(v);
    return t >= tag::kString && t <= tag::kObject && block(v) != nullptr;
  }

  // Whole words, as Value::set_words and for the same reason.
  static void init_words(Value& v, uint64_t payload, uint64_t high) noexcept {
    const uint64_t words[2] = {payload, high};
    std::memcpy(v.repr_, words, sizeof words);
  }
  // Takes over one reference to `b` (may be null for an empty container).
  static void init_block(Value& v, uint8_t t, Block* b) noexcept {
    init_words(v, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b)), uint64_t{t} << 56);
  }
  template <class T>
  static void init_scalar(Value& v, uint8_t t, T x) noexcept {
    static_assert(sizeof(T) <= 8);
    uint64_t payload = 0;
    std::memcpy(&payload, &x, sizeof x);
    init_words(v, payload, uint64_t{t} << 56);
  }
  template <class T>
  static T scalar(const Value& v) noexcept {
    T x;
    std::memcpy(&x, v.repr_, sizeof x);
    return x;
  }
  // Up to seven bytes of `p` as a little-endian word, from fixed-size loads
  // only and none outside the bytes.
  static uint64_t small_word(const char* p, size_t n) noexcept {
    if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      return a | (uint64_t{b} << (8 * (n - 4)));
    }
    if (n == 0) return 0;
    const auto at = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    return at(0) | (at(n / 2) << (8 * (n / 2))) | (at(n - 1) << (8 * (n - 1)));
  }
  // `s` must be valid UTF-8 of at most kShortMax bytes.
  static void init_short(Value& v, std::string_view s) noexcept {
    const char* p = s.data();
    const size_t n = s.size();
    uint64_t lo = 0;
    uint64_t hi = 0;
    if (n >= 8) {
      std::memcpy(&lo, p, 8);
      if (n > 8) {
        std::memcpy(&hi, p + n - 8, 8);
        hi >>= 8 * (16 - n);
      }
    } else {
      lo = small_word(p, n);
    }
    init_words(v, lo, hi | (uint64_t{tag::kShort + n} << 56));
  }
  // Ownership moves to the caller: `v` is left null without a release.
  static void forget(Value& v) noexcept { std::memset(v.repr_, 0, sizeof v.repr_); }

  static std::string_view string(const Value& v) noexcept {
    const uint8_t t = tag(v);
    if (t >= tag::kShort) {
      return {reinterpret_cast<const char*>(v.repr_), static_cast<size_t>(t - tag::kShort)};
    }
    const Block* b = block(v);
    return {chars_of(b), count_of(b)};
  }
  // A short string too long to sit beside a member's key.
  static bool too_long_for_member(const Value& v) noexcept {
    return tag(v) > tag::kShort + kMemberShortMax;
  }

  // ---- member keys ----
  static const Value& value(const Member& m) noexcept { return m.value_; }
  static Value& value(Member& m) noexcept { return m.value_; }
  static bool key_inline(const Member& m) noexcept { return (m.value_.repr_[kKeyAt] & 1) != 0; }
  // The key's seven bytes and the tag above them, as one word.
  static uint64_t key_word(const Member& m) noexcept {
    uint64_t w;
    std::memcpy(&w, m.value_.repr_ + kKeyAt, sizeof w);
    return w;
  }
  static Block* key_block(const Member& m) noexcept {
    const uint64_t bits = key_word(m) & kKeyMask;
    return reinterpret_cast<Block*>(static_cast<uintptr_t>(bits));
  }
  static std::string_view key(const Member& m) noexcept {
    if (key_inline(m)) {
      return {reinterpret_cast<const char*>(m.value_.repr_ + kKeyAt + 1),
              static_cast<size_t>(m.value_.repr_[kKeyAt] >> 1)};
    }
    const Block* b = key_block(m);
    return {chars_of(b), count_of(b)};
  }
  // The bits of an inline key (`s` of at most kKeyInlineMax bytes).
  static KeyBits inline_key(std::string_view s) noexcept {
    return {(small_word(s.data(), s.size()) << 8) | ((s.size() << 1) | 1)};
  }
  // The bits of a key held in `b`; the member takes over one reference.
  static KeyBits block_key(const Block* b) noexcept {
    return {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b))};
  }
  // The bits for the heap key `s` (valid UTF-8).
  static KeyBits heap_key(std::string_view s) {
    if (s.size() <= kKeyInlineMax) return inline_key(s);
    return block_key(make_key_block(s));
  }
  // The text of key bits (a view of `k` itself for an inline key).
  static std::string_view key_text(const KeyBits& k) noexcept {
    if ((k.word & 1) != 0) {
      return {reinterpret_cast<const char*>(&k.word) + 1,
              static_cast<size_t>((k.word & 0xFF) >> 1)};
    }
    const auto* b = reinterpret_cast<const Block*>(static_cast<uintptr_t>(k.word));
    return {chars_of(b), count_of(b)};
  }
  static void release_key(Member& m) noexcept {
    if (!key_inline(m)) {
      Block* b = key_block(m);
      if (release_is_last(b)) free_block(b);
    }
  }
  static void retain_key(const Member& m) noexcept {
    if (!key_inline(m)) retain(key_block(m));
  }
  // Makes the raw bytes at `at` a member of `value` (moved out, left null)
  // and `key` (a reference taken over). The value must not be a short string
  // of more than kMemberShortMax bytes.
  static Member* place_member(void* at, Value& value, const KeyBits& key) noexcept {
    uint64_t words[2];
    std::memcpy(words, value.repr_, sizeof words);
    words[1] = (words[1] & ~kKeyMask) | key.word;
    std::memcpy(at, words, sizeof words);
    std::memset(value.repr_, 0, sizeof value.repr_);
    return static_cast<Member*>(at);
  }
  // Ownership of key and value moves to the caller; `m` is left empty.
  static void forget(Member& m) noexcept {
    std::memset(m.value_.repr_, 0, sizeof m.value_.repr_);
    m.value_.repr_[kKeyAt] = 1;
  }
};

// Makes `v` (uninitialised) the string `s`, which is valid UTF-8.
inline void init_valid_string(Value& v, std::string_view s) {
  if (s.size() <= kShortMax) {
    Access::init_short(v, s);
  } else {
    Access::init_block(v, tag::kString, make_string_block(s));
  }
}

}  // namespace json
