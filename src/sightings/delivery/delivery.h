#pragma once
// The delivery of sightings to the maker's web service, as other modules see
// it: checkpoint slots, batches, the stored status, the rows that may be
// offered, the known lists, sending a batch and applying its answer, the
// service flags and the wanted list, older state carried forward, and the
// delivery run that conducts them.
#include "sightings/delivery/batch.h"
#include "sightings/delivery/carry.h"
#include "sightings/delivery/eligible.h"
#include "sightings/delivery/known.h"
#include "sightings/delivery/run.h"
#include "sightings/delivery/send.h"
#include "sightings/delivery/service.h"
#include "sightings/delivery/slot.h"
#include "sightings/delivery/status.h"
