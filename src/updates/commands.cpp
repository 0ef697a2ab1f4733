// The update commands, the program's own configuration and the module's
// place in the shell.
#include <thread>

#include "common/diag.h"
#include "config/config.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/registry.h"
#include "updates/executable.h"
#include "updates/updates.h"

namespace updates {

namespace {

using platform::Answer;
using shell::Args;

Answer ready_command(const Context& ctx, const Args&) {
  return shell::ok_json(ctx.updates->ready() ? "true" : "false");
}

// Tries to install a kept bundle first. With updates off, a failed check, nothing found or an
// install that did not happen, control falls through to the reset below, and the caller still gets
// null, not an error.
Answer restart_command(const Context& ctx, const Args&) {
  Updates& u = *ctx.updates;
  if (!u.config().off) {
    auto checked = check(ctx, u.config().limits.check);
    if (!checked) {
      diag::say("update: check before restart: {}", checked.error().text);
    } else if (*checked) {
      // Held until this block ends, so it covers the whole of install_kept but is released before
      // clear() and fetch() run.
      auto held = u.files().lock();
      if (install_kept(ctx, folder(ctx), **checked)) return shell::ok_null();
    }
  }
  u.clear();
  ctx.shell.events.emit(shell::events::UPDATE_READY);
  fetch(ctx);
  return shell::ok_null();
}

// The desktop restarts on its main thread; this thread waits there until
// the process is replaced.
void restart_through_desktop(const shell::Holds<shell::hold::Desktop>& shell) {
  shell.desktop->post([desktop = shell.desktop] { desktop->restart(); });
  // Each sleep ends after a day; the loop is what keeps this function from ever returning to its
  // caller.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

// When the program's own path cannot be read, `off` carries the reason and the config returns
// without installer or tidy.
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
  // The path is captured now because, once the file is replaced, the kernel marks it " (deleted)"
  // and own_executable() would fail. Only the version is set, so the proof keeps its five-second
  // limit.
  c.installer = [exe = *exe](std::string_view bundle, std::string_view version) {
    return replace_executable(exe, bundle, {.version = std::string(version)});
  };
  c.tidy = [exe = *exe] { forget_unfinished(exe); };
  return c;
}

std::shared_ptr<const Context> prepare(shell::Registry& registry, Config config) {
  auto client = net::Client::create(
      {.user_agent = std::string(config::USER_AGENT), .ca_file = config.ca_file});
  // A missing client does not stop start-up: it replaces any earlier reason in `off`, and Updates
  // gets a null client. This has to precede the move of `config`.
  if (!client) config.off = "http client: " + client.error().text;
  auto updates = std::make_shared<Updates>(std::move(config), client ? *client : nullptr);
  return std::make_shared<const Context>(Context{registry.handles(), std::move(updates)});
}

void install(shell::Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.commands({
      {"update_ready", shell::with(ctx, ready_command)},
      {"update_restart", shell::with(ctx, restart_command)},
  });
  // The task's copy of `ctx` shares ownership, so the context lives as long as the task does.
  registry.task("update", [ctx] { start(*ctx); });
  registry.task_shows_main();
}

}  // namespace updates
