/*
 * Both edits walk the members in key order and gather them for object_from_sorted, which relies on
 * strictly increasing keys.
 */
#include "json/edit.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace json {

namespace {

using Members = std::vector<std::pair<std::string_view, Value>>;

bool named(std::span<const std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

std::optional<Value> without(const Value& object, std::span<const std::string_view> keys) {
  // Looked up first: an object that holds none of them is not rebuilt.
  if (std::none_of(keys.begin(), keys.end(),
                   [&](std::string_view key) { return object.find(key) != nullptr; })) {
    return std::nullopt;
  }
  // The keys are views into `object`; their bytes are copied only when the new object is built.
  Members kept;
  kept.reserve(object.size());
  for (const Member& m : object.as_object()) {
    if (!named(keys, m.key())) kept.emplace_back(m.key(), m.value());
  }
  return Value::object_from_sorted(kept);
}

Value with_member(const Value& object, std::string_view key, Value value) {
  Members out;
  out.reserve(object.size() + 1);
  bool placed = false;
  for (const Member& m : object.as_object()) {
    // The first key not below `key` marks the place: b goes into {a, c} before c, while into {a,
    // b} it replaces the old b, which is skipped.
    if (!placed && key <= m.key()) {
      out.emplace_back(key, std::move(value));
      placed = true;
      if (key == m.key()) continue;
    }
    out.emplace_back(m.key(), m.value());
  }
  // Still unplaced when `key` sorts after every member or there are none.
  if (!placed) out.emplace_back(key, std::move(value));
  return Value::object_from_sorted(out);
}

}  // namespace json
