#pragma once
// The delivery of sightings to the maker's web service, as other modules see
// it: checkpoint slots, batches, the stored status, the rows that may be
// offered and the known lists.
#include "sightings/delivery/batch.h"
#include "sightings/delivery/eligible.h"
#include "sightings/delivery/known.h"
#include "sightings/delivery/slot.h"
#include "sightings/delivery/status.h"
