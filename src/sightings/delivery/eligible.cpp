/*
 * Narrows the due rows of one work entry to those that may be offered now. The three public
 * functions differ only in where the due rows come from: worked out from the source, picked from
 * merged rows, or handed in ready. All of them meet in eligible(), which drops rows by the known
 * list, by batches pending in other records and by earlier refusals, then orders discoveries. The
 * state is only read.
 */
#include "sightings/delivery/eligible.h"

#include <algorithm>
#include <set>
#include <string>

#include "sightings/delivery/known.h"
#include "sightings/delivery/slot.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

namespace {

// The row keys pending under the slot in every other record.
std::set<std::string_view> in_flight(const State& state, std::string_view delivery_key,
                                     std::string_view slot) {
  // The keys are views into the state's checkpoints, so the state must stay unchanged while the
  // set is in use.
  std::set<std::string_view> keys;
  for (const auto& [key, record] : state.delivery) {
    // The record being served is skipped: its own pending rows are not filtered out here.
    if (key == delivery_key) continue;
    const auto* batches = find(record.pending, slot);
    if (batches == nullptr) continue;
    for (const Batch& b : *batches) {
      for (const Checkpoint& c : b.checkpoints) keys.insert(c.key);
    }
  }
  return keys;
}

}  // namespace

namespace {

// The rows of `due_rows` (those due under the slot) that may be offered.
std::deque<DueRow> eligible(const State& state, std::string_view delivery_key,
                            std::string_view slot, const Source& source,
                            std::vector<DueRow> due_rows, bool discovery) {
  // Each look-up gives null when there is no entry, and the filter or ordering that depends on it
  // is then skipped.
  const Known* known = find(state.known, known_scope(source.client));
  const Delivery* record = find(state.delivery, delivery_key);
  const Checkpoints* sent = find(state.sent, slot);
  const std::set<std::string_view> flying = in_flight(state, delivery_key, slot);
  const RowValues* refused = record != nullptr ? find(record->rejected, slot) : nullptr;

  std::deque<DueRow> kept;
  for (DueRow& row : due_rows) {
    if (discovery && known != nullptr && known->ids.contains(row.key)) continue;
    if (flying.contains(row.key)) continue;
    if (refused != nullptr) {
      const auto it = refused->find(row.key);
      // The key alone does not hold a row back: the stored value must also match, so a refused row
      // whose value has since changed is offered again.
      if (it != refused->end() && it->second == refused_value(row.row, source.client)) continue;
    }
    kept.push_back(std::move(row));
  }
  // With A and C accepted before and B and D new, the order A, B, C, D becomes B, D, A, C. Without
  // a `sent` entry every row is new and the order already stands.
  if (discovery && sent != nullptr) {
    // New discoveries first, the order within each group kept.
    std::stable_partition(kept.begin(), kept.end(),
                          [&](const DueRow& row) { return !sent->contains(row.key); });
  }
  return kept;
}

}  // namespace

std::deque<DueRow> eligible_rows(const State& state, std::string_view delivery_key,
                                 std::string_view slot, const Source* source, bool discovery,
                                 bool regular_allowed) {
  // Not one row of a regular entry is kept while regular rows wait.
  if (source == nullptr || (!discovery && !regular_allowed)) return {};
  return eligible(state, delivery_key, slot, *source, due(source->rows, find(state.sent, slot)),
                  discovery);
}

std::deque<DueRow> eligible_rows(const State& state, std::string_view delivery_key,
                                 std::string_view slot, const Source* source,
                                 std::span<const DueRow> merged, bool discovery,
                                 bool regular_allowed) {
  if (source == nullptr || (!discovery && !regular_allowed)) return {};
  return eligible(state, delivery_key, slot, *source, due_among(merged, find(state.sent, slot)),
                  discovery);
}

std::deque<DueRow> eligible_among(const State& state, std::string_view delivery_key,
                                  std::string_view slot, const Source* source,
                                  std::vector<DueRow> due_rows, bool discovery,
                                  bool regular_allowed) {
  // The rows must be due under this same slot: they are not checked against `sent` again, which
  // here only orders discoveries.
  if (source == nullptr || (!discovery && !regular_allowed)) return {};
  return eligible(state, delivery_key, slot, *source, std::move(due_rows), discovery);
}

}  // namespace sightings::delivery
