#pragma once
// The short digest that identifies a client or a sighting row.
#include "json/json.h"

namespace sightings {

// The first 16 lowercase hexadecimal digits of the SHA-256 of the value's
// compact JSON text (keys in byte order, no white space), as a JSON text.
json::Value digest(const json::Value& v);

}  // namespace sightings
