/*
 * Builds the JSON content of a cabinet and derives its digest from that same JSON, so any change
 * to what body() produces also changes the digests of cabinets whose content stayed the same.
 */
#include "collection/collection.h"

#include "crypto/crypto.h"

namespace collection {

json::Value Cabinet::body() const {
  std::vector<json::Value> ids(trophies.begin(), trophies.end());
  std::vector<std::pair<std::string, json::Value>> client;
  // Without a region, client is still sent, as an empty object.
  if (region) client.emplace_back("region", *region);
  return json::Value::object({{"characters", json::Value::array(characters)},
                              {"client", json::Value::object(std::move(client))},
                              {"install", install},
                              {"trophies", json::Value::array(std::move(ids))},
                              {"v", 1}});
}

std::string Cabinet::digest() const {
  const crypto::Digest hash = crypto::sha256(json::to_string(body()));
  // The first 8 bytes make the 16 digits.
  return crypto::hex(crypto::as_text(hash).substr(0, 8));
}

}  // namespace collection
