#include "sightings/collect.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "common/diag.h"
#include "files/files.h"
#include "luasv/luasv.h"
#include "sightings/values.h"
#include "wow/wow.h"

namespace sightings {

namespace {

// The globals of one collector or search file; none, after one diagnostic
// line, when it cannot be read or parsed. The origin gets the digest of the
// bytes read.
std::optional<luasv::Globals> read_globals(const fs::path& path, std::optional<Origin>& origin) {
  auto bytes = files::read_all(path);
  if (!bytes) {
    diag::say("sightings {}: {}", path.string(), bytes.error().message());
    return std::nullopt;
  }
  if (origin) origin->digest = content_digest(*bytes);
  auto globals = luasv::parse(*bytes);
  if (!globals) {
    diag::say("sightings {}: {}", path.string(), globals.error());
    return std::nullopt;
  }
  return std::move(*globals);
}

const json::Value* global(const luasv::Globals& globals, std::string_view name) {
  const auto it = globals.find(name);
  return it == globals.end() ? nullptr : &it->second;
}

// The collector's own table of trophies, when it is of the one known shape.
const json::Value* trophy_db(const luasv::Globals& globals) {
  const json::Value* db = global(globals, COLLECTOR_DB);
  if (!db || !db->is_object() || (*db)["schemaVersion"].as_int() != 1) return nullptr;
  return db;
}

// Creatures waiting for trophy art, as trophy_pending rows.
std::vector<json::Value> pending_rows(const json::Value& db) {
  std::vector<json::Value> rows;
  each_entry(db["pending"], [&](std::string_view key, const json::Value& p) {
    const auto npc = key_id(key);
    const auto kills = p["kills"].as_int();
    if (!npc || !p.is_object() || !kills || *kills < 1) return;
    // Members in byte order; those without a value are left out.
    std::vector<std::pair<std::string_view, json::Value>> members;
    members.emplace_back("k", "trophy_pending");
    members.emplace_back("kills", *kills);
    if (const auto name = text(p["name"])) members.emplace_back("name", *name);
    members.emplace_back("npc", *npc);
    if (const auto zone = text(p["zone"])) members.emplace_back("zone", *zone);
    rows.push_back(json::Value::object_from_sorted(members));
  });
  return rows;
}

std::vector<int64_t> trophies_of(const json::Value& db) {
  std::vector<int64_t> ids;
  each_entry(db["collected"], [&](std::string_view key, const json::Value& v) {
    if (!v.is_array() && !v.is_object()) return;
    if (const auto id = key_id(key)) ids.push_back(*id);
  });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > MAX_TROPHIES) ids.resize(MAX_TROPHIES);
  return ids;
}

Cabinet cabinet_of(const json::Value& db, const Source& current) {
  Cabinet cabinet{.region = current.client["region"].as_int(),
                  .install = current.install,
                  .characters = current.characters,
                  .trophies = trophies_of(db)};
  auto& chars = cabinet.characters;
  std::stable_sort(chars.begin(), chars.end(), [](const json::Value& a, const json::Value& b) {
    const auto la = a["level"].as_int();
    const auto lb = b["level"].as_int();
    if (la != lb) return la.has_value() && (!lb || *la > *lb);
    return a["key"].as_string().value_or("") < b["key"].as_string().value_or("");
  });
  if (chars.size() > MAX_CABINET_CHARACTERS) chars.resize(MAX_CABINET_CHARACTERS);
  return cabinet;
}

// The sources of a collector or search table; rows too deep for the
// delivery state are left out with one line.
std::vector<Source> sources_of(const json::Value& table, const fs::path& path) {
  size_t too_deep = 0;
  std::vector<Source> sources = from_quillory(table, &too_deep);
  if (too_deep > 0)
    diag::say("sightings {}: {} facts nested deeper than {} levels left out", path.string(),
              too_deep, MAX_ROW_DEPTH);
  return sources;
}

// Where a file's sources come from, its mark taken before it is read: a
// file changed meanwhile then only looks changed.
std::optional<Origin> origin_of(const fs::path& path) {
  const auto mark = mark_of(path);
  if (!mark) return std::nullopt;
  return Origin{.file = path, .mark = *mark};
}

void mark_origin(std::vector<Source>& sources, const std::optional<Origin>& origin) {
  for (Source& s : sources) s.origin = origin;
}

// One account's collector file: its install, its trophy source, its
// sources and its cabinet.
void collect_collector(const wow::SavedFile& file, bool share, Collection& out) {
  auto origin = origin_of(file.path);
  const auto globals = read_globals(file.path, origin);
  if (!globals) return;
  const json::Value* table = global(*globals, COLLECTOR_GLOBAL);
  if (!table) return;
  const auto install = (*table)["id"].as_string();
  if (!install || !is_install_id(*install)) return;
  out.installs[file.account] = std::string(*install);
  if ((*table)["v"].as_int() != 1) return;

  const json::Value* db = trophy_db(*globals);
  if (db) {
    auto rows = pending_rows(*db);
    if (!rows.empty()) {
      out.sources.push_back({.install = std::string(*install),
                             .rows = std::move(rows),
                             .client = client_of((*table)["client"]),
                             .source = std::string(QUILLORY),
                             .discovery = true,
                             .origin = origin});
    }
  }
  std::vector<Source> sources = sources_of(*table, file.path);
  mark_origin(sources, origin);
  if (db && !sources.empty()) out.cabinets.push_back(cabinet_of(*db, sources.back()));
  if (share) std::move(sources.begin(), sources.end(), std::back_inserter(out.sources));
}

void collect_search(const wow::SavedFile& file, Collection& out) {
  auto origin = origin_of(file.path);
  const auto globals = read_globals(file.path, origin);
  if (!globals) return;
  const json::Value* table = global(*globals, SEARCH_GLOBAL);
  if (!table) return;
  std::vector<Source> sources = sources_of(*table, file.path);
  mark_origin(sources, origin);
  std::move(sources.begin(), sources.end(), std::back_inserter(out.sources));
}

}  // namespace

