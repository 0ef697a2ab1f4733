#pragma once
// The game data reader as the rest of the program sees it: its installation
// into the shell, the load cache and loading, the character digests and the
// saved-data watcher.
#include "shell/registry.h"
#include "wow/characters.h"
#include "wow/load.h"
#include "wow/watch.h"

namespace wow {

// Registers the game data commands, the process-wide load cache (a shared
// state, its daily snapshots under archive/addon of the data folder) and the
// saved-data watcher thread.
void install(shell::Registry& registry);

}  // namespace wow
