#pragma once
// What a slot's rows were when nothing under the slot was due: for each row
// key (by its hash) a hash of its rows' contents in their order. Against it
// a later pass tells the keys whose rows changed, appeared or moved, and
// merges, digests and looks up only the rows of those keys: a file the game
// wrote again with a few facts more costs a key and a hash per row, not a
// merge, a digest and a look-up.
//
// Rows of one key merge in their order, so the order is part of the hash;
// a key all of whose rows are gone has nothing to send.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace sightings {

// Kept for every key of a game folder as long as the program runs, so in
// parallel arrays of small numbers, 12 bytes a key. Keys whose 32-bit
// hashes meet share one hash of their rows: a change to either brings both
// back, which costs a look, never a row.
struct RowMemo {
  std::vector<uint32_t> key_hashes;  // ascending
  std::vector<uint64_t> chains;      // the hash of the rows of each key above, in order
};

// Checkpoint slot -> the memo of what it held with nothing due.
using RowMemos = std::map<std::string, RowMemo, std::less<>>;

// A hash of a value's content: equal values hash equal.
uint64_t content_hash(const json::Value& value);

struct Changed {
  std::vector<json::Value> rows;  // the rows of the keys that changed, in order
  RowMemo memo;                   // the memo of all the rows as they are now
};

// The rows of the keys whose rows differ from what `before` recorded (all
// rows with a key when there is no `before`), and the memo of `rows`.
Changed changed_since(std::span<const json::Value> rows, const RowMemo* before);

}  // namespace sightings
