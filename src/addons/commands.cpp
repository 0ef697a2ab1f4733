// The addon commands the pages call, the background task that keeps the
// chosen addons current, and the module's place in the shell.
#include "addons/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "addons/status.h"
#include "common/diag.h"
#include "rt/rt.h"
#include "shell/events.h"
#include "shell/state.h"

namespace addons {

namespace {

using platform::Answer;
using shell::App;
using shell::Args;

constexpr std::string_view CANT_INSTALL = "Quillory can't install that add-on yet.";
constexpr std::string_view NOT_A_CLIENT = "Choose your game folder and try again.";

bool is_client(const Wiring& w, const fs::path& game) {
  return w.hooks.is_client && w.hooks.is_client(game);
}

void hand_over(const Wiring& w, App& app) {
  if (w.hooks.hand_over) w.hooks.hand_over(app);
}

bool holds(const std::vector<std::string>& ids, std::string_view id) {
  return std::ranges::find(ids, id) != ids.end();
}

// The available addons of the catalogue that `ids` holds or that are `id`,
// in catalogue order.
std::vector<std::string> with_addon(const std::vector<std::string>& ids, std::string_view id) {
  std::vector<std::string> out;
  for (const KnownAddon& row : KNOWN_ADDONS) {
    if (row.available && (row.id == id || holds(ids, row.id))) out.emplace_back(row.id);
  }
  return out;
}

// The status list for the stored game folder, built on the blocking pool.
// An empty folder text names no folder: read relative to wherever the
// process runs, it would describe some other folder.
Answer status_answer(App& app) {
  std::optional<fs::path> game;
  if (auto folder = app.state<shell::AppState>().folder(); folder && !folder->empty()) {
    game = *folder;
  }
  return shell::answer(
      rt::run_blocking([&]() -> Result<std::string> { return to_json(status_list(game)); }));
}

Answer install_command(const Wiring& w, App& app, const Args& args) {
  const std::string id = TRY_ANSWER(args.text("id"));
  const KnownAddon* row = find(id);
  if (row == nullptr || !row->available) return shell::fail(CANT_INSTALL);
  auto& state = app.state<shell::AppState>();
  const fs::path game = TRY_ANSWER(shell::folder_or_err(state));
  const std::string failure = fmt::format(
      "Couldn't install {} right now. Check your internet connection and try again.", row->name);
  if (!is_client(w, game)) {
    diag::say("addons: {} isn't a game folder", game.string());
    return shell::fail(failure);
  }
  if (auto done = install_addon(w.remote(), game, *row); !done) {
    diag::say("addons: install {}: {}", id, done.error());
    return shell::fail(failure);
  }
  if (w.after_install) w.after_install(game);
  if (!installed_info(game, *row).installed) {
    diag::say("addons: install {}: not detected afterwards", id);
    shell::emit(app, shell::events::ADDONS_CHANGED);
    return shell::fail(failure);
  }
  std::optional<std::string> unsaved;
  if (!holds(state.snapshot().addons, id)) {
    auto changed =
        state.change([&](settings::Settings& s) { s.addons = with_addon(s.addons, id); });
    if (!changed) unsaved = changed.error();
  }
  // The addon is on disk whether or not the choice was saved: the
  // collector's files and the page must learn of it either way.
  hand_over(w, app);
  shell::emit(app, shell::events::ADDONS_CHANGED);
  if (unsaved) return shell::fail(*unsaved);
  return status_answer(app);
}

Answer update_command(const Wiring& w, App& app, const Args& args) {
  const auto ids = TRY_ANSWER(args.optional_texts("ids"));
  auto& state = app.state<shell::AppState>();
  const fs::path game = TRY_ANSWER(shell::folder_or_err(state));
  if (!is_client(w, game)) return shell::fail(NOT_A_CLIENT);
  std::vector<std::string> kept = state.snapshot().addons;
  // Narrowed, never widened: an id the player did not choose stays out.
  if (ids) std::erase_if(kept, [&](const std::string& id) { return !holds(*ids, id); });
  update(w.remote(), game, kept);
  hand_over(w, app);
  shell::emit(app, shell::events::ADDONS_CHANGED);
  return status_answer(app);
}

}  // namespace

void keep_addons_updated(App& app, const Wiring& w) {
  const Remote remote = w.remote();
  auto& state = app.state<shell::AppState>();
  for (;;) {
    // A pass that throws is written down like any failure; the next pass
    // comes all the same.
    rt::guarded("addons", [&] {
      const auto folder = state.folder();
      const auto kept = state.snapshot().addons;
      if (folder && is_client(w, *folder)) {
        update(remote, *folder, kept);
        shell::emit(app, shell::events::ADDONS_CHANGED);
        hand_over(w, app);
      }
    });
    std::this_thread::sleep_for(w.period.value_or(KEEP_PERIOD));
  }
}

void install_with(shell::Registry& registry, Wiring wiring) {
  const auto w = std::make_shared<const Wiring>(std::move(wiring));
  registry.commands({
      {"addons_status", [](App& app, const Args&) { return status_answer(app); }},
      {"addons_choose", choose_command},
      {"addons_install",
       [w](App& app, const Args& args) { return install_command(*w, app, args); }},
      {"addons_update", [w](App& app, const Args& args) { return update_command(*w, app, args); }},
  });
  if (w->period) {
    registry.task("addons", [w](shell::AppHandle app) { keep_addons_updated(*app, *w); });
  }
}

void install(shell::Registry& registry, Hooks hooks) {
  install_with(registry, {.hooks = std::move(hooks)});
}

}  // namespace addons
