// Building, sharing, comparing and releasing values.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "json/repr.h"
#include "text/text.h"

namespace json {

// ---- blocks ----

Block* allocate_block(size_t payload_bytes, uint32_t count) {
  // Header and payload share one allocation. The payload is left unset for the caller to fill, and
  // count is a number of elements or characters, not of bytes.
  void* p = std::malloc(sizeof(Block) + payload_bytes);
  if (p == nullptr) throw std::bad_alloc();
  auto* b = ::new (p) Block;
  // The block starts with one reference, owned by the caller. Relaxed order is enough because no
  // other thread can see the block yet.
  b->refs.store(1, std::memory_order_relaxed);
  b->size = count;
  return b;
}

void free_block(Block* b) noexcept {
  // Only the memory goes. References held by the contents must have been given up before, as
  // destroy_tree does.
  std::free(b);
}

uint32_t checked_count(size_t n) {
  // Counts are stored in 32 bits, so a larger size has to throw here rather than be cut short by
  // the cast.
  if (n > kMaxCount) throw std::length_error("json value too large");
  return static_cast<uint32_t>(n);
}

// Texts of up to sixteen bytes, most of those a file holds, are found to
// be ASCII with two loads that cover every byte; the rest goes to the one
// validator, which passes runs of ASCII many bytes at a time.
bool valid_utf8(std::string_view s) noexcept {
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t bytes;
  if (n < 8) {
    bytes = Access::small_word(p, n);
  } else if (n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    // This load ends at the last byte and overlaps the first one when n is below 16: for n = 12
    // they cover bytes 0 to 7 and 4 to 11.
    std::memcpy(&b, p + n - 8, 8);
    bytes = a | b;
  } else {
    return text::is_valid_utf8(s);
  }
  // A set high bit only shows that the text is not ASCII; the validator then decides whether it is
  // well formed.
  return (bytes & 0x8080808080808080ull) == 0 || text::is_valid_utf8(s);
}

// A hash of a key of any length: whole words, the last one overlapping.
uint64_t hash_key(std::string_view s) noexcept {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  // Seeding with the length keeps short keys apart that differ only in trailing zero bytes, since
  // those fill the same word below.
  uint64_t h = s.size() * kMul;
  if (s.size() < 8) {
    uint64_t w = 0;
    std::memcpy(&w, s.data(), s.size());
    h = (std::rotl(h, 23) ^ w) * kMul;
    return h ^ (h >> 29);
  }
  size_t i = 0;
  // The strict comparison leaves the last word to the load after the loop. Sixteen bytes take one
  // round (0 to 7) and then 8 to 15; twenty take two rounds and then 12 to 19.
  for (; i + 8 < s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (std::rotl(h, 23) ^ w) * kMul;
  }
  uint64_t w;
  std::memcpy(&w, s.data() + s.size() - 8, 8);
  h = (std::rotl(h, 23) ^ w) * kMul;
  return h ^ (h >> 29);
}

namespace {

// ---- the per-thread key cache ----

constexpr size_t kKeyCacheSlots = 4096;  // a power of two
constexpr size_t kKeyCacheMaxLen = 64;

struct KeyCache {
  Block* slots[kKeyCacheSlots] = {};
  ~KeyCache() {
    // The cache gives up only its own references, so a key block still used by some value outlives
    // the thread.
    for (Block* b : slots) {
      if (b != nullptr && release_is_last(b)) free_block(b);
    }
  }
};

// On the heap, made at a thread's first long key: every thread of the
// process would otherwise carry the table in its static TLS.
thread_local std::unique_ptr<KeyCache> key_cache;

// ---- releasing trees ----

void release_string(Block* b) noexcept {
  if (release_is_last(b)) free_block(b);
}

// Frees a dead container and everything only it referred to, without
// recursion and without extra memory: the way back up is kept inside the
// dead blocks themselves. A block being emptied stores its progress in its
// (no longer needed) reference count and the link to its own parent in the
// slot of the child being descended into.
void destroy_tree(Block* b, uint8_t t) noexcept {
  Block* parent = nullptr;
  uint8_t parent_tag = 0;
  uint32_t i = 0;
  for (;;) {
    // Control comes back here both for a fresh block (i = 0) and for a parent being resumed at the
    // index saved in its reference count.
    const uint32_t n = count_of(b);
    bool descended = false;
    while (i < n) {
      Value* slot;
      if (t == tag::kArray) {
        slot = &values_of(b)[i];
      } else {
        Member& m = members_of(b)[i];
        // The key goes first, while the member is still intact: its value slot may be overwritten
        // with the parent link below. A resumed parent starts past this member, so no key is
        // released twice.
        Access::release_key(m);
        slot = &Access::value(m);
      }
      // Advancing before the descent makes the saved index the next one to visit; the slot holding
      // the link is then always i - 1.
      ++i;
      const uint8_t ct = Access::tag(*slot);
      if (ct == tag::kString) {
        release_string(Access::block(*slot));
        continue;
      }
      if (ct != tag::kArray && ct != tag::kObject) continue;
      Block* c = Access::block(*slot);
      // An empty container has no block, and a child that someone else still refers to only loses
      // one reference and is not entered.
      if (c == nullptr || !release_is_last(c)) continue;
      if (i == n) {
        // The last child: this block is done, so the child takes its place
        // under the same parent.
        free_block(b);
      } else {
        // For [[1], 2] the outer block stores 1 as its progress and a null parent in slot 0, then
        // the inner block is emptied and freed. Back in the outer block, i is 1 and the link read
        // from slot 0 is null, so after the 2 the outer block is freed and the walk ends.
        b->refs.store(i, std::memory_order_relaxed);
        auto* bytes = reinterpret_cast<unsigned char*>(slot);
        // The child pointer in this slot was already copied to c, so its eight bytes can hold the
        // parent link and the byte after them the parent's tag.
        std::memcpy(bytes, &parent, sizeof parent);
        bytes[8] = parent_tag;
        parent = b;
        parent_tag = t;
      }
      b = c;
      t = ct;
      i = 0;
      descended = true;
      break;
    }
    if (descended) continue;
    free_block(b);
    if (parent == nullptr) return;
    b = parent;
    t = parent_tag;
    i = b->refs.load(std::memory_order_relaxed);
    // The link must be read before the loop goes on, since finishing this block frees the memory
    // it sits in.
    const auto* bytes = reinterpret_cast<const unsigned char*>(
        t == tag::kArray ? static_cast<const void*>(&values_of(b)[i - 1])
                         : static_cast<const void*>(&Access::value(members_of(b)[i - 1])));
    std::memcpy(&parent, bytes, sizeof parent);
    parent_tag = bytes[8];
  }
}

void release(Value& v) noexcept {
  const uint8_t t = Access::tag(v);
  if (t == tag::kString) {
    release_string(Access::block(v));
  } else if (t == tag::kArray || t == tag::kObject) {
    // Empty arrays and objects are stored with a null block and have nothing to release.
    if (Block* b = Access::block(v)) release_container(b, t);
  }
}

}  // namespace

void release_container(Block* b, uint8_t t) noexcept {
  // Whoever drops the last reference tears the whole tree down; others only lower the count.
  if (release_is_last(b)) destroy_tree(b, t);
}

Block* make_string_block(std::string_view s) {
  Block* b = allocate_block(s.size(), checked_count(s.size()));
  std::memcpy(chars_of(b), s.data(), s.size());
  return b;
}

Block* make_key_block(std::string_view s) {
  // Keys of 8 to 64 bytes are shared through the cache; others get a block of their own each time.
  if (s.size() > kKeyCacheMaxLen || s.size() < 8) return make_string_block(s);
  if (!key_cache) key_cache = std::make_unique<KeyCache>();
  Block*& slot = key_cache->slots[hash_key(s) & (kKeyCacheSlots - 1)];
  // The slot is chosen by hash alone, so length and bytes are compared before the block is reused.
  if (slot != nullptr && count_of(slot) == s.size() &&
      std::memcmp(chars_of(slot), s.data(), s.size()) == 0) {
    retain(slot);
    return slot;
  }
  // Made before the slot is touched: if the allocation throws, the cache still holds its old
  // entry.
  Block* b = make_string_block(s);
  retain(b);  // the cache's own reference
  // A colliding key simply replaces the old one. The old block lives on as long as a value refers
  // to it.
  if (slot != nullptr) release_string(slot);
  slot = b;
  return b;
}

// ---- Value ----

Value::Value(std::string_view s) {
  if (valid_utf8(s)) {
    init_valid_string(*this, s);
  } else {
    init_valid_string(*this, text::decode_lossy(s));
  }
}

// The characters are read through a view; the string is not moved from.
Value::Value(std::string&& s) : Value(std::string_view(s)) {}

void Value::retain_block() const noexcept {
  retain(Access::block(*this));
}

void Value::release_block() noexcept {
  release(*this);
}

Value Value::array(std::vector<Value> elements) {
  return array_from(elements);
}

namespace {

// Builds an object block from `count` members in key order; `member(i)`
// gives the i-th (key, value) pair, whose value is moved out.
template <class MemberAt>
Value object_of(size_t count, MemberAt member) {
  // The members start as raw memory, and built tracks how many of them are real.
  Block* b = allocate_block(count * sizeof(Member), checked_count(count));
  Member* out = members_of(b);
  size_t built = 0;
  try {
    for (; built < count; ++built) {
      auto& [key, value] = member(built);
      // The replacement block copies the characters before init_block overwrites the value they
      // are read from.
      if (Access::too_long_for_member(value)) {
        // Its bytes would overlap the key: held in a block instead.
        Access::init_block(value, tag::kString, make_string_block(Access::string(value)));
      }
      // The key is obtained before the slot is written, so a throw here leaves out[built] out of
      // the count.
      const KeyBits k = Access::heap_key(key);
      Access::place_member(&out[built], value, k);
    }
  } catch (...) {
    // Shrinking the size to the finished members lets the normal teardown release exactly those
    // and never read the raw rest.
    b->size = static_cast<uint32_t>(built);
    release_container(b, tag::kObject);
    throw;
  }
  Value v;
  Access::init_block(v, tag::kObject, b);
  return v;
}

}  // namespace

Value Value::array_from(std::span<Value> elements) {
  Value v;
  if (elements.empty()) {
    Access::init_block(v, tag::kArray, nullptr);
    return v;
  }
  Block* b = allocate_block(elements.size() * sizeof(Value), checked_count(elements.size()));
  // The values are moved as raw bytes, with no reference counts touched. The allocation comes
  // first, so if it throws the caller's elements are unchanged.
  std::memcpy(static_cast<void*>(values_of(b)), elements.data(), elements.size() * sizeof(Value));
  // Ownership has passed to the new block; without the zeroing the source's destructors would
  // release the same blocks again.
  std::memset(static_cast<void*>(elements.data()), 0, elements.size() * sizeof(Value));
  Access::init_block(v, tag::kArray, b);
  return v;
}

Value Value::object_from_sorted(std::span<std::pair<std::string_view, Value>> members) {
  if (members.empty()) return empty_object();
#ifndef NDEBUG
  // Keys must be well formed and strictly increasing, because find searches by halves and equality
  // pairs members by position. Builds with NDEBUG take this on the caller's word.
  for (size_t i = 0; i < members.size(); ++i) {
    assert(valid_utf8(members[i].first));
    assert(i == 0 || members[i - 1].first < members[i].first);
  }
#endif
  return object_of(
      members.size(), [&](size_t i) -> auto& { return members[i]; });
}

Value Value::empty_object() {
  Value v;
  Access::init_block(v, tag::kObject, nullptr);
  return v;
}

Value Value::object(std::vector<std::pair<std::string, Value>> members) {
  if (members.empty()) return empty_object();
  bool increasing = true;
  for (size_t i = 0; i < members.size(); ++i) {
    std::string& key = members[i].first;
    // Mending comes before the order test because it changes the bytes compared, and two different
    // ill-formed keys may become equal.
    if (!valid_utf8(key)) key = text::decode_lossy(key);
    // The comparison is strict, so a repeated key also leads to the sorting path, where duplicates
    // are dropped.
    increasing = increasing && (i == 0 || members[i - 1].first < key);
  }
  // Callers that build from sorted data pay no sort and no index. Otherwise:
  // source order sorted stably by key, and of equal keys the last one stays.
  std::vector<uint32_t> order;
  if (!increasing) {
    order.resize(members.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return members[a].first < members[b].first; });
    size_t kept = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      // Stable sorting keeps equal keys in source order, so skipping each one followed by its
      // equal leaves the last. For keys b, a, b the sorted order is 1, 0, 2 and the kept order 1,
      // 2.
      if (i + 1 < order.size() && members[order[i]].first == members[order[i + 1]].first) continue;
      order[kept++] = order[i];
    }
    order.resize(kept);
  }
  const size_t count = increasing ? members.size() : order.size();
  return object_of(
      count, [&](size_t i) -> auto& { return members[increasing ? i : order[i]]; });
}

