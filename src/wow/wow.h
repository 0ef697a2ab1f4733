#pragma once
// The game data reader as the rest of the program sees it: its installation
// into the shell, the load cache and loading, the character digests and the
// saved-data watcher.
#include "shell/registry.h"
#include "wow/characters.h"
#include "wow/detect.h"
#include "wow/load.h"
#include "wow/watch.h"

namespace wow {

// Registers the game data commands and the saved-data watcher thread, and
// returns the process-wide load cache (its daily snapshots under
// archive/addon of the data folder) for the modules that read the game's
// data too.
std::shared_ptr<LoadCache> install(shell::Registry& registry);

}  // namespace wow
