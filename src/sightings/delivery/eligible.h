#pragma once
// Which due rows of a work entry may be offered in this run.
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "sightings/sightings.h"

namespace sightings::delivery {

// The due rows of `source` under `slot` (see sightings::due) that may be
// offered for the record under `delivery_key`, first row at the front. A
// row is held back when:
//   the entry is regular and regular rows are not allowed;
//   the entry is a discovery entry and the known list of the source's client
//     scope holds its key;
//   a batch pending under the same slot in another record holds its key
//     (it is on its way under another account);
//   the record refused exactly this row from this application version and
//     client before.
// A discovery entry offers rows never accepted under the slot before rows
// whose content changed. Without a source there is nothing to offer.
std::deque<DueRow> eligible_rows(const State& state, std::string_view delivery_key,
                                 std::string_view slot, const Source* source, bool discovery,
                                 bool regular_allowed);
// The same with the source's rows merged before (see sightings::due_among).
std::deque<DueRow> eligible_rows(const State& state, std::string_view delivery_key,
                                 std::string_view slot, const Source* source,
                                 std::span<const DueRow> merged, bool discovery,
                                 bool regular_allowed);

// The same from the source's due rows under the slot, worked out before.
std::deque<DueRow> eligible_among(const State& state, std::string_view delivery_key,
                                  std::string_view slot, const Source* source,
                                  std::vector<DueRow> due_rows, bool discovery,
                                  bool regular_allowed);

}  // namespace sightings::delivery
