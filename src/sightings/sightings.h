#pragma once
// The sightings collector's data as other modules see it: the sighting
// kinds, the value rules for addon data, sources and their collection, the
// digest, due rows, the delivery state file, the Sync.lua files handed to
// the addons and the collector's place in the running application.
#include "sightings/addon_sync.h"
#include "sightings/collect.h"
#include "sightings/digest.h"
#include "sightings/due.h"
#include "sightings/hand_over.h"
#include "sightings/kept.h"
#include "sightings/kinds.h"
#include "sightings/source.h"
#include "sightings/state.h"
#include "sightings/tracker.h"
#include "sightings/values.h"
