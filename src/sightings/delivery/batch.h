#pragma once
// Upload batches: building one from a source's due rows, and cutting one in
// two when the service finds it too large. Both are pure apart from the
// random batch ids.
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "common/result.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

// A fresh batch id: 128 random bits as 32 lowercase hexadecimal digits.
Checked<std::string> batch_id();

// The batch of the given rows of a source, built at `now`. Its body:
// batchId, the characters that some row's `seen_by` names (in the source's
// order), the client facts, `discovery` true only for a discovery source, the
// rows as `facts`, the install id, the source name and `v` 1. The error only
// when no random batch id can be had.
Checked<Batch> new_batch(const Source& source, std::span<const DueRow> rows, uint64_t now);

// The two halves of a batch of n >= 2 rows (n counted by its checkpoints):
// the first n / 2 rows and the rest, each with a new batch id, only the
// characters its own rows name and `created` = now. A fact the stored body
// lacks is read as null.
Checked<std::pair<Batch, Batch>> halve(const Batch& batch, uint64_t now);

}  // namespace sightings::delivery
