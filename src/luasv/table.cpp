#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "luasv/parser.h"

namespace luasv {
namespace {

using Sortable = TableScratch::Sortable;

// Moves the values into `values` in key order when the integer keys are
// exactly 1..n; false (nothing moved) otherwise. A table written
// positionally is already in order; anything else is placed by key, which
// also finds gaps and repeats without sorting.
bool as_array(std::span<Entry> entries, TableScratch& scratch) {
  const size_t n = entries.size();
  size_t in_order = 0;
  while (in_order < n && entries[in_order].key.integer() == static_cast<int64_t>(in_order) + 1)
    ++in_order;
  std::vector<json::Value>& values = scratch.values;
  values.clear();
  if (in_order == n) {
    for (Entry& e : entries) values.push_back(std::move(e.value));
    return true;
  }
  // Keys out of range (ids as keys, mostly) are found before any placing.
  for (const Entry& e : entries)
    if (e.key.integer() < 1 || static_cast<uint64_t>(e.key.integer()) > n) return false;
  std::vector<Entry*>& slots = scratch.slots;
  slots.assign(n, nullptr);
  for (Entry& e : entries) {
    Entry*& slot = slots[static_cast<size_t>(e.key.integer() - 1)];
    if (slot) return false;
    slot = &e;
  }
  for (Entry* e : slots) values.push_back(std::move(e->value));
  return true;
}

// The first eight bytes of the key, big-endian, zero-padded. Built from
// fixed-size loads: a byte-wise copy of a short key stalls the load of the
// word right after it.
uint64_t prefix_of(std::string_view k) {
  static_assert(std::endian::native == std::endian::little);
  const char* s = k.data();
  const size_t n = k.size();
  uint64_t p;
  if (n >= 8) {
    std::memcpy(&p, s, 8);
  } else if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, s, 4);
    std::memcpy(&hi, s + n - 4, 4);
    p = lo | (uint64_t{hi} << (8 * (n - 4)));
  } else if (n > 0) {
    const auto b = [&](size_t i) { return uint64_t{static_cast<unsigned char>(s[i])}; };
    p = b(0) | (b(n / 2) << (8 * (n / 2))) | (b(n - 1) << (8 * (n - 1)));
  } else {
    p = 0;
  }
  return std::byteswap(p);
}

// Byte order of the keys: the prefixes first, and only when those are equal
// the rest, eight bytes at a time the same way and with no library call
// (keys that share a prefix are many, and mostly short).
int compare_keys(const Sortable& a, const Sortable& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  const std::string_view x = a.entry->key.view();
  const std::string_view y = b.entry->key.view();
  const size_t common = std::min(x.size(), y.size());
  for (size_t i = 8; i < common; i += 8) {
    // Zero padding past the shorter key's end is harmless: up to there the
    // two agree, and the length decides.
    const uint64_t u = prefix_of(x.substr(i));
    const uint64_t v = prefix_of(y.substr(i));
    if (u != v) return u < v ? -1 : 1;
  }
  return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
}

// Byte order of the keys, then source order: of two equal keys the later
// one comes last.
bool before(const Sortable& a, const Sortable& b) {
  const int c = compare_keys(a, b);
  return c < 0 || (c == 0 && a.entry < b.entry);
}

// By `before`: insertion for the few, a general sort for the many.
void sort_whole_keys(std::span<Sortable> order) {
  if (order.size() > 16) {
    std::sort(order.begin(), order.end(),
              [](const Sortable& a, const Sortable& b) { return before(a, b); });
    return;
  }
  for (size_t i = 1; i < order.size(); ++i) {
    Sortable e = order[i];
    size_t j = i;
    for (; j > 0 && before(e, order[j - 1]); --j) order[j] = order[j - 1];
    order[j] = e;
  }
}

