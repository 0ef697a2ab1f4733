#pragma once
// The application handle: the running platform, the context, the shared
// states registered at start-up, the command table, and the hooks through
// which the other subsystems plug their states, commands and workers in.
// Every command body and background task reaches the shared states through
// it.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "config/config.h"
#include "files/files.h"
#include "platform/shell.h"

namespace shell {

namespace fs = std::filesystem;

class App;
class CommandTable;
using AppHandle = std::shared_ptr<App>;
using Task = std::function<void(AppHandle)>;

// Where the other subsystems take part in start-up. Each member is optional;
// an absent one is skipped.
struct Plugins {
  // Run right after the data folder is known and before the settings load:
  // prepare and register the credentials state, migrate old credential files.
  std::vector<std::function<void(App&)>> prepare;
  // Register further shared states; runs before any worker starts.
  std::vector<std::function<void(App&)>> states;
  // Register command bodies.
  std::vector<std::function<void(CommandTable&)>> commands;
  // The saved-data watcher, on a plain thread of its own.
  Task watcher;
  // The four background tasks, started in this order.
  Task keep_forever_data;
  Task keep_sightings_worker;
  Task keep_addons_updated;
  Task update_task;
  // Renders the search addon's file in the game folder with the sharing
  // switch; runs on the blocking pool under the run lock.
  std::function<void(App&, const std::string& folder, bool sharing)> write_search_sync;
};

// The subsystems built so far, plugged in; the one place later subsystems
// add their states, commands, watcher and workers.
Plugins installed_plugins();

class App : public std::enable_shared_from_this<App> {
 public:
  App(std::shared_ptr<platform::Shell> shell, config::Context context, files::EnvLookup env,
      Plugins plugins);
  ~App();

  platform::Shell& shell() const { return *shell_; }
  const config::Context& context() const { return context_; }
  const files::EnvLookup& env() const { return env_; }
  fs::path data_dir() const { return files::data_dir(env_); }
  const Plugins& plugins() const { return plugins_; }
  CommandTable& commands() const { return *commands_; }
  AppHandle handle() { return shared_from_this(); }

  // Shared states, one per type, registered once at start-up.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mu_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  // For the states start-up always registers: their absence is a fault of
  // the start-up order, not a condition to handle.
  template <class T>
  T& state() const {
    auto s = try_state<T>();
    if (!s) missing_state(typeid(T).name());
    return *s;
  }

 private:
  [[noreturn]] static void missing_state(const char* type);

  std::shared_ptr<platform::Shell> shell_;
  config::Context context_;
  files::EnvLookup env_;
  Plugins plugins_;
  std::unique_ptr<CommandTable> commands_;
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
