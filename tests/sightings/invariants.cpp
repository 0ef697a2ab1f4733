/*
 * Compares a delivery state with the sources and with the fake service's ledger, and returns one
 * line of text for each contradiction. The first pass goes from the sources to the state: a source
 * is split into parts, a part gives its slot, and each due row is looked up under that slot. The
 * second pass goes the other way, from each row in the ledger back into the state. Both passes
 * only read, and neither stops at a finding, so one call reports everything at once.
 */
#include "invariants.h"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "sightings/delivery/slot.h"
#include "sightings/discoveries/discoveries.h"
#include "sightings/due.h"

namespace sightings_test {

namespace {

using sightings::State;
using sightings::delivery::Batch;

// Looks up without inserting, which a const state needs. The pointer leads into the map itself and
// is null when the key is absent.
template <class Map>
const typename Map::mapped_type* find(const Map& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Matches on the row's key alone, so a row whose content changed after its batch was built still
// counts as pending.
bool pending_under(const State& state, std::string_view slot, std::string_view key) {
  for (const auto& [record_key, record] : state.delivery) {
    const auto* batches = find(record.pending, slot);
    if (batches == nullptr) continue;
    for (const Batch& b : *batches) {
      for (const auto& c : b.checkpoints) {
        if (c.key == key) return true;
      }
    }
  }
  return false;
}

bool refused_as_is(const State& state, std::string_view slot, const sightings::DueRow& row,
                   const json::Value& client) {
  // Built from the row as it is now, so a refusal stored for an earlier content does not compare
  // equal and the row may be sent again.
  const json::Value refused = sightings::delivery::refused_value(row.row, client);
  for (const auto& [record_key, record] : state.delivery) {
    const auto* values = find(record.rejected, slot);
    if (values == nullptr) continue;
    if (const auto* v = find(*values, row.key); v != nullptr && *v == refused) return true;
  }
  return false;
}

bool pending_batch(const State& state, std::string_view batch_id) {
  for (const auto& [record_key, record] : state.delivery) {
    for (const auto& [slot, batches] : record.pending) {
      for (const Batch& b : batches) {
        if (b.body["batchId"].as_string() == batch_id) return true;
      }
    }
  }
  return false;
}

// Whether `sent` holds the row's checkpoint under a slot of the install.
bool sent_for(const State& state, std::string_view install, const std::string& key,
              const json::Value& checkpoint) {
  // The ledger gives a row's install but not its slot, so every slot containing the install after
  // a colon is tried.
  const std::string mark = fmt::format(":{}", install);
  for (const auto& [slot, values] : state.sent) {
    if (slot.find(mark) == std::string::npos) continue;
    if (values.holds(key, checkpoint)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> broken_invariants(const State& state,
                                           std::span<const sightings::Source> sources,
                                           std::string_view game_id,
                                           const fakes::FakeSightings& service) {
  std::vector<std::string> broken;
  for (const sightings::Source& source : sources) {
    for (const sightings::Source& part : sightings::discoveries::split(source)) {
      const std::string slot = sightings::delivery::slot(game_id, part);
      const auto* sent = sightings::find(state.sent, slot);
      for (const sightings::DueRow& row : sightings::due(part.rows, nullptr)) {
        const bool in_sent = sent != nullptr && sent->holds(row.key, row.checkpoint);
        // A row both sent and pending adds up to 2 and is reported; 0 passes, as the row is still
        // to send.
        const int places = (in_sent ? 1 : 0) + (pending_under(state, slot, row.key) ? 1 : 0) +
                           (refused_as_is(state, slot, row, part.client) ? 1 : 0);
        if (places > 1)
          broken.push_back(fmt::format("{} {} is in {} places", slot, row.key, places));
      }
    }
  }

  std::map<std::pair<std::string, std::string>, std::string> accepted_by;
  for (const std::string& id : service.batches()) {
    for (const auto& [install, fact] : service.accepted(id)) {
      const auto key = sightings::row_key(fact);
      if (!key) {
        broken.push_back(
            fmt::format("batch {} carried a row that is never due: {}", id, json::to_string(fact)));
        continue;
      }
      // The first batch id stays in the map, so a row accepted under a, b and c is reported as "a
      // and b", then "a and c".
      const auto [it, first] = accepted_by.try_emplace({install, *key}, id);
      if (!first) {
        broken.push_back(
            fmt::format("{} {} was accepted under {} and {}", install, *key, it->second, id));
      }
      // The pending batch is sought by its id alone, so one such batch accounts for all rows
      // accepted under it.
      if (!sent_for(state, install, *key, sightings::checkpoint_value(fact)) &&
          !pending_batch(state, id)) {
        broken.push_back(fmt::format("{} {} was accepted in {} but is neither sent nor pending",
                                     install, *key, id));
      }
    }
  }
  return broken;
}

}  // namespace sightings_test
