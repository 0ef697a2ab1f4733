#pragma once
// minisign's public-key and signature files, read and checked: how every
// update bundle proves that its publisher made it. Ed25519 throughout; a
// signature of the bundle's BLAKE2b-512 digest (algorithm "ED") or of the
// bundle itself (the legacy "Ed").
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace updates::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::string key;  // 32 bytes
};

enum class Algorithm {
  Prehashed,  // "ED": the signature covers the BLAKE2b-512 digest
  Legacy,     // "Ed": the signature covers the bytes themselves
};

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes, over signature and trusted comment
};

// The file texts. Lines end in "\n" or "\r\n"; the last one may end
// without. A public-key file is an untrusted-comment line and the key line;
// a signature file an untrusted-comment line, the signature line, the
// trusted-comment line and the global signature line.
Checked<PublicKey> parse_public_key(std::string_view file);
Checked<Signature> parse_signature(std::string_view file);

// The forms a configuration and a release description carry: the whole
// file as one Base64 text, white space around it ignored, the file UTF-8.
Checked<PublicKey> decode_public_key(std::string_view base64);
Checked<Signature> decode_signature(std::string_view base64);

// All four checks: a known algorithm (parsing saw to that), the key ids
// equal, the signature of `bytes`, and the global signature over the
// signature and the trusted comment.
Checked<void> verify(const PublicKey& key, const Signature& signature, std::string_view bytes);

// Decodes both and verifies.
Checked<void> verify(std::string_view public_key_base64, std::string_view signature_base64,
                     std::string_view bytes);

}  // namespace updates::minisign
