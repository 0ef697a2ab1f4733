#pragma once
// The two shared states that tie the shell to the rest of the program:
// AppState (the settings, the game-data caches, the last hotkey error, the
// question waiting for the overlay) and Kick (the background workers'
// wake-up point). Both are created once at start-up and live until the
// process ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "rt/rt.h"
#include "settings/settings.h"

// The entries of the two caches belong to the modules that fill them.
namespace wow {
struct CacheEntry;
}
namespace kills {
struct CacheEntry;
}

namespace shell {

namespace fs = std::filesystem;

class App;

// The process-wide cache of loaded tracker files; every loader passes it.
struct LoadCache {
  std::mutex mu;
  std::optional<fs::path> root;  // where daily snapshots go; none: no snapshots
  std::map<fs::path, std::shared_ptr<const wow::CacheEntry>> entries;
};

// Kill counts per scanned file.
struct KillCache {
  std::mutex mu;
  std::map<fs::path, std::shared_ptr<const kills::CacheEntry>> entries;
};

// The question waiting for the overlay.
struct Pending {
  std::optional<std::string> question;
  std::optional<std::string> character;
  friend bool operator==(const Pending&, const Pending&) = default;
};

inline constexpr std::string_view NO_FOLDER =
    "Choose your World of Warcraft folder in Quillory first.";

class AppState {
 public:
  AppState(settings::Loaded loaded, std::optional<fs::path> settings_file,
           std::optional<fs::path> cache_root);

  const std::shared_ptr<LoadCache> cache;
  const std::shared_ptr<KillCache> kills;

  // Copies under the settings lock; they never wait for anything else.
  std::optional<std::string> folder() const;
  settings::Settings snapshot() const;
  std::optional<std::string> provider() const;

  // The only writer of the settings: edits a copy, saves it, stores it and
  // sends settings-changed, all under the settings lock so that changes are
  // saved and announced one at a time and in order. A failed save changes
  // nothing and sends nothing.
  Result<settings::Settings> change(App& app, const std::function<void(settings::Settings&)>& edit);

  std::optional<std::string> hotkey_error() const;
  void set_hotkey_error(std::optional<std::string> error);

  // Takes the waiting question, leaving none.
  std::optional<Pending> take_pending();
  void set_pending(Pending pending);

  const std::optional<fs::path>& settings_file() const { return settings_file_; }

 private:
  Result<void> keep_unusable_file();

  const std::optional<fs::path> settings_file_;
  mutable std::mutex settings_mu_;
  settings::Settings settings_;
  // Why the settings file found at start could not be used, until the first
  // save moves it aside.
  std::optional<std::string> unusable_;

  mutable std::mutex hotkey_mu_;
  std::optional<std::string> hotkey_error_;
  std::mutex pending_mu_;
  std::optional<Pending> pending_;
};

// The game folder, or the error text asking the user to choose one. An empty
// folder text is returned as it is.
Result<std::string> folder_or_err(const AppState& state);

// The background workers' wake-up state. A writer sets its flag first and
// signals second; a woken worker takes (reads and clears) the flags it acts
// on. A signal given while its worker is busy is kept for its next wait.
struct Kick {
  // Held for the whole of each sightings pass; waiters go in arrival order.
  rt::FifoMutex run_lock;
  rt::WakeSignal roster_wake;     // the roster and uploads cycle
  rt::WakeSignal sightings_wake;  // the sightings worker
  // When the last roster refresh began, whole Unix seconds; 0: none yet.
  std::atomic<uint64_t> last_refresh{0};
  std::atomic<bool> uploads_due{false};   // a sign-in just completed
  std::atomic<bool> roster_stale{false};  // the game saved while the roster was stale
  std::atomic<bool> data_saved{false};    // the game saved data
  std::atomic<bool> retry{false};         // the user asked for a sync retry
  std::atomic<bool> pass_running{false};  // a sightings pass runs
  std::atomic<bool> refresh{false};       // the game folder or the addons changed

  // A roster older than this when the game saves is refreshed soon.
  static constexpr uint64_t STALE_AFTER_SECS = 1800;

  static bool take(std::atomic<bool>& flag) { return flag.exchange(false); }

  // The game saved data at `now` (Unix seconds).
  void game_saved(uint64_t now);
  // The game folder or the addons (chosen or installed) changed: the roster
  // cycle runs in full.
  void setup_changed();
  // A sign-in to the maker's account completed.
  void signed_in();
  // The user asked for a sync retry.
  void retry_sync();
};

// A random delay from 0 to `d` inclusive, in whole milliseconds, so that the
// workers do not all act at the same moment.
std::chrono::milliseconds spread(std::chrono::nanoseconds d);

}  // namespace shell
