// The one place where the subsystems take part in start-up: their shared
// states, command bodies, the saved-data watcher and the four background
// tasks. A subsystem that is not built yet has no entry here.
#include "sheet/sheet.h"
#include "shell/app.h"
#include "shell/overlay.h"
#include "wow/characters.h"
#include "wow/detect.h"
#include "wow/find_item.h"
#include "wow/screenshot.h"
#include "wow/views.h"
#include "wow/watch.h"

namespace shell {

Plugins installed_plugins() {
  Plugins p;
  p.commands.push_back(wow::register_character_commands);
  p.commands.push_back(wow::register_detect_commands);
  p.commands.push_back(sheet::register_sheet_commands);
  p.commands.push_back(wow::register_view_commands);
  p.commands.push_back(wow::register_find_item_commands);
  p.commands.push_back(wow::register_screenshot_commands);
  p.watcher = [](AppHandle app) { wow::watch_saved_data(std::move(app)); };
  // Until the self-update task exists, its first duty is done here: with no
  // update to install at start, the main window is shown.
  p.update_task = [](AppHandle app) { overlay::show_main(*app); };
  return p;
}

}  // namespace shell
