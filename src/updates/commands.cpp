// The update commands, the program's own configuration and the module's
// place in the shell.
#include <thread>

#include "common/diag.h"
#include "config/config.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "updates/executable.h"
#include "updates/updates.h"

namespace updates {

namespace {

using platform::Answer;
using shell::App;
using shell::Args;

Answer ready_command(App& app, const Args&) {
  return shell::ok_json(app.state<Updates>().ready() ? "true" : "false");
}

Answer restart_command(App& app, const Args&) {
  Updates& u = app.state<Updates>();
  if (!u.config().off) {
    auto checked = check(app, u.config().limits.check);
    if (!checked) {
      diag::say("update: check before restart: {}", checked.error().text);
    } else if (*checked) {
      auto held = u.files().lock();
      if (install_kept(app, folder(app), **checked)) return shell::ok_null();
    }
  }
  u.clear();
  shell::emit(app, shell::events::UPDATE_READY);
  fetch(app);
  return shell::ok_null();
}

// The desktop restarts on its main thread; this thread waits there until
// the process is replaced.
void restart_through_desktop(App& app) {
  app.desktop().post([handle = app.handle()] { handle->desktop().restart(); });
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

Config production() {
  const auto& updater = config::updater();
  Config c{
      .endpoints = {updater.endpoints.begin(), updater.endpoints.end()},
      .pubkey = std::string(updater.pubkey),
      .restarter = restart_through_desktop,
  };
  auto exe = own_executable();
  if (!exe) {
    c.off = exe.error().text;
    return c;
  }
  c.off = cannot_replace(*exe);
  c.installer = [exe = *exe](std::string_view bundle) { return replace_executable(exe, bundle); };
  c.tidy = [exe = *exe] { forget_unfinished(exe); };
  return c;
}

void install(shell::Registry& registry, Config config) {
  registry.on_start(shell::Startup::Stage::States, [config](App& app) {
    Config c = config;
    auto client =
        net::Client::create({.user_agent = std::string(config::USER_AGENT), .ca_file = c.ca_file});
    if (!client) c.off = "http client: " + client.error().text;
    app.manage(std::make_shared<Updates>(std::move(c), client ? *client : nullptr));
  });
  registry.commands({
      {"update_ready", ready_command},
      {"update_restart", restart_command},
  });
  registry.task("update", start);
  registry.task_shows_main();
}

}  // namespace updates
