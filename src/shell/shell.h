#pragma once
// The program's start and its life on the main thread: `run` builds the
// context, lets the modules install their commands, states and tasks, hands
// the hooks to the platform and gives it the main thread; `setup` prepares
// the shared states and starts the background work once the loop is ready;
// the small callbacks keep the process alive and reachable (closing only
// hides, a second launch brings the main window forward, the tray's Quit
// ends the process).
#include <memory>
#include <string_view>

#include "files/files.h"
#include "platform/desktop.h"
#include "shell/app.h"
#include "shell/registry.h"

namespace shell {

// Builds the application on `platform` with the modules `install` plugs in,
// and runs its loop. On the desktop it never returns; with the headless
// platform it returns the running application once setup is done, and the
// test drives the loop.
AppHandle run(std::shared_ptr<platform::Platform> platform, const Install& install,
              files::EnvLookup env = files::process_env);

// The start-up hook: called once on the main thread when the loop is ready.
void setup(App& app);

// The platform hooks.
void on_window_event(App& app, std::string_view label, platform::WindowEvent& event);
void on_run_event(App& app, platform::RunEvent event);
void on_second_instance(App& app);

// The tray item with its three menu entries; a failure is printed as
// "tray: {error}" and the program goes on without one.
void build_tray(App& app);

}  // namespace shell
