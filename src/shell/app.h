#pragma once
// The application handle: the running desktop, the context, the shared
// states registered at start-up and the command table. Every command body
// and background task reaches the shared states through it.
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
#include "platform/desktop.h"

namespace shell {

namespace fs = std::filesystem;

class App;
class CommandTable;
using AppHandle = std::shared_ptr<App>;
// A background task or thread body; it holds the application for as long as
// it runs.
using Task = std::function<void(AppHandle)>;

// What the feature modules' `install` functions registered: start-up steps,
// the saved-data watcher thread and the background tasks. Filled once,
// before the loop runs; read by start-up.
struct Startup {
  enum class Stage {
    // The data folder is known, the settings are not loaded yet: prepare the
    // credentials they may need and migrate old credential files.
    BeforeSettings,
    // The shell's own states exist: register the module's shared states.
    States,
  };
  struct Step {
    Stage stage;
    std::function<void(App&)> run;
  };
  struct Background {
    std::string area;
    Task body;
  };

  std::vector<Step> steps;
  std::vector<Background> threads;  // plain threads, started first
  std::vector<Background> tasks;    // background tasks, in registration order
  // A task registered by a module shows the main window first; without one,
  // start-up shows it once the tasks run.
  bool task_shows_main = false;
};

class App : public std::enable_shared_from_this<App> {
 public:
  App(std::shared_ptr<platform::Desktop> desktop, config::Context context, files::EnvLookup env);
  ~App();

  platform::Desktop& desktop() const { return *desktop_; }
  const config::Context& context() const { return context_; }
  const files::EnvLookup& env() const { return env_; }
  fs::path data_dir() const { return files::data_dir(env_); }
  CommandTable& commands() const { return *commands_; }
  Startup& startup() { return startup_; }
  const Startup& startup() const { return startup_; }
  AppHandle handle() { return shared_from_this(); }
  // The assistant switch this application was built with (off unless the
  // registry was given it on); the switched commands read it.
  bool assistant_on() const { return assistant_on_; }
  void set_assistant(bool on) { assistant_on_ = on; }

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

  std::shared_ptr<platform::Desktop> desktop_;
  config::Context context_;
  files::EnvLookup env_;
  std::unique_ptr<CommandTable> commands_;
  Startup startup_;
  bool assistant_on_ = false;
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
