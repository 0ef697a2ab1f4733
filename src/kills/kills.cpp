// The kill counts record, the shape tests and the walk that finds kill-count
// tables in any addon's saved data.
#include "kills/kills.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "luasv/luasv.h"
#include "text/text.h"

namespace kills {

// ---- the record ----

void Kills::add_id(uint32_t id, uint64_t count, std::optional<std::string> name) {
  auto [it, fresh] = ids.try_emplace(id);
  Creature& c = it->second;
  // Counts for one id are not added up; the largest wins, so 5 followed by 3 stays 5.
  c.count = std::max(c.count, count);
  // The first name given for an id stays.
  if (!c.name) c.name = std::move(name);
}

void Kills::add_name(std::string_view name, uint64_t count) {
  // The look-up uses the view, and a string is made only for a new name.
  auto it = names.find(name);
  if (it == names.end()) {
    names.emplace(std::string(name), count);
  } else {
    it->second = std::max(it->second, count);
  }
}

void Kills::merge(const Kills& other) {
  // Because the larger count wins, merging the same record twice changes nothing.
  for (const auto& [id, c] : other.ids) add_id(id, c.count, c.name);
  for (const auto& [name, count] : other.names) add_name(name, count);
}

// ---- the tests ----

namespace {

constexpr uint64_t MAX_COUNT = 10'000'000;

// A key of an optional "+" and decimal digits, and the id it names (none
// when out of range).
struct Decimal {
  // True with no id means a number that cannot be an id, such as 0, which key_id must not try to
  // read in another way.
  bool digits = false;
  std::optional<uint32_t> id;
};

Decimal decimal_id(std::string_view s) {
  // A lone "+" leaves nothing behind and so does not count as digits, while "+12" gives 12 and
  // "007" gives 7.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), text::is_ascii_digit)) return {};
  uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Stopping at the first excess keeps v small enough that the next multiplication cannot
    // overflow, whatever the key's length.
    if (v > MAX_ID) return {.digits = true};  // too large, however long
  }
  if (v == 0) return {.digits = true};
  return {.digits = true, .id = static_cast<uint32_t>(v)};
}

// What the standard float reader accepts: an optional sign, then digits with
// an optional point and exponent (a leading or trailing point allowed), or
// the words inf, infinity and nan in any case.
bool parses_as_float(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (text::ascii_iequals(s, "inf") || text::ascii_iequals(s, "infinity") ||
      text::ascii_iequals(s, "nan")) {
    return true;
  }
  size_t i = 0;
  size_t digits = 0;
  while (i < s.size() && text::is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && text::is_ascii_digit(s[i])) ++i, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && text::is_ascii_digit(s[i])) ++i, ++exp_digits;
    // An exponent mark needs digits after it, so "1e5" is a number and "1e" is not.
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

bool contains_any(std::string_view segment, std::span<const std::string_view> words) {
  // Words match anywhere inside a segment, not only as whole words.
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return segment.find(w) != std::string_view::npos; });
}

bool names_kill_topic(std::span<const std::string> path) {
  bool kill = std::any_of(path.begin(), path.end(),
                          [](const std::string& s) { return contains_any(s, KILL_WORDS); });
  // One segment with a word for another topic rules the path out, even if a different segment
  // speaks of kills.
  return kill && !path_names_other(path);
}

}  // namespace

