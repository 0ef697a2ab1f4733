#include "sightings/digest.h"

#include <string>

#include "crypto/crypto.h"

namespace sightings {

json::Value digest(const json::Value& v) {
  return digest_of_text(json::to_string(v));
}

json::Value digest_of_text(std::string_view compact) {
  const crypto::Digest hash = crypto::sha256(compact);
  // The first 8 bytes make the 16 digits.
  return json::Value(crypto::hex(crypto::as_text(hash).substr(0, 8)));
}

}  // namespace sightings