// Orders by prefix alone, in place and not stably (equal prefixes are put
// in order afterwards): a byte at a time from the highest, each bucket of
// one byte value on its own, small buckets by insertion. No room beyond
// the entries themselves, whatever their number.
void radix_sort_prefixes(std::span<Sortable> order, int shift = 56) {
  while (true) {
    if (order.size() <= 32) {
      for (size_t i = 1; i < order.size(); ++i) {
        const Sortable e = order[i];
        size_t j = i;
        for (; j > 0 && e.prefix < order[j - 1].prefix; --j) order[j] = order[j - 1];
        order[j] = e;
      }
      return;
    }
    if (shift < 0) return;
    const auto digit = [shift](const Sortable& s) { return (s.prefix >> shift) & 0xFF; };
    // Only the byte values that occur, from the lowest to the highest, are
    // walked: keys use a few dozen of the 256 (ten for decimals).
    std::array<size_t, 256> count;
    size_t lo = digit(order[0]), hi = lo;
    for (const Sortable& s : order) {
      const size_t d = digit(s);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    if (lo == hi) {
      shift -= 8;  // one value in this byte: on to the next, nothing moves
      continue;
    }
    std::fill(count.begin() + lo, count.begin() + hi + 1, size_t{0});
    for (const Sortable& s : order) ++count[digit(s)];
    std::array<size_t, 256> next, end;
    size_t sum = 0;
    for (size_t d = lo; d <= hi; ++d) {
      next[d] = sum;
      sum += count[d];
      end[d] = sum;
    }
    // Each entry goes straight to the next free place of its bucket,
    // displacing the one there, until the bucket's own place is reached.
    for (size_t d = lo; d <= hi; ++d) {
      while (next[d] < end[d]) {
        Sortable moving = order[next[d]];
        for (size_t to = digit(moving); to != d; to = digit(moving))
          std::swap(moving, order[next[to]++]);
        order[next[d]++] = moving;
      }
    }
    for (size_t d = lo, from = 0; d <= hi; from += count[d], ++d)
      if (count[d] > 1) radix_sort_prefixes(order.subspan(from, count[d]), shift - 8);
    return;
  }
}

// How far past the first eight bytes the keys of a large set are ordered
// eight bytes at a time by prefix; past that, by whole keys.
constexpr size_t kDeepestPrefix = 64;

// Sorts by `before` keys that agree in their first `offset` bytes and whose
// prefixes are their eight bytes from `offset` on. Small sets by
// insertion; larger ones by prefix alone, and then the runs of equal
// prefixes (keys with a long shared beginning: paths, sentences) by their
// next eight bytes in turn, or by the whole keys and their places.
// True when it changed some prefixes to later bytes.
bool sort_from(std::span<Sortable> order, size_t offset) {
  if (order.size() <= 16) {
    sort_whole_keys(order);
    return false;
  }
  radix_sort_prefixes(order);
  bool moved = false;
  for (size_t i = 0; i + 1 < order.size();) {
    size_t end = i + 1;
    bool longer = order[i].entry->key.view().size() > offset + 8;
    while (end < order.size() && order[end].prefix == order[i].prefix) {
      longer = longer || order[end].entry->key.view().size() > offset + 8;
      ++end;
    }
    const std::span<Sortable> run = order.subspan(i, end - i);
    if (run.size() > 16 && longer && offset < kDeepestPrefix) {
      // Equal keys keep their places' order: the run is sorted by `before`
      // again below this byte, which compares places last.
      for (Sortable& s : run) {
        const std::string_view k = s.entry->key.view();
        s.prefix = prefix_of(k.substr(std::min(k.size(), offset + 8)));
      }
      sort_from(run, offset + 8);
      moved = true;
    } else if (run.size() > 1) {
      sort_whole_keys(run);
    }
    i = end;
  }
  return moved;
}

// Sorts by `before`, the prefixes as they were.
void sort_by_text(std::span<Sortable> order) {
  if (sort_from(order, 0))
    for (Sortable& s : order) s.prefix = prefix_of(s.entry->key.view());
}

// A signature of the keys' lengths and prefixes in source order, a key at
// a time.
uint64_t signature_step(uint64_t h, uint64_t prefix, size_t length) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  return (std::rotl(h, 29) ^ prefix ^ (uint64_t{length} << 56)) * kMul;
}

// Puts `order` (source order) into `sorted` by the known order of the same
// signature, when there is one and it gives strictly increasing keys.
bool sort_as_known(std::span<const Sortable> order, const TableScratch::Known& known,
                   std::vector<Sortable>& sorted) {
  const size_t n = order.size();
  if (known.size != n) return false;
  sorted.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t from = known.order[i];
    if (from >= n) return false;
    sorted[i] = order[from];
    if (i > 0 && compare_keys(sorted[i - 1], sorted[i]) >= 0) return false;
  }
  return true;
}

}  // namespace

json::Value build_table(std::span<Entry> entries, bool all_integers, TextStore& store,
                        TableScratch& scratch, json::TreeBuilder& tree) {
  if (entries.empty()) return json::Value::empty_object();
  if (all_integers && as_array(entries, scratch)) {
    json::Value array = tree.array(scratch.values);
    scratch.values.clear();
    return array;
  }
  // The members go over sorted and without repeats, which is what building
  // the object without a check of its own needs. Of equal keys the one later
  // in the source wins; for integer keys that is also what ordering them by
  // value first would give, as equal texts come only from equal integers.
  // Every key text is valid UTF-8: names and decimals are ASCII, and string
  // keys were mended when read.
  // One pass over the entries: integer keys to text, prefixes, and the
  // signature of the key set when its order may be remembered (large key
  // sets seldom repeat).
  const size_t n = entries.size();
  const bool remembered = n <= TableScratch::kMostKnown;
  std::vector<Sortable>& order = scratch.order;
  order.resize(n);
  uint64_t signature = n;
  for (size_t i = 0; i < n; ++i) {
    Entry& e = entries[i];
    if (!e.key.is_text()) {
      fmt::format_int decimal(e.key.integer());
      e.key = Key::of_text(store.keep(std::string_view(decimal.data(), decimal.size())));
    }
    const uint64_t prefix = prefix_of(e.key.view());
    order[i] = {prefix, &e};
    if (remembered) signature = signature_step(signature, prefix, e.key.view().size());
  }
  signature ^= signature >> 31;
  TableScratch::Known& known = scratch.known[signature & (TableScratch::kKnown - 1)];
  std::span<Sortable> sorted;
  if (remembered && known.signature == signature && sort_as_known(order, known, scratch.sorted)) {
    sorted = scratch.sorted;
  } else {
    sort_by_text(order);
    sorted = order;
    if (remembered) {
      known.signature = signature;
      known.size = n;
      for (size_t i = 0; i < n; ++i)
        known.order[i] = static_cast<uint8_t>(sorted[i].entry - entries.data());
    }
  }

  // Filled field by field: a key view built whole on the stack and read
  // back as one wide word stalls the loop.
  auto& members = scratch.members;
  members.resize(n);
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    Entry& e = *sorted[i].entry;
    if (i + 1 < n && compare_keys(sorted[i], sorted[i + 1]) == 0) continue;
    auto& [key, value] = members[kept++];
    key = e.key.view();
    value = std::move(e.value);
  }
  return tree.object(std::span(members).first(kept));
}

}  // namespace luasv
