#include "sightings/due.h"

#include <algorithm>
#include <unordered_map>

#include "sightings/digest.h"
#include "sightings/kinds.h"
#include "text/text.h"

namespace sightings {

namespace {

// Appends the key part of one field of a row; false when a grid field has
// no cell.
bool add_key_part(std::string& key, const json::Value& row, std::string_view field) {
  struct Grid {
    std::string_view field, axis;
    int size;
  };
  static constexpr Grid kGrids[] = {
      {"cx", "x", 100}, {"cy", "y", 100}, {"cx2", "x", 50}, {"cy2", "y", 50}};
  for (const Grid& g : kGrids) {
    if (field != g.field) continue;
    const auto c = cell(row[g.axis], g.size);
    if (!c) return false;
    key += *c;
    return true;
  }
  const json::Value& v = row[field];
  if (v.is_null()) return true;
  if (const auto s = v.as_string()) {
    const size_t from = key.size();
    key += text::truncate_chars(text::trim(*s), MAX_KEY_PART);
    std::replace(key.begin() + static_cast<std::ptrdiff_t>(from), key.end(), '|', '/');
    return true;
  }
  json::write(key, v);
  return true;
}

json::Value merged(const json::Value& first, const json::Value& later) {
  std::vector<std::pair<std::string, json::Value>> members;
  members.reserve(first.size() + later.size());
  for (const json::Member& m : first.as_object()) members.emplace_back(m.key(), m.value());
  // Where a key repeats, the later member wins.
  for (const json::Member& m : later.as_object()) members.emplace_back(m.key(), m.value());
  return json::Value::object(std::move(members));
}

// The compact JSON of the row without its `seen_by`, written into `out`
// without making that row: the members stand in byte order already.
void write_without_seen_by(std::string& out, const json::Value& row) {
  out += '{';
  bool first = true;
  for (const json::Member& m : row.as_object()) {
    if (m.key() == "seen_by") continue;
    if (!first) out += ',';
    first = false;
    json::write(out, json::Value(m.key()));
    out += ':';
    json::write(out, m.value());
  }
  out += '}';
}

}  // namespace

std::optional<std::string> row_key(const json::Value& row) {
  const auto kind = row["k"].as_string();
  if (!row.is_object() || !kind) return std::nullopt;
  const KindSpec* s = spec(*kind);
  if (s == nullptr) return std::nullopt;
  std::string key;
  key.reserve(64);
  key += *kind;
  for (const std::string_view field : s->keys) {
    key += '|';
    if (!add_key_part(key, row, field)) return std::nullopt;
  }
  return key;
}

std::vector<std::pair<std::string, json::Value>> merge(std::span<const json::Value> rows) {
  std::vector<std::pair<std::string, json::Value>> out;
  // Never more entries than rows: the keys never move, and the index below
  // can point at them instead of holding copies.
  out.reserve(rows.size());
  std::unordered_map<std::string_view, size_t> position;
  position.reserve(rows.size());
  for (const json::Value& row : rows) {
    auto key = row_key(row);
    if (!key) continue;
    if (const auto it = position.find(*key); it != position.end()) {
      json::Value& kept = out[it->second].second;
      kept = merged(kept, row);
      continue;
    }
    out.emplace_back(std::move(*key), row);
    position.emplace(out.back().first, out.size() - 1);
  }
  return out;
}

json::Value checkpoint_value(const json::Value& row) {
  if (!row.is_object() || row.find("seen_by") == nullptr) return digest(row);
  // One buffer per thread: this runs for every row of every pass.
  thread_local std::string text;
  text.clear();
  write_without_seen_by(text, row);
  return digest_of_text(text);
}

namespace {

bool holds(const Checkpoints* sent, const std::string& key, const json::Value& checkpoint) {
  return sent != nullptr && sent->holds(key, checkpoint);
}

}  // namespace

std::vector<DueRow> due(std::span<const json::Value> rows, const Checkpoints* sent) {
  std::vector<DueRow> out;
  for (auto& [key, row] : merge(rows)) {
    json::Value checkpoint = checkpoint_value(row);
    if (holds(sent, key, checkpoint)) continue;
    out.push_back({std::move(key), std::move(row), std::move(checkpoint)});
  }
  return out;
}

std::vector<DueRow> due_among(std::span<const DueRow> merged, const Checkpoints* sent) {
  std::vector<DueRow> out;
  for (const DueRow& row : merged) {
    if (!holds(sent, row.key, row.checkpoint)) out.push_back(row);
  }
  return out;
}

}  // namespace sightings
