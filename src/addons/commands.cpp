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
using shell::Args;

constexpr std::string_view CANT_INSTALL = "Quillory can't install that add-on yet.";

// What the commands and the task read of the shell.
using Handles = shell::Holds<shell::hold::Events, shell::hold::Kick, shell::hold::Settings,
                             shell::hold::SharingChanged>;

// What the commands and the task work with.
struct Context {
  Handles shell;
  Wiring wiring;
};

// The stored game folder, or the sentence for its absence.
Result<std::string> chosen_game(const Context& ctx) {
  return shell::game_folder_or_err(*ctx.shell.settings, ctx.wiring.hooks.is_client);
}

void hand_over(const Context& ctx) {
  if (ctx.wiring.hooks.hand_over) ctx.wiring.hooks.hand_over();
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
// Without a folder every addon is simply not installed; a stored folder that
// is gone is said as such, never as addons to install.
Answer status_answer(const Context& ctx) {
  std::optional<fs::path> game;
  if (ctx.shell.settings->game_folder()) game = TRY_ANSWER(chosen_game(ctx));
  return shell::answer(rt::run_blocking(
      [&]() -> Result<std::string> { return to_json(status_list(game)); }, shell::COMMAND_CRASHED));
}

Answer install_command(const Context& ctx, const Args& args) {
  const Wiring& w = ctx.wiring;
  const std::string id = TRY_ANSWER(args.text("id"));
  const KnownAddon* row = find(id);
  if (row == nullptr || !row->available) return shell::fail(CANT_INSTALL);
  auto& state = *ctx.shell.settings;
  const fs::path game = TRY_ANSWER(chosen_game(ctx));
  const std::string failure = fmt::format(
      "Couldn't install {} right now. Check your internet connection and try again.", row->name);
  if (auto done = install_addon(w.remote(), game, *row); !done) {
    diag::say("addons: install {}: {}", id, done.error());
    return shell::fail(failure);
  }
  if (w.after_install) w.after_install(game);
  if (!installed_info(game, *row).installed) {
    diag::say("addons: install {}: not detected afterwards", id);
    ctx.shell.events.emit(shell::events::ADDONS_CHANGED);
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
  hand_over(ctx);
  ctx.shell.events.emit(shell::events::ADDONS_CHANGED);
  if (unsaved) return shell::fail(*unsaved);
  return status_answer(ctx);
}

Answer update_command(const Context& ctx, const Args& args) {
  const auto ids = TRY_ANSWER(args.optional_texts("ids"));
  const fs::path game = TRY_ANSWER(chosen_game(ctx));
  std::vector<std::string> kept = ctx.shell.settings->snapshot().addons;
  // Narrowed, never widened: an id the player did not choose stays out.
  if (ids) std::erase_if(kept, [&](const std::string& id) { return !holds(*ids, id); });
  update(ctx.wiring.remote(), game, kept);
  hand_over(ctx);
  ctx.shell.events.emit(shell::events::ADDONS_CHANGED);
  return status_answer(ctx);
}

// The task: one download client for its life; each pass, when the stored
// game folder is a game folder, updates the chosen addons, tells the pages
// and hands over to the collector; then it sleeps. Never returns.
[[noreturn]] void keep_addons_updated(const Context& ctx) {
  const Remote remote = ctx.wiring.remote();
  auto& state = *ctx.shell.settings;
  for (;;) {
    // A pass that throws is written down like any failure; the next pass
    // comes all the same.
    rt::guarded("addons", [&] {
      const auto game = chosen_game(ctx);
      const auto kept = state.snapshot().addons;
      if (game) {
        update(remote, *game, kept);
        ctx.shell.events.emit(shell::events::ADDONS_CHANGED);
        hand_over(ctx);
      }
    });
    std::this_thread::sleep_for(ctx.wiring.period.value_or(KEEP_PERIOD));
  }
}

Answer status_command(const Context& ctx, const Args&) {
  return status_answer(ctx);
}

}  // namespace

void install_with(shell::Registry& registry, Wiring wiring) {
  const auto ctx = std::make_shared<const Context>(Context{registry.handles(), std::move(wiring)});
  registry.commands({
      {"addons_status", shell::with(ctx, status_command)},
      {"addons_choose",
       [shell = Choosing(ctx->shell)](const Args& args) { return choose_command(shell, args); }},
      {"addons_install", shell::with(ctx, install_command)},
      {"addons_update", shell::with(ctx, update_command)},
  });
  if (ctx->wiring.period) {
    registry.task("addons", [ctx] { keep_addons_updated(*ctx); });
  }
}

void install(shell::Registry& registry, Hooks hooks) {
  install_with(registry, {.hooks = std::move(hooks)});
}

}  // namespace addons
