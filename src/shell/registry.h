#pragma once
// What a feature module's `install` receives: the one way to plug command
// bodies, background tasks and the shell's seams into the shell, and the
// handles the module's context is built from. The shell names no feature
// module; the program's entry installs them all, in the order their tasks
// start, and hands the states one module shares with another across.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>

#include "shell/app.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/state.h"

namespace shell {

// The shell's handles, valid for the life of the process. Only the shell and
// the program's entry hold the whole set; a module's context holds its share
// of them (`Holds` below), and a test builds that share from a registry.
struct Handles {
  SettingsRef settings;
  std::shared_ptr<Kick> kick;
  Events events;
  // Window work and the browser; each call hands itself to the main thread.
  std::shared_ptr<platform::Desktop> desktop;
  files::EnvLookup env;
  fs::path data_dir;
  // The assistant switch of this application.
  bool assistant_on = false;
  // Brings the main window forward, from any thread.
  std::function<void()> show_main;
  // The sharing choice or the game folder changed: the search addon's file
  // is rewritten now, on a task of its own.
  std::function<void()> sharing_changed;
};

// What a module's context holds of the handles: exactly the ones its bodies
// read, each named by its piece below (`shell::Holds<hold::Settings,
// hold::Events>` has `.settings` and `.events` and nothing else), so that a
// body reaching for another does not compile. It is taken from the whole set
// at install, and a function taking fewer takes them from a larger holding.
namespace hold {
#define QY_HOLD(Piece, member)                                 \
  struct Piece {                                               \
    explicit Piece(const Handles& all) : member(all.member) {} \
    decltype(Handles::member) member;                          \
  }
QY_HOLD(Settings, settings);
QY_HOLD(Kick, kick);
QY_HOLD(Events, events);
QY_HOLD(Desktop, desktop);
QY_HOLD(Env, env);
QY_HOLD(DataDir, data_dir);
QY_HOLD(AssistantOn, assistant_on);
QY_HOLD(ShowMain, show_main);
QY_HOLD(SharingChanged, sharing_changed);
#undef QY_HOLD
}  // namespace hold

template <class... Pieces>
struct Holds : Pieces... {
  Holds(const Handles& all) : Pieces(all)... {}
  // Only pieces `from` holds: asking for one more does not compile.
  template <class... From>
  Holds(const Holds<From...>& from,
        std::enable_if_t<(std::is_base_of_v<Pieces, Holds<From...>> && ...)>* = nullptr)
      : Pieces(static_cast<const Pieces&>(from))... {}
};

class Registry {
 public:
  explicit Registry(App& app) : app_(app) {}

  // The handles for the module's context. Call after `assistant`.
  Handles handles() const;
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
  // The shell's seams a module provides, each once: the credentials the
  // settings migration and the AI choice ask, and the search addon's file.
  void credentials(std::shared_ptr<Credentials> credentials) {
    app_.provide(std::move(credentials));
  }
  void search_sync(std::shared_ptr<SearchSync> sync) { app_.provide(std::move(sync)); }
  // A start-up step of the module, run on the main thread while the loop
  // starts (see Startup::Stage).
  void on_start(Startup::Stage stage, std::function<void()> step);
  // A plain thread of its own for the whole process (the saved-data watcher).
  void thread(std::string area, Task body);
  // A background task; tasks start in the order they are registered, after
  // the settings are loaded.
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
