/*
 * Turns a JSON value into Lua source text by recursive descent, with every step appending to one
 * shared string. Each global goes through a dispatch on the value's kind, and tables come back to
 * that dispatch for their entries, one level deeper. A value starts on the line its caller has
 * already begun, so callers write the indent and key first and the separator afterwards. Objects
 * are split into a positional part and a bracketed part before anything is written.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "luasv/luasv.h"
#include "svgen.h"

namespace svgen {
namespace {

// The integer a key stands for when the game would have written it as one:
// canonical decimal text within the signed 64-bit range.
std::optional<int64_t> integer_key(std::string_view k) {
  // Twenty characters is the longest a signed 64-bit value gets, "-9223372036854775808", so
  // anything longer is turned away before parsing.
  if (k.empty() || k.size() > 20) return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(k.data(), k.data() + k.size(), v);
  if (ec != std::errc() || ptr != k.data() + k.size()) return std::nullopt;
  if (fmt::format_int(v).str() != k) return std::nullopt;  // leading zeros, "+", "-0"
  return v;
}

// Stands in for the order of a hash table: stable for a key, unrelated to
// the key's sort order.
uint64_t key_hash(std::string_view k) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : k) h = (h ^ c) * 1099511628211ull;
  return h;
}

void indent(std::string& out, int depth) {
  out.append(static_cast<size_t>(depth), '\t');
}

void quoted(std::string& out, std::string_view s) {
  out += luasv::quote(s);
}

void value(std::string& out, const json::Value& v, int depth);

// A null pointer marks a gap in the array part and comes out as nil, which keeps the entries after
// it at their right index.
void positional(std::string& out, const json::Value* v, size_t index, int depth) {
  indent(out, depth);
  if (v) {
    value(out, *v, depth);
  } else {
    out += "nil";
  }
  fmt::format_to(std::back_inserter(out), ", -- [{}]\n", index);
}

void object(std::string& out, const json::Value& v, int depth) {
  struct Keyed {
    const json::Member* member;
    std::optional<int64_t> integer;
  };
  std::vector<Keyed> keyed;
  std::vector<std::pair<int64_t, const json::Value*>> counted;
  for (const json::Member& m : v.as_object()) {
    auto i = integer_key(m.key());
    if (i && *i >= 1) counted.emplace_back(*i, &m.value());
    keyed.push_back({&m, i});
  }
  // Positive integer keys that fill most of 1..max are the table's array
  // part: written in order, gaps as nil, like the game does.
  std::sort(counted.begin(), counted.end());
  // Keys 1, 2 and 6 pass, since 6 <= 2 * 3, and give six lines with nil at 3, 4 and 5. Keys 1 and
  // 7 fail, since 7 > 2 * 2, and stay bracketed. The bound keeps one huge key from producing a
  // huge run of nils.
  bool array_part =
      !counted.empty() && counted.back().first <= 2 * static_cast<int64_t>(counted.size());
  if (array_part) {
    size_t next = 0;
    for (int64_t i = 1; i <= counted.back().first; ++i) {
      const json::Value* at =
          next < counted.size() && counted[next].first == i ? counted[next++].second : nullptr;
      positional(out, at, static_cast<size_t>(i), depth);
    }
    // These are already written by position. Zero and negative keys stay, because Lua positions
    // start at 1.
    std::erase_if(keyed, [](const Keyed& k) { return k.integer && *k.integer >= 1; });
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return key_hash(a.member->key()) < key_hash(b.member->key());
  });
  for (const Keyed& k : keyed) {
    indent(out, depth);
    out += '[';
    if (k.integer) {
      // The key's own text can go out unquoted because integer_key accepts canonical decimals
      // only.
      out += k.member->key();
    } else {
      quoted(out, k.member->key());
    }
    out += "] = ";
    value(out, k.member->value(), depth);
    out += ",\n";
  }
}

void value(std::string& out, const json::Value& v, int depth) {
  switch (v.kind()) {
    case json::Kind::Null:
      out += "nil";
      break;
    case json::Kind::Bool:
      out += *v.as_bool() ? "true" : "false";
      break;
    case json::Kind::Int:
      out += fmt::format_int(*v.as_int()).c_str();
      break;
    case json::Kind::Double:
      out += json::format_double(*v.as_double());
      break;
    case json::Kind::String:
      quoted(out, *v.as_string());
      break;
    case json::Kind::Array: {
      out += "{\n";
      size_t index = 0;
      for (const json::Value& e : v.as_array()) positional(out, &e, ++index, depth + 1);
      indent(out, depth);
      out += '}';
      break;
    }
    case json::Kind::Object:
      out += "{\n";
      object(out, v, depth + 1);
      indent(out, depth);
      out += '}';
      break;
  }
}

}  // namespace

std::string to_lua(const json::Value& globals) {
  std::string out;
  for (const json::Member& m : globals.as_object()) {
    out += m.key();
    out += " = ";
    value(out, m.value(), 0);
    out += '\n';
  }
  return out;
}

}  // namespace svgen
