#pragma once
// The saved-data watcher: a plain thread that polls the game folder every 3
// seconds and, when the addons' saved files or the addon folders changed,
// tells the pages and wakes the background workers through Kick.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "shell/registry.h"

namespace wow {

namespace fs = std::filesystem;

// What one check sees of a game folder: metadata and listings only.
struct Fingerprint {
  std::optional<uint64_t> newest;  // latest whole-second mtime of the saved files
  uint64_t saved = 0;              // over path and files::Stamp of each saved file
  uint64_t addons = 0;             // over the .toc files of the catalogue folders
  // Whether every stamp was settled (files::Stamp): a check that was not
  // is no baseline, for it cannot tell a change within the clock step.
  bool settled = true;
  friend bool operator==(const Fingerprint& a, const Fingerprint& b) {
    return a.newest == b.newest && a.saved == b.saved && a.addons == b.addons;
  }
};

// The saved files are Talvon.lua, WowQuillory.lua and QuillorySearch.lua of
// every account; the addon folders those of the addon catalogue, in order.
Fingerprint fingerprint(const fs::path& client);

// One check: the game folder then set (none for an empty text) and its
// fingerprint (all zero without a folder).
struct Check {
  std::optional<std::string> folder;
  Fingerprint print;
  friend bool operator==(const Check&, const Check&) = default;
};

// What a check against the previous one calls for.
struct Change {
  bool data = false;    // wow-data-changed
  bool saved = false;   // the game saved: data_saved (maybe roster_stale), wake both workers
  bool addons = false;  // addons-changed, refresh, wake the roster cycle
  friend bool operator==(const Change&, const Change&) = default;
};

// The first check (no previous one) only takes the baseline.
Change decide(const std::optional<Check>& previous, const Check& current);

// The check of the stored game folder now.
Check check_now(const shell::AppState& settings);

// Sends the events and sets the Kick flags for `change`, each flag before
// its signal. `now` is in whole Unix seconds.
using Announcing = shell::Holds<shell::hold::Events, shell::hold::Kick>;
void announce(const Announcing& shell, const Change& change, uint64_t now);

inline constexpr std::chrono::milliseconds WATCH_INTERVAL{3000};

// The watcher thread's body; it never returns. What it reads of the shell:
using Watching = shell::Holds<shell::hold::Events, shell::hold::Kick, shell::hold::Settings>;
void watch_saved_data(const Watching& shell);
// The same loop with its pause between checks, ending when `stop` is
// requested.
void watch_saved_data(const Watching& shell, std::chrono::milliseconds interval,
                      std::stop_token stop);

}  // namespace wow
