#pragma once
// The addon commands and the background task that keeps the chosen addons
// current, and how they are wired into the program.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "addons/addons.h"
#include "addons/download.h"
#include "addons/fetch.h"
#include "addons/passes.h"
#include "shell/commands.h"
#include "shell/registry.h"

namespace addons {

using namespace std::chrono_literals;

// The background task brings the chosen addons current at start and then
// every 12 hours.
inline constexpr std::chrono::milliseconds KEEP_PERIOD = 43'200s;

// What the commands and the task work with: the program's hooks and, for
// tests, the download client's options, the manifest address and cache, and
// the task's pause.
struct Wiring {
  Hooks hooks;
  net::ClientOptions client = download_options();
  std::string manifest = manifest_url();
  ManifestCache* cache = &ManifestCache::shared();
  // None: no background task (tests of the commands alone).
  std::optional<std::chrono::milliseconds> period = KEEP_PERIOD;
  // Tests: runs after an install succeeded, before the installed addon is
  // looked for (whatever removes it then, the page must learn of it).
  std::function<void(const fs::path& game)> after_install;

  // A new download client with the manifest address and cache.
  Remote remote() const {
    return {.client = download_client(client), .manifest_url = manifest, .cache = cache};
  }
};

// Registers the commands (and the task, unless the wiring has no period).
void install_with(shell::Registry& registry, Wiring wiring);

// The player's choice of addons (and of sharing, asked on the same page),
// and what it reads of the shell.
using Choosing =
    shell::Holds<shell::hold::Kick, shell::hold::Settings, shell::hold::SharingChanged>;
platform::Answer choose_command(const Choosing& shell, const shell::Args& args);

}  // namespace addons
