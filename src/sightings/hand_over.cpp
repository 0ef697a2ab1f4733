#include "sightings/hand_over.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kills/kills.h"
#include "rt/rt.h"
#include "settings/settings.h"
#include "shell/registry.h"
#include "shell/search_sharing.h"
#include "shell/state.h"
#include "sightings/addon_sync.h"
#include "sightings/collect.h"
#include "sightings/kept.h"
#include "sightings/state.h"
#include "wow/wow.h"

namespace sightings {

namespace {

// What the Sync.lua files are written from.
struct Gathered {
  State state;
  Imports imports;
};

// Reads the state, the collector's install ids and the kill counts; none
// when the state file cannot be read. Runs on the blocking pool.
std::optional<Gathered> gather(const fs::path& archive, const fs::path& game,
                               kills::KillCache& cache) {
  auto state = open_state(archive);
  if (!state) return std::nullopt;
  // Only the install ids are wanted: nothing is shared from here.
  const Collection found = collect_for_run(game, {}, state->secret, false);
  return Gathered{.state = std::move(*state), .imports = kill_imports(game, found.installs, cache)};
}

void hand_over_locked(const Context& ctx) {
  auto& settings = *ctx.shell.settings;
  const auto folder = settings.game_folder();
  if (!folder) return;
  const fs::path game(*folder);
  const bool sharing = settings::search_sharing(settings.snapshot());
  const fs::path archive = ctx.shell.data_dir / ARCHIVE_FOLDER;

  auto gathered = rt::blocking([&] { return gather(archive, game, *ctx.kills); }).get();
  if (!gathered || !*gathered) return;
  // The writers take the install lock here, on this task's thread.
  write_sync(game, (*gathered)->state, (*gathered)->imports);
  write_search_sync(game, (*gathered)->state, sharing);
}

// The search addon's refresh the shell starts under the run lock.
class SearchFile final : public shell::SearchSync {
 public:
  explicit SearchFile(fs::path archive) : archive_(std::move(archive)) {}
  void write(const std::string& folder, bool sharing) override {
    if (folder.empty()) return;
    write_search_file(archive_, folder, sharing);
  }

 private:
  fs::path archive_;
};

}  // namespace

std::shared_ptr<const Context> install(shell::Registry& registry, Shared shared) {
  registry.search_sync(std::make_shared<SearchFile>(registry.data_dir() / ARCHIVE_FOLDER));
  return std::make_shared<const Context>(
      Context{registry.handles(), std::move(shared), std::make_shared<kills::KillCache>()});
}

void hand_over(const Context& ctx) {
  rt::guarded("sightings hand-over", [&] {
    const auto held = ctx.shell.kick->run_lock.lock();
    hand_over_locked(ctx);
  });
}

void write_search_file(const fs::path& archive, const fs::path& game, bool sharing) {
  auto state = rt::blocking([&] { return view_state(archive); }).get();
  if (!state || !*state) return;
  write_search_sync(game, ***state, sharing);
}

}  // namespace sightings
