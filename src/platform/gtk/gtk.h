#pragma once
// The desktop platform on Linux: GTK 3 windows with WebKitGTK web views that
// show the embedded pages, an appindicator tray item, a keybinder hotkey, the
// GTK folder dialog, GIO for web links and a single-instance guard per data
// folder.
// This header is all the program sees of it; the toolkit stays inside.
#include <chrono>
#include <filesystem>
#include <memory>

#include "assets/assets.h"
#include "files/files.h"
#include "platform/desktop.h"

namespace platform::gtk {

// Set to 1 to get the web inspector in the windows.
inline constexpr std::string_view DEVTOOLS_VARIABLE = "QUILLORY_DEVTOOLS";

// How a page whose web process ended is brought back: reloaded after a
// wait, which doubles with each ending that comes within `again_within` of
// the previous reload; after `tries` of those in a row the user is told
// instead, and the page waits for them.
struct PageRecovery {
  std::chrono::milliseconds wait = std::chrono::milliseconds(500);
  std::chrono::milliseconds again_within = std::chrono::seconds(10);
  int tries = 3;
};

struct Options {
  // The pages and their script hashes; must outlive the platform.
  const assets::AssetSet* assets = nullptr;
  // The environment: the data folder (which holds the single-instance lock),
  // the runtime folder and the developer tools switch.
  files::EnvLookup env = files::process_env;
  // Where the single-instance socket and the tray image live; empty for the
  // per-user runtime folder.
  std::filesystem::path runtime_dir;
  // Lets a WebDriver drive the windows (test builds only: without a driver
  // attached, nothing else changes).
  bool automation = false;
  PageRecovery page_recovery;
};

std::shared_ptr<Platform> create(Options options);

}  // namespace platform::gtk
