#pragma once
// The tracker addon's saved data: finding its SavedVariables files in a game
// client folder, loading them through the process-wide load cache (an
// unchanged file is never parsed twice), the time conventions every
// subsystem uses, and small helpers over loaded values.
//
// Every function here that touches files blocks on file input: call it on
// the blocking pool or a worker thread, never on the window thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "json/json.h"
#include "shell/state.h"

namespace wow {

namespace fs = std::filesystem;

struct CacheEntry;

// The process-wide cache of loaded tracker files; every loader passes it.
struct LoadCache {
  std::mutex mu;
  std::optional<fs::path> root;  // where daily snapshots go; none: no snapshots
  std::map<fs::path, std::shared_ptr<const CacheEntry>> entries;
  std::atomic<uint64_t> parses{0};  // files read and parsed so far
};

// ---- time ----

// Now in whole Unix seconds; 0 when the clock reads earlier than 1970.
uint64_t now();
// A file time in whole Unix seconds, the fraction dropped; 0 before 1970.
uint64_t mtime(fs::file_time_type t);

// The string when `v` is a non-empty string; none otherwise.
std::optional<std::string> nonempty_text(const json::Value& v);

// ---- saved files ----

inline constexpr std::string_view TRACKER_FILE = "Talvon.lua";
inline constexpr std::string_view TRACKER_GLOBAL = "TalvonDB";
inline constexpr std::string_view LOAD_FAILED =
    "Couldn't read your Talvon data. Log in to WoW, type /reload, then try again.";

struct SavedFile {
  std::string account;  // the account folder's name (invalid UTF-8 replaced)
  fs::path path;
  friend bool operator==(const SavedFile&, const SavedFile&) = default;
};

// <client>/WTF/Account/<account>/SavedVariables/<file_name> of every account
// folder where that is a regular file (links followed), sorted by account
// name in byte order, then by path. An unlistable folder gives an empty list.
std::vector<SavedFile> saved_files_named(const fs::path& client, std::string_view file_name);

// ---- loading ----

// Whether a load may take the day's snapshot of the data. Only the chosen
// game folder's files are archived: inspecting another folder must not
// replace the chosen folder's history.
enum class Archive { Snapshot, Skip };

// The `TalvonDB` value of one tracker file (null when the file has none),
// shared and read-only. A missing, unreadable or unparsable file gives
// LOAD_FAILED and one diagnostic line with the path and the cause.
//
// The cache is keyed by the file's whole stamp (files::Stamp: the file, its
// size, its modification and change times): a hit costs one metadata read, and a read of the
// bytes while the stamp is unsettled (taken within the clock step of the last change, which a
// change in that step would leave as it is). Concurrent loads of one
// changed file share one parse. After a changed file was read, its snapshot is taken in the
// background (see settle_snapshots).
Result<json::Ptr> load(LoadCache& cache, const fs::path& path, Archive archive = Archive::Snapshot);

// One loaded tracker file.
struct Loaded {
  json::Ptr value;     // the file's TalvonDB; never a null pointer
  uint64_t mtime = 0;  // whole seconds of the file's modification time
};

struct LoadedAll {
  std::vector<Loaded> files;           // in account order
  std::optional<std::string> problem;  // the last failure's text, if any
};

// Every account's tracker file of a client folder. Never fails as a whole:
// files that fail are left out and the last failure's text is kept.
LoadedAll load_all(LoadCache& cache, const fs::path& client, Archive archive = Archive::Snapshot);

struct FoundCharacter {
  json::Value value;   // the character's table
  uint64_t mtime = 0;  // its file's modification time
};

// The character of that key in the first loaded file that holds it.
std::optional<FoundCharacter> find_character(const std::vector<Loaded>& loaded,
                                             std::string_view key);

// Waits until every snapshot handed to the background by `load` has been
// written (or found unchanged); false when the timeout passed first. For
// tests and measurements: nothing in the program waits for snapshots.
bool settle_snapshots(std::chrono::milliseconds timeout);

}  // namespace wow
