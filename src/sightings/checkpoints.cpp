/*
 * Stores row keys with their values in two parts: sorted parallel arrays for values that are 16
 * lowercase hexadecimal digits, and a map for newer or other values. Look-ups ask the map first,
 * then search the arrays. Writes go to the map until insert_or_assign folds both parts into fresh
 * arrays, while append_sorted fills the arrays directly where it can. Iteration merges the two in
 * byte order of the keys, which the arrays must keep for the binary search to work.
 */
#include "sightings/checkpoints.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>

namespace sightings {

namespace {

// A value of the usual form: 16 lowercase hexadecimal digits.
std::optional<uint64_t> digits_of(const json::Value& value) {
  const auto text = value.as_string();
  // Other text, uppercase digits included, is refused, because value_of could not give it back
  // unchanged. `00000000000000ff` becomes 255 and returns with its leading zeros.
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

// A key as JSON text, as json::Writer writes it: plain printable ASCII as
// it is, anything else through the writer's own escaping and mending.
void put_key(std::string& out, std::string_view key) {
  // Bytes that JSON text may hold as they are, and that no writer mends.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7f; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return plain;
  }();
  bool plain = true;
  // The cast matters: where char is signed, a byte from 0x80 up would index before the table.
  for (const char c : key) plain &= kPlain[static_cast<unsigned char>(c)];
  if (!plain) {
    out += json::to_string(json::Value(key));
    return;
  }
  out += '"';
  out += key;
  out += '"';
}

void put_digits(std::string& out, uint64_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  char text[18];
  text[0] = text[17] = '"';
  for (int i = 16; i >= 1; --i) {
    text[i] = kHex[digits & 0xf];
    digits >>= 4;
  }
  out.append(text, sizeof text);
}

}  // namespace

Checkpoints::Checkpoints(std::initializer_list<std::pair<std::string, json::Value>> entries) {
  for (const auto& [key, value] : entries) insert_or_assign(key, value);
}

// Lower-bound search: low ends at the first key not below `key`, or at the end, so one comparison
// settles it.
std::optional<size_t> Checkpoints::packed(std::string_view key) const {
  size_t low = 0;
  size_t high = at_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (key_of(mid) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < at_.size() && key_of(low) == key) return low;
  return std::nullopt;
}

// The caller must pass a key above the last packed one; the order is not checked here. Offsets are
// 32 bits, so the key text may not outgrow that range. On false nothing was changed.
bool Checkpoints::pack(std::string_view key, const json::Value& value) {
  const auto digits = digits_of(value);
  if (!digits || keys_.size() + key.size() > std::numeric_limits<uint32_t>::max()) return false;
  at_.push_back(static_cast<uint32_t>(keys_.size()));
  digests_.push_back(*digits);
  keys_.append(key);
  return true;
}

bool Checkpoints::holds(std::string_view key, const json::Value& value) const {
  // The map's answer is final, even when the packed value would match, because that one is out of
  // date.
  if (const auto it = more_.find(key); it != more_.end()) return it->second == value;
  const auto p = packed(key);
  if (!p) return false;
  const auto digits = digits_of(value);
  return digits && *digits == digests_[*p];
}

bool Checkpoints::contains(std::string_view key) const {
  return more_.contains(key) || packed(key).has_value();
}

std::optional<json::Value> Checkpoints::get(std::string_view key) const {
  if (const auto it = more_.find(key); it != more_.end()) return it->second;
  if (const auto p = packed(key)) return value_of(digests_[*p]);
  return std::nullopt;
}

void Checkpoints::insert_or_assign(std::string_view key, const json::Value& value) {
  const auto [it, added] = more_.insert_or_assign(std::string(key), value);
  // Counted once per packed key: assigning again to a key already in more_ leaves `added` false.
  if (added && packed(key)) ++shadowed_;
  // Folded in once they are many, so that look-ups stay in the packed
  // block and a run that accepts rows one batch at a time does not
  // rebuild it every time.
  if (more_.size() > 4096 + at_.size() / 8) fold();
}

void Checkpoints::append_sorted(std::string_view key, const json::Value& value) {
  const bool in_order = at_.empty() || key_of(at_.size() - 1) < key;
  if (!in_order || !pack(key, value)) insert_or_assign(key, value);
}

void Checkpoints::reserve(size_t entries, size_t key_bytes) {
  at_.reserve(entries);
  digests_.reserve(entries);
  keys_.reserve(key_bytes);
}

size_t Checkpoints::size() const {
  // A key present in both parts counts once: 10 packed, 3 in more_ and 2 of those shadowing give
  // 11.
  return at_.size() - shadowed_ + more_.size();
}

namespace {

// Walks the entries in key order: `packed_entry(i)` for a packed one that
// no newer value shadows, `more_entry(it)` for one of more_.
template <class Packed, class More>
void walk(const std::string& keys, const std::vector<uint32_t>& at,
          const std::map<std::string, json::Value, std::less<>>& more, Packed packed_entry,
          More more_entry) {
  auto it = more.begin();
  for (size_t i = 0; i < at.size(); ++i) {
    const size_t end = i + 1 < at.size() ? at[i + 1] : keys.size();
    const std::string_view key(keys.data() + at[i], end - at[i]);
    for (; it != more.end() && std::string_view(it->first) < key; ++it) more_entry(it);
    // With a and c packed and b and c in more_, the visits are a, b, then c from more_, which a
    // later round or the last loop reaches.
    if (it != more.end() && it->first == key) continue;  // the newer value comes next
    packed_entry(i, key);
  }
  for (; it != more.end(); ++it) more_entry(it);
}

}  // namespace

void Checkpoints::for_each(
    const std::function<void(std::string_view, const json::Value&)>& visit) const {
  walk(
      keys_, at_, more_, [&](size_t i, std::string_view key) { visit(key, value_of(digests_[i])); },
      [&](auto it) { visit(it->first, it->second); });
}

void Checkpoints::write_json(std::string& out) const {
  out += '{';
  bool first = true;
  const auto comma = [&] {
    if (!first) out += ',';
    first = false;
  };
  walk(
      keys_, at_, more_,
      [&](size_t i, std::string_view key) {
        comma();
        put_key(out, key);
        out += ':';
        put_digits(out, digests_[i]);
      },
      [&](auto it) {
        comma();
        put_key(out, it->first);
        out += ':';
        out += json::to_string(it->second);
      });
  out += '}';
}

void Checkpoints::fold() {
  Checkpoints folded;
  size_t bytes = 0;
  for_each([&](std::string_view key, const json::Value&) { bytes += key.size(); });
  folded.reserve(size(), bytes);
  // Keys arrive ascending and each once, so pack may append them directly and shadowed_ stays 0.
  // The views point into this object, which is replaced only after the walk.
  for_each([&](std::string_view key, const json::Value& value) {
    if (!folded.pack(key, value)) folded.more_.emplace(std::string(key), value);
  });
  folded.at_.shrink_to_fit();
  folded.digests_.shrink_to_fit();
  *this = std::move(folded);
}
// Compares the entries, not how they are split between arrays and map. Equal sizes keep left[i] in
// range; for_each cannot stop early, so `same` skips the rest.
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
