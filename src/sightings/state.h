#pragma once
// The delivery state file, archive/sightings-sent.json: everything the
// sightings collector remembers between passes. What the service accepted
// (`sent`), what is built and not yet answered (`pending`), what it refused,
// what it wants and knows, the pauses and the last status of every game
// folder and account.
//
// The file is compact JSON, its records' keys in a fixed order and the keys
// of its maps in byte order. Reading is strict: a repeated key, a key of the
// wrong type or a stored batch without `body` or `checkpoints` makes the
// whole file unreadable, because the next save would otherwise drop what the
// service already accepted. Missing keys take their empty values; unknown
// keys are dropped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "json/json.h"
#include "sightings/checkpoints.h"

namespace sightings {

namespace fs = std::filesystem;

// The value a map of the state keeps under `key`; none when it keeps none.
template <class Map>
const typename Map::mapped_type* find(const Map& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The file's name inside the archive folder.
inline constexpr std::string_view STATE_FILE = "sightings-sent.json";

// Maps looked up by key (never scanned), written in byte order of the keys.
template <class V>
using Keyed = std::map<std::string, V, std::less<>>;

// Row key -> a JSON value (a checkpoint value, a refused value).
using RowValues = Keyed<json::Value>;

namespace delivery {

// A row of a batch: its row key and the checkpoint value that goes into
// `sent` once the service accepted the row.
struct Checkpoint {
  std::string key;
  json::Value value;
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// One upload batch as it waits in `pending`.
struct Batch {
  json::Value body;                     // the object posted to the service
  std::vector<Checkpoint> checkpoints;  // one per row, in the order of the body's facts
  uint64_t created = 0;                 // when it was built; 0 when unknown

  // The number of rows: that of the checkpoints, which is what the state
  // keeps count by.
  size_t size() const { return checkpoints.size(); }
  // The row at position i of the body's facts; null when the stored body
  // holds fewer facts than the batch has checkpoints.
  const json::Value& fact(size_t i) const { return body["facts"][i]; }
  friend bool operator==(const Batch&, const Batch&) = default;
};

// The record of one game folder and account.
struct Delivery {
  Keyed<std::vector<Batch>> pending;  // slot -> batches, oldest first
  Keyed<RowValues> rejected;          // slot -> row key -> refused value
  bool first_drop = false;
  uint64_t off_until = 0;
  uint64_t enough_until = 0;
  uint64_t on_until = 0;
  uint64_t regular_pause = 0;
  uint64_t discovery_pause = 0;
  std::string last_regular;
  std::string last_discovery;
  std::optional<uint64_t> last_accepted;  // none: never
  std::string status;
  friend bool operator==(const Delivery&, const Delivery&) = default;
};

}  // namespace delivery

// The ids the service already knows for one client scope.
struct Known {
  uint64_t fetched = 0;
  std::set<std::string, std::less<>> ids;
  friend bool operator==(const Known&, const Known&) = default;
};

struct State {
  std::string secret;           // 32 to 64 lowercase hexadecimal digits
  Keyed<Checkpoints> sent;      // slot -> row key -> checkpoint value
  Keyed<uint64_t> synced;       // synced key -> the collector's sequence number
  std::vector<int64_t> wanted;  // item ids
  uint64_t wanted_at = 0;
  Keyed<Known> known;  // client scope -> known ids
  uint64_t paused_until = 0;
  Keyed<delivery::Delivery> delivery;  // delivery key -> record
  friend bool operator==(const State&, const State&) = default;
};

// The file's text as a state; the error names what is wrong and where.
Checked<State> parse_state(std::string_view text);
// The file's text of a state.
std::string write_state(const State& state);

// Whether a secret has its form: 32 to 64 lowercase hexadecimal digits.
bool is_secret(std::string_view secret);

// Opens <archive>/sightings-sent.json. A missing file starts the default
// state; a secret of the wrong form is replaced by a new one. Either way the
// state is saved before it is returned. A file that cannot be read or is
// not a valid state gives the error and stays as it is.
Checked<State> open_state(const fs::path& archive);

// Writes the whole state (owner-only), then makes the folder entry durable;
// the first error of the two. A failed write leaves the previous file.
Checked<void> save(const fs::path& archive, const State& state);

// The game folder's id: the first 16 lowercase hexadecimal digits of the
// SHA-256 of its path as text. Without a folder, that of the empty text.
std::string game_id(const std::optional<fs::path>& game);

// "<game id>:<install id>", the key of `synced`.
std::string synced_key(std::string_view game_id, std::string_view install);
// "<game id>/<owner key>", the key of `delivery`.
std::string delivery_key(std::string_view game_id, std::string_view owner);

// The `synced` entries of one game folder by install id; only install ids
// of 16 to 64 lowercase hexadecimal digits.
std::map<std::string, uint64_t> synced_for(const std::optional<fs::path>& game, const State& state);

}  // namespace sightings
