#pragma once
// The shell's own command bodies. Like a feature module's, each group works
// over a context of the handles its bodies use, built once every module is
// installed (the credentials and the assistant switch are known by then).
#include <functional>
#include <memory>
#include <string>

#include "shell/commands.h"
#include "shell/events.h"
#include "shell/overlay.h"
#include "shell/state.h"

namespace shell {

class Credentials;

struct SettingsContext {
  SettingsRef settings;
  std::shared_ptr<Kick> kick;
  Events events;
  // None without the module that keeps them: the AI choice then refuses.
  std::shared_ptr<Credentials> credentials;
  bool assistant_on = false;
  // The sharing choice or the game folder changed.
  std::function<void()> sharing_changed;
};

struct OverlayContext {
  overlay::Windows windows;
  SettingsRef settings;
  bool assistant_on = false;
};

struct UtilityContext {
  std::shared_ptr<Kick> kick;
  std::shared_ptr<platform::Desktop> desktop;
  std::string version;
  bool assistant_on = false;
};

void register_settings_commands(CommandTable& table, std::shared_ptr<const SettingsContext> ctx);
void register_overlay_commands(CommandTable& table, std::shared_ptr<const OverlayContext> ctx);
void register_utility_commands(CommandTable& table, std::shared_ptr<const UtilityContext> ctx);

}  // namespace shell