std::optional<bool> Value::as_bool() const noexcept {
  if (!is_bool()) return std::nullopt;
  return Access::scalar<uint8_t>(*this) != 0;
}

std::optional<int64_t> Value::as_int() const noexcept {
  // There is no conversion: a double such as 3.0 gives nothing here, and as_number is the accessor
  // that takes both.
  if (!is_int()) return std::nullopt;
  return Access::scalar<int64_t>(*this);
}

std::optional<double> Value::as_double() const noexcept {
  if (!is_double()) return std::nullopt;
  return Access::scalar<double>(*this);
}

std::optional<double> Value::as_number() const noexcept {
  // Integers beyond 2^53 in size may be rounded by this conversion.
  if (is_int()) return static_cast<double>(Access::scalar<int64_t>(*this));
  return as_double();
}

std::optional<std::string_view> Value::as_string() const noexcept {
  if (!is_string()) return std::nullopt;
  return Access::string(*this);
}

std::span<const Value> Value::as_array() const noexcept {
  // A value of another kind and an empty array both give an empty span, so callers that must tell
  // them apart check the kind.
  if (Access::tag(*this) != tag::kArray) return {};
  const Block* b = Access::block(*this);
  if (b == nullptr) return {};
  return {values_of(b), count_of(b)};
}

