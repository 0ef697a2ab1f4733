#pragma once
// Building a tree in an arena (private to the module): the allocation, the
// keys stored once, and the count of the values that refer into the arena
// from outside, shared by json::TreeBuilder and the JSON reader.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "json/repr.h"

namespace json {

struct Arena;
struct ChunkHead;

// Open addressing over the keys stored so far; only while building.
class KeyTable {
 public:
  // Whether the `key.size()` bytes at `at` are those of `key` (of at least
  // one byte), by whole words: a library call for every member of a large
  // object shows.
  static bool same_bytes(const char* at, std::string_view key) {
    const char* k = key.data();
    const size_t n = key.size();
    if (n < 8) {
      return Access::small_word(at, n) == Access::small_word(k, n);
    }
    uint64_t diff = 0;
    for (size_t i = 0; i + 8 < n; i += 8) diff |= word(at + i) ^ word(k + i);
    return (diff | (word(at + n - 8) ^ word(k + n - 8))) == 0;
  }
  Block* find(std::string_view key, uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.block == nullptr) return nullptr;
      if (s.hash == hash && count_of(s.block) == key.size() && same_bytes(chars_of(s.block), key))
        return s.block;
    }
  }
  void add(Block* b, uint64_t hash) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    insert(b, hash);
    ++used_;
  }

 private:
  static uint64_t word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  struct Slot {
    uint64_t hash;
    Block* block;
  };
  void insert(Block* b, uint64_t hash) {
    size_t i = hash & mask_;
    while (slots_[i].block != nullptr) i = (i + 1) & mask_;
    slots_[i] = {hash, b};
  }
  void grow();
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

// One tree under construction. The values that refer into the arena (a
// long string, a non-empty container) are made only here, which counts
// each one handed out and each one moved into one of its containers. Values
// dropped on the way release the arena as usual; the builder settles the
// count when it goes, so the arena lives exactly as long as the builder and
// the values outside it.
class ArenaBuilder {
 public:
  ArenaBuilder();
  ~ArenaBuilder();
  ArenaBuilder(const ArenaBuilder&) = delete;
  ArenaBuilder& operator=(const ArenaBuilder&) = delete;

  // A block of `payload` bytes after its header, 8-aligned.
  Block* allocate(size_t payload, uint32_t count) {
    const size_t need = (sizeof(Block) + payload + 7) & ~size_t{7};
    if (static_cast<size_t>(limit_ - cursor_) < need) return allocate_slow(need, count);
    char* at = cursor_;
    cursor_ += need;
    return place(at, count);
  }
  Block* string_block(std::string_view s) {
    Block* b = allocate(s.size(), checked_count(s.size()));
    std::memcpy(chars_of(b), s.data(), s.size());
    return b;
  }
  // The key bits of `k` (valid UTF-8): inline, or the one block of the tree
  // that holds this key.
  KeyBits key(std::string_view k) {
    if (k.size() <= kKeyInlineMax) return Access::inline_key(k);
    const uint64_t hash = hash_key(k);
    Block* b = keys_.find(k, hash);
    if (b == nullptr) {
      b = string_block(k);
      keys_.add(b, hash);
    }
    return Access::block_key(b);
  }

  // The key bits of `k`, the key of member `at` of an object: objects of
  // one shape follow one another, so the block of the key in the same
  // place of an earlier object is compared first, which spares the hash
  // and the look-up when it is the same text.
  KeyBits key_at(size_t at, std::string_view k) {
    if (k.size() <= kKeyInlineMax || at >= recent_.size()) return key(k);
    const Block* b = recent_[at];
    if (b != nullptr && count_of(b) == k.size() && KeyTable::same_bytes(chars_of(b), k))
      return Access::block_key(b);
    const KeyBits bits = key(k);
    recent_[at] = reinterpret_cast<const Block*>(static_cast<uintptr_t>(bits.word));
    return bits;
  }

  // `out` (null) becomes the text `s` (valid UTF-8): inline when it is
  // short, else a block of the arena.
  void string(Value& out, std::string_view s) {
    if (s.size() <= kShortMax) {
      Access::init_short(out, s);
      return;
    }
    hand_out(out, tag::kString, string_block(s));
  }
  // `out` (null) becomes the array of the `n` values (at least one) at
  // `first`, which move in bytewise: the caller forgets them unreleased.
  void array(Value& out, const Value* first, size_t n) {
    Block* b = allocate(n * sizeof(Value), checked_count(n));
    for (size_t i = 0; i < n; ++i) absorb(first[i]);
    std::memcpy(static_cast<void*>(values_of(b)), first, n * sizeof(Value));
    hand_out(out, tag::kArray, b);
  }
  // Makes the raw bytes at `at`, inside an object block of the arena, a
  // member of `value` (moved in, left null) under `key`.
  void member(Member* at, Value& value, const KeyBits& key) {
    if (Access::too_long_for_member(value)) {
      // Its bytes would overlap the key: held in a block instead.
      Access::init_block(value, tag::kString, string_block(Access::string(value)));
    } else {
      absorb(value);
    }
    Access::place_member(at, value, key);
  }
  // `out` (null) becomes the object `b`, whose members are all placed.
  void object(Value& out, Block* b) { hand_out(out, tag::kObject, b); }

 private:
  void hand_out(Value& out, uint8_t t, Block* b) {
    Access::init_block(out, t, b);
    ++issued_;
  }
  // Counts a value now held inside the arena.
  void absorb(const Value& v) {
    if (Access::holds_block(v)) ++absorbed_;
  }
  static Block* place(char* at, uint32_t count) {
    auto* b = ::new (at) Block;
    b->refs.store(kArenaRefs, std::memory_order_relaxed);
    b->size = count;
    return b;
  }
  Block* allocate_slow(size_t need, uint32_t count);
  ChunkHead* add_chunk(size_t bytes);

  Arena* arena_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  size_t next_chunk_;
  int64_t issued_ = 0;
  int64_t absorbed_ = 0;
  KeyTable keys_;
  // Key blocks of this tree by the member place where they were last met.
  std::array<const Block*, 32> recent_{};
};

}  // namespace json
