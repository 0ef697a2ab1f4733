/*
 * Makes random tokens, `n` counting bytes before encoding, and hashes a verifier into its
 * challenge, both as base64url text.
 */
#include "crypto/crypto.h"
#include "handoff/handoff.h"

namespace handoff {

Checked<std::string> random_token(size_t n) {
  return crypto::base64url(TRY(crypto::random_bytes(n)));
}

std::string challenge(std::string_view verifier) {
  return crypto::base64url(crypto::as_text(crypto::sha256(verifier)));
}

}  // namespace handoff
