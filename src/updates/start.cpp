// The update task and the install of a kept bundle.
#include <thread>

#include "common/diag.h"
#include "files/files.h"
#include "shell/app.h"
#include "shell/overlay.h"
#include "updates/minisign.h"
#include "updates/updates.h"

namespace updates {

namespace {

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Before the main window shows: when the update folder holds anything,
// asks (briefly) whether its release is still offered, clears out what is
// not, and installs what is. True when the program restarts.
bool install_at_start(shell::App& app, Updates& u) {
  const fs::path dir = folder(app);
  auto listed = files::list_dir(dir, files::Links::Own);
  if (!listed || listed->empty()) return false;
  // A fetch that runs already keeps the folder in order itself; the window
  // must not wait for its download.
  auto held = u.files().try_lock();
  if (!held) return false;

  auto checked = check(app, u.config().limits.at_start);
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
  return install_kept(app, dir, **checked);
}

}  // namespace

bool install_kept(shell::App& app, const fs::path& dir, const Release& release) {
  const Config& config = app.state<Updates>().config();
  const auto path = kept(dir, release.version);
  if (!path) return false;
  auto bytes = files::read_all(*path, config.limits.download_cap);
  if (!bytes) return false;

  if (!minisign::verify(config.pubkey, release.signature, *bytes)) {
    diag::say("update: the kept {} doesn't match its signature", release.version);
    remove_quietly(*path);
    return false;
  }
  if (auto installed = config.installer(*bytes); !installed) {
    diag::say("update: install {}: {}", release.version, installed.error());
    remove_quietly(*path);
    return false;
  }
  // Installed: a kept file left behind would make every later start wait
  // for a check.
  remove_quietly(*path);
  config.restarter(app);
  return true;
}

void start(shell::AppHandle handle) {
  shell::App& app = *handle;
  Updates& u = app.state<Updates>();
  if (const auto& off = u.config().off) {
    diag::say("update: off: {}", *off);
    overlay::show_main(app);
    return;
  }
  if (u.config().tidy) u.config().tidy();
  if (install_at_start(app, u)) return;
  overlay::show_main(app);
  for (;;) {
    fetch(app);
    std::this_thread::sleep_for(u.config().limits.every);
  }
}

}  // namespace updates
