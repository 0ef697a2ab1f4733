#include <fmt/format.h>

#include <algorithm>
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
  std::vector<Entry*>& slots = scratch.slots;
  slots.assign(n, nullptr);
  for (Entry& e : entries) {
    if (e.key.integer() < 1 || static_cast<uint64_t>(e.key.integer()) > n) return false;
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

// Byte order of the keys, then source order: of two equal keys the later
// one comes last.
bool before(const Sortable& a, const Sortable& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  int c = a.entry->key.view().compare(b.entry->key.view());
  return c < 0 || (c == 0 && a.entry < b.entry);
}

// Most tables are small: an insertion sort beats a general sort there.
void sort_by_text(std::span<Sortable> order) {
  if (order.size() > 24) {
    std::sort(order.begin(), order.end(), before);
    return;
  }
  for (size_t i = 1; i < order.size(); ++i) {
    Sortable e = order[i];
    size_t j = i;
    for (; j > 0 && before(e, order[j - 1]); --j) order[j] = order[j - 1];
    order[j] = e;
  }
}

}  // namespace

json::Value build_table(std::span<Entry> entries, TextStore& store, TableScratch& scratch,
                        json::TreeBuilder& tree) {
  if (entries.empty()) return json::Value::empty_object();
  bool all_integers = true;
  for (const Entry& e : entries) all_integers = all_integers && !e.key.is_text();
  if (all_integers && as_array(entries, scratch)) {
    json::Value array = tree.array(scratch.values);
    scratch.values.clear();
    return array;
  }
  for (Entry& e : entries) {
    if (!e.key.is_text()) {
      fmt::format_int decimal(e.key.integer());
      e.key = Key::of_text(store.keep(std::string_view(decimal.data(), decimal.size())));
    }
  }
  // The members go over sorted and without repeats, which is what building
  // the object without a check of its own needs. Of equal keys the one later
  // in the source wins; for integer keys that is also what ordering them by
  // value first would give, as equal texts come only from equal integers.
  // Every key text is valid UTF-8: names and decimals are ASCII, and string
  // keys were mended when read.
  std::vector<Sortable>& order = scratch.order;
  order.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    order[i] = {prefix_of(entries[i].key.view()), &entries[i]};
  sort_by_text(order);

  auto& members = scratch.members;
  members.clear();
  for (size_t i = 0; i < order.size(); ++i) {
    Entry& e = *order[i].entry;
    if (i + 1 < order.size() && order[i].prefix == order[i + 1].prefix &&
        e.key.view() == order[i + 1].entry->key.view())
      continue;
    members.emplace_back(e.key.view(), std::move(e.value));
  }
  json::Value object = tree.object(members);
  members.clear();
  return object;
}

}  // namespace luasv
