// Trees in memory of their own: a parsed file's strings, arrays and objects
// are laid out one after another in large chunks mapped from the system, and
// the chunks are unmapped together when the last value that refers into the
// tree goes. Nothing of a tree passes through the general allocator, so
// nothing of it stays behind there after the tree is gone, whichever thread
// drops it.
//
// Every chunk starts at a multiple of kAlign with a header naming its arena,
// so the arena of any block is found from the block's address. A block
// inside an arena is never counted itself (its count is kArenaRefs): values
// outside the arena that refer to it hold the arena instead. Values inside
// the arena refer to it for free; the tree only goes as a whole.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "json/arena.h"
#include "text/text.h"

namespace json {

namespace {

constexpr uintptr_t kAlign = uintptr_t{2} << 20;
// Chunks grow from one page, so that the many small files of other addons
// cost little, to kAlign for the large ones.
constexpr size_t kFirstChunk = 4096;
constexpr size_t kLargestChunk = kAlign;

}  // namespace

struct ChunkHead {
  Arena* arena;
  ChunkHead* next;
  size_t bytes;  // of the whole mapping
  size_t unused;
};
static_assert(sizeof(ChunkHead) % 16 == 0);

struct Arena {
  std::atomic<int64_t> refs;
  ChunkHead* chunks = nullptr;
};

namespace {

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

size_t round_up(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

// `bytes` (a multiple of the page size) of fresh zero memory at a multiple
// of kAlign. Large chunks are faulted in at once rather than page by page:
// the largest as huge pages, which need that size and alignment.
void* map_chunk(size_t bytes) {
  const size_t span = bytes + kAlign;
  const bool huge = bytes == kAlign;
  const int populate = !huge && bytes >= (size_t{256} << 10) ? MAP_POPULATE : 0;
  void* p =
      ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kAlign - 1) & ~(kAlign - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const uintptr_t end = aligned + bytes;
  if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
  if (huge) ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// Chunks of trees that are gone, kept for the next trees: a program that
// reads many files one after another would otherwise map, fault in (the
// kernel clearing every page) and unmap the same memory for each. The next
// tree takes them back before it maps anything, so keeping them adds to the
// process's peak only what one tree needed; what is kept is bounded.
class SpareChunks {
 public:
  static constexpr size_t kLargest = kLargestChunk;
  static constexpr size_t kBudget = size_t{8} << 20;

  // A kept chunk of at least `bytes` and at most four times that (so that
  // a small tree that lives on does not hold a large chunk), the smallest
  // such; or null.
  ChunkHead* take(size_t bytes) {
    if (bytes > kLargest) return nullptr;
    std::lock_guard lock(mu_);
    ChunkHead** best = nullptr;
    for (ChunkHead** at = &first_; *at != nullptr; at = &(*at)->next) {
      const size_t have = (*at)->bytes;
      if (have >= bytes && have / 4 <= bytes && (best == nullptr || have < (*best)->bytes)) {
        best = at;
        if (have == bytes) break;
      }
    }
    if (best == nullptr) return nullptr;
    ChunkHead* c = *best;
    *best = c->next;
    kept_ -= c->bytes;
    return c;
  }
  // Keeps the chunk when it is not larger than the regular chunks and the
  // budget allows; false otherwise.
  bool keep(ChunkHead* c) {
    if (c->bytes > kLargest) return false;
    std::lock_guard lock(mu_);
    if (kept_ + c->bytes > kBudget) return false;
    c->next = first_;
    first_ = c;
    kept_ += c->bytes;
    return true;
  }

 private:
  std::mutex mu_;
  ChunkHead* first_ = nullptr;
  size_t kept_ = 0;
};

// Never destroyed: trees may go while the process ends.
SpareChunks& spare_chunks() {
  static auto* spare = new SpareChunks;
  return *spare;
}

void destroy(Arena* arena) noexcept {
  // The arena's own record lives in its first chunk, the last of the list.
  ChunkHead* c = arena->chunks;
  arena->~Arena();
  while (c != nullptr) {
    ChunkHead* next = c->next;
    if (!spare_chunks().keep(c)) ::munmap(c, c->bytes);
    c = next;
  }
}

void release(Arena* arena, int64_t n) noexcept {
  if (arena->refs.fetch_sub(n, std::memory_order_acq_rel) == n) destroy(arena);
}

Arena* arena_of(const Block* b) noexcept {
  const auto chunk = reinterpret_cast<uintptr_t>(b) & ~(kAlign - 1);
  return reinterpret_cast<const ChunkHead*>(chunk)->arena;
}

// What the builder holds on the arena while it builds: far more than any
// tree has values, so that values dropped on the way (a parse that fails)
// can never bring the count to zero before the builder settles it.
constexpr int64_t kCredit = int64_t{1} << 48;

}  // namespace

void arena_retain_block(const Block* b) noexcept {
  arena_of(b)->refs.fetch_add(1, std::memory_order_relaxed);
}

void arena_release_block(const Block* b) noexcept {
  release(arena_of(b), 1);
}

void KeyTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{0, nullptr});
  mask_ = slots_.size() - 1;
  for (const Slot& s : old)
    if (s.block != nullptr) insert(s.block, s.hash);
}

// The arena's record goes at the start of its first chunk: all of a tree's
// memory is in its chunks, and goes with them.
ArenaBuilder::ArenaBuilder() : arena_(nullptr), next_chunk_(kFirstChunk * 2) {
  ChunkHead* head = spare_chunks().take(kFirstChunk);
  if (head == nullptr) {
    head = static_cast<ChunkHead*>(map_chunk(kFirstChunk));
    head->bytes = kFirstChunk;
  }
  arena_ = ::new (static_cast<void*>(head + 1)) Arena{};
  arena_->refs.store(1 + kCredit, std::memory_order_relaxed);
  arena_->chunks = head;
  head->arena = arena_;
  head->next = nullptr;
  cursor_ = reinterpret_cast<char*>(head + 1) + round_up(sizeof(Arena), 16);
  limit_ = reinterpret_cast<char*>(head) + head->bytes;
}

ArenaBuilder::~ArenaBuilder() {
  // Settle: the builder's own reference and the credit go, the values
  // still outside count.
  release(arena_, 1 + kCredit - (issued_ - absorbed_));
}

ChunkHead* ArenaBuilder::add_chunk(size_t bytes) {
  // A kept chunk may be larger than asked for: its own size stays.
  ChunkHead* head = spare_chunks().take(bytes);
  if (head == nullptr) {
    head = static_cast<ChunkHead*>(map_chunk(bytes));
    head->bytes = bytes;
  }
  head->arena = arena_;
  head->next = arena_->chunks;
  arena_->chunks = head;
  return head;
}

Block* ArenaBuilder::allocate_slow(size_t need, uint32_t count) {
  if (need > kLargestChunk / 4) {
    // A block of its own, so that the current chunk's rest stays usable.
    const size_t bytes = round_up(sizeof(ChunkHead) + need, page_size());
    return place(reinterpret_cast<char*>(add_chunk(bytes) + 1), count);
  }
  const size_t bytes = std::max(next_chunk_, round_up(sizeof(ChunkHead) + need, page_size()));
  next_chunk_ = std::min(kLargestChunk, next_chunk_ * 2);
  ChunkHead* head = add_chunk(bytes);
  cursor_ = reinterpret_cast<char*>(head + 1);
  limit_ = reinterpret_cast<char*>(head) + head->bytes;
  char* at = cursor_;
  cursor_ += need;
  return place(at, count);
}

struct TreeBuilder::State {
  ArenaBuilder arena;
  std::string lossy;
};

TreeBuilder::TreeBuilder() : state_(std::make_unique<State>()) {}
TreeBuilder::~TreeBuilder() = default;

Value TreeBuilder::string(std::string_view bytes) {
  if (!valid_utf8(bytes)) {
    state_->lossy.clear();
    text::append_lossy(state_->lossy, bytes);
    bytes = state_->lossy;
  }
  Value v;
  state_->arena.string(v, bytes);
  return v;
}

Value TreeBuilder::array(std::span<Value> elements) {
  Value v;
  if (elements.empty()) {
    Access::init_block(v, tag::kArray, nullptr);
    return v;
  }
  state_->arena.array(v, elements.data(), elements.size());
  std::memset(static_cast<void*>(elements.data()), 0, elements.size() * sizeof(Value));
  return v;
}

Value TreeBuilder::object(std::span<std::pair<std::string_view, Value>> members) {
  Value v;
  if (members.empty()) {
    Access::init_block(v, tag::kObject, nullptr);
    return v;
  }
#ifndef NDEBUG
  for (size_t i = 0; i < members.size(); ++i) {
    assert(valid_utf8(members[i].first));
    assert(i == 0 || members[i - 1].first < members[i].first);
  }
#endif
  ArenaBuilder& arena = state_->arena;
  Block* b = arena.allocate(members.size() * sizeof(Member), checked_count(members.size()));
  Member* out = members_of(b);
  for (size_t i = 0; i < members.size(); ++i) {
    arena.member(&out[i], members[i].second, arena.key_at(i, members[i].first));
  }
  arena.object(v, b);
  return v;
}

}  // namespace json
