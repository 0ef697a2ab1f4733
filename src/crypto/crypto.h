#pragma once
// The cryptographic helpers the program needs, over OpenSSL's libcrypto:
// SHA-256 and BLAKE2b-512, Ed25519 signature checks, random bytes from the
// system's secure generator, Base64 in its two alphabets and a comparison
// that takes the same time wherever the inputs differ.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace crypto {

using Digest = std::array<uint8_t, 32>;
using Digest512 = std::array<uint8_t, 64>;

Digest sha256(std::string_view bytes);
// The digest as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// SHA-256 over bytes that arrive in pieces: a file read a block at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  Sha256& update(std::string_view bytes);
  // The digest of everything given so far; the hasher starts again empty.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// BLAKE2b with its full 64-byte output and no key.
Digest512 blake2b512(std::string_view bytes);
// Lowercase hexadecimal, two digits a byte.
std::string hex(std::string_view bytes);

// `n` bytes from the secure generator; the error only when the generator
// cannot give them.
Checked<std::string> random_bytes(size_t n);

// Standard Base64 with "=" padding (RFC 4648 section 4).
std::string base64(std::string_view bytes);
// Strict: only the standard alphabet, the length a multiple of four, padding
// only at the end and unused bits zero. No white space anywhere.
Checked<std::string> base64_decode(std::string_view text);
// The URL-safe alphabet without padding (RFC 4648 section 5).
std::string base64url(std::string_view bytes);

// Ed25519 sizes (RFC 8032).
inline constexpr size_t ED25519_KEY_BYTES = 32;
inline constexpr size_t ED25519_SIGNATURE_BYTES = 64;

// Whether `signature` is a valid Ed25519 signature of `message` under the raw
// 32-byte `public_key`. A key or signature of the wrong length, or a key
// that is no point of the curve, is no valid signature.
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);

// Equal bytes, compared in time that depends only on the lengths: for
// secrets an attacker may probe.
bool equal_constant_time(std::string_view a, std::string_view b);

template <size_t N>
std::string_view as_text(const std::array<uint8_t, N>& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace crypto
