#include "sightings/row_memo.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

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
  std::vector<uint32_t> key_of(rows.size(), 0);     // 0: a row without a key
  std::vector<std::pair<uint64_t, uint32_t>> seen;  // row hash, key hash
  seen.reserve(rows.size());
  std::unordered_map<uint32_t, uint64_t> chains;  // key hash -> its rows' hash so far
  chains.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint64_t h = content_hash(rows[i]);
    const uint32_t* known =
        before != nullptr ? lookup(before->row_hashes, before->row_keys, h) : nullptr;
    uint32_t k = 0;
    if (known != nullptr) {
      k = *known;
    } else if (const auto key = row_key(rows[i])) {
      k = static_cast<uint32_t>(bytes_hash(*key)) | 1;  // never 0
    } else {
      continue;
    }
    key_of[i] = k;
    seen.emplace_back(h, k);
    auto [it, first] = chains.try_emplace(k, k);
    it->second = mix(it->second, h);
  }
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  out.memo.row_hashes.reserve(seen.size());
  out.memo.row_keys.reserve(seen.size());
  for (const auto& [h, k] : seen) {
    out.memo.row_hashes.push_back(h);
    out.memo.row_keys.push_back(k);
  }
  std::vector<std::pair<uint32_t, uint64_t>> keys(chains.begin(), chains.end());
  std::sort(keys.begin(), keys.end());
  out.memo.key_hashes.reserve(keys.size());
  out.memo.chains.reserve(keys.size());
  for (const auto& [k, chain] : keys) {
    out.memo.key_hashes.push_back(k);
    out.memo.chains.push_back(chain);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint32_t k = key_of[i];
    if (k == 0) continue;
    const uint64_t* was =
        before != nullptr ? lookup(before->key_hashes, before->chains, k) : nullptr;
    if (was == nullptr || *was != chains[k]) out.rows.push_back(rows[i]);
  }
  return out;
}

}  // namespace sightings
