#pragma once
// A source: one batchable list of sighting rows as one addon copy reported
// them, with the characters that made them, the facts of the game client
// that recorded them and the install id of that addon copy. And the readers
// that make sources of the collector and search addons' tables.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "json/json.h"

namespace sightings {

// The names of the two kinds of source.
inline constexpr std::string_view QUILLORY = "quillory";  // collector and search addons
inline constexpr std::string_view TALVON = "talvon";      // the tracker addon

// One version of `file` (links followed) as files::Stamp tells it; none
// when its metadata cannot be read.
std::optional<files::Stamp> mark_of(const std::filesystem::path& file);

// The file a source's rows were read from, with its mark taken before and
// the digest of the bytes read: a file the game wrote again with the same
// bytes has a new mark and the same digest.
struct Origin {
  std::filesystem::path file;
  files::Stamp mark;
  std::string digest;  // SHA-256 of the bytes, hexadecimal; empty when unknown
  friend bool operator==(const Origin&, const Origin&) = default;
};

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
  // Where the rows came from, when a file: one with nothing to deliver
  // need not be looked at again while it and the delivery state stay the
  // same.
  std::optional<Origin> origin;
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

// The deepest a row the addons report may be nested, the row itself
// counting as one level. A row waits in the delivery state file inside its
// pending batch, 8 levels down (the state, its records, one record, its
// pending slots, a slot's list, the batch, its body, its facts), and that
// file is read with at most 512 levels: a deeper row would make the state
// unreadable for good once its batch is stored.
inline constexpr size_t MAX_ROW_DEPTH = 512 - 8;

// The sources of one `WowQuillorySightings` or `QuillorySearchSightings`
// table: one per entry of `older`, then the current one. None unless the
// table's `v` is the integer 1 and its `id` an install id. Rows nested
// deeper than MAX_ROW_DEPTH are left out and counted in `too_deep`.
std::vector<Source> from_quillory(const json::Value& table, size_t* too_deep = nullptr);

// Whether `value` is nested at most `levels` deep (an array or object
// counts one level, its contents more; a scalar none).
bool nested_within(const json::Value& value, size_t levels);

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
