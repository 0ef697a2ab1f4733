#pragma once
// The game data reader's loading, character list and watcher.
#include "wow/characters.h"
#include "wow/load.h"
#include "wow/watch.h"
