#pragma once
// Installing one addon and the update pass over the chosen ones, with the
// record of failed updates that the status list shows.
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "addons/catalogue.h"
#include "addons/download.h"
#include "addons/fetch.h"
#include "addons/listing.h"
#include "addons/manifest.h"
#include "common/result.h"

namespace addons {

namespace fs = std::filesystem;

// Where installs and update passes get the manifest and the files: the
// download client, the manifest address and the manifest cache (the
// process's address and cache; tests give their own).
struct Remote {
  DownloadClient client;
  std::string manifest_url;
  ManifestCache* cache = &ManifestCache::shared();

  Checked<Manifest> manifest() const { return cache->fetch(client, manifest_url); }
  // So that the next attempt fetches the manifest again.
  void forget_manifest() const { cache->evict(manifest_url); }
};

// The addons whose last update attempt failed, by game folder. Memory only.
class UpdateFailures {
 public:
  // Marks (`failed`) or unmarks the addon in that game folder.
  void record(const fs::path& game, std::string_view id, bool failed);
  bool failed(const fs::path& game, std::string_view id) const;

 private:
  // The folder lexically normal, without a trailing separator, so that
  // "/g/" and "/g/./" are the same game folder as "/g".
  static std::string key(const fs::path& game);

  mutable std::mutex mu_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> failed_;
};

// The record of this process.
UpdateFailures& update_failures();

inline void record_update(const fs::path& game, std::string_view id, bool failed) {
  update_failures().record(game, id, failed);
}

// Takes the install lock and installs `entry` for `row`.
Checked<void> install_entry(const DownloadClient& client, const fs::path& game,
                            const KnownAddon& row, const Entry& entry);

// Installs `row`'s addon from the manifest. A missing entry or a failed
// install makes the manifest be fetched again next time; a success clears
// a failed-update mark. The manifest is fetched outside the install lock.
Checked<void> install_addon(const Remote& remote, const fs::path& game, const KnownAddon& row);

// One update pass: recovers every addon's interrupted install, then brings
// the available addons among `ids` that are installed to the manifest's
// version, taking the install lock for one addon at a time. Never fails as
// a whole: each addon's failure is marked and written as a diagnostic.
void update(const Remote& remote, const fs::path& game, std::span<const std::string> ids);

}  // namespace addons
