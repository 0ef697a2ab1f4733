#pragma once
// The application handle: the running desktop, the context, the shell's own
// states and the command table. It is the shell's: the feature modules never
// see it; their commands and tasks close over the handles the Registry gave
// their install.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "files/files.h"
#include "platform/desktop.h"
#include "shell/events.h"
#include "shell/overlay.h"
#include "shell/state.h"

namespace shell {

namespace fs = std::filesystem;

class App;
class CommandTable;
class Credentials;
class SearchSync;
using AppHandle = std::shared_ptr<App>;
// A background task or thread body; it closes over its module's context.
using Task = std::function<void()>;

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
    std::function<void()> run;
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
  const std::shared_ptr<platform::Desktop>& desktop_handle() const { return desktop_; }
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

  // The shell's own states, and the seams a module may provide.
  const SettingsRef& settings() const { return settings_; }
  const std::shared_ptr<Kick>& kick() const { return kick_; }
  overlay::State& overlay() const { return *overlay_; }
  // The handles the overlay's window functions work with.
  overlay::Windows windows() const { return {desktop_, events_, overlay_}; }
  const Events& events() const { return events_; }
  const std::shared_ptr<Credentials>& credentials() const { return credentials_; }
  const std::shared_ptr<SearchSync>& search_sync() const { return search_sync_; }
  // Each seam is provided once; a second one stops the program at start.
  void provide(std::shared_ptr<Credentials> credentials);
  void provide(std::shared_ptr<SearchSync> sync);

 private:
  std::shared_ptr<platform::Desktop> desktop_;
  config::Context context_;
  files::EnvLookup env_;
  std::unique_ptr<CommandTable> commands_;
  Startup startup_;
  bool assistant_on_ = false;
  SettingsRef settings_;
  std::shared_ptr<Kick> kick_ = std::make_shared<Kick>();
  std::shared_ptr<overlay::State> overlay_ = std::make_shared<overlay::State>();
  Events events_;
  std::shared_ptr<Credentials> credentials_;
  std::shared_ptr<SearchSync> search_sync_;
};

}  // namespace shell
