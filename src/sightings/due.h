#pragma once
// Which of a source's rows are due: new, or changed since the service last
// accepted them. A row's identity is its row key; rows of one key are merged
// into one; a row is due unless `sent` holds its current checkpoint value.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/json.h"
#include "sightings/source.h"
#include "sightings/state.h"

namespace sightings {

// Key field texts contribute at most this many characters to a row key.
inline constexpr size_t MAX_KEY_PART = 200;

// The row key: the kind and the values of its key fields joined by "|".
// Grid fields are the cells of `x` and `y`; a text is trimmed, cut to
// MAX_KEY_PART characters and has each "|" turned into "/"; a missing or
// null field is empty; any other value is its compact JSON. None for a row
// that is no object of a known kind, or whose position gives no cell: such
// a row is never due.
std::optional<std::string> row_key(const json::Value& row);

// The rows merged by key, in the order their keys first appear: a later
// row's members replace those of the same name, the rest stay.
std::vector<std::pair<std::string, json::Value>> merge(std::span<const json::Value> rows);

// What `sent` keeps once the service accepted a row: the digest of the row
// without its `seen_by`, so that another character seeing the same thing
// does not make it due again.
json::Value checkpoint_value(const json::Value& row);

// The due rows of `rows`, in the order their keys first appear. `sent` is
// what the state keeps under the rows' checkpoint slot, if anything.
std::vector<DueRow> due(std::span<const json::Value> rows, const Checkpoints* sent);

// The same from rows merged and given their checkpoint values before (what
// due(rows, nullptr) gives): those `sent` does not hold as they are, copied.
// The merge and the digests do not depend on `sent`; a caller that asks
// about the same rows more than once works them out once.
std::vector<DueRow> due_among(std::span<const DueRow> merged, const Checkpoints* sent);

}  // namespace sightings
