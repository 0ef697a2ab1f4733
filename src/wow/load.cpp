#include <atomic>

#include "common/diag.h"
#include "files/files.h"
#include "luasv/luasv.h"
#include "text/text.h"
#include "wow/cache_entry.h"
#include "wow/load.h"
#include "wow/snapshot.h"

namespace wow {

namespace {

// Reads and parses one tracker file. Every failure is one diagnostic line
// with the path and the cause, and the user's text.
// With `hash`, also the hash of the bytes parsed.
Result<json::Ptr> read_tracker(const fs::path& path, std::optional<uint64_t>* hash) {
  try {
    std::optional<Checked<luasv::Globals>> parsed;
    const auto read = files::read_mapped(path, [&](std::string_view bytes) {
      parsed = luasv::parse(bytes);
      if (hash) *hash = files::content_hash(bytes);
    });
    if (!read) {
      diag::say("{}: {}", path.string(), read.error().message());
      return Err(std::string(LOAD_FAILED));
    }
    if (*read == files::Read::Torn) {
      // Written over while it was read: the next load, after the writer is
      // done, sees a new stamp and reads it again.
      diag::say("{}: the file changed while it was read", path.string());
      return Err(std::string(LOAD_FAILED));
    }
    auto& globals = *parsed;
    if (!globals) {
      diag::say("{}: {}", path.string(), globals.error());
      return Err(std::string(LOAD_FAILED));
    }
    auto it = globals->find(TRACKER_GLOBAL);
    json::Value value = it == globals->end() ? json::Value() : std::move(it->second);
    return std::make_shared<const json::Value>(std::move(value));
  } catch (const std::exception& e) {
    diag::say("{}: {}", path.string(), e.what());
    return Err(std::string(LOAD_FAILED));
  } catch (...) {
    diag::say("{}: unknown failure", path.string());
    return Err(std::string(LOAD_FAILED));
  }
}

// The account folder two levels above …/<account>/SavedVariables/<file>.
std::optional<std::string> account_of(const fs::path& path) {
  const fs::path name = path.parent_path().parent_path().filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return text::decode_lossy(name.native());
}

bool is_sample(const json::Value& v) {
  return v["sample"].as_bool() == true;
}

// Every hand-over to the snapshot step gets the next number, taken under the
// cache lock while the version is still the cache's newest for its path: the
// numbers follow the order in which versions entered the cache, so the step
// can drop a version that arrives after a newer one.
std::atomic<uint64_t> next_turn{1};

// Hands the value to the snapshot step once per file version, and only while
// that version is still the cache's newest for the path. Only the decision
// is taken under the cache lock; the hand-over itself (a thread to start, or
// on failure the whole step of compressing and writing) happens after it, so
// a snapshot never holds up a load.
void archive_once(LoadCache& cache, const fs::path& path,
                  const std::shared_ptr<const CacheEntry>& entry, const json::Ptr& value) {
  if (!value->is_object() || is_sample(*value)) return;
  const auto account = account_of(path);
  if (!account) return;
  fs::path root;
  uint64_t turn = 0;
  {
    std::lock_guard lock(cache.mu);
    auto it = cache.entries.find(path);
    if (it == cache.entries.end() || it->second != entry || !cache.root) return;
    if (entry->archived.exchange(true)) return;
    root = *cache.root;
    turn = next_turn.fetch_add(1);
  }
  snapshot::submit(root, *account, value, now(), turn);
}

// `kept`, an entry under an unsettled stamp with the same metadata as
// `stamp`, when the file's bytes are still the ones it was parsed from: a
// change within the clock step leaves the metadata as it was, so only the
// bytes can tell. Under `stamp` once that is settled. None when the bytes
// differ, cannot be compared, or the entry left the cache meanwhile.
std::shared_ptr<const CacheEntry> confirmed(LoadCache& cache, const fs::path& path,
                                            const files::Stamp& stamp,
                                            std::shared_ptr<const CacheEntry> kept) {
  if (!kept->value.get() || !files::still_same(kept->stamp, kept->hash, stamp, path))
    return nullptr;
  std::shared_ptr<const CacheEntry> serve = kept;
  if (stamp.settled) {
    auto again = std::make_shared<CacheEntry>(stamp, kept->value);
    again->archived.store(kept->archived.load());
    serve = std::move(again);
  }
  std::lock_guard lock(cache.mu);
  auto it = cache.entries.find(path);
  if (it == cache.entries.end() || it->second != kept) return nullptr;
  it->second = serve;
  return serve;
}

struct Got {
  json::Ptr value;
  uint64_t mtime = 0;
};

Result<Got> load_entry(LoadCache& cache, const fs::path& path, Archive archive) {
  const auto stamped = files::stamp(path);
  if (!stamped) {
    diag::say("{}: {}", path.string(), stamped.error().message());
    return Err(std::string(LOAD_FAILED));
  }
  const files::Stamp stamp = *stamped;

  std::shared_ptr<const CacheEntry> entry;
  std::shared_ptr<const CacheEntry> previous;
  std::promise<Result<json::Ptr>> promise;
  bool parse_here = false;
  for (bool compared = false; !entry;) {
    std::shared_ptr<const CacheEntry> unsure;
    {
      std::lock_guard lock(cache.mu);
      auto& slot = cache.entries[path];
      if (slot && slot->stamp == stamp && (slot->stamp.settled || !compared)) {
        (slot->stamp.settled ? entry : unsure) = slot;
      } else {
        previous = slot;
        entry = std::make_shared<const CacheEntry>(stamp, promise.get_future().share());
        slot = entry;
        parse_here = true;
      }
    }
    if (unsure) {
      entry = confirmed(cache, path, stamp, std::move(unsure));
      compared = true;
    }
  }

  if (parse_here) {
    cache.parses.fetch_add(1, std::memory_order_relaxed);
    Result<json::Ptr> parsed = read_tracker(path, stamp.settled ? nullptr : &entry->hash);
    if (!parsed) {
      // A failed read leaves the cache as it was before this load.
      std::lock_guard lock(cache.mu);
      auto it = cache.entries.find(path);
      if (it != cache.entries.end() && it->second == entry) {
        if (previous) {
          it->second = previous;
        } else {
          cache.entries.erase(it);
        }
      }
    }
    promise.set_value(std::move(parsed));
  }

  const Result<json::Ptr>& result = entry->value.get();
  if (!result) return Err(result.error());
  if (archive == Archive::Snapshot) archive_once(cache, path, entry, *result);
  return Got{*result, stamp.seconds()};
}

}  // namespace

Result<json::Ptr> load(LoadCache& cache, const fs::path& path, Archive archive) {
  auto got = TRY(load_entry(cache, path, archive));
  return std::move(got.value);
}

LoadedAll load_all(LoadCache& cache, const fs::path& client, Archive archive) {
  LoadedAll out;
  for (const SavedFile& file : saved_files_named(client, TRACKER_FILE)) {
    auto got = load_entry(cache, file.path, archive);
    if (got) {
      out.files.push_back({std::move(got->value), got->mtime});
    } else {
      out.problem = std::move(got).error();
    }
  }
  return out;
}

std::optional<FoundCharacter> find_character(const std::vector<Loaded>& loaded,
                                             std::string_view key) {
  for (const Loaded& file : loaded) {
    const json::Value* found = (*file.value)["characters"].find(key);
    if (found) return FoundCharacter{*found, file.mtime};
  }
  return std::nullopt;
}

bool settle_snapshots(std::chrono::milliseconds timeout) {
  return snapshot::settle(timeout);
}

}  // namespace wow
