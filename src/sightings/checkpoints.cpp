#include "sightings/checkpoints.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace sightings {

namespace {

// A value of the usual form: 16 lowercase hexadecimal digits.
std::optional<uint64_t> digits_of(const json::Value& value) {
  const auto text = value.as_string();
  if (!text || text->size() != 16) return std::nullopt;
  uint64_t n = 0;
  for (const char c : *text) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = c >= 'a' && c <= 'f';
    if (!digit && !letter) return std::nullopt;
    n = (n << 4) | static_cast<uint64_t>(digit ? c - '0' : c - 'a' + 10);
  }
  return n;
}

json::Value value_of(uint64_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  char text[16];
  for (int i = 15; i >= 0; --i) {
    text[i] = kHex[digits & 0xf];
    digits >>= 4;
  }
  return json::Value(std::string_view(text, 16));
}

}  // namespace

Checkpoints::Checkpoints(std::initializer_list<std::pair<std::string, json::Value>> entries) {
  for (const auto& [key, value] : entries) insert_or_assign(key, value);
}

const Checkpoints::Packed* Checkpoints::packed(std::string_view key) const {
  const auto it =
      std::lower_bound(packed_.begin(), packed_.end(), key,
                       [&](const Packed& p, std::string_view k) { return key_of(p) < k; });
  return it != packed_.end() && key_of(*it) == key ? &*it : nullptr;
}

bool Checkpoints::holds(std::string_view key, const json::Value& value) const {
  if (const auto it = more_.find(key); it != more_.end()) return it->second == value;
  const Packed* p = packed(key);
  if (p == nullptr) return false;
  const auto digits = digits_of(value);
  return digits && *digits == p->digest;
}

bool Checkpoints::contains(std::string_view key) const {
  return more_.contains(key) || packed(key) != nullptr;
}

std::optional<json::Value> Checkpoints::get(std::string_view key) const {
  if (const auto it = more_.find(key); it != more_.end()) return it->second;
  if (const Packed* p = packed(key)) return value_of(p->digest);
  return std::nullopt;
}

void Checkpoints::insert_or_assign(std::string_view key, const json::Value& value) {
  const auto [it, added] = more_.insert_or_assign(std::string(key), value);
  if (added && packed(key) != nullptr) ++shadowed_;
  // Folded in once they are many, so that look-ups stay in the packed
  // block and a run that accepts rows one batch at a time does not
  // rebuild it every time.
  if (more_.size() > 4096 + packed_.size() / 8) fold();
}

void Checkpoints::append_sorted(std::string_view key, const json::Value& value) {
  const auto digits = digits_of(value);
  const bool room = keys_.size() + key.size() <= std::numeric_limits<uint32_t>::max();
  if (!digits || !room || (!packed_.empty() && key_of(packed_.back()) >= key)) {
    insert_or_assign(key, value);
    return;
  }
  packed_.push_back({.at = static_cast<uint32_t>(keys_.size()),
                     .length = static_cast<uint32_t>(key.size()),
                     .digest = *digits});
  keys_.append(key);
}

void Checkpoints::reserve(size_t entries, size_t key_bytes) {
  packed_.reserve(entries);
  keys_.reserve(key_bytes);
}

size_t Checkpoints::size() const {
  return packed_.size() - shadowed_ + more_.size();
}

void Checkpoints::for_each(
    const std::function<void(std::string_view, const json::Value&)>& visit) const {
  auto more = more_.begin();
  for (const Packed& p : packed_) {
    const std::string_view key = key_of(p);
    for (; more != more_.end() && std::string_view(more->first) < key; ++more)
      visit(more->first, more->second);
    if (more != more_.end() && more->first == key) continue;  // the newer value comes next
    visit(key, value_of(p.digest));
  }
  for (; more != more_.end(); ++more) visit(more->first, more->second);
}

void Checkpoints::fold() {
  Checkpoints folded;
  size_t bytes = 0;
  for_each([&](std::string_view key, const json::Value&) { bytes += key.size(); });
  folded.keys_.reserve(bytes);
  folded.packed_.reserve(size());
  for_each([&](std::string_view key, const json::Value& value) {
    if (const auto digits = digits_of(value);
        digits && folded.keys_.size() + key.size() <= std::numeric_limits<uint32_t>::max()) {
      folded.packed_.push_back({.at = static_cast<uint32_t>(folded.keys_.size()),
                                .length = static_cast<uint32_t>(key.size()),
                                .digest = *digits});
      folded.keys_.append(key);
    } else {
      folded.more_.emplace(std::string(key), value);
    }
  });
  folded.packed_.shrink_to_fit();
  *this = std::move(folded);
}

bool operator==(const Checkpoints& a, const Checkpoints& b) {
  if (a.size() != b.size()) return false;
  std::vector<std::pair<std::string, json::Value>> left;
  left.reserve(a.size());
  a.for_each([&](std::string_view k, const json::Value& v) { left.emplace_back(k, v); });
  size_t i = 0;
  bool same = true;
  b.for_each([&](std::string_view k, const json::Value& v) {
    if (!same) return;
    same = left[i].first == k && left[i].second == v;
    ++i;
  });
  return same;
}

}  // namespace sightings
