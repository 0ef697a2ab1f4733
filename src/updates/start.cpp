// The update task and the install of a kept bundle.
#include <thread>

#include "common/diag.h"
#include "files/held.h"
#include "updates/minisign.h"
#include "updates/updates.h"

namespace updates {

namespace {

// Removes a kept file in the update folder held from the data folder down:
// nothing is deleted through a link.
void remove_quietly(const fs::path& p) {
  if (const auto folder = files::folder_of(p.parent_path().parent_path(), p))
    (void)folder->remove(p.filename().native());
}

// Before the main window shows: when the update folder holds anything,
// asks (briefly) whether its release is still offered, clears out what is
// not, and installs what is. True when the program restarts.
bool install_at_start(const Context& ctx, Updates& u) {
  const fs::path dir = folder(ctx);
  const auto folder = files::Held::open(dir.parent_path(), dir);
  if (!folder || folder->entries().empty()) return false;
  // A fetch that runs already keeps the folder in order itself; the window
  // must not wait for its download.
  auto held = u.files().try_lock();
  if (!held) return false;

  auto checked = check(ctx, u.config().limits.at_start);
  if (!checked) {
    if (checked.error().timed_out) {
      diag::line("update: check at start: no answer in time");
    } else {
      diag::say("update: check at start: {}", checked.error().text);
    }
    return false;
  }
  if (!*checked) {
    forget_others(dir, std::nullopt);
    return false;
  }
  forget_others(dir, kept(dir, (*checked)->version));
  return install_kept(ctx, dir, **checked);
}

}  // namespace

bool install_kept(const Context& ctx, const fs::path& dir, const Release& release) {
  const Config& config = ctx.updates->config();
  const auto path = kept(dir, release.version);
  if (!path) return false;
  const auto folder = files::folder_of(dir.parent_path(), *path);
  if (!folder) return false;
  auto bytes = folder->read(path->filename().native(), config.limits.download_cap);
  if (!bytes) return false;

  if (!minisign::verify(config.pubkey, release.signature, *bytes)) {
    diag::say("update: the kept {} doesn't match its signature", release.version);
    remove_quietly(*path);
    return false;
  }
  if (auto installed = config.installer(*bytes, release.version); !installed) {
    diag::say("update: install {}: {}", release.version, installed.error());
    remove_quietly(*path);
    return false;
  }
  // Installed: a kept file left behind would make every later start wait
  // for a check.
  remove_quietly(*path);
  config.restarter(ctx.shell);
  return true;
}

void start(const Context& ctx) {
  Updates& u = *ctx.updates;
  if (const auto& off = u.config().off) {
    diag::say("update: off: {}", *off);
    ctx.shell.show_main();
    return;
  }
  if (u.config().tidy) u.config().tidy();
  if (install_at_start(ctx, u)) return;
  ctx.shell.show_main();
  for (;;) {
    fetch(ctx);
    std::this_thread::sleep_for(u.config().limits.every);
  }
}

}  // namespace updates
