#pragma once
// A source: one batchable list of sighting rows as one addon copy reported
// them, with the characters that made them, the facts of the game client
// that recorded them and the install id of that addon copy. And the readers
// that make sources of the collector and search addons' tables.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace sightings {

// The names of the two kinds of source.
inline constexpr std::string_view QUILLORY = "quillory";  // collector and search addons
inline constexpr std::string_view TALVON = "talvon";      // the tracker addon

struct Source {
  // The addon's sequence number; none for tracker and trophy sources.
  std::optional<uint64_t> seq;
  // 16 to 64 lowercase hexadecimal digits (32 for the tracker addon).
  std::string install;
  std::vector<json::Value> rows;                     // sighting rows, in the order read
  std::vector<json::Value> characters;               // character objects
  json::Value client = json::Value::empty_object();  // the client facts
  std::string source;                                // QUILLORY or TALVON
  bool discovery = false;                            // only the collector addon's trophy source
  friend bool operator==(const Source&, const Source&) = default;
};

// One row ready for delivery: its identity text, the row as it will be sent
// and the checkpoint value kept once the service accepted it.
struct DueRow {
  std::string key;
  json::Value row;
  json::Value checkpoint;
  friend bool operator==(const DueRow&, const DueRow&) = default;
};

// The sources of one `WowQuillorySightings` or `QuillorySearchSightings`
// table: one per entry of `older`, then the current one. None unless the
// table's `v` is the integer 1 and its `id` an install id.
std::vector<Source> from_quillory(const json::Value& table);

// The source of one account's tracker data (`TalvonDB`) under the given
// install id: the rows of its tables about the world, its characters' flight
// paths, routes and guide services, its flight times and the most traded
// items of its full auction scans, then its characters and client facts.
// Never fails: what is not of the expected shape contributes nothing.
Source from_talvon(const json::Value& data, std::string_view install);

// The tracker addon has no install id of its own: one is made per account
// folder from the delivery state's secret, 32 lowercase hexadecimal digits.
std::string tracker_install(std::string_view secret, std::string_view account);

}  // namespace sightings
