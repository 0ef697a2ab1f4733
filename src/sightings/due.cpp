#include "sightings/due.h"

#include <unordered_map>

#include "sightings/digest.h"
#include "sightings/kinds.h"
#include "text/text.h"

namespace sightings {

namespace {

// The key part of one field of a row; none when a grid field has no cell.
std::optional<std::string> key_part(const json::Value& row, std::string_view field) {
  if (field == "cx") return cell(row["x"], 100);
  if (field == "cy") return cell(row["y"], 100);
  if (field == "cx2") return cell(row["x"], 50);
  if (field == "cy2") return cell(row["y"], 50);
  const json::Value& v = row[field];
  if (v.is_null()) return std::string();
  if (const auto s = v.as_string()) {
    std::string part(text::truncate_chars(text::trim(*s), MAX_KEY_PART));
    for (char& c : part) {
      if (c == '|') c = '/';
    }
    return part;
  }
  return json::to_string(v);
}

json::Value merged(const json::Value& first, const json::Value& later) {
  std::vector<std::pair<std::string, json::Value>> members;
  members.reserve(first.size() + later.size());
  for (const json::Member& m : first.as_object()) members.emplace_back(m.key(), m.value());
  // Where a key repeats, the later member wins.
  for (const json::Member& m : later.as_object()) members.emplace_back(m.key(), m.value());
  return json::Value::object(std::move(members));
}

json::Value without_seen_by(const json::Value& row) {
  if (row.find("seen_by") == nullptr) return row;
  std::vector<std::pair<std::string_view, json::Value>> members;
  members.reserve(row.size());
  for (const json::Member& m : row.as_object()) {
    if (m.key() != "seen_by") members.emplace_back(m.key(), m.value());
  }
  return json::Value::object_from_sorted(members);
}

}  // namespace

std::optional<std::string> row_key(const json::Value& row) {
  const auto kind = row["k"].as_string();
  if (!row.is_object() || !kind) return std::nullopt;
  const KindSpec* s = spec(*kind);
  if (s == nullptr) return std::nullopt;
  std::string key(*kind);
  for (const std::string_view field : s->keys) {
    const auto part = key_part(row, field);
    if (!part) return std::nullopt;
    key += '|';
    key += *part;
  }
  return key;
}

std::vector<std::pair<std::string, json::Value>> merge(std::span<const json::Value> rows) {
  std::vector<std::pair<std::string, json::Value>> out;
  std::unordered_map<std::string, size_t> position;
  for (const json::Value& row : rows) {
    auto key = row_key(row);
    if (!key) continue;
    const auto [it, fresh] = position.try_emplace(*key, out.size());
    if (fresh) {
      out.emplace_back(std::move(*key), row);
    } else {
      json::Value& kept = out[it->second].second;
      kept = merged(kept, row);
    }
  }
  return out;
}

json::Value checkpoint_value(const json::Value& row) {
  return digest(without_seen_by(row));
}

std::vector<DueRow> due(std::span<const json::Value> rows, const RowValues* sent) {
  std::vector<DueRow> out;
  for (auto& [key, row] : merge(rows)) {
    json::Value checkpoint = checkpoint_value(row);
    if (sent != nullptr) {
      const auto it = sent->find(key);
      if (it != sent->end() && it->second == checkpoint) continue;
    }
    out.push_back({std::move(key), std::move(row), std::move(checkpoint)});
  }
  return out;
}

}  // namespace sightings
