#pragma once
// The short digest that identifies a client or a sighting row.
#include <string_view>

#include "json/json.h"

namespace sightings {

// The first 16 lowercase hexadecimal digits of the SHA-256 of the value's
// compact JSON text (keys in byte order, no white space), as a JSON text.
json::Value digest(const json::Value& v);
// The same of a value's compact JSON text written already.
json::Value digest_of_text(std::string_view compact);

}  // namespace sightings
