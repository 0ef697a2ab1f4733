#pragma once
// The two shared states that tie the shell to the rest of the program:
// AppState (the settings) and Kick (the background workers' wake-up point).
// Both are created once at start-up and live until the process ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "rt/rt.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace shell {

namespace fs = std::filesystem;

// The two situations of a command that needs the game folder: none is
// chosen, or the chosen one is no longer a game folder (moved, deleted or on
// a drive that is gone).
inline constexpr std::string_view NO_FOLDER =
    "Choose your World of Warcraft folder in Quillory first.";
inline constexpr std::string_view FOLDER_GONE =
    "Quillory can't find your World of Warcraft folder. Choose it again.";

// The user's settings as loaded at start and changed since: the settings
// store, whose readers never wait for a save and whose changes are saved and
// announced (settings-changed) one at a time, in order.
using AppState = settings::Store;

// Whether a folder is still a game folder; the game data reader decides.
using IsGameFolder = std::function<bool(const fs::path&)>;

// The stored game folder when `is_game_folder` still finds a game in it;
// otherwise the sentence for the user's situation (NO_FOLDER or FOLDER_GONE).
Result<std::string> game_folder_or_err(const AppState& state, const IsGameFolder& is_game_folder);

// The settings store as the modules hold it. Start-up loads the settings
// after the modules installed (the migration of an old choice asks the
// credentials a module provides), so a module takes this handle at install
// and reads the store through it once start-up filled it: before the loop
// answers a command or starts a task. A use before that, or a second fill,
// is a fault of the start-up order and stops the program.
class SettingsRef {
 public:
  SettingsRef() : slot_(std::make_shared<Slot>()) {}
  AppState& operator*() const;
  AppState* operator->() const { return &**this; }
  void fill(std::shared_ptr<AppState> store) const;
  bool filled() const { return slot_->store.load() != nullptr; }

 private:
  struct Slot {
    std::shared_ptr<AppState> owner;
    std::atomic<AppState*> store{nullptr};
  };
  std::shared_ptr<Slot> slot_;
};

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
