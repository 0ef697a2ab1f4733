#include "sightings/hand_over.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kills/kills.h"
#include "rt/rt.h"
#include "settings/settings.h"
#include "shell/app.h"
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

void hand_over_locked(shell::App& app) {
  auto& settings = app.state<shell::AppState>();
  // None when unset or empty: an empty text read as a path would name
  // whatever folder the process runs in.
  const auto folder = wow::game_folder(settings);
  if (!folder) return;
  const fs::path game(*folder);
  const bool sharing = settings::search_sharing(settings.snapshot());
  const fs::path archive = app.data_dir() / ARCHIVE_FOLDER;
  auto cache = app.try_state<kills::KillCache>();
  if (!cache) cache = std::make_shared<kills::KillCache>();

  auto gathered = rt::blocking([&] { return gather(archive, game, *cache); }).get();
  if (!gathered || !*gathered) return;
  // The writers take the install lock here, on this task's thread.
  write_sync(game, (*gathered)->state, (*gathered)->imports);
  write_search_sync(game, (*gathered)->state, sharing);
}

// The search addon's refresh the shell starts under the run lock.
class SearchFile final : public shell::SearchSync {
 public:
  void write(shell::App& app, const std::string& folder, bool sharing) override {
    if (folder.empty()) return;
    write_search_file(app.data_dir() / ARCHIVE_FOLDER, folder, sharing);
  }
};

}  // namespace

void install(shell::Registry& registry) {
  registry.on_start(shell::Startup::Stage::States, [](shell::App& app) {
    app.manage(std::make_shared<kills::KillCache>());
    app.manage<shell::SearchSync>(std::make_shared<SearchFile>());
  });
}

void hand_over(shell::App& app) {
  rt::guarded("sightings hand-over", [&] {
    const auto held = app.state<shell::Kick>().run_lock.lock();
    hand_over_locked(app);
  });
}

void write_search_file(const fs::path& archive, const fs::path& game, bool sharing) {
  auto state = rt::blocking([&] { return view_state(archive); }).get();
  if (!state || !*state) return;
  write_search_sync(game, ***state, sharing);
}

}  // namespace sightings
