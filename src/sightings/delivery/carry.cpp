/*
 * Brings stored delivery state into the present form in two independent steps. move_earlier_slots
 * renames entries of accepted checkpoints, so rows already accepted are still found under the
 * current slot. rebuild_pending picks out pending batches with legacy rows, turns each body back
 * into a source, splits it and batches the due rows anew. Both return true only when they changed
 * something.
 */
#include "sightings/delivery/carry.h"

#include <algorithm>
#include <array>

#include "sightings/delivery/batch.h"
#include "sightings/delivery/slot.h"
#include "sightings/discoveries/discoveries.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

namespace {

// The most rows of one batch.
constexpr size_t kDiscoveryRows = 256;
constexpr size_t kRegularRows = 2'000;

bool is_regular_collector(const Source& part) {
  return part.source == QUILLORY && !part.discovery;
}

// The target key must be free, which the caller checks first: otherwise the insert would refuse
// the node and its checkpoints would be lost with it.
bool move(Keyed<Checkpoints>& sent, const std::string& from, const std::string& to) {
  auto node = sent.extract(from);
  if (node.empty()) return false;
  node.key() = to;
  sent.insert(std::move(node));
  return true;
}

bool holds_legacy_rows(const Batch& batch) {
  const auto facts = batch.body["facts"].as_array();
  return std::any_of(facts.begin(), facts.end(), is_legacy_row);
}

// The source a stored batch was made of, as far as its body tells.
Source source_of(const json::Value& body) {
  const auto facts = body["facts"].as_array();
  const auto characters = body["characters"].as_array();
  // A missing install becomes empty text, and any source name other than TALVON counts as
  // QUILLORY.
  return {.install = std::string(body["install"].as_string().value_or("")),
          .rows = std::vector<json::Value>(facts.begin(), facts.end()),
          .characters = std::vector<json::Value>(characters.begin(), characters.end()),
          .client = body["client"],
          .source = std::string(body["source"].as_string() == TALVON ? TALVON : QUILLORY),
          .discovery = body["discovery"].as_bool() == true};
}

// Appends the new batches of one taken batch's body to `pending`.
Checked<void> rebuild(std::string_view game_id, const json::Value& body,
                      Keyed<std::vector<Batch>>& pending, uint64_t now) {
  for (const Source& part : discoveries::split(source_of(body))) {
    // No accepted checkpoints are passed, so what `sent` holds for the slot plays no part in
    // choosing these rows.
    const std::vector<DueRow> rows = due(part.rows, nullptr);
    const size_t chunk = part.discovery ? kDiscoveryRows : kRegularRows;
    // The list is looked up only once a batch exists, so a part without due rows leaves no empty
    // slot entry behind.
    std::vector<Batch>* list = nullptr;
    for (size_t at = 0; at < rows.size(); at += chunk) {
      // The last chunk takes what is left: 600 discovery rows make batches of 256, 256 and 88.
      const size_t n = std::min(chunk, rows.size() - at);
      Batch batch = TRY(new_batch(part, std::span(rows).subspan(at, n), now));
      if (list == nullptr) list = &pending[slot(game_id, part)];
      list->push_back(std::move(batch));
    }
  }
  return {};
}

}  // namespace

bool move_earlier_slots(std::string_view game_id, std::span<const Source> parts, State& state) {
  bool moved = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Source& part = parts[i];
    if (!is_regular_collector(part)) continue;
    const std::string current = slot(game_id, part);
    if (state.sent.contains(current)) continue;
    const auto [a, b] = earlier_slots(game_id, part);
    // The short form names no build or locale: with another part of the
    // same install, either could own it, so neither takes it.
    bool shared = false;
    for (size_t k = 0; k < parts.size(); ++k) {
      shared =
          shared || (k != i && is_regular_collector(parts[k]) && parts[k].install == part.install);
    }
    // The longer form is tried first and needs no check for sharing. If two regular parts of one
    // install find only the short form, neither moves and the entry stays where it was.
    if (move(state.sent, b, current)) {
      moved = true;
    } else if (!shared && move(state.sent, a, current)) {
      moved = true;
    }
  }
  return moved;
}

bool is_legacy_row(const json::Value& row) {
  const auto kind = row["k"].as_string();
  if (!row.is_object() || !kind) return false;
  // The presence of `kills` decides, not its value; a trophy_pending row without it is not legacy.
  if (*kind == "trophy_pending") return row.find("kills") != nullptr;
  constexpr std::array<std::string_view, 4> kLegacy = {"boss_loot", "encounter", "kill_xp", "loot"};
  return std::find(kLegacy.begin(), kLegacy.end(), *kind) != kLegacy.end();
}

Checked<bool> rebuild_pending(std::string_view game_id, Delivery& record, uint64_t now) {
  // Worked on a copy, so that a failure leaves the record as it was.
  Keyed<std::vector<Batch>> pending;
  std::vector<json::Value> taken;
  for (const auto& [slot, batches] : record.pending) {
    std::vector<Batch> kept;
    for (const Batch& b : batches) {
      // One legacy row is enough to take the whole batch, so its other rows are rebuilt along with
      // it.
      if (holds_legacy_rows(b)) {
        taken.push_back(b.body);
      } else {
        kept.push_back(b);
      }
    }
    if (!kept.empty()) pending.emplace(slot, std::move(kept));
  }
  if (taken.empty()) return false;
  // Runs after the kept batches are in place, so rebuilt ones follow them within a slot. A failure
  // returns here, before the record is assigned.
  for (const json::Value& body : taken) TRY(rebuild(game_id, body, pending, now));
  record.pending = std::move(pending);
  return true;
}

}  // namespace sightings::delivery