std::span<const Member> Value::as_object() const noexcept {
  if (Access::tag(*this) != tag::kObject) return {};
  const Block* b = Access::block(*this);
  if (b == nullptr) return {};
  return {members_of(b), count_of(b)};
}

size_t Value::size() const noexcept {
  const uint8_t t = Access::tag(*this);
  if (t != tag::kArray && t != tag::kObject) return 0;
  const Block* b = Access::block(*this);
  return b == nullptr ? 0 : count_of(b);
}

const Value* Value::find(std::string_view key) const noexcept {
  const auto members = as_object();
  // Binary search relies on the sorted, unique keys set up by the builders. On a value that is not
  // an object the range is empty and the result null.
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return m.key() < k; });
  if (it == members.end() || it->key() != key) return nullptr;
  return &it->value();
}

namespace {
const Value kNullValue;
}

const Value& Value::operator[](std::string_view key) const noexcept {
  const Value* v = find(key);
  // A miss yields a shared null with static lifetime, so look-ups can be chained through absent
  // keys. A stored null looks the same; find tells them apart.
  return v != nullptr ? *v : kNullValue;
}

const Value& Value::operator[](size_t index) const noexcept {
  const auto elements = as_array();
  return index < elements.size() ? elements[index] : kNullValue;
}

// ---- equality ----

