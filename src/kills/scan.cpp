// The scan over every SavedVariables file of every account and character,
// with the per-file cache that keeps a pass proportional to what changed.
#include <algorithm>
#include <optional>
#include <set>

#include "common/diag.h"
#include "files/files.h"
#include "kills/kills.h"
#include "luasv/luasv.h"
#include "text/text.h"

namespace kills {

namespace {

// The sub-folders of a folder (links followed); an unlistable folder has
// none.
std::vector<fs::path> subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : files::entries(dir)) {
    if (e.kind == files::Kind::Directory) out.push_back(e.path);
  }
  return out;
}

// The game's own files and our own addons' files hold no other addon's
// counts.
bool scanned_name(std::string_view file_name) {
  const std::string name = text::decode_lossy(file_name);
  return name.ends_with(".lua") && !name.starts_with("Blizzard_") && name != "WowQuillory.lua" &&
         name != "QuillorySearch.lua";
}

void add_saved_files(const fs::path& holder, std::vector<fs::path>& out) {
  for (const auto& e : files::entries(holder / "SavedVariables")) {
    if (scanned_name(e.name)) out.push_back(e.path);
  }
}

// The account's own files, then those of each of its characters
// (<account>/<realm>/<character>/SavedVariables), sorted by path.
std::vector<fs::path> account_files(const fs::path& account) {
  std::vector<fs::path> out;
  add_saved_files(account, out);
  for (const auto& realm : subfolders(account)) {
    for (const auto& character : subfolders(realm)) add_saved_files(character, out);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// With `hash`, also the hash of the bytes counted.
Kills file_counts(const fs::path& file, uint64_t size, std::optional<uint64_t>* hash) {
  Kills found;
  if (size > MAX_FILE_BYTES) return found;
  // Mapped, not copied: these are the game's files, the tracker's among
  // them, tens of megabytes that a copy would leave in this thread's
  // allocator after the parse.
  std::optional<Checked<luasv::Globals>> parsed;
  const auto read = files::read_mapped(
      file,
      [&](std::string_view bytes) {
        parsed = luasv::parse(bytes);
        if (hash) *hash = files::content_hash(bytes);
      },
      MAX_FILE_BYTES);
  if (!read || *read == files::Read::Torn) return found;
  auto& globals = *parsed;
  if (!globals) {
    diag::say("kills {}: {}", file.string(), globals.error());
    return found;
  }
  uint64_t budget = MAX_TABLES;
  const std::string stem = text::to_lower(text::decode_lossy(file.stem().native()));
  std::vector<std::string> path;
  for (const auto& [name, value] : *globals) {
    path = {stem, text::to_lower(name)};
    walk(value, path, 0, budget, found);
  }
  return found;
}

}  // namespace

std::map<std::string, Kills> scan(const fs::path& folder, KillCache& cache,
                                  const std::unique_lock<std::mutex>& held) {
  std::map<std::string, Kills> result;
  if (!held.owns_lock() || held.mutex() != &cache.mu) {
    diag::say("kills scan: the kill cache is not locked");
    return result;
  }
  auto accounts = files::list_dir(folder / "WTF" / "Account");
  if (!accounts) return result;  // nothing to compare the cache with: keep it

  std::set<fs::path> seen;
  for (const auto& account : *accounts) {
    if (account.kind != files::Kind::Directory) continue;
    Kills counts;
    for (const auto& file : account_files(account.path)) {
      seen.insert(file);
      const auto stamp = files::stamp(file);
      if (!stamp) continue;
      // The whole stamp: a same-second rewrite of the same size, or one
      // whose time was put back, is a change too.
      auto it = cache.entries.find(file);
      if (it != cache.entries.end() &&
          files::still_same(it->second->stamp, it->second->hash, *stamp, file)) {
        it->second->stamp = *stamp;
        counts.merge(it->second->kills);
        continue;
      }
      std::optional<uint64_t> hash;
      Kills kills = file_counts(file, stamp->size, stamp->settled ? nullptr : &hash);
      auto entry = std::make_shared<CacheEntry>(
          CacheEntry{.stamp = *stamp, .kills = std::move(kills), .hash = hash});
      counts.merge(entry->kills);
      cache.entries[file] = std::move(entry);
    }
    if (!counts.empty()) result[text::decode_lossy(account.name)].merge(counts);
  }
  std::erase_if(cache.entries, [&](const auto& e) { return !seen.contains(e.first); });
  return result;
}

}  // namespace kills
