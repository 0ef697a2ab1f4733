#include "addons/passes.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "addons/addons.h"
#include "addons/staging.h"
#include "addons/version.h"
#include "common/diag.h"
#include "rt/rt.h"

namespace addons {

std::string UpdateFailures::key(const fs::path& game) {
  std::string k = game.lexically_normal().string();
  while (k.size() > 1 && k.ends_with('/')) k.pop_back();
  return k;
}

void UpdateFailures::record(const fs::path& game, std::string_view id, bool failed) {
  const std::string k = key(game);
  std::lock_guard lock(mu_);
  if (failed) {
    failed_[k].emplace(id);
    return;
  }
  auto it = failed_.find(k);
  if (it == failed_.end()) return;
  if (auto item = it->second.find(id); item != it->second.end()) it->second.erase(item);
  if (it->second.empty()) failed_.erase(it);
}

bool UpdateFailures::failed(const fs::path& game, std::string_view id) const {
  const std::string k = key(game);
  std::lock_guard lock(mu_);
  auto it = failed_.find(k);
  return it != failed_.end() && it->second.contains(id);
}

UpdateFailures& update_failures() {
  // Never destroyed: passes may still record while the process ends.
  static UpdateFailures* failures = new UpdateFailures();
  return *failures;
}

Checked<void> install_entry(const DownloadClient& client, const fs::path& game,
                            const KnownAddon& row, const Entry& entry) {
  const auto held = lock::LOCK.lock();
  return install_entry_locked(client, game, row, entry);
}

Checked<void> install_addon(const Remote& remote, const fs::path& game, const KnownAddon& row) {
  const Manifest manifest = TRY(remote.manifest());
  auto done = [&]() -> Checked<void> {
    const Entry* entry = manifest.entry(row.id);
    if (entry == nullptr) return Bad(fmt::format("{}: not in the manifest", row.id));
    return install_entry(remote.client, game, row, *entry);
  }();
  if (done) {
    record_update(game, row.id, false);
  } else {
    remote.forget_manifest();
  }
  return done;
}

namespace {

// Finishes or undoes what an interrupted install left in each addon's
// staging folder, whichever addons the pass is about, and removes the
// staging folders earlier recoveries had to leave (a recovery without
// either does nothing).
void recover_all(const fs::path& game) {
  const auto held = lock::LOCK.lock();
  const fs::path addons = addons_dir(game);
  auto swept = rt::run_blocking([&]() -> Checked<void> {
    for (const KnownAddon& row : KNOWN_ADDONS) {
      if (auto done = recover(Staging::of(addons, row)); !done) {
        diag::say("addons: {}", done.error());
      }
    }
    return {};
  });
  if (!swept) diag::say("addons: {}", swept.error());
}

// Brings one installed addon to the manifest's entry, with the install lock
// held; the failure text when it could not.
Checked<void> update_one(const Remote& remote, const fs::path& game, const KnownAddon& row,
                         const Checked<Manifest>& manifest, const AddonInfo& installed) {
  if (!manifest) return std::unexpected(manifest.error());
  const Entry* entry = manifest->entry(row.id);
  if (entry == nullptr) return Bad(fmt::format("{} is missing from the manifest", row.id));
  if (installed.version && !newer(entry->version, *installed.version)) return {};
  // A newer version, or a .toc that says none: installed again.
  return install_entry_locked(remote.client, game, row, *entry);
}

}  // namespace

void update(const Remote& remote, const fs::path& game, std::span<const std::string> ids) {
  recover_all(game);

  std::vector<const KnownAddon*> targets;
  for (const KnownAddon& row : KNOWN_ADDONS) {
    if (row.available && std::ranges::find(ids, row.id) != ids.end()) targets.push_back(&row);
  }
  if (targets.empty()) return;

  const Checked<Manifest> manifest = remote.manifest();
  bool any_failed = false;
  for (const KnownAddon* row : targets) {
    const auto held = lock::LOCK.lock();
    const AddonInfo installed = info(game, row->folder);
    // An update never installs a missing addon.
    auto done =
        installed.installed ? update_one(remote, game, *row, manifest, installed) : Checked<void>();
    record_update(game, row->id, !done);
    if (!done) {
      any_failed = true;
      diag::say("addons: update {}: {}", row->id, done.error());
    }
  }
  if (any_failed) remote.forget_manifest();
}

}  // namespace addons