namespace {

enum class Shallow { Different, Same, Descend };

Shallow compare_shallow(const Value& a, const Value& b) noexcept {
  const Kind k = a.kind();
  // Kinds must match exactly, so the integer 1 and the double 1.0 are different.
  if (k != b.kind()) return Shallow::Different;
  switch (k) {
    case Kind::Null:
      return Shallow::Same;
    case Kind::Bool:
      return *a.as_bool() == *b.as_bool() ? Shallow::Same : Shallow::Different;
    case Kind::Int:
      return *a.as_int() == *b.as_int() ? Shallow::Same : Shallow::Different;
    case Kind::Double:
      // Numeric equality: -0.0 equals 0.0 (no NaN ever gets in).
      return *a.as_double() == *b.as_double() ? Shallow::Same : Shallow::Different;
    case Kind::String:
      return Access::string(a) == Access::string(b) ? Shallow::Same : Shallow::Different;
    case Kind::Array:
    case Kind::Object:
      if (a.size() != b.size()) return Shallow::Different;
      // A shared block equals itself without a walk. Past this line both sides have blocks of the
      // same non-zero size, which the loop in operator== relies on.
      if (a.size() == 0 || Access::block(a) == Access::block(b)) return Shallow::Same;
      return Shallow::Descend;
  }
  return Shallow::Different;
}

// A pair of containers being compared, with the index of the next child; an explicit stack of
// these replaces recursion.
struct EqFrame {
  const Block* a;
  const Block* b;
  uint32_t next;
  bool object;
};

}  // namespace

