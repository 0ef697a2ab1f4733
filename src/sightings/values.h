#pragma once
// The rules every reader of addon data applies: how a table is walked, what
// counts as a text, an id, a fact, the client facts and a character. Saved
// data of an unexpected shape never fails a reader: a value of the wrong kind
// gives an absent field or a dropped entry.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/edit.h"
#include "json/json.h"

namespace sightings {

// Whether the text is `min` to `max` characters of "0123456789abcdef".
bool is_lower_hex(std::string_view s, size_t min, size_t max);
// An install id of the collector or search addon: 16 to 64 such digits.
inline bool is_install_id(std::string_view s) {
  return is_lower_hex(s, 16, 64);
}

// Texts are cut to this many characters.
inline constexpr size_t MAX_TEXT = 200;
// Ids are whole numbers from 1 to this.
inline constexpr int64_t MAX_ID = 2'147'483'647;

// Calls `f(key, value)` for each entry of a table: the elements of an array
// with the keys "1", "2", ..., the members of an object in key order;
// nothing for any other value. The key is only valid during the call.
template <class F>
void each_entry(const json::Value& table, F&& f) {
  if (table.is_array()) {
    size_t n = 0;
    for (const json::Value& element : table.as_array()) {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, ++n);
      f(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), element);
    }
  } else {
    for (const json::Member& m : table.as_object()) f(m.key(), m.value());
  }
}

// The same entries as a list.
std::vector<std::pair<std::string, json::Value>> entries(const json::Value& table);

// The n-th element (1-based) of an array, or the member named by the decimal
// text of n of an object; null when there is none.
const json::Value& nth(const json::Value& table, size_t n);

// A string trimmed of white space at both ends and cut to MAX_TEXT
// characters; none for anything else and for what trims to nothing. The
// view points into `v`.
std::optional<std::string_view> text(const json::Value& v);

// A whole number in decimal: an optional sign and digits, nothing else,
// within 64 bits.
std::optional<int64_t> whole_number(std::string_view s);

// An id from 1 to MAX_ID: a JSON integer, or a string that reads as a whole
// number. A float is no id.
std::optional<int64_t> id(const json::Value& v);

// An id written as a table key: decimal text from 1 to MAX_ID.
std::optional<int64_t> key_id(std::string_view key);

// A text written as a table key, by the rule for texts (see `text`).
std::optional<std::string_view> key_text(std::string_view key);

// An object without its null members; null for anything else.
json::Value fact(const json::Value& v);

// The object with the member `key` set to `value` (added or replaced).
using json::with_member;

// The client facts of an addon table: version (or gameVersion), build,
// locale, region and ruleset, each only when it has a value. An empty object
// for anything but an object.
json::Value client_of(const json::Value& table);

// Character keys and names are cut to these many characters.
inline constexpr size_t MAX_KEY = 80;
inline constexpr size_t MAX_NAME = 40;

// A character object: `key` (trimmed, at most MAX_KEY characters), `name`
// (its first MAX_NAME characters) and, when they have a value, `surname` and
// `guild` of `table`, `level`, `class` and `race` (integers from 1 to
// 32,767), `faction` of `table` (exactly "Alliance" or "Horde") and
// `ruleset`. None when the key trims to nothing.
std::optional<json::Value> character(std::string_view key, std::string_view name,
                                     const json::Value& table, const json::Value& level,
                                     const json::Value& class_id, const json::Value& race,
                                     const json::Value& ruleset);

}  // namespace sightings