Collection collect_for_run(const fs::path& game, std::span<const TrackerFile> trackers,
                           std::string_view secret, bool share) {
  Collection out;
  for (const auto& file : wow::saved_files_named(game, COLLECTOR_FILE))
    collect_collector(file, share, out);
  // Without sharing, only what concerns trophies leaves the machine.
  if (share) {
    for (const auto& file : wow::saved_files_named(game, SEARCH_FILE)) collect_search(file, out);
    for (const TrackerFile& tracker : trackers) {
      if (!tracker.data.is_object() || tracker.data["sample"].as_bool() == true) continue;
      out.sources.push_back(from_talvon(tracker.data, tracker_install(secret, tracker.account)));
      out.sources.back().origin = tracker.origin;
    }
  }
  std::stable_partition(out.sources.begin(), out.sources.end(),
                        [](const Source& s) { return s.discovery; });
  return out;
}

std::vector<TrackerFile> load_trackers(const fs::path& game, wow::LoadCache& cache,
                                       CleanMarks& clean) {
  std::vector<TrackerFile> out;
  for (const auto& file : wow::saved_files_named(game, wow::TRACKER_FILE)) {
    auto origin = origin_of(file.path);
    if (origin) {
      // Bytes the game wrote again unchanged are told by their digest, before
      // any parse; the mark found then spares the next pass the digest.
      const auto it = clean.find(file.path);
      if (it != clean.end() && it->second.mark.settled && it->second.mark == origin->mark) continue;
      // Mapped rather than copied: the file is large, and only its digest
      // is wanted here. A read that was torn leaves no digest.
      std::string digest;
      const auto read = files::read_mapped(
          file.path, [&](std::string_view bytes) { digest = content_digest(bytes); });
      if (read && *read == files::Read::Whole) {
        origin->digest = std::move(digest);
        if (it != clean.end() && it->second.digest == origin->digest) {
          it->second = *origin;
          continue;
        }
      }
    }
    auto loaded = wow::load(cache, file.path);
    if (!loaded) continue;
    // Changed while it was loaded: what was parsed is not what was digested.
    if (origin && mark_of(file.path) != origin->mark) origin.reset();
    out.push_back({.account = file.account, .data = **loaded, .origin = std::move(origin)});
  }
  return out;
}

std::vector<std::pair<std::string, kills::Kills>> pair_imports(
    const std::map<std::string, std::string>& installs,
    std::map<std::string, kills::Kills>&& counts) {
  std::vector<std::pair<std::string, kills::Kills>> out;
  for (const auto& [account, install] : installs) {
    const auto it = counts.find(account);
    if (it != counts.end()) out.emplace_back(install, std::move(it->second));
  }
  counts.clear();
  return out;
}

Imports kill_imports(const fs::path& game, const std::map<std::string, std::string>& installs,
                     kills::KillCache& cache) {
  std::map<std::string, kills::Kills> counts;
  {
    std::unique_lock held(cache.mu);
    counts = kills::scan(game, cache, held);
  }
  Imports out;
  for (auto& [install, found] : pair_imports(installs, std::move(counts)))
    out.insert_or_assign(std::move(install), std::move(found));
  return out;
}

}  // namespace sightings