bool operator==(const Value& x, const Value& y) noexcept {
  Shallow first = compare_shallow(x, y);
  if (first != Shallow::Descend) return first == Shallow::Same;
  std::vector<EqFrame> stack;
  stack.push_back({Access::block(x), Access::block(y), 0, x.is_object()});
  while (!stack.empty()) {
    EqFrame& f = stack.back();
    if (f.next == count_of(f.a)) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before any push_back below, which may move the stack and leave f
    // dangling.
    const uint32_t i = f.next++;
    const Value* va;
    const Value* vb;
    if (f.object) {
      const Member& ma = members_of(f.a)[i];
      const Member& mb = members_of(f.b)[i];
      // Keys are in sorted order on both sides, so equal objects have equal keys at each position.
      if (ma.key() != mb.key()) return false;
      va = &ma.value();
      vb = &mb.value();
    } else {
      va = &values_of(f.a)[i];
      vb = &values_of(f.b)[i];
    }
    switch (compare_shallow(*va, *vb)) {
      case Shallow::Different:
        return false;
      case Shallow::Same:
        break;
      case Shallow::Descend:
        stack.push_back({Access::block(*va), Access::block(*vb), 0, va->is_object()});
        break;
    }
  }
  return true;
}

// ---- Member ----

Member::Member(const Member& o) noexcept : value_(o.value_) {
  // The copy needs its own reference to the key, matching the release in the destructor.
  Access::retain_key(*this);
}

Member::Member(Member&& o) noexcept {
  std::memcpy(static_cast<void*>(this), &o, sizeof(Member));
  Access::forget(o);
}

Member& Member::operator=(const Member& o) noexcept {
  if (this != &o) {
    // Copying first keeps the source's contents alive even if it sits inside the value about to be
    // replaced.
    Member copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Member& Member::operator=(Member&& o) noexcept {
  if (this != &o) {
    // The source is emptied before the old contents are released, since releasing them could free
    // the source itself.
    Member taken(std::move(o));
    Access::release_key(*this);
    value_.~Value();
    std::memcpy(static_cast<void*>(this), &taken, sizeof(Member));
    // The bytes now belong to this member, so taken must not release them when it is destroyed.
    Access::forget(taken);
  }
  return *this;
}

Member::~Member() {
  Access::release_key(*this);
}

std::string_view Member::key() const noexcept {
  return Access::key(*this);
}

std::string_view kind_noun(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "a boolean";
    case Kind::Int:
    case Kind::Double:
      return "a number";
    case Kind::String:
      return "a text";
    case Kind::Array:
      return "an array";
    case Kind::Object:
      return "an object";
  }
  return "a value";
}

}  // namespace json
