#pragma once
// What a feature module's `install` receives: the one way to plug command
// bodies, shared states, the saved-data watcher and background tasks into
// the shell. The shell names no feature module; the program's entry installs
// them all, in the order their tasks start.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

#include "shell/app.h"
#include "shell/commands.h"

namespace shell {

class Registry {
 public:
  explicit Registry(App& app) : app_(app) {}

  const files::EnvLookup& env() const { return app_.env(); }
  fs::path data_dir() const { return app_.data_dir(); }

  // Command bodies. Every name must be one of the commands the pages know
  // and be given once; anything else stops the program at start, before a
  // page can call it.
  void commands(std::initializer_list<Command> rows);
  // The assistant switch. The program's entry gives the application the
  // switch as this build ships it (ASSISTANT_ON, off); only the tests of
  // what lies behind it build a registry with it on. Without a call it is
  // off.
  void assistant(bool on);
  bool assistant_on() const { return app_.assistant_on(); }
  // A start-up step of the module, run on the main thread while the loop
  // starts (see Startup::Stage).
  void on_start(Startup::Stage stage, std::function<void(App&)> step);
  // A plain thread of its own for the whole process (the saved-data watcher).
  void thread(std::string area, Task body);
  // A background task; tasks start in the order they are registered, after
  // every shared state exists.
  void task(std::string area, Task body);
  // The module's task shows the main window for the first time (after it
  // considered installing an update); the shell then does not.
  void task_shows_main();

 private:
  App& app_;
};

// A module's entry point into the shell.
using Install = std::function<void(Registry&)>;

}  // namespace shell
