/*
 * Turns a parsed addon table into sources. The table's version and id are checked first, then its
 * characters are collected once, and each set of facts is filtered into rows that may name one of
 * those characters. The older entries and the current one go through the same steps and share the
 * install id, sequence number and character list. The install id for tracker data is derived here
 * as well, from a secret and an account.
 */
#include "sightings/source.h"

#include <algorithm>

#include "crypto/crypto.h"
#include "sightings/kinds.h"
#include "sightings/values.h"

namespace sightings {

namespace {

// The characters of a table and their keys, sorted for look-ups.
struct Characters {
  std::vector<json::Value> list;
  std::vector<std::string> keys;

  bool has(std::string_view key) const {
    return std::binary_search(keys.begin(), keys.end(), key, std::less<>());
  }
};

Characters characters_of(const json::Value& table) {
  Characters out;
  each_entry(table, [&](std::string_view key, const json::Value& c) {
    const auto name = text(c["name"]);
    if (!name) return;
    auto made = character(key, *name, c, c["level"], c["class"], c["race"], c["ruleset"]);
    if (made) out.list.push_back(std::move(*made));
  });
  // The keys are copied out and sorted on their own, so the list keeps the table's order while
  // `has` can search by halves.
  out.keys.reserve(out.list.size());
  for (const json::Value& c : out.list) out.keys.emplace_back(*c["key"].as_string());
  std::sort(out.keys.begin(), out.keys.end());
  return out;
}

std::vector<json::Value> rows_of(const json::Value& facts, const Characters& characters,
                                 size_t& too_deep) {
  std::vector<json::Value> rows;
  rows.reserve(facts.size());
  each_entry(facts, [&](std::string_view, const json::Value& f) {
    const json::Value& row = f["d"];
    const auto kind = row["k"].as_string();
    if (!row.is_object() || !kind || !spec(*kind)) return;
    if (!nested_within(row, MAX_ROW_DEPTH)) {
      ++too_deep;
      return;
    }
    // The row names its character only when that character is in the source's own list; otherwise
    // the row is kept without the added `seen_by`.
    const auto by = f["c"].as_string();
    if (by && characters.has(*by)) {
      rows.push_back(with_member(row, "seen_by", json::Value(*by)));
    } else {
      rows.push_back(row);
    }
  });
  return rows;
}

}  // namespace

bool nested_within(const json::Value& value, size_t levels) {
  // Depth first without recursion: the containers still to look into, each
  // with the levels left below it.
  std::vector<std::pair<const json::Value*, size_t>> open;
  open.emplace_back(&value, levels);
  while (!open.empty()) {
    const auto [v, left] = open.back();
    open.pop_back();
    if (!v->is_array() && !v->is_object()) continue;
    // Only a container uses up a level. With levels = 1, [1] passes because the inner 1 is a
    // scalar, while [[1]] fails: its inner array is reached with 0 left.
    if (left == 0) return false;
    for (const json::Value& e : v->as_array()) open.emplace_back(&e, left - 1);
    for (const json::Member& m : v->as_object()) open.emplace_back(&m.value(), left - 1);
  }
  return true;
}

namespace {

std::vector<Source> sources_of(const json::Value& table, size_t& too_deep) {
  std::vector<Source> out;
  const auto install = table["id"].as_string();
  if (!table.is_object() || table["v"].as_int() != 1 || !install || !is_install_id(*install))
    return out;
  const Characters characters = characters_of(table["characters"]);
  std::optional<uint64_t> seq;
  // A negative or missing number leaves the sequence unset, but the sources are still made.
  if (const auto n = table["seq"].as_int(); n && *n >= 0) seq = static_cast<uint64_t>(*n);

  auto add = [&](const json::Value& client, const json::Value& facts) {
    out.push_back({.seq = seq,
                   .install = std::string(*install),
                   .rows = rows_of(facts, characters, too_deep),
                   .characters = characters.list,
                   .client = client_of(client),
                   .source = std::string(QUILLORY)});
  };
  each_entry(table["older"], [&](std::string_view, const json::Value& o) {
    // An entry that is no table gives a source without rows or client facts.
    add(o["client"], o["facts"]);
  });
  add(table["client"], table["facts"]);
  return out;
}

}  // namespace

std::vector<Source> from_quillory(const json::Value& table, size_t* too_deep) {
  size_t deep = 0;
  std::vector<Source> out = sources_of(table, deep);
  // The count is added to the caller's, not assigned, so one counter can run over several tables.
  if (too_deep != nullptr) *too_deep += deep;
  return out;
}

std::string tracker_install(std::string_view secret, std::string_view account) {
  std::string material;
  material.reserve(secret.size() + 1 + account.size());
  // The same secret and account give the same id again; a replaced secret changes the id of every
  // account.
  material.append(secret).append(":").append(account);
  return crypto::sha256_hex(material).substr(0, 32);
}

}  // namespace sightings
