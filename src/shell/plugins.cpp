// The one place where the subsystems take part in start-up: their shared
// states, command bodies, the saved-data watcher and the four background
// tasks. A subsystem that is not built yet has no entry here.
#include "shell/app.h"
#include "shell/overlay.h"

namespace shell {

Plugins installed_plugins() {
  Plugins p;
  // Until the self-update task exists, its first duty is done here: with no
  // update to install at start, the main window is shown.
  p.update_task = [](AppHandle app) { overlay::show_main(*app); };
  return p;
}

}  // namespace shell
