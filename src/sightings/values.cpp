/*
 * Turns loosely typed JSON values and table keys into the checked numbers, texts and objects that
 * sightings are made of. Input that fails a check gives an empty optional or a null value, so
 * callers can skip a member or a whole row. Texts pass through `key_text`, and numbers written as
 * text pass through `whole_number` before `id` and `key_id` apply their range. The functions that
 * build objects hand their members to `object_from_sorted`, so they must add them in byte order of
 * their names.
 */
#include "sightings/values.h"

#include <array>
#include <span>

#include "text/text.h"

namespace sightings {

namespace {

// `nth` returns a reference, so a miss needs a null that outlives the call.
const json::Value kNull;

using Members = std::vector<std::pair<std::string_view, json::Value>>;

// A whole JSON integer within 1 to 32,767: levels, classes and races.
std::optional<int64_t> small_number(const json::Value& v) {
  const auto n = v.as_int();
  if (!n || *n < 1 || *n > 32'767) return std::nullopt;
  return n;
}

}  // namespace

// Both bounds are inclusive, and an empty text passes when `min` is 0.
bool is_lower_hex(std::string_view s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    if (!text::is_lower_hex(c)) return false;
  }
  return true;
}

std::vector<std::pair<std::string, json::Value>> entries(const json::Value& table) {
  std::vector<std::pair<std::string, json::Value>> out;
  out.reserve(table.size());
  each_entry(table, [&](std::string_view key, const json::Value& v) { out.emplace_back(key, v); });
  return out;
}

// Counts from 1, as Lua does: n = 3 reads index 2 of an array, or the member "3" of an object.
// Refusing 0 first keeps `n - 1` from wrapping around.
const json::Value& nth(const json::Value& table, size_t n) {
  if (n == 0) return kNull;
  if (table.is_array()) return table[n - 1];
  if (table.is_object()) {
    // The largest 64-bit number has 20 digits, so the conversion always fits.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    const json::Value* found = table.find(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    return found ? *found : kNull;
  }
  return kNull;
}

std::optional<std::string_view> text(const json::Value& v) {
  const auto s = v.as_string();
  if (!s) return std::nullopt;
  return key_text(*s);
}

// Trimming comes before the cut, so leading blanks don't use up the length limit. The result is a
// view, valid only as long as the text behind `key`.
std::optional<std::string_view> key_text(std::string_view key) {
  const std::string_view trimmed = text::trim(key);
  if (trimmed.empty()) return std::nullopt;
  return text::truncate_chars(trimmed, MAX_TEXT);
}

std::optional<int64_t> whole_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The unsigned reader takes digits only: no sign, no blank.
  uint64_t magnitude = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // The end check refuses trailing text: "12a" stops at the "a" and gives nothing.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = uint64_t{INT64_MAX};
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // INT64_MIN has no positive counterpart, so this one magnitude can't be cast and then negated
    // like the others.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// Takes 42 and "42" alike, since a table may hold an id in either form; 0, negatives and anything
// above MAX_ID give nothing.
std::optional<int64_t> id(const json::Value& v) {
  std::optional<int64_t> n;
  if (v.is_int()) {
    n = v.as_int();
  } else if (const auto s = v.as_string()) {
    n = whole_number(*s);
  }
  if (!n || *n < 1 || *n > MAX_ID) return std::nullopt;
  return n;
}

std::optional<int64_t> key_id(std::string_view key) {
  const auto n = whole_number(key);
  if (!n || *n < 1 || *n > MAX_ID) return std::nullopt;
  return n;
}

// Drops null members at the top level only; nested objects stay as they are. Filtering keeps the
// members' order, so the result needs no sorting.
json::Value fact(const json::Value& v) {
  if (!v.is_object()) return {};
  const auto members = v.as_object();
  bool has_null = false;
  for (const json::Member& m : members) has_null = has_null || m.value().is_null();
  if (!has_null) return v;
  Members kept;
  kept.reserve(members.size());
  for (const json::Member& m : members) {
    if (!m.value().is_null()) kept.emplace_back(m.key(), m.value());
  }
  return json::Value::object_from_sorted(kept);
}

json::Value client_of(const json::Value& table) {
  if (!table.is_object()) return json::Value::empty_object();
  // Members in byte order of their names, as the object keeps them.
  Members out;
  const json::Value& build = table["build"];
  if (build.is_string()) {
    out.emplace_back("build", build);
  } else if (const auto n = build.as_int()) {
    // A numeric build becomes text, so `build` is a string in either case.
    out.emplace_back("build", json::Value(std::to_string(*n)));
  }
  if (const auto locale = text(table["locale"])) out.emplace_back("locale", *locale);
  if (table["region"].is_int()) out.emplace_back("region", table["region"]);
  if (const auto ruleset = text(table["ruleset"])) out.emplace_back("ruleset", *ruleset);
  auto version = text(table["version"]);
  // A blank `version` also falls back to `gameVersion`, because `text` gives nothing for it.
  if (!version) version = text(table["gameVersion"]);
  if (version) out.emplace_back("version", *version);
  return json::Value::object_from_sorted(out);
}

// Only an empty key prevents a result; other members that fail their checks are left out. `name`
// is cut to length but not trimmed or tested for emptiness here.
std::optional<json::Value> character(std::string_view key, std::string_view name,
                                     const json::Value& table, const json::Value& level,
                                     const json::Value& class_id, const json::Value& race,
                                     const json::Value& ruleset) {
  const std::string_view trimmed = text::truncate_chars(text::trim(key), MAX_KEY);
  if (trimmed.empty()) return std::nullopt;
  Members out;
  out.reserve(9);
  if (const auto c = small_number(class_id)) out.emplace_back("class", *c);
  const auto faction = table["faction"].as_string();
  if (faction && (*faction == "Alliance" || *faction == "Horde"))
    out.emplace_back("faction", *faction);
  if (const auto guild = text(table["guild"])) out.emplace_back("guild", *guild);
  out.emplace_back("key", trimmed);
  if (const auto l = small_number(level)) out.emplace_back("level", *l);
  out.emplace_back("name", text::truncate_chars(name, MAX_NAME));
  if (const auto r = small_number(race)) out.emplace_back("race", *r);
  if (const auto rs = text(ruleset)) out.emplace_back("ruleset", *rs);
  if (const auto surname = text(table["surname"])) out.emplace_back("surname", *surname);
  return json::Value::object_from_sorted(out);
}

}  // namespace sightings
