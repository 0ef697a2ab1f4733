#pragma once
// The sightings collector's data as other modules see it: the sighting
// kinds, the value rules for addon data, sources and their collection, the
// digest, due rows and the delivery state file.
#include "sightings/collect.h"
#include "sightings/digest.h"
#include "sightings/due.h"
#include "sightings/kinds.h"
#include "sightings/source.h"
#include "sightings/state.h"
#include "sightings/tracker.h"
#include "sightings/values.h"
