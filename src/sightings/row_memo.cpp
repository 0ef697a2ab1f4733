/*
 * Narrows a list of rows to those whose key group changed since an earlier pass. Each row that has
 * a key is reduced to a key hash and a content hash; sorting brings the rows of one key together,
 * and their content hashes are folded into one chain per key. That chain is compared with the one
 * the earlier memo holds, found by binary search, so the ascending order the sort produces is a
 * rule both memos depend on. The new memo covers unchanged keys too and can replace the old one
 * whole.
 */
#include "sightings/row_memo.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "sightings/due.h"

namespace sightings {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  // The finaliser of a 64-bit multiply-xorshift hash over the pair.
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

uint64_t bytes_hash(std::string_view s) {
  return std::hash<std::string_view>{}(s);
}

// The value beside `key` in parallel arrays, the keys ascending.
template <class K, class V>
const V* lookup(const std::vector<K>& keys, const std::vector<V>& values, K key) {
  const auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it == keys.end() || *it != key) return nullptr;
  return &values[static_cast<size_t>(it - keys.begin())];
}

}  // namespace

uint64_t content_hash(const json::Value& v) {
  // The kind seeds the hash so that values with the same payload stay apart: false and the integer
  // 0 both mix in 0, but from different seeds.
  uint64_t h = static_cast<uint64_t>(v.kind()) + 1;
  switch (v.kind()) {
    case json::Kind::Null:
      return h;
    case json::Kind::Bool:
      return mix(h, *v.as_bool() ? 1 : 0);
    case json::Kind::Int:
      return mix(h, static_cast<uint64_t>(*v.as_int()));
    case json::Kind::Double:
      return mix(h, std::hash<double>{}(*v.as_double()));
    case json::Kind::String:
      return mix(h, bytes_hash(*v.as_string()));
    case json::Kind::Array:
      for (const json::Value& e : v.as_array()) h = mix(h, content_hash(e));
      return mix(h, v.size());
    case json::Kind::Object:
      for (const json::Member& m : v.as_object()) {
        h = mix(h, bytes_hash(m.key()));
        h = mix(h, content_hash(m.value()));
      }
      return mix(h, v.size());
  }
  return h;
}

Changed changed_since(std::span<const json::Value> rows, const RowMemo* before) {
  Changed out;
  // Each row with a key: its key's hash, its place and its content's hash,
  // then grouped by key with the rows of a key in their order.
  struct Keyed {
    uint32_t key;
    uint32_t at;
    uint64_t hash;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto key = row_key(rows[i]);
    if (!key) continue;
    keyed.push_back({.key = static_cast<uint32_t>(bytes_hash(*key)),
                     .at = static_cast<uint32_t>(i),
                     .hash = content_hash(rows[i])});
  }
  // The place breaks ties because std::sort is not stable and the chain below depends on the order
  // of a key's rows.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.key != b.key ? a.key < b.key : a.at < b.at;
  });
  std::vector<bool> wanted(rows.size(), false);
  for (size_t from = 0; from < keyed.size();) {
    const uint32_t k = keyed[from].key;
    size_t to = from;
    uint64_t chain = k;
    for (; to < keyed.size() && keyed[to].key == k; ++to) chain = mix(chain, keyed[to].hash);
    out.memo.key_hashes.push_back(k);
    out.memo.chains.push_back(chain);
    const uint64_t* was =
        before != nullptr ? lookup(before->key_hashes, before->chains, k) : nullptr;
    // One changed row brings back its whole group: with keys A, B, A at places 0, 1, 2 and a
    // change at 2, places 0 and 2 are marked.
    if (was == nullptr || *was != chain) {
      for (size_t j = from; j < to; ++j) wanted[keyed[j].at] = true;
    }
    from = to;
  }
  out.memo.key_hashes.shrink_to_fit();
  out.memo.chains.shrink_to_fit();
  // Going by place, not by group, returns the rows in the order they came in.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (wanted[i]) out.rows.push_back(rows[i]);
  }
  return out;
}

}  // namespace sightings
