#pragma once
// The delivery of sightings to the maker's web service, as other modules see
// it: checkpoint slots, batches and the stored status.
#include "sightings/delivery/batch.h"
#include "sightings/delivery/slot.h"
#include "sightings/delivery/status.h"
