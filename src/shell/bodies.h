#pragma once
// The shell's own command bodies. They work on the application that owns the
// command table they are registered in, so they hold it by reference.
#include "shell/commands.h"

namespace shell {

using OwnBody = platform::Answer (*)(App& app, const Args& args);

inline Handler on(App& app, OwnBody body) {
  return [&app, body](const Args& args) { return body(app, args); };
}

void register_settings_commands(App& app);
void register_overlay_commands(App& app);
void register_utility_commands(App& app);

}  // namespace shell
