/*
 * Sorts sighting rows into those sent as they are and the discoveries drawn from them. project
 * judges a single row, and split applies it to a whole source and builds the parts from the
 * results. The kKinds table serves both recognition and reduction: a kind listed there is a
 * discovery, and its member list says what survives.
 */
#include "sightings/discoveries/discoveries.h"

#include <algorithm>
#include <array>
#include <string>

#include "sightings/sightings.h"

namespace sightings::discoveries {

namespace {

using Fields = std::string_view[];

// These lists are filters: their order does not matter, as reduce follows the row's own order. A
// member not named here is dropped from the discovery.
constexpr Fields kNpc = {"k", "npc", "map", "x", "y", "how", "level", "cls", "reaction", "name"};
constexpr Fields kTrophy = {"k", "npc", "name", "zone"};
constexpr Fields kDrop = {"k", "from", "id", "item"};
constexpr Fields kItem = {"k",        "item",  "name", "quality", "ilvl", "req",  "class",
                          "subclass", "equip", "sell", "stack",   "bind", "lines"};

struct Kind {
  std::string_view name;
  std::span<const std::string_view> members;
};
// trophy_pending is listed so that is_discovery knows it, though project handles it ahead of the
// table because of its kill count.
constexpr std::array kKinds = {
    Kind{"npc", kNpc},
    Kind{"trophy_pending", kTrophy},
    Kind{"drop", kDrop},
    Kind{"item", kItem},
};

bool kept(std::span<const std::string_view> fields, std::string_view key) {
  return std::find(fields.begin(), fields.end(), key) != fields.end();
}

// The row with only the given members; the object keeps its byte order.
json::Value reduce(const json::Value& row, std::span<const std::string_view> fields) {
  std::vector<std::pair<std::string_view, json::Value>> out;
  out.reserve(fields.size());
  for (const json::Member& m : row.as_object()) {
    if (kept(fields, m.key())) out.emplace_back(m.key(), m.value());
  }
  return json::Value::object_from_sorted(out);
}

// The members are appended in byte order, from, id, item, k, because object_from_sorted takes them
// as sorted already. A new member has to go in at its sorted place.
json::Value drop(std::string_view from, int64_t id, int64_t item) {
  std::vector<std::pair<std::string_view, json::Value>> out;
  out.emplace_back("from", from);
  out.emplace_back("id", id);
  out.emplace_back("item", item);
  out.emplace_back("k", "drop");
  return json::Value::object_from_sorted(out);
}

// An integer of at least 1; floats never count.
bool positive(const json::Value& v) {
  const auto n = v.as_int();
  return n && *n >= 1;
}

// One row can give several drops, one for each item entry whose key is an id and whose two tested
// numbers are at least 1. The numbers themselves are not carried over.
void loot(const json::Value& row, std::vector<json::Value>& out) {
  const auto from = row["from"].as_string();
  const auto id = sightings::id(row["id"]);
  if (!from || !id) return;
  each_entry(row["items"], [&](std::string_view key, const json::Value& value) {
    if (!positive(nth(value, 1)) || !positive(nth(value, 2))) return;
    if (const auto item = key_id(key)) out.push_back(drop(*from, *id, *item));
  });
}

void boss_loot(const json::Value& row, std::vector<json::Value>& out) {
  const auto encounter = sightings::id(row["encounter"]);
  const auto item = sightings::id(row["item"]);
  if (encounter && item && positive(row["n"])) out.push_back(drop("encounter", *encounter, *item));
}

// The source's character keys, sorted for look-ups.
std::vector<std::string_view> character_keys(const Source& source) {
  // The keys are views into the source's characters, so the list must not outlive the source.
  std::vector<std::string_view> keys;
  for (const json::Value& c : source.characters) {
    if (const auto key = c["key"].as_string()) keys.push_back(*key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A part of a source: the same facts about it with other rows.
Source part_of(const Source& source, std::vector<json::Value> rows, bool discovery) {
  return {.seq = source.seq,
          .install = source.install,
          .rows = std::move(rows),
          .characters = source.characters,
          .client = source.client,
          .source = source.source,
          .discovery = discovery,
          .origin = source.origin};
}

}  // namespace

// A loot row is no discovery by this test, although project draws drops from it.
bool is_discovery(const json::Value& row) {
  const auto kind = row["k"].as_string();
  return kind && !members(*kind).empty();
}

std::span<const std::string_view> members(std::string_view kind) {
  for (const Kind& k : kKinds) {
    if (k.name == kind) return k.members;
  }
  return {};
}

Projection project(const json::Value& row) {
  Projection out;
  const auto kind = row["k"].as_string();
  if (!kind) {
    out.regular = true;
    return out;
  }
  // A missing `kills` passes, but one that is present must be an integer of at least 1: 0 or 1.5
  // gives no discovery.
  if (*kind == "trophy_pending") {
    const json::Value* kills = row.find("kills");
    if (kills == nullptr || positive(*kills)) out.discoveries.push_back(reduce(row, kTrophy));
  } else if (const auto fields = members(*kind); !fields.empty()) {
    out.discoveries.push_back(reduce(row, fields));
  } else if (*kind == "loot") {
    loot(row, out.discoveries);
  } else if (*kind == "boss_loot") {
    boss_loot(row, out.discoveries);
  } else if (*kind != "kill_xp" && *kind != "encounter") {
    // kill_xp and encounter rows give nothing at all, while a kind unknown here stays regular and
    // is sent whole.
    out.regular = true;
  }
  return out;
}

// The regular part comes first, even when empty; the discovery part follows only if it has rows.
// Three rows of unknown kinds, one kill_xp and a loot row with two valid items give a regular part
// of three rows and a discovery part of two.
std::vector<Source> split(const Source& source) {
  const std::vector<std::string_view> keys = character_keys(source);
  std::vector<json::Value> regular;
  std::vector<json::Value> found;
  for (const json::Value& row : source.rows) {
    Projection p = project(row);
    if (p.regular) regular.push_back(row);
    const auto by = row["seen_by"].as_string();
    const bool marked = by && std::binary_search(keys.begin(), keys.end(), *by);
    for (json::Value& d : p.discoveries) {
      // Reduction has removed seen_by, so it is put back, but only when it names one of this
      // source's own characters.
      found.push_back(marked ? with_member(d, "seen_by", json::Value(*by)) : std::move(d));
    }
  }
  // A source already marked as discovery gives exactly one part, possibly without rows, and its
  // regular rows are not passed on.
  if (source.discovery) return {part_of(source, std::move(found), true)};
  std::vector<Source> out;
  out.push_back(part_of(source, std::move(regular), false));
  if (!found.empty()) out.push_back(part_of(source, std::move(found), true));
  return out;
}

}  // namespace sightings::discoveries
