#pragma once
// Objects with members taken out or put in. Values never change: these make
// a new object whose other members are the old ones, shared, not copied.
#include <optional>
#include <span>
#include <string_view>

#include "json/json.h"

namespace json {

// The object without its members named in `keys`; none when it has none of
// them (a value that is no object has none).
std::optional<Value> without(const Value& object, std::span<const std::string_view> keys);
inline std::optional<Value> without(const Value& object, std::string_view key) {
  return without(object, std::span(&key, 1));
}

// The object with its member `key` set to `value`, in place of the one it
// had or added in key order (a value that is no object counts as empty).
Value with_member(const Value& object, std::string_view key, Value value);

}  // namespace json