std::optional<uint64_t> count_of(const json::Value& v) {
  if (auto i = v.as_int()) {
    if (*i >= 1 && static_cast<uint64_t>(*i) <= MAX_COUNT) return static_cast<uint64_t>(*i);
    return std::nullopt;
  }
  if (auto d = v.as_double()) {
    // The range test comes before the cast, which would be undefined for huge values; NaN fails it
    // too. So 12.0 counts as 12, and 2.5 and 0.0 give nothing.
    if (*d >= 1 && *d <= static_cast<double>(MAX_COUNT) && std::trunc(*d) == *d) {
      return static_cast<uint64_t>(*d);
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> key_id(std::string_view key) {
  // Digits settle the matter even when out of range: the result is then no id.
  if (auto d = decimal_id(key); d.digits) return d.id;
  // A unit identifier: Creature-0-<server>-<instance>-<zone>-<creature id>-<spawn>.
  std::array<std::string_view, 6> parts;
  size_t n = 0;
  size_t start = 0;
  // Splitting stops after six parts, so the spawn part is never looked at.
  // Creature-0-1-2-3-448-00AB gives "448" as parts[5] and the id 448.
  while (n < parts.size()) {
    size_t dash = key.find('-', start);
    parts[n++] = key.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (n < 6 || (parts[0] != "Creature" && parts[0] != "Vehicle")) return std::nullopt;
  return decimal_id(parts[5]).id;
}

namespace {

using Field = std::optional<std::pair<std::string_view, const json::Value*>>;

// `field` over keys lower-cased once for all three look-ups of a record.
Field find_field(std::span<const json::Member> members, std::span<const std::string> lowered,
                 std::span<const std::string_view> names) {
  // The outer loop runs over the names, so their order is the priority, whatever the order of the
  // members.
  for (std::string_view name : names) {
    for (size_t i = 0; i < members.size(); ++i) {
      if (lowered[i] == name) return std::pair{name, &members[i].value()};
    }
  }
  return std::nullopt;
}

std::vector<std::string> lowered_keys(std::span<const json::Member> members) {
  std::vector<std::string> out;
  out.reserve(members.size());
  for (const auto& m : members) out.push_back(text::to_lower(m.key()));
  return out;
}

}  // namespace

std::optional<std::pair<std::string_view, const json::Value*>> field(
    const json::Value& object, std::span<const std::string_view> names) {
  auto members = object.as_object();
  // The lowered keys live only for this call; the result points into names and object instead, and
  // is valid as long as they are.
  return find_field(members, lowered_keys(members), names);
}

bool plausible_name(std::string_view t) {
  // The limits of 2 and 80 are in characters, not bytes, so names in other scripts are measured
  // alike.
  const size_t chars = text::char_count(t);
  if (chars < 2 || chars > 80) return false;
  bool letter = false;
  for (size_t pos = 0; pos < t.size() && !letter;)
    letter = text::is_alphabetic(text::next_char(t, pos));
  // A letter alone is not enough: "1e5" and "nan" contain letters but read as numbers.
  return letter && !parses_as_float(t);
}

bool path_names_other(std::span<const std::string> path) {
  return std::any_of(path.begin(), path.end(),
                     [](const std::string& s) { return contains_any(s, OTHER_WORDS); });
}

// ---- the walk ----

namespace {

struct Examined {
  Kills counts;
  size_t hits = 0;
  bool kill_field = false;  // some record counts under a field named for kills
};

// One entry of a table: a bare count, or a record with a count field.
void examine(std::string_view key, const json::Value& v, bool table_is_object, Examined& out) {
  if (v.is_number()) {
    auto count = count_of(v);
    // In an array a bare number has only its position for a key, which names no creature.
    if (!count || !table_is_object) return;
    if (auto id = key_id(key)) {
      out.counts.add_id(*id, *count, std::nullopt);
      ++out.hits;
    } else if (plausible_name(key)) {
      out.counts.add_name(key, *count);
      ++out.hits;
    }
    return;
  }
  if (!v.is_object()) return;
  const auto members = v.as_object();
  const auto lowered = lowered_keys(members);
  auto count_field = find_field(members, lowered, COUNT_FIELDS);
  if (!count_field) return;
  if (count_field->first.find("kill") != std::string_view::npos) out.kill_field = true;

  std::optional<uint32_t> id;
  if (auto f = find_field(members, lowered, ID_FIELDS)) {
    if (auto i = f->second->as_int(); i && *i >= 1 && *i <= MAX_ID) id = static_cast<uint32_t>(*i);
  }
  // The record's own id field takes precedence. The key is a fallback for objects only, since an
  // array position would pass for an id.
  if (!id && table_is_object) id = key_id(key);
  std::optional<std::string> name;
  if (auto f = find_field(members, lowered, NAME_FIELDS)) {
    if (auto s = f->second->as_string(); s && plausible_name(*s)) name = std::string(*s);
  }
  auto count = count_of(*count_field->second);
  if (!count) return;
  // An id outranks a name, and the name is then stored with it. Without either, the table key may
  // serve as the name.
  if (id) {
    out.counts.add_id(*id, *count, std::move(name));
  } else if (name) {
    out.counts.add_name(*name, *count);
  } else if (table_is_object && plausible_name(key)) {
    out.counts.add_name(key, *count);
  } else {
    return;
  }
  ++out.hits;
}

template <class F>
void each_entry(const json::Value& table, F&& f) {
  if (table.is_array()) {
    size_t i = 0;
    // Positions count from 1, as in Lua. The key text is a temporary that lasts only for the call,
    // so f must copy it to keep it.
    for (const auto& v : table.as_array()) f(std::string_view(fmt::format_int(++i).str()), v);
  } else {
    for (const auto& m : table.as_object()) f(m.key(), m.value());
  }
}

}  // namespace

void walk(const json::Value& value, std::vector<std::string>& path, int depth, uint64_t& budget,
          Kills& found) {
  // The budget is shared by the whole walk and spent one per table entered, while depth bounds the
  // recursion.
  if (budget == 0 || depth > MAX_DEPTH) return;
  if (!value.is_array() && !value.is_object()) return;
  --budget;

  const bool is_object = value.is_object();
  const size_t entries = value.size();
  Examined ex;
  each_entry(value,
             [&](std::string_view key, const json::Value& v) { examine(key, v, is_object, ex); });
  // Either the path or a record's count field can supply the topic, but a word for another topic
  // in the path vetoes both.
  const bool topic = names_kill_topic(path) || (ex.kill_field && !path_names_other(path));
  // At least nine entries in ten must look like counts: 9 of 10 passes, 4 of 5 does not (40 < 45).
  // The test for hits keeps out an empty table, where 0 >= 0 would hold.
  if (ex.hits > 0 && 10 * ex.hits >= 9 * entries && topic) {
    found.merge(ex.counts);
    // An accepted table is not entered further, so its records are not examined again as tables of
    // their own.
    return;
  }
  each_entry(value, [&](std::string_view key, const json::Value& v) {
    if (!v.is_array() && !v.is_object()) return;
    // Segments are lower-cased for the word tests, and each push is undone after the call so that
    // siblings see the same path.
    path.push_back(text::to_lower(key));
    walk(v, path, depth + 1, budget, found);
    path.pop_back();
  });
}

// ---- Lua string literals ----

std::string lua_string(std::string_view t) {
  return luasv::quote(t);
}

}  // namespace kills
